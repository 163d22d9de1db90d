# Run while installing (cmake --install, cpack): the licence as Debian's
# machine-readable copyright file, made from LICENSE so that the two never
# differ. The notice goes to Copyright:, the rest becomes the License:
# paragraph (lines indented, blank lines as " .").
file(READ "${RAW15TGA_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(RAW15TGA_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " RAW15TGA_LICENSE_TEXT " ${license}")
configure_file("${RAW15TGA_SOURCE_DIR}/packaging/debian/copyright.in"
  "${RAW15TGA_BINARY_DIR}/copyright" @ONLY)

if(IS_ABSOLUTE "${RAW15TGA_DOCDIR}")
  set(destination "${RAW15TGA_DOCDIR}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${RAW15TGA_DOCDIR}")
endif()
# Explicit modes: the generated file would otherwise carry the umask's.
file(INSTALL "${RAW15TGA_BINARY_DIR}/copyright" DESTINATION "${destination}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
