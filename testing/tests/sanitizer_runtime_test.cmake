# The configure's check for a sanitizer runtime (cmake/SanitizerRuntime.cmake), on stand-in
# compilers: one that has the runtime answers its path, one that lacks it answers the bare
# file name, as compilers do. A missing runtime stops the configure naming its package.
#   cmake -DHELPER=<SanitizerRuntime.cmake> -DWORK_DIR=<dir> -P sanitizer_runtime_test.cmake
if(NOT HELPER OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DHELPER=<file> -DWORK_DIR=<dir> -P sanitizer_runtime_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/lib")
file(WRITE "${WORK_DIR}/lib/libclang_rt.tsan-x86_64.a" "")
# A compiler's answer to -print-file-name=<name>: the file in lib/ when it is there.
file(WRITE "${WORK_DIR}/compiler"
     "#!/bin/sh\nname=\${1#-print-file-name=}\n"
     "if [ -e \"${WORK_DIR}/lib/$name\" ]; then echo \"${WORK_DIR}/lib/$name\"; else echo \"$name\"; fi\n")
file(CHMOD "${WORK_DIR}/compiler" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK_DIR}/check.cmake"
     "include([==[${HELPER}]==])\n"
     "native_sanitizer_runtime(found COMPILER [==[${WORK_DIR}/compiler]==] FILE \${FILE}\n"
     "                         PACKAGE libclang-rt-14-dev)\n"
     "message(STATUS \"runtime: \${found}\")\n")

# runtime file | exit status | a text in the output
set(_cases
  "libclang_rt.tsan-x86_64.a|0|runtime: ${WORK_DIR}/lib/libclang_rt.tsan-x86_64.a"
  "libclang_rt.asan-x86_64.so|1|no sanitizer runtime libclang_rt.asan-x86_64.so beside ${WORK_DIR}/compiler: install the package libclang-rt-14-dev"
  "libtsan.so|1|install the package libclang-rt-14-dev")
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _file)
  list(GET _case 1 _expected)
  list(GET _case 2 _text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DFILE=${_file} -P "${WORK_DIR}/check.cmake"
                  TIMEOUT 60 OUTPUT_VARIABLE _output ERROR_VARIABLE _output RESULT_VARIABLE _result)
  string(REGEX REPLACE "[ \n]+" " " _flat "${_output}")
  string(FIND "${_flat}" "${_text}" _at)
  if(NOT _result STREQUAL _expected OR _at EQUAL -1)
    string(APPEND _failures "${_file}: exit status ${_result} (expected ${_expected}), "
                            "output without \"${_text}\":\n${_output}\n")
  endif()
endforeach()
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
