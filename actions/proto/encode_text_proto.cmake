# cmake -DPROTOC=<protoc> -DIMPORT_DIR=<dir> -DSCHEMA=<file.proto> -DTYPE=<message>
#       -DINPUT=<text form> -DOUTPUT=<binary> -P encode_text_proto.cmake
#   Encodes the text form of one message into its wire form, with map entries in
#   ascending key order, so the same text always gives the same bytes.

foreach(v PROTOC IMPORT_DIR SCHEMA TYPE INPUT OUTPUT)
  if(NOT ${v})
    message(FATAL_ERROR "encode_text_proto.cmake needs ${v}")
  endif()
endforeach()
execute_process(
  COMMAND ${PROTOC} --encode=${TYPE} --deterministic_output -I${IMPORT_DIR} ${SCHEMA}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "protoc --encode=${TYPE} failed on ${INPUT}:\n${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
