# Runs one or two commands and compares what they print (for a test that checks a generator
# against its committed output, or two runs of one program against each other):
#   cmake -DWORK_DIR=<dir> [-DIGNORE_LINES=<regex>] [-DEXPECTED_FILE=<file>]
#         -P CompareOutputs.cmake -- <command> [<arg>...] [-- <command> [<arg>...]]
# Each command's standard output goes to a file in WORK_DIR (a pipe into cmp would hide the
# command's status); a command that exits with anything but 0, or dies of a signal, fails the
# check before anything is compared, whatever it printed. Then the first output must equal
# the second command's, or EXPECTED_FILE. Lines that start with a match of IGNORE_LINES (a
# regular expression, matched within a line) are left out of both first (a report's timings).
if(NOT WORK_DIR)
  message(FATAL_ERROR "CompareOutputs.cmake: WORK_DIR must name a directory for the outputs")
endif()
set(_commands 0)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE ${_last})
  if(CMAKE_ARGV${_i} STREQUAL "--")
    math(EXPR _commands "${_commands} + 1")
    set(_command_${_commands})
  elseif(_commands GREATER 0)
    string(REPLACE ";" "\\;" _argument "${CMAKE_ARGV${_i}}")
    list(APPEND _command_${_commands} "${_argument}")
  endif()
endforeach()
if(NOT (_commands EQUAL 1 AND EXPECTED_FILE) AND NOT (_commands EQUAL 2 AND NOT EXPECTED_FILE))
  message(FATAL_ERROR "usage: cmake -DWORK_DIR=<dir> [-DIGNORE_LINES=<regex>] "
                      "[-DEXPECTED_FILE=<file>] -P CompareOutputs.cmake -- <command>... "
                      "[-- <command>...] (two commands, or one and EXPECTED_FILE)")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs command <n>; its output lands in <n>.out, with IGNORE_LINES left out.
function(_compare_outputs_run n)
  set(_out "${WORK_DIR}/${n}.out")
  execute_process(COMMAND ${_command_${n}} OUTPUT_FILE "${_out}" RESULT_VARIABLE _result)
  if(NOT _result STREQUAL "0")
    list(JOIN _command_${n} " " _shown)
    message(FATAL_ERROR "${_shown}: ended with \"${_result}\": its output is not compared")
  endif()
  _compare_outputs_filter("${_out}")
endfunction()

function(_compare_outputs_filter path)
  if(NOT IGNORE_LINES)
    return()
  endif()
  file(READ "${path}" _text)
  string(REGEX REPLACE "\n${IGNORE_LINES}[^\n]*" "" _text "\n${_text}")
  file(WRITE "${path}" "${_text}")
endfunction()

_compare_outputs_run(1)
if(EXPECTED_FILE)
  set(_other "${WORK_DIR}/expected.out")
  configure_file("${EXPECTED_FILE}" "${_other}" COPYONLY)
  _compare_outputs_filter("${_other}")
else()
  _compare_outputs_run(2)
  set(_other "${WORK_DIR}/2.out")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/1.out" "${_other}"
                RESULT_VARIABLE _differ)
if(NOT _differ EQUAL 0)
  list(JOIN _command_1 " " _shown)
  if(EXPECTED_FILE)
    message(FATAL_ERROR "the output of ${_shown} (${WORK_DIR}/1.out) differs from ${EXPECTED_FILE}")
  endif()
  message(FATAL_ERROR "the outputs of ${_shown} (${WORK_DIR}/1.out) and of the second command "
                      "(${WORK_DIR}/2.out) differ")
endif()
