# native_read_export_list(<file> <out var>): the names of an export list, one C symbol a
# line, '#' starting a comment. Shared by the build (version scripts) and the export check.
function(native_read_export_list list_file out_var)
  file(STRINGS ${list_file} lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND names ${line})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
