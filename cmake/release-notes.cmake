# Makes the Debian changelog (gzip'd, as a package carries it) and the
# AppStream metainfo's release list from CHANGELOG.md, so that the release
# history is written in one place.
#
#   cmake -DCHANGELOG=CHANGELOG.md -DMAINTAINER="Name <mail>" -DPACKAGE=ostrand
#         -DMETAINFO_IN=x.metainfo.xml.in -DMETAINFO=x.metainfo.xml
#         -DDEBIAN_CHANGELOG=changelog.gz -P release-notes.cmake
#
# A version section starts with "## [X.Y.Z] - YYYY-MM-DD"; "## [Unreleased]"
# and other sections are left out. Inside a section, "- " starts an item,
# indented lines continue it, and other text lines are items of their own;
# "### " headings are dropped.

foreach(var CHANGELOG MAINTAINER PACKAGE METAINFO_IN METAINFO DEBIAN_CHANGELOG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release-notes.cmake: ${var} is not set")
  endif()
endforeach()
find_program(GZIP gzip REQUIRED)

# dow(year month day) -> "Mon".."Sun" (Sakamoto's method).
function(day_of_week year month day out)
  # A leading zero would read as octal.
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR dow "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${dow} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Wraps text at spaces into lines of at most `width` bytes: the first starts
# with `first`, the others with `rest`.
function(wrap text width first rest out)
  set(result "")
  set(prefix "${first}")
  string(LENGTH "${prefix}" prefix_length)
  math(EXPR room "${width} - ${prefix_length}")
  string(LENGTH "${text}" length)
  while(length GREATER room)
    math(EXPR probe "${room} + 1")
    string(SUBSTRING "${text}" 0 ${probe} head)
    string(FIND "${head}" " " cut REVERSE)
    if(cut LESS 1)
      # One word longer than a line stays whole.
      string(FIND "${text}" " " cut)
      if(cut LESS 1)
        break()
      endif()
    endif()
    string(SUBSTRING "${text}" 0 ${cut} line)
    math(EXPR next "${cut} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
    string(APPEND result "${prefix}${line}\n")
    set(prefix "${rest}")
    string(LENGTH "${prefix}" prefix_length)
    math(EXPR room "${width} - ${prefix_length}")
    string(LENGTH "${text}" length)
  endwhile()
  string(APPEND result "${prefix}${text}\n")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "`" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Reads the file as lines. A ";" would split CMake's list and a bracket
# could join lines, so they travel as control characters.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
file(READ "${CHANGELOG}" content)
string(REPLACE ";" "${semicolon}" content "${content}")
string(REPLACE "[" "${open}" content "${content}")
string(REPLACE "]" "${close}" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(debian "")
set(releases "")
set(version "")
set(items "")
set(item "")

# Ends the item being read, if any.
macro(close_item)
  if(NOT item STREQUAL "")
    list(APPEND items "${item}")
    set(item "")
  endif()
endmacro()

# Writes out the version section read so far, if any.
macro(close_version)
  close_item()
  if(NOT version STREQUAL "")
    day_of_week(${year} ${month} ${day} dow)
    set(names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    string(REGEX REPLACE "^0" "" month_number "${month}")
    string(REGEX REPLACE "^0" "" day_number "${day}")
    math(EXPR month_index "${month_number} - 1")
    list(GET names ${month_index} month_name)
    string(APPEND debian "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    string(APPEND releases "    <release version=\"${version}\" date=\"${year}-${month}-${day}\">\n")
    string(APPEND releases "      <description>\n        <ul>\n")
    foreach(text IN LISTS items)
      string(REPLACE "${semicolon}" ";" text "${text}")
      string(REPLACE "${open}" "[" text "${text}")
      string(REPLACE "${close}" "]" text "${text}")
      wrap("${text}" 78 "  * " "    " wrapped)
      string(APPEND debian "${wrapped}")
      xml_escape("${text}" escaped)
      string(APPEND releases "          <li>${escaped}</li>\n")
    endforeach()
    string(APPEND releases "        </ul>\n      </description>\n    </release>\n")
    # Versions released on one day are an hour apart, the newest latest:
    # Debian wants each entry newer than the one below it.
    math(EXPR same_day_${year}${month}${day} "${same_day_${year}${month}${day}} - 1")
    set(hour "${same_day_${year}${month}${day}}")
    if(hour LESS 10)
      set(hour "0${hour}")
    endif()
    string(APPEND debian
           "\n -- ${MAINTAINER}  ${dow}, ${day_number} ${month_name} ${year} ${hour}:00:00 +0000\n\n")
    set(version "")
    set(items "")
  endif()
endmacro()

# How many versions each day holds, for the times of their entries.
foreach(line IN LISTS lines)
  if(line MATCHES "^## ${open}[0-9][^${close}]*${close} - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
    set(date "${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(NOT DEFINED same_day_${date})
      set(same_day_${date} 0)
    endif()
    math(EXPR same_day_${date} "${same_day_${date}} + 1")
  endif()
endforeach()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ${open}([0-9][^${close}]*)${close} - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
    # Writing out the previous section runs regular expressions of its own.
    set(heading "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
    close_version()
    list(GET heading 0 version)
    list(GET heading 1 year)
    list(GET heading 2 month)
    list(GET heading 3 day)
  elseif(line MATCHES "^##? ")
    close_version()
  elseif(version STREQUAL "" OR line MATCHES "^### ")
    close_item()
  elseif(line MATCHES "^- (.*)")
    close_item()
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]+([^ \t].*)" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]*$")
    close_item()
  else()
    string(STRIP "${line}" stripped)
    if(item STREQUAL "")
      set(item "${stripped}")
    else()
      string(APPEND item " ${stripped}")
    endif()
  endif()
endforeach()
close_version()

if(debian STREQUAL "")
  message(FATAL_ERROR "${CHANGELOG} has no section \"## [X.Y.Z] - YYYY-MM-DD\"")
endif()
string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")

get_filename_component(out_dir "${DEBIAN_CHANGELOG}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(plain "${out_dir}/changelog.plain")
file(WRITE "${plain}" "${debian}")
# -n keeps name and time out of the header, so the same text gives the same bytes.
execute_process(COMMAND "${GZIP}" -9n INPUT_FILE "${plain}" OUTPUT_FILE "${DEBIAN_CHANGELOG}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()

file(READ "${METAINFO_IN}" template)
string(REGEX REPLACE "\n$" "" releases "${releases}")
string(REPLACE "@RELEASES@" "${releases}" metainfo "${template}")
file(WRITE "${METAINFO}" "${metainfo}")
