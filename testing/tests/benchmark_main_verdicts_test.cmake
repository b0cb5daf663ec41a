# The verdicts of the tree's benchmark main (testing/benchmark_main.cc) on planted benchmarks
# (benchmark_main_planted.cc): a run passes only when something matched and nothing reported
# an error.
#   cmake -DPROGRAM=<planted program> -P benchmark_main_verdicts_test.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> -P benchmark_main_verdicts_test.cmake")
endif()

# name | arguments (',' apart) | exit status | a text the output holds
set(_cases
  "a benchmark that measures|--benchmark_filter=Planted_Measures|0|Planted_Measures"
  "a benchmark that reports an error|--benchmark_filter=Planted_Errors|1|Planted_Errors: planted error: the code under test failed"
  "an error among measured ones|--benchmark_filter=Planted_|1|1 of the runs reported an error"
  "a filter that matches nothing|--benchmark_filter=Renamed|1|no benchmark matched the filter"
  "a flag that is unknown|--benchmark_filter=Planted_Measures,--no_such_flag|1|unrecognized command-line flag")

include(${CMAKE_CURRENT_LIST_DIR}/planted_verdict.cmake)
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _args)
  list(GET _fields 2 _expected)
  list(GET _fields 3 _text)
  string(REPLACE "," ";" _args "${_args}")
  execute_process(
    COMMAND "${PROGRAM}" --benchmark_min_time=0.001 ${_args}
    TIMEOUT 60
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output
    RESULT_VARIABLE _result)
  check_planted_verdict(_failures "${_name}" "${_result}" "${_expected}" "${_output}" "${_text}")
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
