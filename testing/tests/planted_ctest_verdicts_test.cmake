# How this tree's CTest reads the results of GoogleTest cases: the planted cases
# (gtest_main_planted.cc) are defined exactly as add_unit_test defines any program's, one test
# per case or per group as the tree runs them, in a CTest directory of their own that the
# tree's run leaves out (testing/CMakeLists.txt). A passing case passes, a run whose every
# case skipped is a skip, and a failure fails whatever else the output says: a skip printed
# before a failing exit, a case that ends the process with 77.
#   cmake -DTEST_DIR=<planted CTest directory> -DCTEST=<ctest> -P planted_ctest_verdicts_test.cmake
if(NOT TEST_DIR OR NOT CTEST)
  message(FATAL_ERROR "usage: cmake -DTEST_DIR=<dir> -DCTEST=<ctest> -P planted_ctest_verdicts_test.cmake")
endif()

set(ENV{PLANTED_EXIT_STATUS} 77)
execute_process(
  COMMAND "${CTEST}" --test-dir "${TEST_DIR}" -R "^(Plain|Skips|SkipThenCrash|Early)\\."
  TIMEOUT 300
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)

# Each test's verdict from CTest's line for it: "Passed", "***Skipped", anything else fails.
string(REPLACE "\n" ";" _lines "${_output}")
set(_seen "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "Test +#[0-9]+: ([^ ]+) \\.*[^.]")
    set(_test "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[.*:/\\[]" "_" _key "${_test}")
    if(_line MATCHES " Passed ")
      set(_verdict_${_key} pass)
    elseif(_line MATCHES "\\*\\*\\*Skipped ")
      set(_verdict_${_key} skip)
    else()
      set(_verdict_${_key} fail)
    endif()
    list(APPEND _seen "${_key}")
  endif()
endforeach()

# The suite a test belongs to and the verdict each suite's tests must have.
set(_expected "Plain|pass" "Skips|skip" "SkipThenCrash|fail" "Early|fail")
set(_failures "")
foreach(_entry IN LISTS _expected)
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _suite)
  list(GET _entry 1 _want)
  set(_found 0)
  foreach(_key IN LISTS _seen)
    if(_key MATCHES "^${_suite}_")
      set(_found 1)
      if(NOT _verdict_${_key} STREQUAL _want)
        string(APPEND _failures "${_key}: ${_verdict_${_key}}, expected ${_want}\n")
      endif()
    endif()
  endforeach()
  if(NOT _found)
    string(APPEND _failures "no test of suite ${_suite} ran\n")
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}CTest's output:\n${_output}")
endif()
message(STATUS "${_output}")
