# native_sanitizer_runtime(<out> COMPILER <compiler> FILE <file name> PACKAGE <package>)
#   Sets <out> to the absolute path of the sanitizer runtime <file name> that <compiler>
#   links (asked with -print-file-name), or stops the configure naming the Debian package
#   that installs it: a compiler that lacks its runtime answers the bare file name, and the
#   build would otherwise fail only at its first link. Called by cmake/Toolchain.cmake; runs
#   in script mode too.
function(native_sanitizer_runtime out)
  cmake_parse_arguments(_ "" "COMPILER;FILE;PACKAGE" "" ${ARGN})
  execute_process(
    COMMAND "${__COMPILER}" "-print-file-name=${__FILE}"
    OUTPUT_VARIABLE _runtime
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0 OR NOT IS_ABSOLUTE "${_runtime}" OR NOT EXISTS "${_runtime}")
    message(FATAL_ERROR "no sanitizer runtime ${__FILE} beside ${__COMPILER}: install the "
                        "package ${__PACKAGE}")
  endif()
  set(${out} "${_runtime}" PARENT_SCOPE)
endfunction()
