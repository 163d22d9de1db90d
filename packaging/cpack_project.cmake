# Read by cpack before it builds the .zip: the checks that would otherwise let
# a broken package through, and the time stamp that every member carries.

# The .zip is rewritten after cpack has made it (reproducible.cmake), by a
# short Python script.
find_program(RAW15TGA_PYTHON NAMES python3 python)
if(NOT RAW15TGA_PYTHON)
  message(FATAL_ERROR "No package built: Python 3 not found; it writes the .zip "
    "(packaging/normalise_zip.py). Install python3.")
endif()

include(${CPACK_RAW15TGA_SOURCE_DIR}/packaging/changelog.cmake)
raw15tga_changelog_top(${CPACK_RAW15TGA_SOURCE_DIR}/debian/changelog version epoch)
if(NOT version STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "No package built: debian/changelog must start with the entry "
    "for ${CPACK_PACKAGE_VERSION}, not ${version}")
endif()

# Every time stamp in the package is the time of the changelog's top entry,
# as in the Debian package (dpkg-buildpackage takes it from debian/changelog
# too), never a version control system's: a build from a git clone, from an
# archive of it or from a copy without git gives the same bytes. Only
# SOURCE_DATE_EPOCH set in the environment, by hand, names another time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(raw15tga_epoch_from "the environment; the changelog's top entry gives ${epoch}")
else()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  set(raw15tga_epoch_from "the time of the changelog's top entry")
endif()
message(STATUS "Package time stamps: SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} (${raw15tga_epoch_from})")
