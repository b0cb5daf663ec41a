# Run by CTest (script mode) before the tests of a build: lists the cases of one GoogleTest
# program (through the emulator, where there is one) and defines its CTest tests. In a cross
# build or a sanitizer build, one test per group of cases of one suite, which runs them in one
# process. Under qemu-arm each process pays the emulator's start, the program's dynamic
# loading and its static initialisers, translated afresh every time: about 0.15 CPU-seconds a
# process, as much as many cases take to run. Under AddressSanitizer a process pays about 0.05
# CPU-seconds for the runtime's shadow memory and the leak check at exit, under
# ThreadSanitizer about 0.1 for its shadow memory and the report runner, against well under a
# millisecond for most cases. The default build keeps one test per case (ONE_TEST_PER_CASE),
# named "<suite>.<case>@<program>". A leak or a race reported in a group's output is one of
# that group's cases': running the group's filter with the case names one by one tells which.
#
# A group is named "<suite>.*@<program>" when it holds the whole suite and
# "<suite>.*[<k>/<n>]@<program>" when a long suite is split into n groups of at most
# NATIVE_SUITE_GROUP_CASES cases, so no group holds CTest's queue much longer than a case
# did. The cases of a suite named in LONG_SUITES take minutes each under the emulator: each
# runs in a process of its own, a test named "<suite>.<case>@<program>" as in a host build,
# so the suite's cases run side by side and the run waits for its longest case instead of for
# the sum of a group's.
#
# The program's name in every test's name keeps the names unique across the tree: two
# programs may well have suites of one name, and CTest keys a test's properties (its working
# directory, time limit, labels, environment) by its name alone. The written file claims its
# names (cmake/UniqueTestNames.cmake), so a name that another test of the tree already has
# stops CTest instead of merging the two tests' properties; "-R '^<suite>\.'" still selects a
# suite's tests.
#
# Each test's command line tells the program how many cases its filter names
# (--expect_cases, from this listing) and each case's time limit (--case_time_limit, the
# per-case limit): the program's main() (testing/grouped_gtest_main.cc) fails a run that
# selected another number of cases, one that a case ended early, and stops a case that runs
# past its limit, naming it. So a hang is stopped near its own case's limit however its group
# is formed, and CTest's limit only bounds the sum: the per-case limit times the number of
# cases, at most four times the per-case limit; a case alone gets its limit and a quarter
# more, for the process's start and end (the leak check). A test whose every case calls
# GTEST_SKIP is reported as skipped, as those cases were: the main() then exits with 77, the
# tests' SKIP_RETURN_CODE. A group where some cases pass and others skip passes, with the
# skips in its output. No test carries a skip regular expression, which CTest would rank
# above every failure.
#
# Arguments (-D or from the include file): PROGRAM (the program's name, in every test's
# name), EXECUTABLE, EXECUTOR (a list: the emulator's
# words, in front of the program when it is listed and when it runs), RUNNER (a list, in
# front of the executor and the program when a group runs, not when the program is listed),
# WORKING_DIR,
# FILTER (GoogleTest negative patterns joined by ':', or empty), CASE_TIMEOUT (seconds),
# LONG_SUITES (a list of suite names, with their instantiation prefix, or empty),
# ONE_TEST_PER_CASE (an option: every suite as LONG_SUITES names one), TEST_LIST (the variable
# that receives the test names), CTEST_FILE (the file written).

include(${CMAKE_CURRENT_LIST_DIR}/ListTestCases.cmake)
set(NATIVE_UNIQUE_TEST_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UniqueTestNames.cmake)

set(NATIVE_SUITE_GROUP_CASES 16)

