# Read by cpack before it builds a package: the checks that would otherwise
# let a broken package through, and the time stamp that every package member
# carries.

# A .deb built without `file` or dpkg-shlibdeps would have no Depends field at
# all and could install on a system that cannot run the tool, so such a build
# stops here instead.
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

# The archives are rewritten after cpack has made them (reproducible.cmake):
# the .deb by dpkg-deb, the .zip by a short Python script.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(RAW15TGA_DPKG_DEB dpkg-deb)
  if(NOT RAW15TGA_DPKG_DEB)
    message(FATAL_ERROR "No package built: dpkg-deb not found (Debian package dpkg)")
  endif()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  find_program(RAW15TGA_PYTHON NAMES python3 python)
  if(NOT RAW15TGA_PYTHON)
    message(FATAL_ERROR "No package built: Python 3 not found; it writes the .zip "
      "(packaging/normalise_zip.py). Install python3.")
  endif()
endif()

set(raw15tga_changelog ${CPACK_RAW15TGA_SOURCE_DIR}/packaging/debian/changelog)
if(CPACK_GENERATOR STREQUAL "DEB")
  file(STRINGS ${raw15tga_changelog} raw15tga_changelog_top LIMIT_COUNT 1)
  if(NOT raw15tga_changelog_top MATCHES "^raw15tga \\(${CPACK_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "No package built: packaging/debian/changelog must start with "
      "the entry for ${CPACK_PACKAGE_VERSION}")
  endif()
endif()

# The time of the changelog's top entry, from its trailer line
# " -- NAME <ADDRESS>  Tue, 22 Dec 2026 05:30:00 +0000", in seconds since 1970.
function(raw15tga_changelog_time out)
  file(STRINGS ${raw15tga_changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(date_pattern "([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])")
  set(time_pattern "([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])")
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ${date_pattern} ${time_pattern}$")
    message(FATAL_ERROR "No package built: the top entry of packaging/debian/changelog "
      "has no trailer line \" -- NAME <ADDRESS>  Tue, 22 Dec 2026 05:30:00 +0000\"")
  endif()
  set(fields day month_name year hour minute second zone_sign zone_hours zone_minutes)
  set(index 0)
  foreach(name IN LISTS fields)
    math(EXPR index "${index} + 1")
    set(${name} "${CMAKE_MATCH_${index}}")
  endforeach()
  # Leading zeros dropped, so that no number reads as octal.
  foreach(name day year hour minute second zone_hours zone_minutes)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${name} "${${name}}")
  endforeach()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "No package built: packaging/debian/changelog: no month ${month_name}")
  endif()
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar, with
  # the year taken to start on 1 March so that leap days come last.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR zone "${zone_sign}(${zone_hours} * 3600 + ${zone_minutes} * 60)")
  math(EXPR seconds "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second} - (${zone})")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# Every time stamp in the package (archive members, files) is
# SOURCE_DATE_EPOCH: the environment's when set; else, in a git checkout of
# the sources, the last commit's time; else, for sources without their git
# history, the time of the changelog's top entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(raw15tga_epoch_from "the environment")
else()
  set(raw15tga_epoch_from "")
  find_program(RAW15TGA_GIT git)
  if(RAW15TGA_GIT)
    execute_process(COMMAND ${RAW15TGA_GIT} -C ${CPACK_RAW15TGA_SOURCE_DIR} rev-parse --show-toplevel
      RESULT_VARIABLE result OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH ${CPACK_RAW15TGA_SOURCE_DIR} source)
    # The sources' own repository, not one that merely holds them.
    if(result EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${RAW15TGA_GIT} -C ${CPACK_RAW15TGA_SOURCE_DIR} log -1 --format=%ct
        RESULT_VARIABLE result OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(result EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        set(raw15tga_epoch_from "the last commit's time")
      endif()
    endif()
  endif()
  if(NOT raw15tga_epoch_from)
    raw15tga_changelog_time(epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    set(raw15tga_epoch_from "no git history: the time of the changelog's top entry")
  endif()
endif()
message(STATUS "Package time stamps: SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} (${raw15tga_epoch_from})")
