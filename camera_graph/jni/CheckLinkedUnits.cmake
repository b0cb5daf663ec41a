# Checks what the deliverable carries besides its own code: the error-space units of the
# client status library (kept whole for their load-time registration) and the process start-up
# settings, and nothing else of the file-sync runtime than what those units call.
# Run as: cmake -DLIBRARY=<lib.so> -DNM=<nm> -P CheckLinkedUnits.cmake
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(required
  "util::GenericErrorSpace::Get()"
  "util::PosixErrorSpace::Get()"
  "util::ErrorSpace::RegisteredSpaces()"
  "base_init::FLAGS_init_identity"
  "base_init::FLAGS_init_config_path"
  "base_init::FLAGS_init_program_args"
  "base_init::FLAGS_init_log_tag"
  "video::stabilization::FLAGS_motion_estimation_note"
  "video::stabilization::FLAGS_measure_time_filter"
  "video::stabilization::FLAGS_measure_time"
  "base_internal::PerThread::InitKey()"
  "base_flags::FLAGS_flagfile"
  "base_internal::FLAGS_per_thread_reserved"
  "base_logging::InstallRawLogHooks()")
foreach(symbol IN LISTS required)
  string(FIND "${out}" " ${symbol}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not define ${symbol}")
  endif()
endforeach()
# The file-sync runtime's buffers, clocks and string helpers have no business here.
foreach(symbol IN ITEMS "vasko::ByteBuffer" "vasko::Stopwatch" "vasko::ParseHexColor")
  string(FIND "${out}" " ${symbol}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} carries ${symbol}")
  endif()
endforeach()
# One build of base only: a second copy would define its registries a second time.
string(REPLACE "\n" ";" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
foreach(symbol IN ITEMS "base_flags::GetFlagRegistry()" "base_init::LockInitializerRegistry()"
                        "LiveThread::Current()")
  set(count 0)
  foreach(name IN LISTS names)
    if(name STREQUAL symbol)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${LIBRARY} defines ${symbol} ${count} times")
  endif()
endforeach()
