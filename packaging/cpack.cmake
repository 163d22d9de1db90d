# cpack: the Windows .zip holding raw15tga.exe. Included only when raw15tga is
# the top-level project. The Debian package is built from debian/ by
# dpkg-buildpackage instead. The .zip is reproducible: two builds of the same
# sources give the same bytes, wherever and whenever they run
# (cpack_project.cmake, reproducible.cmake).
if(NOT WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME raw15tga)
set(CPACK_PACKAGE_VENDOR "the raw15tga authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert raw 15-bit images to 24-bit TGA files")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# Read by cpack: the checks made before the .zip is built, and the time stamp
# it carries.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_RAW15TGA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Run after the .zip is built: its archive normalised, and SHA256SUMS.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x86_64)
include(CPack)
