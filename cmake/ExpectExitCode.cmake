# Runs a command that must end with one exit code (add_exit_code_test in cmake/Testing.cmake):
#   cmake -DEXIT_CODE=<code> -P ExpectExitCode.cmake -- <program> [<arg>...]
# Passes when <program> exits with <code>; fails when it exits with any other code or dies of
# a signal. The command's output passes through to the test's. CTest's WILL_FAIL, which this
# replaces for a program's refusals, inverts the test's whole result: it takes any failure
# for the refusal, a crash's or a sanitizer's exit code and a FAIL_REGULAR_EXPRESSION match
# included, so a sanitizer report would pass the test.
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
execute_process(COMMAND ${_command} RESULT_VARIABLE _result)
if(NOT _result STREQUAL EXIT_CODE)
  list(JOIN _command " " _shown)
  message(FATAL_ERROR "${_shown}: ended with \"${_result}\", expected exit code ${EXIT_CODE}")
endif()
