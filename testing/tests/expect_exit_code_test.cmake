# The exit-code check (cmake/ExpectExitCode.cmake, add_exit_code_test) on planted commands: a
# command passes only with the expected status and, when an output is expected, that output
# too; a crash or a failing exit after the expected line fails it.
#   cmake -DHELPER=<ExpectExitCode.cmake> -P expect_exit_code_test.cmake
if(NOT HELPER)
  message(FATAL_ERROR "usage: cmake -DHELPER=<file> -P expect_exit_code_test.cmake")
endif()

# name | expected exit code | expected output (or -) | shell command | passes (0/1)
set(_cases
  "the code|2|-|exit 2|1"
  "another code|2|-|exit 3|0"
  "a crash|2|-|kill -SEGV $$|0"
  "the line and the code|0|probe line [0-9]|echo probe line 7|1"
  "the line on standard error|0|probe line [0-9]|echo probe line 7 >&2|1"
  "the line, then a failing exit|0|probe line [0-9]|echo probe line 7 && exit 1|0"
  "the line, then a crash|0|probe line [0-9]|echo probe line 7 && kill -ABRT $$|0"
  "the code without the line|0|probe line [0-9]|echo something else|0")

set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _code)
  list(GET _fields 2 _regex)
  list(GET _fields 3 _command)
  list(GET _fields 4 _passes)
  set(_defines "-DEXIT_CODE=${_code}")
  if(NOT _regex STREQUAL "-")
    list(APPEND _defines "-DOUTPUT_REGEX=${_regex}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${_defines} -P "${HELPER}" -- sh -c "${_command}"
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output RESULT_VARIABLE _result)
  if(_passes AND NOT _result EQUAL 0)
    string(APPEND _failures "${_name}: failed, expected to pass:\n${_output}\n")
  elseif(NOT _passes AND _result EQUAL 0)
    string(APPEND _failures "${_name}: passed, expected to fail:\n${_output}\n")
  else()
    message(STATUS "ok   ${_name}")
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
