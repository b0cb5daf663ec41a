# add_unit_test(NAME SOURCES <src>... [LIBS <lib>...] [LABELS <label>...] [ENV <VAR=value>...]
#               [EMULATOR_SKIP <Suite.Case pattern>...] [TSAN_SKIP <Suite.Case pattern>...]
#               [LONG_SUITES <suite>...])
#   A GoogleTest binary whose cases CTest discovers: one test per case in the default build,
#   groups of a suite's cases in the others (NATIVE_GROUPED_CASES, below). LABELS name the
#   subsystem (for example "base" or "filesync_store"), so `ctest -L base` runs one subsystem.
#   EMULATOR_SKIP names cases (GoogleTest filter patterns) that are not discovered, so not
#   run, where the tests run under an emulator: each caller says why qemu-arm cannot run them.
#   TSAN_SKIP does the same in the ThreadSanitizer build, where each caller says why the
#   sanitizer cannot run them.
#
# add_exit_code_test(NAME <name> EXIT_CODE <code> [OUTPUT <regex>] COMMAND <program> [<arg>...])
#   A test that passes when <program> (a target of the build, run behind the emulator in a
#   cross build, or a path) exits with <code>, and its output matches OUTPUT when given: for a
#   program's refusals, instead of WILL_FAIL, and for a check of what a program prints, instead
#   of PASS_REGULAR_EXPRESSION, which ignores the exit status. A "]" in OUTPUT would run the
#   arguments after it into OUTPUT (CMake's lists keep square brackets together): match one
#   with ".".
#   WILL_FAIL inverts the whole result, so a crash, a sanitizer's exit code or a matched
#   FAIL_REGULAR_EXPRESSION would pass the test; here each of them fails it
#   (cmake/ExpectExitCode.cmake runs the program).
#
# add_benchmark(NAME SOURCES <src>... [LIBS <lib>...] [INCLUDES <dir>...] [SMOKE_ARGS <arg>...]
#               [OWN_MAIN])
#   A Google Benchmark binary, with INCLUDES as its own include directories. It is built in
#   every tree that builds benchmarks (NATIVE_BUILD_BENCHMARKS: the default preset does), so it
#   cannot rot; CTest runs it only as a very short smoke run (label "bench_smoke", never in
#   sanitizer builds, which therefore do not build benchmarks at all). Its main() is the
#   tree's (testing/benchmark_main.cc), linked as objects: a run fails when no benchmark
#   matched or one reported an error. A BENCHMARK_MAIN() in its sources declares nothing
#   (testing/benchmark_main_macro.h); any other main() of its own fails to link. With
#   OWN_MAIN the sources bring a main() that sets something up and then returns
#   native_testing::RunBenchmarks() (testing/run_benchmarks.h).

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# native_test_emulator: in a cross build, the emulator's command line (its absolute path
# first, words apart by spaces) as NATIVE_TEST_EMULATOR for testing/emulator.h, which the tests that start one of
# the build's programs as a child put in front of it; nothing in a host build. Every test
# program and the shared test library link it.
# NATIVE_TEST_EMULATOR (a list) and NATIVE_TEST_EMULATOR_SHELL (the same words as the start of
# a shell command) go in front of a program of the build in a test's own command line, where
# CTest does not put the emulator itself: empty in a host build.
add_library(native_test_emulator INTERFACE)
set(NATIVE_TEST_EMULATOR "")
set(NATIVE_TEST_EMULATOR_SHELL "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _emulator_program)
  find_program(NATIVE_TEST_EMULATOR_PROGRAM ${_emulator_program} REQUIRED)
  set(NATIVE_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(POP_FRONT NATIVE_TEST_EMULATOR)
  list(PREPEND NATIVE_TEST_EMULATOR ${NATIVE_TEST_EMULATOR_PROGRAM})
  list(JOIN NATIVE_TEST_EMULATOR " " _emulator_words)
  set(NATIVE_TEST_EMULATOR_SHELL "${_emulator_words} ")
  target_compile_definitions(native_test_emulator INTERFACE
                             "NATIVE_TEST_EMULATOR=\"${_emulator_words}\"")
endif()

# NATIVE_GROUPED_CASES: the cases of a GoogleTest suite run in groups, one process each
# (cmake/GroupedTestSuites.cmake), where a process's start costs far more than most cases:
# under the emulator and under the sanitizers. The default build defines one test per case,
# so it still shows a case that passes only after its siblings. Every tree's test programs
# take a main() of ours (testing/grouped_gtest_main.cc): a run passes only when every case it
# selected ran to its end and passed, it fails on a case that ends the process or outlives its
# time limit, a run whose every case skipped exits with 77 (each test's SKIP_RETURN_CODE), and
# under the emulator a death test re-runs the program through it.
if(NATIVE_TEST_EMULATOR OR NATIVE_SANITIZE)
  set(NATIVE_GROUPED_CASES ON)
else()
  set(NATIVE_GROUPED_CASES OFF)
endif()
# An object library, not an archive: its main() is linked into every program that links it,
# so a program with a main() of its own fails to link instead of silently running that one
# (an archive member is pulled only for a symbol still undefined). Per-process set-up belongs
# in a GoogleTest environment (testing::AddGlobalTestEnvironment).
add_library(native_grouped_gtest_main OBJECT ${PROJECT_SOURCE_DIR}/testing/grouped_gtest_main.cc)
target_link_libraries(native_grouped_gtest_main PUBLIC native_test_emulator GTest::gmock
                      GTest::gtest)
target_compile_options(native_grouped_gtest_main PRIVATE -O0 -pthread)
set(NATIVE_GTEST_MAIN native_grouped_gtest_main)

# NATIVE_TEST_GROUP_RUNNER: the runner in front of every group of GoogleTest cases (and of
# the emulator, where there is one), in every tree: scripts/run-test-group.
set(NATIVE_TEST_GROUP_RUNNER ${PROJECT_SOURCE_DIR}/scripts/run-test-group)

# NATIVE_PYTHON_TEST_PATH: the PYTHONPATH of a Python unittest program, which runs through
# native_unittest (testing/python/native_unittest.py): a run fails when no test ran and
# exits with 77 (give the test SKIP_RETURN_CODE 77) when every test skipped.
set(NATIVE_PYTHON_TEST_PATH ${PROJECT_SOURCE_DIR}/testing/python)

# add_test_precompiled_header(NAME [HEADERS <header>...] [LIBS <lib>...])
#   A precompiled header for test programs: GoogleTest, GoogleMock and the standard headers
#   most tests include, with HEADERS after them (LIBS give their include directories). A
#   directory that sets NATIVE_TEST_PRECOMPILED to NAME has its tests, and its
#   subdirectories' tests, include it first; otherwise they include the build's shared one.
#   Each test source would parse these headers again; one header per build tree serves them
#   all. The reusing sources compile with the header's flags (-O0 -pthread: some libraries'
#   pkg-config flags add -pthread, so every test takes it); -Winvalid-pch turns a target whose
#   flags differ, where GCC would quietly parse the headers as text, into an error. The
#   header is made by compiling a small program, so it has the tests' code model (-fPIE).
function(add_test_precompiled_header name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/test_precompiled.cc)
  target_link_libraries(${name} PRIVATE ${P_LIBS} native_test_emulator GTest::gmock GTest::gtest)
  target_compile_options(${name} PRIVATE -O0 -pthread)
  target_precompile_headers(${name} PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque> <fstream> <functional>
    <iostream> <limits> <list> <map> <memory> <mutex> <optional> <random> <set> <sstream>
    <string> <string_view> <thread> <tuple> <unordered_map> <unordered_set> <utility> <vector>
    ${P_HEADERS})
endfunction()

add_test_precompiled_header(native_test_precompiled)
set(NATIVE_TEST_PRECOMPILED native_test_precompiled)

# The ThreadSanitizer build: a report fails its test, whatever else the test expects.
# NATIVE_TSAN_OPTIONS are every test's TSAN_OPTIONS (its ENVIRONMENT, so CTest run in any way
# gives them, and a test's child inherits them): the first report ends the process with exit
# code 66 and is written to standard output (log_path=stdout), which a child shares with its
# test even where the test keeps the child's standard error apart (a death test's child, a
# child whose error stream the test reads). Every test of the tree fails on the runtime's
# "ThreadSanitizer:" lines in its output: the groups of GoogleTest cases through
# scripts/run-test-group, which reads a group's whole output, as a skip printed before a
# report must not hide it, and their properties scripts; every other test through
# native_apply_label_timeouts. That also fails a test that passes on a
# regular expression, whose exit code CTest ignores. WILL_FAIL would invert the failure into a
# pass, so the tree has no such test (add_exit_code_test instead). Every test program runs
# OpenCV's parallel loops on the calling thread (cmake/tsan_opencv_one_thread.cc): no
# uninstrumented worker of OpenCV's touches our matrices, so cmake/tsan.supp needs no entry
# for OpenCV, whose code our threads call.
if(NATIVE_THREAD_SANITIZER)
  set(NATIVE_TSAN_REPORT_REGEX "ThreadSanitizer:")
  string(JOIN ":" NATIVE_TSAN_OPTIONS halt_on_error=1 exitcode=66 second_deadlock_stack=1
         log_path=stdout "suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  add_library(native_tsan_opencv_one_thread OBJECT
              ${CMAKE_CURRENT_LIST_DIR}/tsan_opencv_one_thread.cc)
  target_link_libraries(native_tsan_opencv_one_thread PUBLIC ${CMAKE_DL_LIBS})
endif()

# Each test's time limit comes from its labels: a few times the longest run of any test of
# that label (cmake/TestTimeouts.cmake), so a test that hangs fails within minutes instead
# of holding a whole run until the preset's limit. Sanitizer runs and runs under the ARM
# emulator are slower, so their limits are scaled.
include(${CMAKE_CURRENT_LIST_DIR}/TestTimeouts.cmake)

function(native_label_timeout out)
  set(limit 0)
  foreach(label IN LISTS ARGN)
    if(DEFINED NATIVE_TEST_TIMEOUT_${label} AND NATIVE_TEST_TIMEOUT_${label} GREATER limit)
      set(limit ${NATIVE_TEST_TIMEOUT_${label}})
    endif()
  endforeach()
  if(limit EQUAL 0)
    set(limit ${NATIVE_TEST_TIMEOUT_OTHER})
  endif()
  if(NATIVE_SANITIZE)
    math(EXPR limit "${limit} * ${NATIVE_TEST_TIMEOUT_SANITIZER_FACTOR}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    math(EXPR limit "${limit} * ${NATIVE_TEST_TIMEOUT_EMULATOR_FACTOR}")
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# In the ThreadSanitizer build, stops the configure on a directory below `dir` that adds
# tests and never called native_defer_label_timeouts: its tests would not fail on a report.
function(native_check_report_failures_below dir)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    get_property(tests DIRECTORY ${subdirectory} PROPERTY TESTS)
    get_property(deferred DIRECTORY ${subdirectory} PROPERTY NATIVE_LABEL_TIMEOUTS_DEFERRED)
    if(tests AND NOT deferred)
      message(FATAL_ERROR "${subdirectory} adds tests (${tests}) without "
                          "native_defer_label_timeouts(), so a ThreadSanitizer report would "
                          "not fail them")
    endif()
    native_check_report_failures_below(${subdirectory})
  endforeach()
endfunction()

# Gives every test of the calling directory that has no limit of its own its labels' limit;
# in the ThreadSanitizer build, also the failure on a report's lines (above), and a WILL_FAIL
# test stops the configure. At the top level, last of all, it checks that every directory
# did the same.
function(native_apply_label_timeouts)
  if(NATIVE_THREAD_SANITIZER AND CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
    native_check_report_failures_below(${PROJECT_SOURCE_DIR})
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NATIVE_THREAD_SANITIZER)
      get_test_property(${test} WILL_FAIL will_fail)
      if(will_fail)
        message(FATAL_ERROR "test ${test} is WILL_FAIL, which would pass it on a ThreadSanitizer "
                            "report: add_exit_code_test expects the program's own exit code")
      endif()
      set_property(TEST ${test} APPEND PROPERTY FAIL_REGULAR_EXPRESSION
                   "${NATIVE_TSAN_REPORT_REGEX}")
      # First, so that a test's own TSAN_OPTIONS, later in its ENVIRONMENT, win.
      get_test_property(${test} ENVIRONMENT own_environment)
      set(environment "TSAN_OPTIONS=${NATIVE_TSAN_OPTIONS}")
      if(own_environment)
        list(APPEND environment ${own_environment})
      endif()
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    get_test_property(${test} TIMEOUT current)
    if(current)
      continue()
    endif()
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set(labels "")
    endif()
    native_label_timeout(limit ${labels})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
  endforeach()
endfunction()

# Schedules native_apply_label_timeouts for the end of the calling directory, once.
function(native_defer_label_timeouts)
  get_property(done DIRECTORY PROPERTY NATIVE_LABEL_TIMEOUTS_DEFERRED)
  if(NOT done)
    set_property(DIRECTORY PROPERTY NATIVE_LABEL_TIMEOUTS_DEFERRED TRUE)
    cmake_language(DEFER CALL native_apply_label_timeouts)
  endif()
endfunction()

function(add_exit_code_test)
  cmake_parse_arguments(T "" "NAME;EXIT_CODE;OUTPUT" "COMMAND" ${ARGN})
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(program ${NATIVE_TEST_EMULATOR} $<TARGET_FILE:${program}>)
  endif()
  set(output "")
  if(DEFINED T_OUTPUT)
    set(output "-DOUTPUT_REGEX=${T_OUTPUT}")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_COMMAND} -DEXIT_CODE=${T_EXIT_CODE} ${output}
                   -P ${PROJECT_SOURCE_DIR}/cmake/ExpectExitCode.cmake -- ${program} ${T_COMMAND})
  native_defer_label_timeouts()
endfunction()

# native_listed_tests(<program target> <script> <call>)
#   Has CTest define the tests of a GoogleTest program by a listing script of ours: before
#   the tests run, <script> is included and <call> (the text of a call of its function, up to
#   its last argument, CTEST_FILE, which this adds) lists the program's cases and writes the
#   tests to define, again whenever the program or a listing script is newer than that file.
function(native_listed_tests name script call)
  set(_program $<TARGET_FILE:${name}>)
  set(_tests ${CMAKE_CURRENT_BINARY_DIR}/${name}_listed.cmake)
  set(_lister ${PROJECT_SOURCE_DIR}/cmake/ListTestCases.cmake)
  string(CONCAT _include
       "if(EXISTS [==[${_program}]==])\n"
       "  if(NOT EXISTS [==[${_tests}]==] OR\n"
       "     NOT [==[${_tests}]==] IS_NEWER_THAN [==[${_program}]==] OR\n"
       "     NOT [==[${_tests}]==] IS_NEWER_THAN [==[${script}]==] OR\n"
       "     NOT [==[${_tests}]==] IS_NEWER_THAN [==[${_lister}]==] OR\n"
       "     NOT [==[${_tests}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
       "    include([==[${script}]==])\n"
       "    ${call}"
       "      CTEST_FILE [==[${_tests}]==])\n"
       "  endif()\n"
       "  include([==[${_tests}]==])\n"
       "else()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
       "endif()\n")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_listed_include.cmake
       CONTENT "${_include}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_CURRENT_BINARY_DIR}/${name}_listed_include.cmake)
endfunction()

function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;EMULATOR_SKIP;TSAN_SKIP;LONG_SUITES"
                        ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} native_test_emulator GTest::gmock
                        ${NATIVE_GTEST_MAIN})
  if(NATIVE_THREAD_SANITIZER)
    target_link_libraries(${name} PRIVATE native_tsan_opencv_one_thread)
  endif()
  # A test's own sources compile unoptimised: optimising test bodies and their GoogleTest
  # and GoogleMock expansions took most of the tree's compile time and bought nothing, as
  # the code under test comes from the libraries, which keep their own flags.
  target_compile_options(${name} PRIVATE -O0 -pthread -Winvalid-pch)
  target_precompile_headers(${name} REUSE_FROM ${NATIVE_TEST_PRECOMPILED})
  # A passing test prints nothing of its own: the base library's non-fatal lines reach only
  # the Android log stand-in (tests that read them on stderr set BASE_LOG_STDERR=1 in ENV,
  # which comes later and wins).
  set(_env BASE_LOG_STDERR=0)
  if(NATIVE_THREAD_SANITIZER)
    list(APPEND _env "TSAN_OPTIONS=${NATIVE_TSAN_OPTIONS}")
  endif()
  list(APPEND _env ${T_ENV})
  if(NATIVE_SANITIZE AND NOT NATIVE_THREAD_SANITIZER)
    list(APPEND _env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  native_label_timeout(_timeout ${T_LABELS})
  set(_report_property "")
  if(NATIVE_THREAD_SANITIZER)
    set(_report_property " FAIL_REGULAR_EXPRESSION [==[${NATIVE_TSAN_REPORT_REGEX}]==]")
  endif()
  # Our listing script defines the tests (cmake/GroupedTestSuites.cmake, which also gives each
  # test its time limit and each case its own): in the default build one test per case,
  # elsewhere the cases of a suite in groups, one process each. A skip reaches CTest only as
  # the exit code 77 of a run whose every case skipped (SKIP_RETURN_CODE), never as a
  # "[  SKIPPED ]" line: CTest ranks a skip regular expression (gtest_discover_tests gives
  # every case one) above every failure, so a case that skips and then crashes or exits
  # non-zero (a static destructor, a thread left running) would pass as skipped. In every
  # tree each group runs through NATIVE_TEST_GROUP_RUNNER, which reads the group's whole
  # output: it takes 0 or 77 only with the main()'s line for them (a case that ended the
  # process with _exit or exec prints neither), and a ThreadSanitizer report fails it even
  # after a "[  SKIPPED ]" line. A case's name
  # ends in its parameter's index, as GoogleTest lists it, not in a printout of the value,
  # which for values holding pointers changes with every link.
  set(_skipped "")
  set(_runner ${NATIVE_TEST_GROUP_RUNNER})
  set(_per_case "")
  if(NOT NATIVE_GROUPED_CASES)
    set(_per_case "      ONE_TEST_PER_CASE\n")
  elseif(NATIVE_TEST_EMULATOR)
    list(JOIN T_EMULATOR_SKIP ":" _skipped)
  elseif(NATIVE_THREAD_SANITIZER)
    list(JOIN T_TSAN_SKIP ":" _skipped)
  endif()
  string(CONCAT _call
    "native_grouped_suites_impl(\n"
    "${_per_case}"
    "      PROGRAM [==[${name}]==]\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${name}>]==]\n"
    "      EXECUTOR [==[${NATIVE_TEST_EMULATOR}]==]\n"
    "      RUNNER [==[${_runner}]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      FILTER [==[${_skipped}]==]\n"
    "      CASE_TIMEOUT ${_timeout}\n"
    "      LONG_SUITES [==[${T_LONG_SUITES}]==]\n"
    "      TEST_LIST ${name}_TESTS\n")
  native_listed_tests(${name} ${PROJECT_SOURCE_DIR}/cmake/GroupedTestSuites.cmake "${_call}")
  # Labels and environment are set by a script of our own that CTest reads after the listed
  # tests are defined.
  # LONG_SUITES names the suites (with their instantiation prefix, e.g. Chips/JourneyTest)
  # whose cases take minutes: their tests get a high COST, so that a CTest run with no
  # timings of its own yet, as on a fresh machine, starts them first instead of leaving them
  # to run alone at the end. Under the emulator each of their cases runs in a process of its
  # own (cmake/GroupedTestSuites.cmake).
  set(_long "")
  if(T_LONG_SUITES)
    string(CONCAT _long
         "  foreach(_test IN LISTS ${name}_TESTS)\n"
         "    foreach(_suite IN ITEMS ${T_LONG_SUITES})\n"
         "      string(FIND \"\${_test}\" \"\${_suite}.\" _at)\n"
         "      if(_at EQUAL 0)\n"
         "        set_tests_properties(\"\${_test}\" PROPERTIES COST 1000)\n"
         "      endif()\n"
         "    endforeach()\n"
         "  endforeach()\n")
  endif()
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
       "    LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${_env}]==]${_report_property})\n"
       "${_long}"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  native_defer_label_timeouts()
endfunction()

# The run every benchmark program of the tree ends in, and the main() that only runs it.
if(NATIVE_BUILD_BENCHMARKS)
  add_library(native_run_benchmarks STATIC ${PROJECT_SOURCE_DIR}/testing/run_benchmarks.cc)
  target_include_directories(native_run_benchmarks PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(native_run_benchmarks PUBLIC benchmark::benchmark)
  add_library(native_benchmark_main OBJECT ${PROJECT_SOURCE_DIR}/testing/benchmark_main.cc)
  target_link_libraries(native_benchmark_main PUBLIC native_run_benchmarks)
endif()

function(add_benchmark name)
  cmake_parse_arguments(B "OWN_MAIN" "" "SOURCES;LIBS;INCLUDES;SMOKE_ARGS" ${ARGN})
  if(NOT NATIVE_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} native_run_benchmarks)
  if(NOT B_OWN_MAIN)
    target_link_libraries(${name} PRIVATE native_benchmark_main)
  endif()
  target_compile_options(${name} PRIVATE
                         "SHELL:-include ${PROJECT_SOURCE_DIR}/testing/benchmark_main_macro.h")
  if(B_INCLUDES)
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
  endif()
  if(NOT NATIVE_SANITIZE)
    add_test(NAME ${name}.smoke
             COMMAND ${name} --benchmark_min_time=0.001 ${B_SMOKE_ARGS})
    set_tests_properties(${name}.smoke PROPERTIES LABELS bench_smoke TIMEOUT 120)
  endif()
  native_defer_label_timeouts()
endfunction()

# The tests that the top-level directory adds itself get the same as any directory's.
native_defer_label_timeouts()

# Test names unique across the tree. CTest keys a test's properties by its name alone, so of
# two tests of one name in two directories, the second's properties would change the first
# too (cmake/UniqueTestNames.cmake). At the end of the configure, the names of the tests
# that the directories add themselves are checked against each other, which stops the
# configure on a name two directories give, and written to configured_test_names.cmake,
# which CTest reads before any directory's tests: there they are claimed first, so a
# GoogleTest program's listing (whose names carry the program's) that meets one stops CTest.
function(native_collect_test_names dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(before GLOBAL PROPERTY "NATIVE_CONFIGURED_TEST_DIR ${test}")
    if(before)
      message(FATAL_ERROR "test name \"${test}\" is given in ${dir} and in ${before}: CTest "
                          "would give both tests the properties of the one defined last")
    endif()
    set_property(GLOBAL PROPERTY "NATIVE_CONFIGURED_TEST_DIR ${test}" "${dir}")
    string(APPEND NATIVE_CONFIGURED_TEST_CLAIMS
           "native_claim_test_names([==[${dir}]==] [==[${test}]==])\n")
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    native_collect_test_names(${subdirectory})
  endforeach()
  set(NATIVE_CONFIGURED_TEST_CLAIMS "${NATIVE_CONFIGURED_TEST_CLAIMS}" PARENT_SCOPE)
endfunction()

function(native_check_unique_test_names)
  set(NATIVE_CONFIGURED_TEST_CLAIMS "")
  native_collect_test_names(${PROJECT_SOURCE_DIR})
  file(WRITE ${PROJECT_BINARY_DIR}/configured_test_names.cmake
       "include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UniqueTestNames.cmake]==])\n"
       "${NATIVE_CONFIGURED_TEST_CLAIMS}")
endfunction()

set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${PROJECT_BINARY_DIR}/configured_test_names.cmake)
cmake_language(DEFER CALL native_check_unique_test_names)
