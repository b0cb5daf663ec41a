# Precompiled headers for the libraries of one subsystem.
#
# add_library_precompiled_header(NAME [HEADERS <header>...] [LIBS <lib>...])
#   A precompiled header of the standard headers most sources include, with HEADERS after
#   them (LIBS give their include directories). It is made by compiling a small static
#   library, so it has the libraries' code model (-fPIC) and the tree's optimisation and
#   debug flags, -pthread, and no definitions of its own: GCC refuses a header made with a
#   definition that the including unit lacks, and CMake makes that refusal an error
#   (-Winvalid-pch). Each library that includes it compiles with -pthread too.
#
# use_library_precompiled_header(NAME)
#   At the end of the calling directory, every C++-only static, shared or object library
#   defined there or in its subdirectories that has no precompiled header of its own includes
#   NAME's first. Each source of a subsystem like file sync or the action builder otherwise
#   parses the same generated message headers again (most of its compile time). Message
#   libraries, made of generated sources only, are left out. A library whose flags the
#   header cannot serve (its own definitions that the standard headers test, such as feature
#   macros) sets SKIP_PRECOMPILE_HEADERS on its sources or its own header.

function(add_library_precompiled_header name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/library_precompiled.cc)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_compile_options(${name} PRIVATE -pthread)
  set(includes)
  foreach(lib IN LISTS P_LIBS)
    list(APPEND includes $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_property(TARGET ${name} PROPERTY NATIVE_PRECOMPILED_INCLUDES ${includes})
  target_precompile_headers(${name} PRIVATE
    <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional>
    <set> <string> <string_view> <unordered_map> <utility> <vector>
    ${P_HEADERS})
endfunction()

function(_native_library_precompiled_walk dir pch)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(target STREQUAL pch)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    # clang refuses a header made with another default visibility than the unit's, and the
    # header is made with the default one: the shipped libraries, which hide their symbols,
    # parse their headers themselves there.
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND visibility STREQUAL "hidden")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    # Message libraries (generated sources only) are left alone: the header is made from
    # their headers, and copies of a schema under another package keep its include guards.
    set(cxx_only TRUE)
    set(has_written_cxx FALSE)
    foreach(src IN LISTS sources)
      if(src MATCHES "\\.(c|S|s)$")
        set(cxx_only FALSE)
      elseif(src MATCHES "\\.(cc|cpp|cxx)$" AND NOT src MATCHES "\\.pb\\.cc$")
        set(has_written_cxx TRUE)
      endif()
    endforeach()
    if(cxx_only AND has_written_cxx)
      target_precompile_headers(${target} REUSE_FROM ${pch})
      # The header's flags: -pthread (some libraries' pkg-config flags add it, and GCC
      # refuses a header made with another _REENTRANT), and its headers' directories.
      get_target_property(includes ${pch} NATIVE_PRECOMPILED_INCLUDES)
      target_compile_options(${target} PRIVATE -pthread)
      target_include_directories(${target} SYSTEM PRIVATE ${includes})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _native_library_precompiled_walk(${sub} ${pch})
  endforeach()
endfunction()

function(_native_library_precompiled_apply pch)
  _native_library_precompiled_walk(${CMAKE_CURRENT_SOURCE_DIR} ${pch})
endfunction()

function(use_library_precompiled_header pch)
  # A deferred call's arguments are read when it runs, so the name is written in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _native_library_precompiled_apply [[${pch}]])")
endfunction()