function(native_grouped_suites_impl)
  cmake_parse_arguments(_ "ONE_TEST_PER_CASE"
                        "PROGRAM;EXECUTABLE;WORKING_DIR;FILTER;CASE_TIMEOUT;TEST_LIST;CTEST_FILE"
                        "EXECUTOR;RUNNER;LONG_SUITES" ${ARGN})
  if(NOT __PROGRAM)
    message(FATAL_ERROR "native_grouped_suites_impl: no PROGRAM, which every test's name carries")
  endif()
  set(_negative "")
  if(__FILTER)
    set(_negative "-${__FILTER}")
  endif()
  native_list_test_cases(_listed EXECUTABLE "${__EXECUTABLE}" EXECUTOR ${__EXECUTOR}
                         WORKING_DIR "${__WORKING_DIR}" FILTER "${__FILTER}")
  set(_suites ${_listed_SUITES})

  set(_script "")
  set(_names)
  foreach(_suite IN LISTS _suites)
    set(_cases ${_listed_CASES_${_suite}})
    list(LENGTH _cases _count)
    if(_count EQUAL 0)
      continue()
    endif()
    set(_group_cases ${NATIVE_SUITE_GROUP_CASES})
    list(FIND __LONG_SUITES "${_suite}" _long_at)
    if(__ONE_TEST_PER_CASE OR NOT _long_at EQUAL -1)
      set(_group_cases 1)
    endif()
    math(EXPR _groups "(${_count} + ${_group_cases} - 1) / ${_group_cases}")
    math(EXPR _per_group "(${_count} + ${_groups} - 1) / ${_groups}")
    set(_index 0)
    set(_group 1)
    while(_index LESS _count)
      math(EXPR _end "${_index} + ${_per_group}")
      if(_end GREATER _count)
        set(_end ${_count})
      endif()
      set(_in_group 0)
      if(_group_cases EQUAL 1)
        list(GET _cases ${_index} _case)
        set(_name "${_suite}.${_case}")
        set(_filter "${_suite}.${_case}")
        set(_in_group 1)
      elseif(_groups EQUAL 1)
        set(_name "${_suite}.*")
        set(_filter "${_suite}.*${_negative}")
        set(_in_group ${_count})
      else()
        set(_name "${_suite}.*[${_group}/${_groups}]")
        set(_filter "")
        while(_index LESS _end)
          list(GET _cases ${_index} _case)
          if(_filter)
            string(APPEND _filter ":")
          endif()
          string(APPEND _filter "${_suite}.${_case}")
          math(EXPR _index "${_index} + 1")
          math(EXPR _in_group "${_in_group} + 1")
        endwhile()
      endif()
      set(_index ${_end})
      string(APPEND _name "@${__PROGRAM}")
      # The program stops a case at the per-case limit itself (--case_time_limit) and names
      # it; CTest's limit only bounds the sum, or, for a case alone, the process's start and
      # end beside it.
      if(_in_group EQUAL 1)
        math(EXPR _timeout "${__CASE_TIMEOUT} + ${__CASE_TIMEOUT} / 4")
      else()
        set(_factor ${_in_group})
        if(_factor GREATER 4)
          set(_factor 4)
        endif()
        math(EXPR _timeout "${__CASE_TIMEOUT} * ${_factor}")
      endif()
      set(_command)
      foreach(_word IN LISTS __RUNNER __EXECUTOR)
        string(APPEND _command " [==[${_word}]==]")
      endforeach()
      string(APPEND _script
             "add_test([==[${_name}]==]${_command} [==[${__EXECUTABLE}]==] [==[--gtest_filter=${_filter}]==]"
             " [==[--expect_cases=${_in_group}]==] [==[--case_time_limit=${__CASE_TIMEOUT}]==])\n"
             "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${__WORKING_DIR}]==]"
             " TIMEOUT ${_timeout} SKIP_RETURN_CODE 77)\n")
      list(APPEND _names "${_name}")
      math(EXPR _group "${_group} + 1")
    endwhile()
  endforeach()
  string(APPEND _script "set([==[${__TEST_LIST}]==] [==[${_names}]==])\n"
         "include([==[${NATIVE_UNIQUE_TEST_NAMES_SCRIPT}]==])\n"
         "native_claim_test_names([==[${__PROGRAM}]==] \${${__TEST_LIST}})\n")
  file(WRITE "${__CTEST_FILE}" "${_script}")
endfunction()
