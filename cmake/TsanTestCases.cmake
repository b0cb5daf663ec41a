# Run by CTest (script mode) before the tests of the ThreadSanitizer tree: lists the cases of
# one GoogleTest program and defines one CTest test per case, named as gtest_discover_tests
# names them ("<suite>.<case>", parameterised ones with their prefix and index), each run
# through scripts/tsan-run-case. A ThreadSanitizer report must fail its case whatever else
# the output says, and gtest_discover_tests gives every case a skip regular expression,
# which CTest ranks above a failing exit code and above FAIL_REGULAR_EXPRESSION: a report
# printed after a case's "[  SKIPPED ]" (from a thread the case left running, a static
# destructor) or a child's report before it would pass as a skip. These cases carry none;
# the runner reads the whole output and reports a skip as exit code 77, their
# SKIP_RETURN_CODE, only where the output holds no report and the program ended well.
#
# Arguments (-D or from the include file): EXECUTABLE, RUNNER (scripts/tsan-run-case),
# WORKING_DIR, TEST_LIST (the variable that receives the test names), CTEST_FILE (the file
# written).

include(${CMAKE_CURRENT_LIST_DIR}/ListTestCases.cmake)

function(native_tsan_cases_impl)
  cmake_parse_arguments(_ "" "EXECUTABLE;RUNNER;WORKING_DIR;TEST_LIST;CTEST_FILE" "" ${ARGN})
  native_list_test_cases(_listed EXECUTABLE "${__EXECUTABLE}" WORKING_DIR "${__WORKING_DIR}")

  set(_script "")
  set(_names)
  foreach(_suite IN LISTS _listed_SUITES)
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    foreach(_case IN LISTS _listed_CASES_${_key})
      # A DISABLED_ case is defined, disabled, under its name without the prefix.
      string(REGEX REPLACE "^DISABLED_" "" _shown_suite "${_suite}")
      string(REGEX REPLACE "^DISABLED_" "" _shown_case "${_case}")
      set(_name "${_shown_suite}.${_shown_case}")
      set(_disabled "")
      if(NOT _name STREQUAL "${_suite}.${_case}")
        set(_disabled " DISABLED TRUE")
      endif()
      string(APPEND _script
             "add_test([==[${_name}]==] [==[${__RUNNER}]==] [==[${__EXECUTABLE}]==]"
             " [==[--gtest_filter=${_suite}.${_case}]==] --gtest_also_run_disabled_tests)\n"
             "set_tests_properties([==[${_name}]==] PROPERTIES"
             " WORKING_DIRECTORY [==[${__WORKING_DIR}]==] SKIP_RETURN_CODE 77${_disabled})\n")
      list(APPEND _names "${_name}")
    endforeach()
  endforeach()
  string(APPEND _script "set([==[${__TEST_LIST}]==] [==[${_names}]==])\n")
  file(WRITE "${__CTEST_FILE}" "${_script}")
endfunction()
