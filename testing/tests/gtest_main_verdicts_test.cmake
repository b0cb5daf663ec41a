# The verdicts of the test programs' main() (testing/grouped_gtest_main.cc) on planted cases
# (gtest_main_planted.cc), run as this tree runs a group: behind its emulator and its runner.
#   cmake -DPROGRAM=<planted program> [-DEXECUTOR=<words>] [-DRUNNER=<words>]
#         -P gtest_main_verdicts_test.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> [-DEXECUTOR=..] [-DRUNNER=..] -P ...")
endif()

set(_skip_line "[  SKIPPED ] every case of this run skipped")
# name | PLANTED_EXIT_STATUS (or -) | arguments (';' apart) | exit status | a text the output holds
set(_cases
  "every case passes|-|--gtest_filter=Plain.*,--expect_cases=2|0|[  PASSED  ] 2 tests"
  "a case exits 0 mid-group|0|--gtest_filter=Early.*,--expect_cases=2|1|Early.Exits: the process ended inside this case"
  "a passing case exits 77|77|--gtest_filter=Early.Exits,--expect_cases=1|1|Early.Exits: the process ended inside this case"
  "a filter that matches nothing|-|--gtest_filter=Nope.*|1|no case matched --gtest_filter=Nope.*"
  "a filter naming a case that does not exist|-|--gtest_filter=Plain.Passes:Plain.Gone,--expect_cases=2|1|selected 1 cases where 2 were listed"
  "more cases than listed|-|--gtest_filter=Plain.*,--expect_cases=1|1|selected 2 cases where 1 were listed"
  "every case skipped|-|--gtest_filter=Skips.*,--expect_cases=2|77|${_skip_line}"
  "a pass and a skip|-|--gtest_filter=Plain.Passes:Skips.First,--expect_cases=2|0|[  SKIPPED ] Skips.First"
  "a failing exit after a skip|-|--gtest_filter=SkipThenCrash.*,--expect_cases=1|3|[  SKIPPED ] SkipThenCrash.Case"
  "a hung case stopped at its limit|-|--gtest_filter=Plain.*:Hang.*,--expect_cases=3,--case_time_limit=1|1|Hang.Case: still running after its time limit of 1 s"
  "quick cases under a time limit|-|--gtest_filter=Plain.*,--expect_cases=2,--case_time_limit=30|0|[  PASSED  ] 2 tests"
  "a count that is no number|-|--gtest_filter=Plain.*,--expect_cases=two|1|--expect_cases=: \"two\" is not a positive number")

set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _status)
  list(GET _fields 2 _args)
  list(GET _fields 3 _expected)
  list(GET _fields 4 _text)
  string(REPLACE "," ";" _args "${_args}")
  if(_status STREQUAL "-")
    unset(ENV{PLANTED_EXIT_STATUS})
  else()
    set(ENV{PLANTED_EXIT_STATUS} "${_status}")
  endif()
  execute_process(
    COMMAND ${RUNNER} ${EXECUTOR} "${PROGRAM}" ${_args}
    TIMEOUT 120
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output
    RESULT_VARIABLE _result)
  string(FIND "${_output}" "${_text}" _at)
  if(NOT _result STREQUAL _expected)
    string(APPEND _failures "${_name}: exit status ${_result}, expected ${_expected}; output:\n${_output}\n")
  elseif(_at EQUAL -1)
    string(APPEND _failures "${_name}: no \"${_text}\" in the output:\n${_output}\n")
  else()
    message(STATUS "ok   ${_name}: exit status ${_result}")
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
