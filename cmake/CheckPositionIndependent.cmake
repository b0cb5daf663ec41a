# cmake -DPROGRAM=<file> -DREADELF=<readelf> -P CheckPositionIndependent.cmake
#   Fails unless PROGRAM is a position-independent executable (ELF type DYN). The build links
#   every other program position-dependent, so a shipped one must be seen to keep it.
execute_process(COMMAND ${READELF} -h ${PROGRAM}
                OUTPUT_VARIABLE header RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -h ${PROGRAM} failed (${status})")
endif()
if(NOT header MATCHES "Type:[ \t]+DYN")
  string(REGEX MATCH "Type:[^\n]*" type "${header}")
  message(FATAL_ERROR "${PROGRAM} is not position-independent (${type})")
endif()
