# cmake -DDELIVERABLES=<deliverables.txt> -DREADELF=<readelf> -P CheckNoRunPath.cmake
#   Fails when a deliverable listed in DELIVERABLES (lines "<name>\t<file>") carries a run path
#   (DT_RPATH or DT_RUNPATH): a shipped file names no directory of the build machine. The
#   phone loads the libraries a deliverable needs from its own system directories; here, the
#   emulator is given the library path instead, and only test programs and test twins carry a
#   run path of the build tree.
if(NOT DELIVERABLES OR NOT READELF)
  message(FATAL_ERROR "usage: cmake -DDELIVERABLES=<file> -DREADELF=<readelf> -P CheckNoRunPath.cmake")
endif()
file(STRINGS "${DELIVERABLES}" lines)
if(NOT lines)
  message(FATAL_ERROR "${DELIVERABLES} lists no deliverable")
endif()
set(carrying "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[^\t]*\t" "" file "${line}")
  execute_process(COMMAND ${READELF} -d ${file}
                  OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${file} failed (${status}): ${errors}")
  endif()
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*" paths "${dynamic}")
  if(paths)
    string(REPLACE ";" "; " paths "${paths}")
    string(APPEND carrying "  ${file}: ${paths}\n")
  endif()
endforeach()
if(carrying)
  message(FATAL_ERROR "deliverables carrying a run path of the build machine:\n${carrying}")
endif()
