# The files that restate what CMakeLists.txt or LICENSE say, checked against
# them: the version (project(VERSION) is the one place it is set) in the
# manual page's .TH line, the Windows manifest and the changelog's top entry,
# and the licence text in debian/copyright.
# Usage: cmake -DVERSION=X.Y.Z -DSOURCE_DIR=DIR -P check_sources_agree.cmake
include(${SOURCE_DIR}/packaging/changelog.cmake)
set(problems "")
string(REPLACE "." "\\." version_pattern "${VERSION}")

file(STRINGS ${SOURCE_DIR}/doc/raw15tga.1 th REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT th MATCHES "^\\.TH RAW15TGA 1 [0-9-]+ \"raw15tga ${version_pattern}\" ")
  string(APPEND problems "doc/raw15tga.1: the .TH line \"${th}\" does not name raw15tga ${VERSION}\n")
endif()

# Windows wants four numbers; the fourth is always 0.
file(STRINGS ${SOURCE_DIR}/src/raw15tga.manifest identity REGEX "<assemblyIdentity ")
if(NOT identity MATCHES " version=\"${version_pattern}\\.0\"")
  string(APPEND problems "src/raw15tga.manifest: the assemblyIdentity \"${identity}\" "
    "does not have version=\"${VERSION}.0\"\n")
endif()

raw15tga_changelog_top(${SOURCE_DIR}/debian/changelog changelog_version epoch)
if(NOT changelog_version STREQUAL VERSION)
  string(APPEND problems "debian/changelog: the top entry is ${changelog_version}, not ${VERSION}\n")
endif()

# debian/copyright holds LICENSE's notice and text in Debian's form: the text
# indented by one space, blank lines as " .".
file(READ ${SOURCE_DIR}/LICENSE license)
file(READ ${SOURCE_DIR}/debian/copyright copyright)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  string(APPEND problems "LICENSE has no \"Copyright (c) ...\" line followed by the licence text\n")
else()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(FIND "${copyright}" "\nCopyright: ${holder}\nLicense: Expat\n${text}\n" at)
  if(at LESS 0)
    string(APPEND problems "debian/copyright does not hold LICENSE's notice \"${holder}\" "
      "and text as its Expat paragraph\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "Files out of step with CMakeLists.txt or LICENSE:\n${problems}")
endif()
message(STATUS "The manual page, the Windows manifest, the changelog and debian/copyright "
  "agree with version ${VERSION} and LICENSE")
