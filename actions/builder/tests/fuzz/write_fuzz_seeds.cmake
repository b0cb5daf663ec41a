# Writes the build-road fuzzer's seeds into DIR afresh, and their comma-separated list
# into DIR/list for libFuzzer's -seed_inputs=@DIR/list.
# cmake -DWRITER=<offact_write_fuzz_seeds> -DDIR=<dir> -DSCENARIOS=<file;...> -P this file
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${WRITER} ${DIR} ${SCENARIOS}
                OUTPUT_VARIABLE list RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the fuzz seeds failed: ${result}")
endif()
file(WRITE ${DIR}/list "${list}")
