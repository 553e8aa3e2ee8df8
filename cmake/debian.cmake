# Debian's files for the package, written from the project's own at
# configure time (CMake reruns when either source changes):
#
#   bravik_debian_copyright(<LICENSE> <output>)
#     /usr/share/doc/bravik/copyright in Debian's machine-readable format.
#   bravik_debian_changelog(<CHANGELOG.md> <maintainer> <output>)
#     The changelog in Debian's format, newest release first.

# bravik_debian_copyright: the copyright line and the licence text of
# LICENSE (an MIT licence, which Debian calls Expat), the text indented by
# one space and its blank lines written as " .".
function(bravik_debian_copyright licence_file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
  file(READ ${licence_file} licence)
  if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${licence_file} is not the MIT License with one "
            "copyright line")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  file(WRITE ${output}.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bravik
Comment: The MIT License, which Debian calls Expat.

Files: *
Copyright: ${holders}
License: Expat
 ${text}
")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

# bravik_debian_changelog: each "## <version> - <yyyy-mm-dd>" section of
# CHANGELOG.md becomes an entry, each "- " item (with its indented lines) a
# "  * " item filled to 80 columns, without Markdown's backquotes. The
# newest version must be the project's: the package is that version.
function(bravik_debian_changelog changelog_file maintainer output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${changelog_file})
  file(READ ${changelog_file} rest)
  string(REPLACE "`" "" rest "${rest}")
  set(result "")
  set(version "")
  set(item "")
  set(newest "")
  # Line by line, without CMake lists, so that no ';' or '[' in the text
  # can split or join lines.
  while(NOT rest STREQUAL "")
    _bravik_split_off("${rest}" "\n" line rest)
    if(line MATCHES "^## " OR line MATCHES "^- " OR line STREQUAL "")
      _bravik_changelog_item("${item}" result)
      set(item "")
    endif()
    if(line MATCHES "^## ")
      if(NOT version STREQUAL "")
        string(APPEND result "\n -- ${maintainer}  ${date}\n\n")
      endif()
      if(NOT line MATCHES "^## ([0-9][0-9.]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "${changelog_file}: a release's heading is "
                "\"## <version> - <yyyy-mm-dd>\", not \"${line}\"")
      endif()
      set(version ${CMAKE_MATCH_1})
      _bravik_rfc2822_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      if(newest STREQUAL "")
        set(newest ${version})
      endif()
      string(APPEND result "bravik (${version}) unstable; urgency=medium\n\n")
    elseif(NOT version STREQUAL "" AND line MATCHES "^(- |  )(.*)$")
      string(APPEND item " ${CMAKE_MATCH_2}")
    elseif(NOT version STREQUAL "" AND NOT line STREQUAL "")
      message(FATAL_ERROR "${changelog_file}: a release lists its changes as "
              "\"- \" items, not \"${line}\"")
    endif()
  endwhile()
  _bravik_changelog_item("${item}" result)
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog_file}: the newest release is "
            "\"${newest}\", but project() says ${PROJECT_VERSION}")
  endif()
  string(APPEND result "\n -- ${maintainer}  ${date}\n")
  file(WRITE ${output}.new "${result}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

# Splits `text` at the first `separator`: what comes before it into
# `first_variable`, what comes after into `rest_variable` (all of it, and
# nothing, when there is no separator).
function(_bravik_split_off text separator first_variable rest_variable)
  string(FIND "${text}" "${separator}" end)
  if(end EQUAL -1)
    set(${first_variable} "${text}" PARENT_SCOPE)
    set(${rest_variable} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${text}" 0 ${end} first)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 rest)
    set(${first_variable} "${first}" PARENT_SCOPE)
    set(${rest_variable} "${rest}" PARENT_SCOPE)
  endif()
endfunction()

# Appends one item, its words filled into lines of at most 80 columns.
function(_bravik_changelog_item text result_variable)
  string(STRIP "${text}" text)
  if(text STREQUAL "")
    return()
  endif()
  set(result "${${result_variable}}")
  set(line "  *")
  while(NOT text STREQUAL "")
    _bravik_split_off("${text}" " " word text)
    if(word STREQUAL "")
      continue()
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 80 AND NOT line MATCHES "^ +\\*?$")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endwhile()
  string(APPEND result "${line}\n")
  set(${result_variable} "${result}" PARENT_SCOPE)
endfunction()

# The date as Debian's changelog writes it, at noon UTC: "Sun, 13 Dec 2026
# 12:00:00 +0000". string(TIMESTAMP) names the weekday; it formats
# SOURCE_DATE_EPOCH when that is set, so the day's epoch is handed to it so.
function(_bravik_rfc2822_date year month day result_variable)
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar
  # (month and day without their leading zeros, which would read as octal).
  math(EXPR month "1${month} - 100")
  math(EXPR day "1${day} - 100")
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
  else()
    set(y ${year})
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR m "(${month} + 9) % 12")
  math(EXPR day_of_year "(153 * ${m} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + 43200")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result_variable} "${date}" PARENT_SCOPE)
endfunction()
