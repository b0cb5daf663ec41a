# Included by the checks that run planted programs and compare each run with the verdict it
# must give (gtest_main_verdicts_test.cmake and its siblings).
#
# check_planted_verdict(<failures> <name> <result> <expected> <output> <text>)
#   Appends a line to the variable <failures> when the run's exit status <result> is not
#   <expected> or its <output> lacks <text>; else prints an "ok" line.
function(check_planted_verdict failures name result expected output text)
  string(FIND "${output}" "${text}" at)
  if(NOT result STREQUAL expected)
    set(${failures} "${${failures}}${name}: exit status ${result}, expected ${expected}; output:\n${output}\n"
        PARENT_SCOPE)
  elseif(at EQUAL -1)
    set(${failures} "${${failures}}${name}: no \"${text}\" in the output:\n${output}\n" PARENT_SCOPE)
  else()
    message(STATUS "ok   ${name}: exit status ${result}")
  endif()
endfunction()
