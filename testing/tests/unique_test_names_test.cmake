# Two GoogleTest programs with a suite of one name, in two directories of a planted CTest
# tree, their tests defined by cmake/GroupedTestSuites.cmake as add_unit_test defines any
# program's (grouped, and one test per case), each program's labels and environment then set
# on its own test list as add_unit_test's properties script sets them. Each test must keep its
# own program's working directory, time limit, labels and environment, and a label must
# select only its program's tests. A tree where a name of a listing is already claimed (as
# configured_test_names.cmake claims the names the directories give their own tests) must
# stop CTest, naming both.
#   cmake -DLISTER=<GroupedTestSuites.cmake> -DCTEST=<ctest> -DWORK_DIR=<dir>
#         -P unique_test_names_test.cmake
cmake_policy(VERSION 3.25)
if(NOT LISTER OR NOT CTEST OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DLISTER=<file> -DCTEST=<ctest> -DWORK_DIR=<dir> "
                      "-P unique_test_names_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
include("${LISTER}")
get_filename_component(_claims_script "${LISTER}" DIRECTORY)
set(_claims_script "${_claims_script}/UniqueTestNames.cmake")

# program: its listing, its per-case time limit (so each test's CTest limit differs), its label
set(_programs
  "alpha_test|Shared.\\n  One\\n  Two\\nOnlyAlpha.\\n  Three\\n|10|alpha"
  "beta_test|Shared.\\n  One\\n  Two\\n|30|beta")
set(_failures "")

# Writes a planted tree in <tree> of the two programs; <per_case> as the default build lists.
function(planted_tree tree per_case)
  set(_option "")
  if(per_case)
    set(_option ONE_TEST_PER_CASE)
  endif()
  set(_top "")
  foreach(_program IN LISTS _programs)
    string(REPLACE "|" ";" _program "${_program}")
    list(GET _program 0 _name)
    list(GET _program 1 _listing)
    list(GET _program 2 _limit)
    list(GET _program 3 _label)
    set(_dir "${tree}/${_name}")
    string(REPLACE "\\n" "\n" _listing "${_listing}")
    # A listing of a program that runs the tree's main opens with the main's line.
    string(PREPEND _listing "Running main() of testing/grouped_gtest_main.cc\n")
    file(WRITE "${_dir}/listing.txt" "${_listing}")
    # The stand-in program is a shell script, which the "emulator" sh runs.
    file(WRITE "${_dir}/program" "cat \"${_dir}/listing.txt\"\n")
    native_grouped_suites_impl(
      ${_option}
      PROGRAM ${_name}
      EXECUTABLE "${_dir}/program"
      EXECUTOR sh
      WORKING_DIR "${_dir}"
      FILTER ""
      CASE_TIMEOUT ${_limit}
      TEST_LIST ${_name}_TESTS
      CTEST_FILE "${_dir}/listed.cmake")
    file(WRITE "${_dir}/CTestTestfile.cmake"
         "include([==[${_dir}/listed.cmake]==])\n"
         "set_tests_properties(\${${_name}_TESTS} PROPERTIES\n"
         "  LABELS [==[${_label}]==] ENVIRONMENT [==[PROGRAM=${_name}]==])\n")
    string(APPEND _top "subdirs([==[${_name}]==])\n")
  endforeach()
  file(WRITE "${tree}/CTestTestfile.cmake" "${_top}")
endfunction()

foreach(_mode grouped per_case)
  set(_tree "${WORK_DIR}/${_mode}")
  set(_per_case OFF)
  if(_mode STREQUAL per_case)
    set(_per_case ON)
  endif()
  planted_tree("${_tree}" ${_per_case})
  execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${_tree}"
                  TIMEOUT 60 RESULT_VARIABLE _result OUTPUT_VARIABLE _json ERROR_VARIABLE _errors)
  if(NOT _result EQUAL 0)
    string(APPEND _failures "${_mode}: ctest --show-only failed (${_result}): ${_errors}\n")
    continue()
  endif()
  string(JSON _count LENGTH "${_json}" tests)
  set(_names "")
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _test GET "${_json}" tests ${_i} name)
    list(APPEND _names "${_test}")
    # The program a test belongs to, from its name, and what it must therefore carry.
    if(_test MATCHES "@alpha_test$")
      set(_name alpha_test)
      set(_label alpha)
      set(_limit 10)
    elseif(_test MATCHES "@beta_test$")
      set(_name beta_test)
      set(_label beta)
      set(_limit 30)
    else()
      string(APPEND _failures "${_mode}: test \"${_test}\" does not name its program\n")
      continue()
    endif()
    set(_property_count 0)
    string(JSON _property_count LENGTH "${_json}" tests ${_i} properties)
    math(EXPR _last_property "${_property_count} - 1")
    set(_seen "")
    foreach(_p RANGE ${_last_property})
      string(JSON _key GET "${_json}" tests ${_i} properties ${_p} name)
      string(JSON _value GET "${_json}" tests ${_i} properties ${_p} value)
      set(_want "")
      if(_key STREQUAL "WORKING_DIRECTORY")
        set(_want "${_tree}/${_name}")
      elseif(_key STREQUAL "LABELS")
        set(_want "[\"${_label}\"]")
        string(REGEX REPLACE "[ \n]" "" _value "${_value}")
      elseif(_key STREQUAL "ENVIRONMENT")
        set(_want "[\"PROGRAM=${_name}\"]")
        string(REGEX REPLACE "[ \n]" "" _value "${_value}")
      elseif(_key STREQUAL "TIMEOUT")
        # The per-case limit times the cases (two here), or a case alone's limit and a quarter.
        if(_mode STREQUAL per_case OR _test MATCHES "^OnlyAlpha")
          math(EXPR _want "${_limit} + ${_limit} / 4")
        else()
          math(EXPR _want "${_limit} * 2")
        endif()
      else()
        continue()
      endif()
      list(APPEND _seen "${_key}")
      if(_key STREQUAL "TIMEOUT" AND _value EQUAL _want)
        continue()
      endif()
      if(NOT _value STREQUAL _want)
        string(APPEND _failures "${_mode}: ${_test}: ${_key} ${_value}, expected ${_want}\n")
      endif()
    endforeach()
    foreach(_key WORKING_DIRECTORY LABELS ENVIRONMENT TIMEOUT)
      if(NOT _key IN_LIST _seen)
        string(APPEND _failures "${_mode}: ${_test}: no ${_key}\n")
      endif()
    endforeach()
  endforeach()
  if(_mode STREQUAL grouped)
    set(_expected "Shared.*@alpha_test" "OnlyAlpha.*@alpha_test" "Shared.*@beta_test")
  else()
    set(_expected "Shared.One@alpha_test" "Shared.Two@alpha_test" "OnlyAlpha.Three@alpha_test"
                  "Shared.One@beta_test" "Shared.Two@beta_test")
  endif()
  if(NOT _names STREQUAL _expected)
    string(APPEND _failures "${_mode}: tests ${_names}, expected ${_expected}\n")
  endif()

  # A label selects its program's tests only.
  execute_process(COMMAND "${CTEST}" -N -L "^beta$" WORKING_DIRECTORY "${_tree}"
                  TIMEOUT 60 OUTPUT_VARIABLE _listed ERROR_VARIABLE _listed)
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" _selected "${_listed}")
  foreach(_line IN LISTS _selected)
    if(NOT _line MATCHES "@beta_test$")
      string(APPEND _failures "${_mode}: -L beta selects \"${_line}\"\n")
    endif()
  endforeach()
  if(_mode STREQUAL grouped)
    set(_beta_count 1)
  else()
    set(_beta_count 2)
  endif()
  list(LENGTH _selected _selected_count)
  if(NOT _selected_count EQUAL _beta_count)
    string(APPEND _failures "${_mode}: -L beta selects ${_selected_count} tests, expected "
                            "${_beta_count}:\n${_listed}\n")
  endif()
endforeach()

# A name claimed before a listing defines it again stops CTest, naming both owners.
set(_tree "${WORK_DIR}/clash")
planted_tree("${_tree}" OFF)
file(READ "${_tree}/CTestTestfile.cmake" _top)
file(WRITE "${_tree}/CTestTestfile.cmake"
     "include([==[${_claims_script}]==])\n"
     "native_claim_test_names([==[${_tree}/other]==] [==[Shared.*@beta_test]==])\n"
     "${_top}")
execute_process(COMMAND "${CTEST}" -N WORKING_DIRECTORY "${_tree}"
                TIMEOUT 60 RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
# CMake wraps a message's lines: read them as one.
string(REGEX REPLACE "[ \n]+" " " _said "${_output}")
string(FIND "${_said}"
            "test name \"Shared.*@beta_test\" of beta_test is already that of ${_tree}/other"
            _refusal_at)
if(_result EQUAL 0 OR _refusal_at EQUAL -1)
  string(APPEND _failures "a claimed name: ctest -N exited ${_result}, without the refusal:\n"
                          "${_output}\n")
endif()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
