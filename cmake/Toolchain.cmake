# Compiler settings shared by every target: warnings, sanitizers and ccache.

# Split debug information (below) everywhere but in the sanitizer build and the cross build.
if(NATIVE_SANITIZE OR CMAKE_CROSSCOMPILING)
  set(NATIVE_SPLIT_DWARF OFF)
else()
  set(NATIVE_SPLIT_DWARF ON)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # base_dir makes paths relative, so a fresh clone in another folder hits the same cache.
  # Not so where the debug information is split (below): an object names its .dwo file
  # relative to the directory it was compiled in, so an object cached from another tree
  # would send debuggers and valgrind to that tree's .dwo files; there the directory is
  # part of the hash. The sloppiness lets ccache cache sources that include the tests'
  # precompiled header.
  set(_ccache_hash_dir CCACHE_NOHASHDIR=1)
  if(NATIVE_SPLIT_DWARF)
    set(_ccache_hash_dir CCACHE_HASHDIR=1)
  endif()
  set(_ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${_ccache_hash_dir}
      CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()

add_compile_options(-Wall -Wextra -fno-omit-frame-pointer)

# On 32-bit ARM GCC gives a function that cannot throw no unwinding entry (EXIDX_CANTUNWIND)
# unless asked for unwind tables, so a stack walked from a signal handler (the thread dump,
# the crash report) stops at the first such frame and loses every caller. x86-64 has
# complete unwind tables by default.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-funwind-tables)
endif()

# lld links the several hundred test and benchmark programs many times faster than the
# default linker, compressing their debug sections on all cores; the programs are the same.
# The cross compiler's driver looks for a target-prefixed linker only, so the ARM build keeps
# its own.
find_program(NATIVE_LLD NAMES ld.lld)
if(NATIVE_LLD AND NOT CMAKE_CROSSCOMPILING)
  add_link_options(-fuse-ld=lld)
endif()

# Debug sections are stored zlib-compressed, in objects and in what links them: a test
# binary carries the whole stack it runs on, and uncompressed the two builds of the tree
# outgrow the disk a CI machine has. Debuggers and the sanitizers' symbolizer read them.
add_compile_options(-gz)
add_link_options(-gz)
# Outside the sanitizer build the full debug information goes to a .dwo file beside each
# object (split DWARF): a program keeps only a skeleton and its line tables, instead of a
# copy of the debug information of every object it links, which made up most of the default
# tree. Debuggers read the .dwo files where the objects were built. The sanitizer build keeps
# its line tables (-g1) inside the programs, where its symbolizer reads file and line; so
# does the ARM cross build (its presets' -g1: the full debug information took a third of its
# compile time, and its linker cannot relocate a split unit's references to thread-local
# variables: "R_ARM_ABS32 used with TLS symbol").
# The split units are DWARF 4's: valgrind 3.19 gives up on DWARF 5 skeleton units
# ("Possibly corrupted debuginfo file"), and the matcher's instruction counts run under it.
if(NATIVE_SPLIT_DWARF)
  add_compile_options(-gsplit-dwarf -gdwarf-4)
endif()

# Static libraries are thin archives: they name their objects instead of holding a copy,
# so each library's code is stored once in the tree, not twice. They exist only to link the
# tree's own programs and shared libraries; nothing ships or installs them.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Every program but the shipped ones (add_deliverable_program marks them) links as a
# position-dependent executable. Under the sanitizers each check site carries a data record
# of pointers, and in a position-independent program each such pointer is one more load-time
# relocation: over two million in the largest file-sync test, a third of its size on disk.
# Tests, benchmarks and tools gain nothing from load-address randomisation; the deliverables
# stay position-independent, as the phone builds them.
add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:NATIVE_DELIVERABLE_PROGRAM>>>>:-no-pie>")
if(NATIVE_WERROR)
  add_compile_options(-Werror)
endif()

# NATIVE_THREAD_SANITIZER: the tsan preset's build (NATIVE_SANITIZE with NATIVE_SANITIZER
# "thread"); every other NATIVE_SANITIZE build is the asan preset's.
set(NATIVE_THREAD_SANITIZER OFF)
if(NATIVE_SANITIZE)
  if(NATIVE_SANITIZER STREQUAL "thread")
    set(NATIVE_THREAD_SANITIZER ON)
  elseif(NOT NATIVE_SANITIZER STREQUAL "address")
    message(FATAL_ERROR "NATIVE_SANITIZER is \"${NATIVE_SANITIZER}\": address or thread")
  endif()
endif()

# The Debian package of the compiler's sanitizer runtimes (cmake/SanitizerRuntime.cmake names
# it when a runtime is missing).
include(${CMAKE_CURRENT_LIST_DIR}/SanitizerRuntime.cmake)
string(REGEX MATCH "^[0-9]+" _compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_sanitizer_package "libclang-rt-${_compiler_major}-dev")
else()
  set(_sanitizer_package "libgcc-${_compiler_major}-dev")
endif()

if(NATIVE_SANITIZE AND NOT NATIVE_THREAD_SANITIZER)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links its runtime statically into each program by default. The JVM tests preload
    # the shared runtime (the java program is not instrumented, and an instrumented library
    # needs the runtime loaded first), and the preload reaches every program the JVM starts
    # (the camera graph's end-to-end test runs the build's frame tool): a program that holds
    # clang's static runtime refuses to run beside the preloaded one ("incompatible ASan
    # runtimes"). Linked against the one shared runtime instead, as GCC's libasan.so is, every
    # program and library of the tree resolves that same library, preloaded or not, and a
    # process holds a single copy; it carries UBSan's handlers too. It lives in clang's
    # resource directory, off the loader's path, so programs name that directory in their
    # RUNPATH.
    native_sanitizer_runtime(NATIVE_ASAN_RUNTIME COMPILER "${CMAKE_CXX_COMPILER}"
      FILE "libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so" PACKAGE "${_sanitizer_package}")
    get_filename_component(_asan_runtime_dir "${NATIVE_ASAN_RUNTIME}" DIRECTORY)
    add_link_options(-shared-libasan
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:-rpath,${_asan_runtime_dir}>")
    # What a JVM preloads before it can load an instrumented library.
    set(NATIVE_SANITIZER_PRELOAD "${NATIVE_ASAN_RUNTIME}")
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE NATIVE_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE NATIVE_UBSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(NATIVE_SANITIZER_PRELOAD "${NATIVE_ASAN_RUNTIME}:${NATIVE_UBSAN_RUNTIME}")
  endif()
endif()
if(NATIVE_THREAD_SANITIZER)
  # abseil's headers must know they are in this build: their inline lock paths (the spin
  # lock's annotations, which its slow path inside the library relies on) and the layouts
  # they choose must match the ThreadSanitizer build of abseil linked below. GCC tells them
  # by defining __SANITIZE_THREAD__, clang through __has_feature(thread_sanitizer); protobuf's
  # port_def.inc reads either. protobuf's map_field.h reads only the macro, and must not see
  # it (the uninstrumented libprotobuf.so lays MapFieldBase out without the counters the
  # macro adds): under GCC cmake/tsan_include holds a map_field.h that reads the real one
  # with the macro hidden; clang defines no such macro, so its builds read the real header
  # with the library's layout. NATIVE_THREAD_SANITIZER tells our code it is in this build.
  # _GLIBCXX_TSAN keeps libstdc++'s shared_ptr on the path ThreadSanitizer understands
  # (clang compiles against the same libstdc++). GCC links its runtime as libtsan.so, clang
  # links its own into each program: abseil must be built by this tree's compiler, since
  # two runtimes cannot share a process (scripts/build-tsan-abseil builds it with the
  # preset's).
  # The runtime each program links: clang's static one, or GCC's libtsan.so.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_tsan_runtime "libclang_rt.tsan-${CMAKE_SYSTEM_PROCESSOR}.a")
  else()
    set(_tsan_runtime "libtsan.so")
  endif()
  native_sanitizer_runtime(_tsan_runtime_path COMPILER "${CMAKE_CXX_COMPILER}"
    FILE "${_tsan_runtime}" PACKAGE "${_sanitizer_package}")
  add_compile_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    include_directories(BEFORE SYSTEM "${PROJECT_SOURCE_DIR}/cmake/tsan_include")
  endif()
  add_compile_definitions(_GLIBCXX_TSAN=1 NATIVE_THREAD_SANITIZER=1)
  add_link_options(-fsanitize=thread)
  # abseil's locks are visible to ThreadSanitizer only where abseil is built with it: the
  # tree links the build of Debian's own abseil source that scripts/build-tsan-abseil
  # installs (same release and headers as the system's), not the system's libraries.
  set(NATIVE_TSAN_ABSEIL "${PROJECT_SOURCE_DIR}/build/third_party/abseil-tsan/install")
  if(NOT EXISTS "${NATIVE_TSAN_ABSEIL}/lib/cmake/absl/abslConfig.cmake")
    message(FATAL_ERROR "no ThreadSanitizer abseil in ${NATIVE_TSAN_ABSEIL}: run scripts/build-tsan-abseil")
  endif()
  set(absl_DIR "${NATIVE_TSAN_ABSEIL}/lib/cmake/absl" CACHE PATH
      "abseil's CMake package: the ThreadSanitizer build's" FORCE)
  # System libraries built on the system's abseil (libphonenumber needs five of its
  # libraries) would load those beside ours where a program does not itself need each one:
  # a RUNPATH serves only the program's own needs. The old-style RPATH is searched for the
  # needs of every library loaded into the process, so every abseil library comes from the
  # ThreadSanitizer build.
  add_link_options(-Wl,--disable-new-dtags)
endif()
if(NATIVE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's maybe-uninitialized analysis misfires on instrumented code (std::regex, for one);
  # the default build keeps the warning. clang has no such warning and refuses its name.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
