# add_unit_test(NAME SOURCES <src>... [LIBS <lib>...] [LABELS <label>...] [ENV <VAR=value>...])
#   A GoogleTest binary whose cases CTest discovers one by one. LABELS name the subsystem
#   (for example "base" or "filesync_store"), so `ctest -L base` runs one subsystem.
#
# add_benchmark(NAME SOURCES <src>... [LIBS <lib>...] [SMOKE_ARGS <arg>...])
#   A Google Benchmark binary. It is always built, so it cannot rot; CTest runs it only as a
#   very short smoke run (label "bench_smoke", never in sanitizer builds).

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(_env ${T_ENV})
  if(NATIVE_SANITIZE)
    list(APPEND _env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list-valued properties, so labels and environment are set
  # by a script of our own that CTest reads after the discovered cases are defined.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
       "    LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${_env}]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

function(add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  if(NOT NATIVE_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(NOT NATIVE_SANITIZE)
    add_test(NAME ${name}.smoke
             COMMAND ${name} --benchmark_min_time=0.001 ${B_SMOKE_ARGS})
    set_tests_properties(${name}.smoke PROPERTIES LABELS bench_smoke TIMEOUT 120)
  endif()
endfunction()
