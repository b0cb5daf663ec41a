# add_proto_library(NAME PROTOS <file.proto>... IMPORT_DIR <dir> (LITE | FULL)
#                   [WHOLE_ARCHIVE] [DEPS <other proto library>...] [DESCRIPTOR_SET <var>])
#   Runs protoc on each schema at build time and compiles the generated code into a static
#   library. Schema files are named relative to IMPORT_DIR, and the generated headers are
#   included the same way ("torvy/dataservice/proto/core_portable.pb.h"). LITE links the lite
#   runtime (the schemas must say optimize_for = LITE_RUNTIME), FULL the full one. DEPS are
#   proto libraries whose schemas these import. With DESCRIPTOR_SET, the path of a
#   self-contained descriptor set of these schemas (imports included) is returned in <var>
#   and a target <NAME>_descriptors builds it, for tests that compare schemas.
#   WHOLE_ARCHIVE keeps every object of the library in whatever links it: a plain static
#   archive drops the objects nothing references (enum-only, extension-only or empty
#   schemas), and their descriptors and extensions would then be missing from the generated
#   pool. Such a library is linked as $<LINK_LIBRARY:WHOLE_ARCHIVE,NAME> (DEPS do this
#   themselves); link it no other way.

# The host build always has schemas. The armhf cross build has them only with filesync/,
# actions/ or motion/ (the armhf preset; armhf-core has none of them);
# it then finds the host's protoc and links the armhf runtime (multiarch).
set(native_needs_protobuf TRUE)
if(CMAKE_CROSSCOMPILING AND NATIVE_SUBSYSTEMS)
  set(native_needs_protobuf FALSE)
  foreach(dir IN ITEMS filesync actions motion)
    if(dir IN_LIST NATIVE_SUBSYSTEMS)
      set(native_needs_protobuf TRUE)
    endif()
  endforeach()
endif()
if(native_needs_protobuf)
  find_package(Protobuf REQUIRED)
endif()

