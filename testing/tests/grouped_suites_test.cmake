# The grouping of GoogleTest cases (cmake/GroupedTestSuites.cmake) on a
# stand-in program that prints a case listing: a short suite of two cases in one group, a
# suite of twenty in two groups of ten, and two long suites (one parameterized, as listed
# with its parameter comments) whose cases are tests of their own, and a suite whose name
# differs from the parameterized one's only by "_" for "/" (its disabled case left out). Each
# group's command line hands the program the number of cases the group names and the
# per-case time limit. Every test's name ends in the program's.
#   cmake -DLISTER=<GroupedTestSuites.cmake> -DWORK_DIR=<dir> -P grouped_suites_test.cmake
if(NOT LISTER OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DLISTER=<file> -DWORK_DIR=<dir> -P grouped_suites_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The listing opens with the line of the tree's test main(), as every test program's does.
set(_listing "Running main() of testing/grouped_gtest_main.cc\nPair.\n  First\n  Second\nMany.\n")
foreach(_i RANGE 1 20)
  string(APPEND _listing "  Case${_i}\n")
endforeach()
string(APPEND _listing "Long.\n  Slow\n  Slower\n"
                       "Chips/Journey.  # TypeParam = int\n"
                       "  Run/0  # GetParam() = 0\n  Run/1  # GetParam() = 1\n"
                       "Chips_Journey.\n  Other\n  DISABLED_Later\n")
file(WRITE "${WORK_DIR}/listing.txt" "${_listing}")
# The stand-in program is a shell script, which the "emulator" sh runs.
file(WRITE "${WORK_DIR}/program" "cat \"${WORK_DIR}/listing.txt\"\n")

include("${LISTER}")
native_grouped_suites_impl(
  PROGRAM planted
  EXECUTABLE "${WORK_DIR}/program"
  EXECUTOR sh
  WORKING_DIR "${WORK_DIR}"
  FILTER ""
  CASE_TIMEOUT 10
  LONG_SUITES Long Chips/Journey
  TEST_LIST listed
  CTEST_FILE "${WORK_DIR}/suites.cmake")

# A group's "[k/n]" is read as "<k/n>": a bracket would stop CMake splitting a list.
set(_failures "")
file(READ "${WORK_DIR}/suites.cmake" _text)
string(REGEX REPLACE "\\[([0-9]+)/([0-9]+)\\]" "<\\1/\\2>" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")
set(_names "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^add_test\\(\\[==\\[([^]]*)\\]==\\].*--gtest_filter=([^]]*)\\]==\\]")
    set(_test "${CMAKE_MATCH_1}")
    list(APPEND _names "${_test}")
    set(_filter_${_test} "${CMAKE_MATCH_2}")
    if(_line MATCHES "--expect_cases=([0-9]+)\\]==\\] \\[==\\[--case_time_limit=([0-9]+)\\]==\\]\\)$")
      set(_count_${_test} "${CMAKE_MATCH_1}")
      set(_limit_${_test} "${CMAKE_MATCH_2}")
    endif()
  elseif(_line MATCHES "^set_tests_properties\\(\\[==\\[([^]]*)\\]==\\].* TIMEOUT ([0-9]+) ")
    set(_timeout_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

set(_expected "Pair.*@planted" "Many.*<1/2>@planted" "Many.*<2/2>@planted" "Long.Slow@planted"
              "Long.Slower@planted" "Chips/Journey.Run/0@planted" "Chips/Journey.Run/1@planted"
              "Chips_Journey.*@planted")
if(NOT _names STREQUAL _expected)
  string(APPEND _failures "tests ${_names}, expected ${_expected}\n")
endif()

# name, filter, time limit (the per-case limit times the cases, at most four times it; a case
# alone gets its own limit and a quarter more, so its own limit in the program stops it
# first), the number of cases the program is told to expect
set(_cases
  "Pair.*@planted|Pair.*|20|2"
  "Many.*<1/2>@planted|Many.Case1:Many.Case2:Many.Case3:Many.Case4:Many.Case5:Many.Case6:Many.Case7:Many.Case8:Many.Case9:Many.Case10|40|10"
  "Long.Slower@planted|Long.Slower|12|1"
  "Chips/Journey.Run/1@planted|Chips/Journey.Run/1|12|1"
  "Chips_Journey.*@planted|Chips_Journey.*|12|1")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _name)
  list(GET _case 1 _filter)
  list(GET _case 2 _timeout)
  list(GET _case 3 _count)
  if(NOT "${_filter_${_name}}" STREQUAL _filter)
    string(APPEND _failures "${_name}: filter \"${_filter_${_name}}\", expected \"${_filter}\"\n")
  endif()
  if(NOT "${_timeout_${_name}}" STREQUAL _timeout)
    string(APPEND _failures "${_name}: time limit \"${_timeout_${_name}}\", expected ${_timeout}\n")
  endif()
  if(NOT "${_count_${_name}}" STREQUAL _count)
    string(APPEND _failures "${_name}: --expect_cases=\"${_count_${_name}}\", expected ${_count}\n")
  endif()
  if(NOT "${_limit_${_name}}" STREQUAL "10")
    string(APPEND _failures "${_name}: --case_time_limit=\"${_limit_${_name}}\", expected 10\n")
  endif()
endforeach()

# A program whose listing lacks that line runs a main() of its own: its listing is refused.
file(WRITE "${WORK_DIR}/own_main_listing.txt" "Pair.\n  First\n")
file(WRITE "${WORK_DIR}/own_main_program" "cat \"${WORK_DIR}/own_main_listing.txt\"\n")
file(WRITE "${WORK_DIR}/list_own_main.cmake"
     "include([==[${LISTER}]==])\n"
     "native_list_test_cases(_listed EXECUTABLE [==[${WORK_DIR}/own_main_program]==] "
     "EXECUTOR sh WORKING_DIR [==[${WORK_DIR}]==])\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/list_own_main.cmake"
                OUTPUT_VARIABLE _output ERROR_VARIABLE _output RESULT_VARIABLE _result)
# CMake wraps the lines of an error message.
string(REGEX REPLACE "[ \n]+" " " _words "${_output}")
if(_result EQUAL 0 OR NOT _words MATCHES "does not run the tree's test main\\(\\)")
  string(APPEND _failures "a program with a main() of its own was listed (${_result}):\n${_output}\n")
endif()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
