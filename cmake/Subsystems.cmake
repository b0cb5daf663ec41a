# The top-level directories a configure builds (after testing/ and platform/, which always
# build), and what each of them builds on.
#
# NATIVE_SUBSYSTEMS limits a configure to some of them; empty means all. A limited list gets
# every directory its members build on added (targets they link, programs they run at build
# time), with a message naming what was added, so "base;factory_test" builds what
# "base;factory_test;tools" builds. A name that is no subsystem stops the configure.
#
# Included once from the top-level CMakeLists.txt, before anything reads NATIVE_SUBSYSTEMS:
# afterwards NATIVE_SUBSYSTEMS (a plain variable over the cache entry) holds the full list.

set(NATIVE_SUBSYSTEMS "" CACHE STRING "Top-level directories to build after testing/ and platform/ (empty: all)")

# In the order they are added: a directory may use the targets of the ones before it, and
# generated files or programs of any other (tools/ comes last: its programs' tests read
# what the subsystems they serve compile).
set(NATIVE_ALL_SUBSYSTEMS base filesync actions motion camera_graph speech fingerprint
                          factory_test app_helpers camera_effects tools)

# What each subsystem builds on; a subsystem not listed builds on none.
set(_native_needs_filesync base)                          # base_filesync, base_status_core
set(_native_needs_actions base tools)                     # base_actions; message_table_compiler
set(_native_needs_motion base)
set(_native_needs_camera_graph base motion filesync)      # motion's analysis and tracking; filesync_util_status
set(_native_needs_speech base tools)                      # microdata_writer, microdata_write_seeds
set(_native_needs_factory_test base tools)                # base_replace_file; bitmap_font_gen renders the built-in font
set(_native_needs_app_helpers base)                       # base_replace_file

if(NATIVE_SUBSYSTEMS)
  foreach(_dir IN LISTS NATIVE_SUBSYSTEMS)
    if(NOT _dir IN_LIST NATIVE_ALL_SUBSYSTEMS)
      string(REPLACE ";" " " _known "${NATIVE_ALL_SUBSYSTEMS}")
      message(FATAL_ERROR "NATIVE_SUBSYSTEMS names \"${_dir}\", which is no subsystem; the subsystems are: ${_known}")
    endif()
  endforeach()
  # The closure: walk the growing list until nothing new is needed.
  set(_native_wanted ${NATIVE_SUBSYSTEMS})
  set(_native_added)
  set(_i 0)
  list(LENGTH _native_wanted _n)
  while(_i LESS _n)
    list(GET _native_wanted ${_i} _dir)
    foreach(_need IN LISTS _native_needs_${_dir})
      if(NOT _need IN_LIST _native_wanted)
        list(APPEND _native_wanted ${_need})
        list(APPEND _native_added "${_need} (for ${_dir})")
      endif()
    endforeach()
    math(EXPR _i "${_i} + 1")
    list(LENGTH _native_wanted _n)
  endwhile()
  if(_native_added)
    string(REPLACE ";" ", " _added "${_native_added}")
    message(STATUS "NATIVE_SUBSYSTEMS: added what the listed subsystems build on: ${_added}")
  endif()
  set(NATIVE_SUBSYSTEMS ${_native_wanted})
endif()
