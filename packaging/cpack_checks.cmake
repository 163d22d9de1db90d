# Read by cpack once per generator. A .deb built without `file` or
# dpkg-shlibdeps would have no Depends field at all and could install on a
# system that cannot run the tool, so such a build stops here instead.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW) # a file that cannot be run is no tool
  find_program(RAW15TGA_FILE_TOOL file)
  find_program(RAW15TGA_SHLIBDEPS dpkg-shlibdeps)
  cmake_policy(POP)
  set(raw15tga_missing "")
  if(NOT RAW15TGA_FILE_TOOL)
    list(APPEND raw15tga_missing file)
  endif()
  if(NOT RAW15TGA_SHLIBDEPS)
    list(APPEND raw15tga_missing dpkg-shlibdeps)
  endif()
  if(raw15tga_missing)
    list(JOIN raw15tga_missing " and " raw15tga_missing)
    message(FATAL_ERROR "No package built: ${raw15tga_missing} not found. The .deb's "
      "Depends field is worked out by dpkg-shlibdeps, which needs file. Install the "
      "Debian packages file and dpkg-dev: apt-get install file dpkg-dev")
  endif()
endif()
