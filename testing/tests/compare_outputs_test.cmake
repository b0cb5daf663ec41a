# The output comparison of generator and report tests (cmake/CompareOutputs.cmake) on planted
# commands: a command that prints the right bytes and then fails fails the check, as do two
# commands that both fail and print nothing.
#   cmake -DHELPER=<CompareOutputs.cmake> -DWORK_DIR=<dir> -P compare_outputs_test.cmake
if(NOT HELPER OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DHELPER=<file> -DWORK_DIR=<dir> -P compare_outputs_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/expected.txt" "line one;\nline two\n")
set(_print "cat '${WORK_DIR}/expected.txt'")

# name | -D settings (',' apart, or -) | shell commands (' -- ' apart) | passes (0/1) | a text of
# the failure (or -)
set(_cases
  "the expected bytes|EXPECTED_FILE=${WORK_DIR}/expected.txt|${_print}|1|-"
  "other bytes|EXPECTED_FILE=${WORK_DIR}/expected.txt|echo other|0|differs from"
  "the expected bytes, then a failing exit|EXPECTED_FILE=${WORK_DIR}/expected.txt|${_print} && exit 3|0|ended with \"3\""
  "the expected bytes, then a crash|EXPECTED_FILE=${WORK_DIR}/expected.txt|${_print} && kill -SEGV $$|0|ended with"
  "two runs that agree but for the ignored lines|IGNORE_LINES=# time|${_print} && echo '# time 1 s' -- echo '# time 2 s' && ${_print}|1|-"
  "two runs that disagree|-|echo one -- echo two|0|differ"
  "two runs that both fail and print nothing|-|exit 2 -- exit 2|0|ended with \"2\"")

set(_failures "")
set(_index 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _settings)
  list(GET _fields 2 _commands)
  list(GET _fields 3 _passes)
  list(GET _fields 4 _text)
  set(_defines "-DWORK_DIR=${WORK_DIR}/case${_index}")
  if(NOT _settings STREQUAL "-")
    string(REPLACE "," ";" _settings "${_settings}")
    foreach(_setting IN LISTS _settings)
      list(APPEND _defines "-D${_setting}")
    endforeach()
  endif()
  string(REPLACE " -- " ";" _commands "${_commands}")
  set(_arguments)
  foreach(_command IN LISTS _commands)
    list(APPEND _arguments -- sh -c "${_command}")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${_defines} -P "${HELPER}" ${_arguments}
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output RESULT_VARIABLE _result)
  string(REGEX REPLACE "[ \n]+" " " _words "${_output}")
  if(_passes AND NOT _result EQUAL 0)
    string(APPEND _failures "${_name}: failed, expected to pass:\n${_output}\n")
  elseif(NOT _passes AND _result EQUAL 0)
    string(APPEND _failures "${_name}: passed, expected to fail\n")
  elseif(NOT _passes AND NOT _words MATCHES "${_text}")
    string(APPEND _failures "${_name}: no \"${_text}\" in the failure:\n${_output}\n")
  else()
    message(STATUS "ok   ${_name}")
  endif()
  math(EXPR _index "${_index} + 1")
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
