# Run by CTest (script mode) as it reads a build tree's tests: every test name is claimed by
# the one that defines it, and a name claimed twice stops the run, naming both owners.
#
# CTest keys a test's properties by its name alone: when two tests share a name, the second
# one's set_tests_properties changes the first one too (its WORKING_DIRECTORY and TIMEOUT
# replaced, its LABELS and ENVIRONMENT appended), so one program's cases would run in another
# program's directory, under its time limit and labels. The names of a GoogleTest program's
# tests carry the program's name (cmake/GroupedTestSuites.cmake), so two programs' suites of
# one name no longer meet; this check keeps it so, also against the tests that a directory
# defines itself (claimed by configured_test_names.cmake, which the top directory reads
# first, before any program's listing).
#
# native_claim_test_names(<owner> <name>...)
#   Claims each name for <owner> (a program, or the directory that added the test).

include_guard(GLOBAL)

function(native_claim_test_names owner)
  foreach(_name IN LISTS ARGN)
    get_property(_before GLOBAL PROPERTY "NATIVE_TEST_NAME_OWNER ${_name}")
    if(_before)
      message(FATAL_ERROR "test name \"${_name}\" of ${owner} is already that of ${_before}: "
                          "CTest would give both tests the properties of the one defined last")
    endif()
    set_property(GLOBAL PROPERTY "NATIVE_TEST_NAME_OWNER ${_name}" "${owner}")
  endforeach()
endfunction()
