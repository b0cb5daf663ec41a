# The verdicts of the tree's Python test run (testing/python/native_unittest.py) on planted
# tests (python/planted_unittests.py): a run with no test, or whose every test skipped, does
# not pass.
#   cmake -DPYTHON=<python3> -DRUNNER_DIR=<testing/python> -DPLANTED_DIR=<dir> -P native_unittest_test.cmake
if(NOT PYTHON OR NOT RUNNER_DIR OR NOT PLANTED_DIR)
  message(FATAL_ERROR "usage: cmake -DPYTHON=.. -DRUNNER_DIR=.. -DPLANTED_DIR=.. -P native_unittest_test.cmake")
endif()

# name | the tests named | exit status | a text the output holds
set(_cases
  "a passing test|planted_unittests.Passes|0|OK"
  "a failing test|planted_unittests.Fails|1|planted failure"
  "every test skipped|planted_unittests.Skips|77|SKIPPED: every test of this run skipped"
  "a pass and a skip|planted_unittests.PassesAndSkips|0|OK (skipped=1)"
  "no test at all|planted_unittests.Empty|1|FAILED: no test ran")

include(${CMAKE_CURRENT_LIST_DIR}/planted_verdict.cmake)
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _tests)
  list(GET _fields 2 _expected)
  list(GET _fields 3 _text)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env PYTHONDONTWRITEBYTECODE=1 "PYTHONPATH=${RUNNER_DIR}"
            "${PYTHON}" -m native_unittest -v ${_tests}
    WORKING_DIRECTORY "${PLANTED_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output
    RESULT_VARIABLE _result)
  check_planted_verdict(_failures "${_name}" "${_result}" "${_expected}" "${_output}" "${_text}")
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
