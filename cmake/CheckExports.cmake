# Compares the dynamic symbols a shared library defines with the names it must export.
# Run as: cmake -DLIBRARY=<lib.so> -DEXPORTS=<list file> -P CheckExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)

execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    set(sym ${CMAKE_MATCH_1})
    string(REGEX REPLACE "@.*$" "" sym ${sym})
    list(APPEND actual ${sym})
  endif()
endforeach()

native_read_export_list(${EXPORTS} expected)

list(SORT actual)
list(REMOVE_DUPLICATES actual)
list(SORT expected)
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
if(actual)
  list(REMOVE_ITEM missing ${actual})
endif()
if(extra OR missing)
  message(FATAL_ERROR "exports of ${LIBRARY} differ\n  unexpected: ${extra}\n  missing: ${missing}")
endif()
message(STATUS "exports of ${LIBRARY}: ${expected}")
