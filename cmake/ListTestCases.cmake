# Run by CTest (script mode, from cmake/GroupedTestSuites.cmake):
# lists the cases of one GoogleTest program.
#
# native_list_test_cases(<out> EXECUTABLE <program> [EXECUTOR <word>...] WORKING_DIR <dir>
#                        [FILTER <negative patterns joined by ':'>])
#   Runs the program (behind EXECUTOR, the emulator's words, where there is one) with
#   --gtest_list_tests and sets <out>_SUITES to its suites in the order listed and, for each
#   suite, <out>_CASES_<suite> to its cases, without their parameter comments. The key is the
#   suite's exact name ("Chips/Journey" and "Chips_Journey" are two suites), read through a
#   nested reference: ${${out}_CASES_${suite}}. FILTER's cases are left out, and disabled ones
#   (DISABLED_), which a run leaves out unless asked to run them. A listing that
#   fails, that lists a suite twice, or that lacks the line the tree's test main() prints
#   (NATIVE_LISTING_LINE: a program that runs a main() of its own, which has none of
#   that main's checks), stops the script.

set(NATIVE_LISTING_LINE "Running main() of testing/grouped_gtest_main.cc")

function(native_list_test_cases out)
  cmake_parse_arguments(_ "" "EXECUTABLE;WORKING_DIR;FILTER" "EXECUTOR" ${ARGN})
  set(_list_filter)
  if(__FILTER)
    set(_list_filter "--gtest_filter=-${__FILTER}")
  endif()
  execute_process(
    COMMAND ${__EXECUTOR} "${__EXECUTABLE}" --gtest_list_tests ${_list_filter}
    WORKING_DIRECTORY "${__WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${__EXECUTABLE} failed (${_result}):\n${_output}${_errors}")
  endif()

  string(FIND "\n${_output}" "\n${NATIVE_LISTING_LINE}\n" _main_at)
  if(_main_at EQUAL -1)
    message(FATAL_ERROR "${__EXECUTABLE} does not run the tree's test main() "
                        "(testing/grouped_gtest_main.cc): its listing has no line "
                        "\"${NATIVE_LISTING_LINE}\". Link it through add_unit_test, with no "
                        "main() of its own; per-process set-up goes in a GoogleTest "
                        "environment.\n${_output}${_errors}")
  endif()

  set(_suites)
  string(REPLACE ";" "\\;" _output "${_output}")
  string(REPLACE "\n" ";" _lines "${_output}")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    if(_line STREQUAL "" OR _line MATCHES "^Running main|^Note: ")
      continue()
    endif()
    if(NOT _line MATCHES "^  ")
      string(REGEX REPLACE "\\.( *#.*)?$" "" _suite "${_line}")
      list(FIND _suites "${_suite}" _listed_at)
      if(NOT _listed_at EQUAL -1)
        message(FATAL_ERROR "${__EXECUTABLE} lists suite ${_suite} twice:\n${_output}")
      endif()
      list(APPEND _suites "${_suite}")
      set("_cases_${_suite}")
    else()
      string(STRIP "${_line}" _case)
      string(REGEX REPLACE " +#.*" "" _case "${_case}")
      # GoogleTest lists its disabled cases but runs none by default.
      if(NOT _case MATCHES "^DISABLED_" AND NOT _suite MATCHES "(^|/)DISABLED_")
        list(APPEND "_cases_${_suite}" "${_case}")
      endif()
    endif()
  endforeach()

  set(${out}_SUITES "${_suites}" PARENT_SCOPE)
  foreach(_suite IN LISTS _suites)
    set("${out}_CASES_${_suite}" "${_cases_${_suite}}" PARENT_SCOPE)
  endforeach()
endfunction()
