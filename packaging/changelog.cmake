# raw15tga_changelog_top(CHANGELOG VERSION_VAR EPOCH_VAR): the version of the
# top entry of a Debian changelog, and the time of its trailer line
# " -- NAME <ADDRESS>  Tue, 22 Dec 2026 05:30:00 +0000" in seconds since 1970.
# That time is the one time stamp of every package built from these sources.
function(raw15tga_changelog_top changelog version_var epoch_var)
  file(STRINGS ${changelog} top LIMIT_COUNT 1)
  if(NOT top MATCHES "^raw15tga \\(([^)]+)\\) ")
    message(FATAL_ERROR "${changelog} does not start with an entry \"raw15tga (VERSION) ...\"")
  endif()
  set(${version_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)

  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(date_pattern "([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])")
  set(time_pattern "([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])")
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ${date_pattern} ${time_pattern}$")
    message(FATAL_ERROR "The top entry of ${changelog} has no trailer line "
      "\" -- NAME <ADDRESS>  Tue, 22 Dec 2026 05:30:00 +0000\"")
  endif()
  set(fields day month_name year hour minute second zone_sign zone_hours zone_minutes)
  set(index 0)
  foreach(name IN LISTS fields)
    math(EXPR index "${index} + 1")
    set(${name} "${CMAKE_MATCH_${index}}")
  endforeach()
  # math() reads "09" as nine: a leading zero makes no octal number.
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: no month ${month_name}")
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
  set(${epoch_var} ${seconds} PARENT_SCOPE)
endfunction()
