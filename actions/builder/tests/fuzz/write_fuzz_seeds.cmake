# Writes the build-road fuzzer's seeds into DIR afresh, and their comma-separated list
# into DIR/list for libFuzzer's -seed_inputs=@DIR/list: every turn of the scenario files,
# then every request of the Java goldens in every locale, which one JVM writes into
# DIR/java with the configuration and action data the goldens load.
# cmake -DWRITER=<offact_write_fuzz_seeds> -DDIR=<dir> -DSCENARIOS=<file;...>
#       -DJAVA=<java> -DJAVA_ARGS=<arg;...> -P this file
# (JAVA_ARGS: the JVM's options, class path, the scenarios' main class and its first two
# arguments.)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${WRITER} ${DIR} ${SCENARIOS}
                OUTPUT_VARIABLE list RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the fuzz seeds failed: ${result}")
endif()
execute_process(COMMAND ${JAVA} ${JAVA_ARGS} seeds ${DIR}/java
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the Java goldens' seeds failed: ${result}\n${output}")
endif()
file(GLOB seeds ${DIR}/java/seed_*)
if(NOT seeds)
  message(FATAL_ERROR "the Java goldens wrote no seeds")
endif()
list(SORT seeds)
string(REPLACE ";" "," seeds "${seeds}")
file(WRITE ${DIR}/list "${list},${seeds}")
