# cpack: a Debian package on Linux, a .zip holding raw15tga.exe on Windows.
# Included only when raw15tga is the top-level project. Both packages are
# reproducible: two builds of one commit give the same bytes, wherever and
# whenever they run (cpack_project.cmake, reproducible.cmake).
set(RAW15TGA_DEB_MAINTAINER "raw15tga authors <raw15tga@example.org>" CACHE STRING
  "Maintainer field of the Debian package: a name and an e-mail address")
set(CPACK_PACKAGE_NAME raw15tga)
set(CPACK_PACKAGE_VENDOR "the raw15tga authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert raw 15-bit images to 24-bit TGA files")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# Read by cpack: the checks made before a package is built, and the time
# stamp it carries.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_RAW15TGA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Run after the package is built: its archive normalised, and SHA256SUMS.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RAW15TGA_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION
    "raw15tga converts one raw 15-bit image per run into an uncompressed 24-bit\n\
true-colour TGA file with a top-left origin, written beside the source under\n\
the source's name with .tga appended. The source is a 20-byte header holding\n\
the width and height at offsets 16 and 18, then 16-bit little-endian pixel\n\
words with 5 bits each of red, green and blue.\n\
.\n\
The tool prints one line about the outcome and waits for a key press, so it\n\
can be started from a file manager as well as from a terminal.")
endif()
include(CPack)
