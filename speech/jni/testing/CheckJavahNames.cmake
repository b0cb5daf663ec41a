# Compares the native function names that `javac -h` declares for the Java classes with the
# export list of the library, so that every exported name and signature matches a native
# method of the classes and every native method is exported.
# Run as: cmake -DJAVAC=<javac> -DOUT=<scratch dir> -DEXPORTS=<list file>
#               -DSOURCES=<a.java|b.java...> -P CheckJavahNames.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/ExportList.cmake)

string(REPLACE "|" ";" SOURCES "${SOURCES}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/classes ${OUT}/headers)
execute_process(COMMAND ${JAVAC} -h ${OUT}/headers -d ${OUT}/classes ${SOURCES}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "javac -h failed: ${err}")
endif()
file(GLOB headers ${OUT}/headers/*.h)
set(declared)
foreach(header IN LISTS headers)
  file(READ ${header} text)
  string(REGEX MATCHALL "JNICALL Java_[A-Za-z0-9_]+" names "${text}")
  foreach(name IN LISTS names)
    string(REPLACE "JNICALL " "" name "${name}")
    list(APPEND declared ${name})
  endforeach()
endforeach()

native_read_export_list(${EXPORTS} expected)
list(SORT declared)
list(SORT expected)
if(NOT declared STREQUAL expected)
  set(extra ${declared})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${declared})
  message(FATAL_ERROR "javac -h and the export list differ.\n"
                      "Declared, not exported: ${extra}\nExported, not declared: ${missing}")
endif()
list(LENGTH declared count)
message(STATUS "javac -h declares the ${count} exported names")
