# Programs built for libFuzzer with clang, whatever compiler the build uses (libFuzzer and
# its instrumentation are clang's).
#
# add_clang_fuzz_objects(<out_var> DIR <dir> CLANGXX <clang++> SOURCES <src>... [FLAGS <flag>...]
#                        [DEPENDS <target-or-file>...])
#   Compiles each source (an absolute path), instrumented for fuzzing, into its own object
#   under <dir>, with a header dependency file, so a change to any header a source includes
#   rebuilds that object; the objects compile in parallel. DEPENDS names what every object
#   needs first (generated headers and their targets). Sets <out_var> to the objects, for
#   several programs to link.
#
# add_clang_fuzzer(NAME CLANGXX <clang++> SOURCES <src>... [FLAGS <flag>...]
#                  [LINK <arg>...] [DEPENDS <target-or-file>...])
#   The program ${CMAKE_CURRENT_BINARY_DIR}/NAME from its own objects (NAME_objects/).
#   FLAGS go to compiling and linking (sanitizers, optimisation, include paths); LINK follows
#   the objects on the link line (libraries, other objects, generator expressions); DEPENDS
#   names what the link needs beyond the sources. Sets NAME_BINARY in the caller's scope.

function(add_clang_fuzz_objects out_var)
  cmake_parse_arguments(F "" "DIR;CLANGXX" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  set(_objects)
  foreach(src IN LISTS F_SOURCES)
    # Objects are named by the source's path, so two sources of one stem never collide.
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "[/.]" "_" _stem ${_rel})
    set(_obj ${F_DIR}/${_stem}.o)
    add_custom_command(
      OUTPUT ${_obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${F_DIR}
      COMMAND ${F_CLANGXX} ${F_FLAGS} -gz -fsanitize=fuzzer-no-link -MD -MF ${_obj}.d
              -c ${src} -o ${_obj}
      DEPENDS ${src} ${F_DEPENDS}
      DEPFILE ${_obj}.d
      COMMENT "clang++ (fuzz) ${_rel}"
      VERBATIM)
    list(APPEND _objects ${_obj})
  endforeach()
  set(${out_var} ${_objects} PARENT_SCOPE)
endfunction()

function(add_clang_fuzzer name)
  cmake_parse_arguments(F "" "CLANGXX" "SOURCES;FLAGS;LINK;DEPENDS" ${ARGN})
  add_clang_fuzz_objects(_objects DIR ${CMAKE_CURRENT_BINARY_DIR}/${name}_objects
                         CLANGXX ${F_CLANGXX} SOURCES ${F_SOURCES} FLAGS ${F_FLAGS})
  set(_binary ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${_binary}
    COMMAND ${F_CLANGXX} ${F_FLAGS} -gz -fsanitize=fuzzer ${_objects} ${F_LINK} -o ${_binary}
    DEPENDS ${_objects} ${F_DEPENDS}
    COMMENT "link (fuzz) ${name}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  set(${name}_BINARY ${_binary} PARENT_SCOPE)
endfunction()
