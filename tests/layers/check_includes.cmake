# Checks every #include "..." of the product code against the table of
# allowed dependencies between folders.
#   cmake -DROOT=<source tree> -DTABLE=<dependencies.txt> -P check_includes.cmake
# Lists every include that the table does not allow, then fails.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT TABLE)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -DTABLE=<table> -P check_includes.cmake")
endif()

# The table: "folder: allowed folders ...", '#' starts a comment.
file(STRINGS "${TABLE}" lines)
set(folders "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z0-9_/]+):(.*)$")
    message(FATAL_ERROR "${TABLE}: cannot read the line \"${line}\"")
  endif()
  set(folder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REGEX REPLACE "[ \t]+" ";" allowed "${allowed}")
  list(APPEND folders "${folder}")
  set("allowed_${folder}" "${folder};${allowed}")
endforeach()

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
  "${ROOT}/app/*.h" "${ROOT}/app/*.cpp" "${ROOT}/cli/*.h" "${ROOT}/cli/*.cpp"
  "${ROOT}/connections/*.h" "${ROOT}/connections/*.cpp"
  "${ROOT}/interaction/*.h" "${ROOT}/interaction/*.cpp" "${ROOT}/ipdb/*.h" "${ROOT}/ipdb/*.cpp"
  "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  get_filename_component(folder "${source}" DIRECTORY)
  if(NOT folder IN_LIST folders)
    list(APPEND faults "${source}: its folder ${folder} has no line in the table")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${include}")
    get_filename_component(from "${header}" DIRECTORY)
    if(from STREQUAL "")
      list(APPEND faults "${source}: includes \"${header}\" without its folder")
    elseif(NOT from IN_LIST "allowed_${folder}")
      list(APPEND faults "${source}: includes \"${header}\", but ${folder} may not include from ${from}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" report)
  message(FATAL_ERROR "Includes that the table ${TABLE} does not allow:\n${report}")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} files of product code include only what the table allows")
