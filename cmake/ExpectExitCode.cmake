# Runs a command that must end with one exit code (add_exit_code_test in cmake/Testing.cmake):
#   cmake -DEXIT_CODE=<code> [-DOUTPUT_REGEX=<regex>] -P ExpectExitCode.cmake -- <program> [<arg>...]
# Passes when <program> exits with <code> and, with OUTPUT_REGEX, its output (standard output
# and error together) matches it; fails when it exits with any other code or dies of a signal,
# or the output does not match. The command's output passes through to the test's. CTest's
# WILL_FAIL, which this replaces for a program's refusals, inverts the test's whole result: it
# takes any failure for the refusal, a crash's or a sanitizer's exit code and a
# FAIL_REGULAR_EXPRESSION match included, so a sanitizer report would pass the test. CTest's
# PASS_REGULAR_EXPRESSION, which OUTPUT_REGEX replaces, ignores the exit status: a crash or a
# sanitizer report after the matched line would pass.
if(NOT DEFINED EXIT_CODE OR NOT EXIT_CODE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "ExpectExitCode.cmake: EXIT_CODE must be the expected exit code")
endif()
set(_command)
set(_after_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE ${_last})
  if(_after_separator)
    # A semicolon inside an argument (a shell command's) stays part of that argument.
    string(REPLACE ";" "\\;" _argument "${CMAKE_ARGV${_i}}")
    list(APPEND _command "${_argument}")
  elseif(CMAKE_ARGV${_i} STREQUAL "--")
    set(_after_separator TRUE)
  endif()
endforeach()
if(NOT _command)
  message(FATAL_ERROR "usage: cmake -DEXIT_CODE=<code> -P ExpectExitCode.cmake -- <program> [<arg>...]")
endif()
list(JOIN _command " " _shown)
if(DEFINED OUTPUT_REGEX)
  execute_process(COMMAND ${_command} RESULT_VARIABLE _result
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  message(NOTICE "${_output}")
else()
  execute_process(COMMAND ${_command} RESULT_VARIABLE _result)
endif()
if(NOT _result STREQUAL EXIT_CODE)
  message(FATAL_ERROR "${_shown}: ended with \"${_result}\", expected exit code ${EXIT_CODE}")
endif()
if(DEFINED OUTPUT_REGEX AND NOT _output MATCHES "${OUTPUT_REGEX}")
  message(FATAL_ERROR "${_shown}: exit code ${EXIT_CODE}, but its output does not match "
                      "\"${OUTPUT_REGEX}\"")
endif()
