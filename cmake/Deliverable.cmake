# add_deliverable_library(NAME SOURCES <src>... EXPORTS <list file> [LIBS <lib>...])
#   One shipped shared library, lib<NAME>.so. Everything is hidden except the names listed
#   in EXPORTS (one C symbol a line, '#' starts a comment): a linker version script keeps
#   the rest local, so the static base library linked into two deliverables never collides
#   when both load in one process. A CTest case compares `nm -D` with the list.
#
# add_deliverable_program(NAME SOURCES <src>... [LIBS <lib>...])
#   One shipped program, position-independent; a CTest case checks its ELF type.
#
# print_deliverables()
#   Called once at the end of the top-level file: lists every deliverable and its file. In a
#   cross build (what ships to the phone), a CTest case checks that none carries a run path.
#
# A cross build's deliverables link without the build tree's run path: a shipped file names
# no directory of the build machine. Where one runs here, under the emulator, the emulator's
# library path (cmake/toolchains/armhf.cmake) finds the libraries it needs; test programs and
# test twins keep their run path.

set_property(GLOBAL PROPERTY NATIVE_DELIVERABLES "")

include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)

function(add_deliverable_library name)
  cmake_parse_arguments(D "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  if(NOT D_EXPORTS)
    message(FATAL_ERROR "add_deliverable_library(${name}) needs EXPORTS")
  endif()
  get_filename_component(list_file ${D_EXPORTS} ABSOLUTE)
  native_read_export_list(${list_file} names)

  set(script "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND script "    ${n};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${version_script} "${script}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})

  add_library(${name} SHARED ${D_SOURCES})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${version_script}")
  if(CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
  if(NOT NATIVE_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()

  add_test(NAME ${name}.exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DEXPORTS=${list_file}
                   -DNM=${CMAKE_NM}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  set_tests_properties(${name}.exports PROPERTIES LABELS exports)
  native_defer_label_timeouts()
  set_property(GLOBAL APPEND PROPERTY NATIVE_DELIVERABLES ${name})
endfunction()

function(add_deliverable_program name)
  cmake_parse_arguments(D "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${D_SOURCES})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  # Shipped programs stay position-independent (every other program links without it).
  set_target_properties(${name} PROPERTIES NATIVE_DELIVERABLE_PROGRAM ON)
  if(CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
  add_test(NAME ${name}.position_independent
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DREADELF=${CMAKE_READELF}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckPositionIndependent.cmake)
  set_tests_properties(${name}.position_independent PROPERTIES LABELS exports)
  native_defer_label_timeouts()
  set_property(GLOBAL APPEND PROPERTY NATIVE_DELIVERABLES ${name})
endfunction()

function(print_deliverables)
  get_property(all GLOBAL PROPERTY NATIVE_DELIVERABLES)
  set(lines "")
  foreach(t IN LISTS all)
    string(APPEND lines "${t}\t$<TARGET_FILE:${t}>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/deliverables.txt CONTENT "${lines}")
  if(CMAKE_CROSSCOMPILING AND all)
    add_test(NAME deliverables_carry_no_run_path
             COMMAND ${CMAKE_COMMAND} -DDELIVERABLES=${PROJECT_BINARY_DIR}/deliverables.txt
                     -DREADELF=${CMAKE_READELF} -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoRunPath.cmake)
    set_tests_properties(deliverables_carry_no_run_path PROPERTIES LABELS exports)
  endif()
endfunction()
