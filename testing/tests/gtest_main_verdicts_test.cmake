# The verdicts of the test programs' main() (testing/grouped_gtest_main.cc) on planted cases
# (gtest_main_planted.cc), run as this tree runs a group: behind its emulator and its runner.
# A process a planted case started (its pid in PLANTED_PID_FILE) must be gone when the run
# has ended.
#   cmake -DPROGRAM=<planted program> [-DEXECUTOR=<words>] [-DRUNNER=<words>]
#         -DWORK_DIR=<dir> -P gtest_main_verdicts_test.cmake
if(NOT PROGRAM OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> [-DEXECUTOR=..] [-DRUNNER=..] -DWORK_DIR=<dir> -P ...")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(_pid_file "${WORK_DIR}/planted_child.pid")
set(ENV{PLANTED_PID_FILE} "${_pid_file}")
set(_ended_line "[ RUN ENDED ] every case this run selected ran to its end")

set(_skip_line "[  SKIPPED ] every case of this run skipped")
# name | PLANTED_EXIT_STATUS (or -) | arguments (';' apart) | exit status | a text the output holds
set(_cases
  "every case passes|-|--gtest_filter=Plain.*,--expect_cases=2|0|${_ended_line}"
  "a case exits 0 mid-group|0|--gtest_filter=Early.Exits:Early.Fails,--expect_cases=2|1|Early.Exits: the process ended inside this case"
  "a case calls _exit(0) mid-group|0|--gtest_filter=Plain.*:Early.UnderscoreExits,--expect_cases=3|1|exited with 0 without saying that its run ended"
  "a case calls _exit(77)|77|--gtest_filter=Early.UnderscoreExits,--expect_cases=1|1|exited with 77 without saying that every case it ran skipped"
  "a case execs a program that exits 0|-|--gtest_filter=Early.Execs,--expect_cases=1|1|exited with 0 without saying that its run ended"
  "a failure from a thread after the run|-|--gtest_filter=LateFailure.*,--expect_cases=1|1|a failure reported after the run returned"
  "a case spinning past its limit|-|--gtest_filter=Hang.Spins,--expect_cases=1,--case_time_limit=1|1|Hang.Spins: still running after its time limit of 1 s"
  "a foreign timer's SIGALRM|-|--gtest_filter=ForeignTimer.*,--expect_cases=1,--case_time_limit=30|1|SIGALRM from outside the case time limit"
  "a child left by a passing case|-|--gtest_filter=Orphan.LeftByAPassingCase,--expect_cases=1|0|${_ended_line}"
  "a hung child of a hung case|-|--gtest_filter=Orphan.ChildOfAHungCase,--expect_cases=1,--case_time_limit=1|1|Orphan.ChildOfAHungCase: still running after its time limit"
  "a hung death-test child|-|--gtest_filter=OrphanDeathTest.*,--expect_cases=1,--case_time_limit=1|1|OrphanDeathTest.ChildHangs: still running after its time limit"
  "a passing case exits 77|77|--gtest_filter=Early.Exits,--expect_cases=1|1|Early.Exits: the process ended inside this case"
  "a filter that matches nothing|-|--gtest_filter=Nope.*|1|no case matched --gtest_filter=Nope.*"
  "a filter naming a case that does not exist|-|--gtest_filter=Plain.Passes:Plain.Gone,--expect_cases=2|1|selected 1 cases where 2 were listed"
  "more cases than listed|-|--gtest_filter=Plain.*,--expect_cases=1|1|selected 2 cases where 1 were listed"
  "every case skipped|-|--gtest_filter=Skips.*,--expect_cases=2|77|${_skip_line}"
  "a pass and a skip|-|--gtest_filter=Plain.Passes:Skips.First,--expect_cases=2|0|[  SKIPPED ] Skips.First"
  "a failing exit after a skip|-|--gtest_filter=SkipThenCrash.*,--expect_cases=1|3|[  SKIPPED ] SkipThenCrash.Case"
  "a hung case stopped at its limit|-|--gtest_filter=Plain.*:Hang.Case,--expect_cases=3,--case_time_limit=1|1|Hang.Case: still running after its time limit of 1 s"
  "quick cases under a time limit|-|--gtest_filter=Plain.*,--expect_cases=2,--case_time_limit=30|0|${_ended_line}"
  "a count that is no number|-|--gtest_filter=Plain.*,--expect_cases=two|1|--expect_cases=: \"two\" is not a positive number")

include(${CMAKE_CURRENT_LIST_DIR}/planted_verdict.cmake)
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
  file(REMOVE "${_pid_file}")
  execute_process(
    COMMAND ${RUNNER} ${EXECUTOR} "${PROGRAM}" ${_args}
    TIMEOUT 120
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output
    RESULT_VARIABLE _result)
  set(_outlived "")
  if(EXISTS "${_pid_file}")
    file(STRINGS "${_pid_file}" _pid)
    if(_pid MATCHES "^[0-9]+$" AND EXISTS "/proc/${_pid}/stat")
      file(READ "/proc/${_pid}/stat" _stat)
      if(NOT _stat MATCHES "^[0-9]+ \\([^)]*\\) Z")
        set(_outlived "${_pid}")
        execute_process(COMMAND kill -KILL "${_pid}")
      endif()
    endif()
  endif()
  if(_outlived)
    string(APPEND _failures "${_name}: process ${_outlived}, which a case started, outlived the run; output:\n${_output}\n")
  else()
    check_planted_verdict(_failures "${_name}" "${_result}" "${_expected}" "${_output}" "${_text}")
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
