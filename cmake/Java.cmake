# JNI is the JDK's own: native code includes <jni.h> through the interface target `jni_headers`
# and never links the JVM. Entry points are tested from real Java classes run by the JDK.
#
# add_java_test(NAME SOURCES <file.java>... MAIN <class> [NATIVE_LIBS <target>...]
#               [CLASSPATH <jar or dir>...] [ARGS <arg>...] [JVM_ARGS <arg>...]
#               [LABELS <label>...] [ENV <VAR=value>...])
#   Compiles the classes with javac at build time (together with the small assertion
#   helper nativetest.Expect and nativetest.TempDirectory) and runs MAIN under `java -Xcheck:jni`, with the directories
#   of NATIVE_LIBS on java.library.path. CLASSPATH entries (jars or class directories; a
#   file built by a custom command of the same directory is a dependency of the compile)
#   are on the class path of both javac and java. The test fails on a non-zero exit (an uncaught
#   exception exits 1) and on any JNI misuse that -Xcheck:jni reports. In the asan build
#   the sanitizer runtimes are preloaded into the JVM; the tsan test preset leaves the
#   tests labelled "java" out (README), so the ThreadSanitizer build registers them but
#   compiles their classes (and the jars on their class path) only on request, by
#   `cmake --build` of the target <NAME>_classes or for a test named below.
#
# native_java_classes_read_by_tests(<java test>...)
#   Other tests than the Java tests themselves read these tests' classes (e.g. a javap check
#   of the natives), so every host build compiles them, the ThreadSanitizer build too.

find_package(Java REQUIRED COMPONENTS Development Runtime)

# jni.h of the JDK whose javac builds the tests (no JVM library or AWT is needed).
get_filename_component(_javac_real ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_jdk_home ${_javac_real} DIRECTORY)
get_filename_component(_jdk_home ${_jdk_home} DIRECTORY)
find_path(NATIVE_JNI_INCLUDE_DIR jni.h HINTS ${_jdk_home}/include NO_DEFAULT_PATH REQUIRED)

# NATIVE_JAVAC: the command line's start of every javac of the build (a list). Each javac
# run is short, and its JVM's optimising JIT compiler and the parallel collector's threads
# cost more CPU than they save there: with the client compiler only and the serial
# collector, a test's classes take about half the CPU time (3.0 CPU-seconds against 5.7)
# and the largest generated jar 24 against 58, in about the same time. The class files are
# the same.
set(NATIVE_JAVAC ${Java_JAVAC_EXECUTABLE} -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC)

add_library(jni_headers INTERFACE)
target_include_directories(jni_headers SYSTEM INTERFACE
                           ${NATIVE_JNI_INCLUDE_DIR} ${NATIVE_JNI_INCLUDE_DIR}/linux)

set(NATIVE_JAVA_TEST_SUPPORT
    ${CMAKE_CURRENT_LIST_DIR}/../platform/jni_testing/java/nativetest/Expect.java
    ${CMAKE_CURRENT_LIST_DIR}/../platform/jni_testing/java/nativetest/TempDirectory.java
    ${CMAKE_CURRENT_LIST_DIR}/../platform/jni_testing/java/nativetest/HostProgram.java)

function(add_java_test name)
  cmake_parse_arguments(J "" "MAIN" "SOURCES;NATIVE_LIBS;CLASSPATH;ARGS;JVM_ARGS;LABELS;ENV" ${ARGN})
  # The host's JVM cannot load a cross-built library: Java tests run in host builds only.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}_classes)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.javac.stamp)
  set(srcs)
  foreach(s IN LISTS J_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  list(APPEND srcs ${NATIVE_JAVA_TEST_SUPPORT})
  set(extra_cp)
  foreach(c IN LISTS J_CLASSPATH)
    get_filename_component(abs ${c} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND extra_cp ${abs})
  endforeach()
  string(JOIN ":" compile_cp ${extra_cp})
  set(javac_cp)
  if(compile_cp)
    set(javac_cp -cp ${compile_cp})
  endif()
  string(JOIN ":" run_cp ${classes} ${extra_cp})
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${NATIVE_JAVAC} -Xlint:all -Werror ${javac_cp} -d ${classes} ${srcs}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${srcs} ${extra_cp}
    COMMENT "javac ${name}"
    VERBATIM)
  if(NATIVE_THREAD_SANITIZER)
    add_custom_target(${name}_classes DEPENDS ${stamp})
  else()
    add_custom_target(${name}_classes ALL DEPENDS ${stamp})
  endif()

  set(lib_dirs)
  foreach(lib IN LISTS J_NATIVE_LIBS)
    list(APPEND lib_dirs $<TARGET_FILE_DIR:${lib}>)
    add_dependencies(${name}_classes ${lib})
  endforeach()
  string(JOIN ":" lib_path ${lib_dirs})

  set(env ${J_ENV})
  if(NATIVE_SANITIZE AND NOT NATIVE_THREAD_SANITIZER)
    # The JVM handles SIGSEGV itself and never frees much of what it allocates.
    list(APPEND env "LD_PRELOAD=${NATIVE_SANITIZER_PRELOAD}"
                    "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  add_test(NAME ${name}
           COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni ${J_JVM_ARGS}
                   -Djava.library.path=${lib_path} -cp ${run_cp} ${J_MAIN} ${J_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS "java;${J_LABELS}"
    ENVIRONMENT "${env}"
    FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method|Exception in thread")
  native_defer_label_timeouts()
endfunction()

function(native_java_classes_read_by_tests)
  if(NOT NATIVE_THREAD_SANITIZER)
    return()
  endif()
  foreach(name IN LISTS ARGN)
    if(TARGET ${name}_classes)
      add_custom_target(${name}_classes_for_tests ALL)
      add_dependencies(${name}_classes_for_tests ${name}_classes)
    endif()
  endforeach()
endfunction()
