# The time that packaging/changelog.cmake reads from a changelog's top entry,
# for trailers whose seconds since 1970 were worked out apart from it
# (`date -u +%s -d "..."`): zones east and west of UTC, leap days, the turn
# of a century, one-digit days, and the first day of 1970.
# Usage: cmake -DSOURCE_DIR=DIR -DSCRATCH=FILE -P changelog_time_test.cmake
include(${SOURCE_DIR}/packaging/changelog.cmake)
set(cases
  "Tue, 22 Dec 2026 05:30:00 +0000|1797917400"
  "Tue, 22 Dec 2026 05:30:00 -0230|1797926400"
  "Tue, 22 Dec 2026 05:30:00 +1400|1797867000"
  "Thu, 29 Feb 2024 23:59:59 +0100|1709247599"
  "Fri, 1 Mar 2024 00:00:00 +0000|1709251200"
  "Tue, 29 Feb 2000 12:00:00 +0000|951825600"
  "Fri, 1 Jan 2100 00:00:00 +0000|4102444800"
  "Mon, 1 Mar 2100 00:00:00 +0000|4107542400"
  "Sun, 09 Aug 2026 08:09:09 +0900|1786230549"
  "Thu, 01 Jan 1970 00:00:00 +0000|0"
  "Thu, 31 Dec 2026 23:59:59 -1200|1798804799")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 date)
  list(GET fields 1 expected)
  file(WRITE ${SCRATCH} "raw15tga (9.8.7) unstable; urgency=medium\n\n  * An entry.\n\n"
    " -- A Name <a@example.org>  ${date}\n\nraw15tga (0.1) unstable; urgency=low\n\n"
    "  * An older one.\n\n -- A Name <a@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n")
  raw15tga_changelog_top(${SCRATCH} version epoch)
  if(NOT version STREQUAL "9.8.7" OR NOT epoch STREQUAL expected)
    string(APPEND failures "  ${date}: version ${version}, ${epoch} seconds; expected 9.8.7, ${expected}\n")
  endif()
endforeach()
file(REMOVE ${SCRATCH})
if(failures)
  message(FATAL_ERROR "The changelog's time read wrongly:\n${failures}")
endif()
message(STATUS "The changelog's version and time read right in each case")
