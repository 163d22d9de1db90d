# Configures the Windows cross-build with a PATH that holds make but no
# MinGW-w64 compiler: the configure must stop with the Debian packages to
# install, before CMake's own message about a compiler it cannot find. Then,
# with the compiler but without Wine, tests asked for must stop it too.
#
# The host's compile flags in the environment (LDFLAGS=-Wl,-z,relro in a
# Debian package build) are not the cross compiler's: they are left out.
#
# Usage: cmake -DSOURCE=DIR -DSCRATCH=DIR -P check_toolchain_message.cmake
find_program(make_program NAMES make gmake REQUIRED)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/bin)
file(CREATE_LINK ${make_program} ${SCRATCH}/bin/make SYMBOLIC)
set(without_host_flags --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${without_host_flags} PATH=${SCRATCH}/bin
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/build
      --toolchain ${SOURCE}/cmake/mingw-w64-x86_64.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${SCRATCH})
string(REGEX REPLACE "[ \n]+" " " said "${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the configure went on without a cross compiler:\n${out}${err}")
endif()
if(NOT said MATCHES "apt-get install -y g\\+\\+-mingw-w64-x86-64-posix wine64")
  message(FATAL_ERROR "the configure does not name the packages to install:\n${err}")
endif()
if(said MATCHES "not a full path")
  message(FATAL_ERROR "CMake's own message came too:\n${err}")
endif()

# With the compiler but no Wine (RAW15TGA_WINE empty, as find_program leaves it
# when nothing is found), tests asked for stop the configure naming wine64.
find_program(cross_compiler x86_64-w64-mingw32-g++-posix)
if(NOT cross_compiler)
  message(STATUS "no MinGW-w64 compiler here: the configure without Wine is not checked")
  return()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${without_host_flags} ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/build
    --toolchain ${SOURCE}/cmake/mingw-w64-x86_64.cmake -DRAW15TGA_WINE= -DRAW15TGA_BUILD_TESTS=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${SCRATCH})
string(REGEX REPLACE "[ \n]+" " " said "${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the configure went on without Wine:\n${out}${err}")
endif()
if(NOT said MATCHES "apt-get install -y wine64")
  message(FATAL_ERROR "the configure does not name wine64:\n${err}")
endif()
