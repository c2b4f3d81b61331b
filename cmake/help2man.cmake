# Makes ostrand-cli's manual page (gzip'd) from the program's own help:
# the top-level help and version through help2man, and each subcommand's
# help as a section of its own, so new subcommands appear without editing.
#
#   cmake -DHELP2MAN=... -DPROGRAM=ostrand-cli -DNAME="one line"
#         -DINCLUDE=static.h2m -DOUTPUT=ostrand-cli.1.gz -P help2man.cmake

foreach(var HELP2MAN PROGRAM NAME INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help2man.cmake: ${var} is not set")
  endif()
endforeach()
find_program(GZIP gzip REQUIRED)
get_filename_component(program_name "${PROGRAM}" NAME)

# The same text whatever the builder's language; UTF-8, so the data's terms
# in --version keep their Chinese name (help2man's own locale C makes it "?").
set(ENV{LC_ALL} C.UTF-8)
set(ENV{LANGUAGE} "")

# Started by name through PATH, so that its usage lines name it as a user types it.
get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
set(ENV{PATH} "${program_dir}:$ENV{PATH}")

execute_process(COMMAND "${program_name}" --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${program_name} --help failed")
endif()

# CLI11 lists subcommands under "Subcommands:", one per line, name first.
set(commands "")
string(REPLACE "\n" ";" help_lines "${help}")
set(in_list FALSE)
foreach(line IN LISTS help_lines)
  if(line MATCHES "^Subcommands:")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^  +([A-Za-z0-9][A-Za-z0-9_-]*)")
    list(APPEND commands "${CMAKE_MATCH_1}")
  elseif(in_list AND NOT line MATCHES "^  ")
    set(in_list FALSE)
  endif()
endforeach()

# Each subcommand's help, verbatim, as roff: a backslash and a leading dot
# or quote would otherwise be read as roff requests.
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(commands_h2m "${out_dir}/${program_name}-commands.h2m")
set(text "[COMMANDS]\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND "${program_name}" ${command} --help OUTPUT_VARIABLE command_help
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${program_name} ${command} --help failed")
  endif()
  string(REPLACE "\\" "\\e" command_help "${command_help}")
  string(REPLACE "-" "\\-" command_help "${command_help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" command_help "${command_help}")
  string(REGEX REPLACE "\n+$" "" command_help "${command_help}")
  string(APPEND text ".SS \"${program_name} ${command}\"\n.nf\n${command_help}\n.fi\n")
endforeach()
file(WRITE "${commands_h2m}" "${text}")

set(page "${out_dir}/${program_name}.1")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --locale=C.UTF-8 "--name=${NAME}" "--include=${INCLUDE}"
          "--include=${commands_h2m}" "--output=${page}" "${PROGRAM}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed on ${program_name}")
endif()
# -n keeps name and time out of the header, so the same page gives the same bytes.
execute_process(COMMAND "${GZIP}" -9n INPUT_FILE "${page}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
