# Compiles src/raw15tga.rc with the version header made for a version whose
# three numbers differ (4.5.6), so that each number is seen in its own place:
# the numeric FileVersion and ProductVersion of the resource must be 4.5.6.0,
# and the strings "4.5.6". (The project's own version may repeat a number.)
#
# Usage: cmake -DRC=windres -DSOURCE=DIR -DSCRATCH=DIR -P check_version_numbers.cmake
set(PROJECT_VERSION_MAJOR 4)
set(PROJECT_VERSION_MINOR 5)
set(PROJECT_VERSION_PATCH 6)
set(PROJECT_VERSION 4.5.6)
set(PROJECT_DESCRIPTION "a description")
set(raw15tga_copyright "Copyright line")
file(REMOVE_RECURSE ${SCRATCH})
configure_file(${SOURCE}/src/raw15tga_version.h.in ${SCRATCH}/raw15tga_version.h @ONLY)
execute_process(COMMAND ${RC} -I ${SCRATCH} -I ${SOURCE}/src -O coff
    -i ${SOURCE}/src/raw15tga.rc -o ${SCRATCH}/raw15tga.res
  RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${RC} failed: ${err}")
endif()
file(READ ${SCRATCH}/raw15tga.res res HEX)
file(REMOVE_RECURSE ${SCRATCH})
# VS_FIXEDFILEINFO: the signature FEEF04BD, the structure version, then the
# file version's high and low words and the product version's, little-endian:
# 4.5 is 0x00040005 (05 00 04 00), 6.0 is 0x00060000 (00 00 06 00).
set(numbers "0500040000000600")
if(NOT res MATCHES "bd04effe........${numbers}${numbers}")
  message(FATAL_ERROR "the resource does not carry 4.5.6.0 as its file and product version")
endif()
# "4.5.6" in UTF-16, as the FileVersion and ProductVersion strings.
string(REGEX MATCHALL "34002e0035002e003600" strings "${res}")
list(LENGTH strings count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the resource holds \"4.5.6\" ${count} times, not twice")
endif()
