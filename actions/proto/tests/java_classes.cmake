# Generates the Java classes of the schemas with protoc --java_out and packs them, compiled
# against the protobuf Java runtime, into one jar.
#
#   cmake -DPROTOC=<protoc> -DJAVAC=<javac> -DJAR=<jar> -DRUNTIME=<protobuf.jar>
#         -DIMPORT_DIR=<dir> -DSCHEMAS=<a.proto;b.proto> -DWORK_DIR=<dir> -DOUTPUT=<x.jar>
#         -P java_classes.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/classes)
string(REPLACE "|" ";" SCHEMAS "${SCHEMAS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV0} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

run(${PROTOC} -I${IMPORT_DIR} --java_out=${WORK_DIR}/src ${SCHEMAS})
file(GLOB_RECURSE sources ${WORK_DIR}/src/*.java)
# The generated code is the runtime's, not ours: its deprecation notes are not errors.
file(WRITE ${WORK_DIR}/sources.txt "")
foreach(s IN LISTS sources)
  file(APPEND ${WORK_DIR}/sources.txt "${s}\n")
endforeach()
run(${JAVAC} -nowarn -encoding UTF-8 -J-Xmx2g -cp ${RUNTIME} -d ${WORK_DIR}/classes
    @${WORK_DIR}/sources.txt)
run(${JAR} cf ${OUTPUT} -C ${WORK_DIR}/classes .)
