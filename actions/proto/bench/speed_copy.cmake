# Writes the benchmark-only copy of the action schemas, built with optimize_for = SPEED,
# so that it links beside the library's own CODE_SIZE code in one binary.
#
#   cmake -DSOURCE_DIR=<import root> -DOUTPUT_DIR=<copy root> -DPREFIX=<dir and package>
#         -DSCHEMA_LIST=<file, one schema per line> -P speed_copy.cmake
#
# Each schema <path> becomes <OUTPUT_DIR>/<PREFIX>/<path> with
#   - its package moved under <PREFIX> ("package orvun;" -> "package <PREFIX>.orvun;"),
#     which keeps every relative type name resolving inside the copy, and gives the
#     generated C++ its own namespace;
#   - its imports moved under <PREFIX>/, so the copy's file names never collide with the
#     library's in the generated descriptor pool; the runtime's own schemas stay;
#   - optimize_for = SPEED in place of CODE_SIZE.
# Fully qualified names (a leading dot) would escape the new package; the schemas use
# none, and a schema that does makes the copy fail rather than bind to the library.

foreach(var SOURCE_DIR OUTPUT_DIR PREFIX SCHEMA_LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "speed_copy.cmake: ${var} is not set")
  endif()
endforeach()
file(STRINGS ${SCHEMA_LIST} schemas)

foreach(schema IN LISTS schemas)
  file(READ ${SOURCE_DIR}/${schema} text)
  if(NOT text MATCHES "\npackage [A-Za-z_][A-Za-z0-9_.]*;")
    message(FATAL_ERROR "${schema}: a schema without a package cannot be copied")
  endif()
  # Only code lines matter for the fully qualified check; comments may say anything.
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  if(code MATCHES "[ \t(<\\[,=]\\.[A-Za-z_]")
    message(FATAL_ERROR "${schema}: a fully qualified type name would leave the copy")
  endif()
  string(REGEX REPLACE "\npackage ([A-Za-z_][A-Za-z0-9_.]*);" "\npackage ${PREFIX}.\\1;"
         text "${text}")
  foreach(form "import \"" "import public \"" "import weak \"")
    string(REPLACE "\n${form}" "\n${form}${PREFIX}/" text "${text}")
  endforeach()
  string(REPLACE "\"${PREFIX}/google/protobuf/" "\"google/protobuf/" text "${text}")
  string(REPLACE "optimize_for = CODE_SIZE;" "optimize_for = SPEED;" text "${text}")
  if(NOT text MATCHES "optimize_for = SPEED;")
    string(REGEX REPLACE "(\npackage [^;]+;)" "\\1\noption optimize_for = SPEED;"
           text "${text}")
  endif()
  set(out ${OUTPUT_DIR}/${PREFIX}/${schema})
  # Rewrite only what changed, so an unchanged copy does not rebuild its generated code.
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${out} "${text}")
  endif()
endforeach()