function(add_proto_library name)
  cmake_parse_arguments(P "LITE;FULL;WHOLE_ARCHIVE" "IMPORT_DIR;DESCRIPTOR_SET" "PROTOS;DEPS" ${ARGN})
  if(NOT P_IMPORT_DIR)
    set(P_IMPORT_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(P_IMPORT_DIR ${P_IMPORT_DIR} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  file(MAKE_DIRECTORY ${out_dir})

  set(include_flags -I${P_IMPORT_DIR})
  foreach(dep IN LISTS P_DEPS)
    get_target_property(dep_import ${dep} PROTO_IMPORT_DIRS)
    foreach(d IN LISTS dep_import)
      list(APPEND include_flags -I${d})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES include_flags)

  # Generated code and descriptor sets follow the schemas they import, too.
  set(imported_protos)
  foreach(dep IN LISTS P_DEPS)
    get_target_property(dep_protos ${dep} PROTO_FILES)
    list(APPEND imported_protos ${dep_protos})
  endforeach()
  list(REMOVE_DUPLICATES imported_protos)

  set(sources)
  set(abs_protos)
  foreach(proto IN LISTS P_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${P_IMPORT_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(cc ${out_dir}/${stem}.pb.cc)
    set(h ${out_dir}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND protobuf::protoc --cpp_out=${out_dir} ${include_flags} ${abs}
      DEPENDS ${abs} ${imported_protos} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND sources ${cc})
    list(APPEND abs_protos ${abs})
  endforeach()

  add_library(${name} STATIC ${sources})
  # Each generated unit defines file-local tables of the same names, and each is large on
  # its own: they never share a unity unit.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(${name} SYSTEM PUBLIC ${out_dir})
  if(NATIVE_SANITIZE)
    # The generated units are the sanitizer build's largest; unoptimised, with every check
    # kept, they compile a third faster.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set(dep_links)
  foreach(dep IN LISTS P_DEPS)
    get_target_property(dep_whole ${dep} PROTO_WHOLE_ARCHIVE)
    if(dep_whole)
      list(APPEND dep_links "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
    else()
      list(APPEND dep_links ${dep})
    endif()
  endforeach()
  if(P_FULL)
    target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${dep_links})
  else()
    target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite ${dep_links})
  endif()
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -Wno-unused-parameter -Wno-error)

  set(import_dirs ${P_IMPORT_DIR})
  foreach(dep IN LISTS P_DEPS)
    get_target_property(dep_import ${dep} PROTO_IMPORT_DIRS)
    list(APPEND import_dirs ${dep_import})
  endforeach()
  list(REMOVE_DUPLICATES import_dirs)
  set(all_protos ${abs_protos} ${imported_protos})
  list(REMOVE_DUPLICATES all_protos)
  set_target_properties(${name} PROPERTIES PROTO_IMPORT_DIRS "${import_dirs}"
                                           PROTO_FILES "${all_protos}"
                                           PROTO_WHOLE_ARCHIVE "${P_WHOLE_ARCHIVE}")

  if(P_DESCRIPTOR_SET)
    set(desc ${CMAKE_CURRENT_BINARY_DIR}/${name}.desc)
    add_custom_command(
      OUTPUT ${desc}
      COMMAND protobuf::protoc --include_imports --descriptor_set_out=${desc}
              ${include_flags} ${abs_protos}
      DEPENDS ${abs_protos} ${imported_protos} protobuf::protoc
      COMMENT "descriptor set ${name}"
      VERBATIM)
    add_custom_target(${name}_descriptors ALL DEPENDS ${desc})
    set(${P_DESCRIPTOR_SET} ${desc} PARENT_SCOPE)
  endif()
endfunction()

# add_proto_fuzzer(<target> SOURCES <fuzzer.cc>... PROTO_LIBS <proto target>...
#                  RUNTIME <protobuf target> LABELS <label>... [RUNS <n>] [SECONDS <s>])
#   A libFuzzer program <target>_binary... built with clang whatever compiler the build
#   uses, from the fuzzer's sources and the generated sources of PROTO_LIBS, instrumented
#   for coverage and with address and undefined-behaviour checks, linked with RUNTIME. The
#   program is named <target> with "_fuzzer" replaced by "_message_fuzzer"; CTest gives it a
#   short, seeded run as <target>.smoke. It carries its own sanitizers, so the sanitizer
#   build does not build it a second time. Without clang nothing is built.
find_program(NATIVE_FUZZ_CLANGXX NAMES clang++ clang++-14)
function(add_proto_fuzzer name)
  cmake_parse_arguments(F "" "RUNTIME;RUNS;SECONDS" "SOURCES;PROTO_LIBS;LABELS" ${ARGN})
  if(NATIVE_SANITIZE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT NATIVE_FUZZ_CLANGXX)
    message(STATUS "clang++ not found: ${name} is not built")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 3)
  endif()
  set(flags -std=c++17 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -Wno-unused-command-line-argument)
  set(includes -I${PROJECT_SOURCE_DIR})
  set(sources)
  foreach(s IN LISTS F_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  foreach(lib IN LISTS F_PROTO_LIBS)
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(d IN LISTS dirs)
      list(APPEND includes -isystem${d})
    endforeach()
    get_target_property(srcs ${lib} SOURCES)
    list(APPEND sources ${srcs})
  endforeach()
  list(REMOVE_DUPLICATES includes)

  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_objects)
  set(objects)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    string(MD5 tag ${dir})
    string(SUBSTRING ${tag} 0 8 tag)
    set(obj ${object_dir}/${stem}_${tag}.o)
    # Generated sources are large: unoptimized and without debug information they compile
    # several times faster, which matters more here than fuzzing speed.
    if(src MATCHES "\\.pb\\.cc$")
      set(opt -O0 -g0)
    else()
      set(opt -O1 -gline-tables-only)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${NATIVE_FUZZ_CLANGXX} ${flags} ${opt} ${includes} -MD -MF ${obj}.d -c ${src}
              -o ${obj}
      DEPENDS ${src} ${F_PROTO_LIBS}
      DEPFILE ${obj}.d
      COMMENT "clang++ (fuzz) ${stem}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  string(REGEX REPLACE "_fuzzer$" "_message_fuzzer" program_name ${name})
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${program_name})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${NATIVE_FUZZ_CLANGXX} ${flags} ${objects} $<TARGET_FILE:${F_RUNTIME}> -lpthread
            -o ${program}
    DEPENDS ${objects}
    COMMENT "link ${program_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})

  add_test(NAME ${name}.smoke
           COMMAND ${program} -seed=1 -runs=${F_RUNS} -max_total_time=${F_SECONDS}
                   -max_len=4096
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name}.smoke PROPERTIES
    LABELS "${F_LABELS}" TIMEOUT 60
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
