# Run by cpack once it has built the .zip (CPACK_PACKAGE_FILES). cpack's own
# archive already takes its time stamps from SOURCE_DATE_EPOCH, but some of its
# bytes still depend on the machine: it records the builder's user and group
# ids and the umask's modes. The .zip is rewritten so that its bytes depend on
# its contents alone, then SHA256SUMS is written beside it for users to check
# a download against, or a rebuild against a release.
set(raw15tga_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "\\.zip$")
    find_program(RAW15TGA_PYTHON NAMES python3 python)
    execute_process(
      COMMAND ${RAW15TGA_PYTHON} ${CPACK_RAW15TGA_SOURCE_DIR}/packaging/normalise_zip.py ${package} ${package}.new
      RESULT_VARIABLE result)
  else()
    message(FATAL_ERROR "No rule to make ${name} reproducible")
  endif()
  if(NOT result EQUAL 0)
    file(REMOVE ${package} ${package}.new)
    message(FATAL_ERROR "Rewriting ${name} failed (${result}); the package is removed")
  endif()
  file(RENAME ${package}.new ${package})
  file(SHA256 ${package} sum)
  string(APPEND raw15tga_sums "${sum}  ${name}\n")
endforeach()
# The packages are made in a working directory; cpack moves them to where
# they are published next.
if(CPACK_OUTPUT_FILE_PREFIX)
  set(directory ${CPACK_OUTPUT_FILE_PREFIX})
else()
  set(directory ${CPACK_PACKAGE_DIRECTORY})
endif()
file(WRITE ${directory}/SHA256SUMS "${raw15tga_sums}")
message(STATUS "SHA256SUMS beside the packages:\n${raw15tga_sums}")
