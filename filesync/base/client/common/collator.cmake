# The natural collator (filesync_common_collator) that the local store's title collation, the
# item comparator and the live list order titles with, its selection tests (each its own
# process, since the choice is made once) and its benchmark. The Java binding registers its
# up-call collator from filesync/api.
#
# The collator loads ICU at run time and never links it: the build only tells it the host
# ICU's library names and major version (the phone's system paths otherwise).
find_package(ICU COMPONENTS uc i18n)
add_library(filesync_common_collator STATIC ${CMAKE_CURRENT_LIST_DIR}/collator.cc)
target_link_libraries(filesync_common_collator PUBLIC filesync_base_core PRIVATE android_log ${CMAKE_DL_LIBS})
if(ICU_FOUND)
  string(REGEX MATCH "^[0-9]+" _vasko_icu_major "${ICU_VERSION}")
  get_filename_component(_vasko_icu_uc_name "${ICU_UC_LIBRARY}" NAME)
  get_filename_component(_vasko_icu_i18n_name "${ICU_I18N_LIBRARY}" NAME)
  target_include_directories(filesync_common_collator SYSTEM PRIVATE ${ICU_INCLUDE_DIRS})
  target_compile_definitions(filesync_common_collator PRIVATE
    VASKO_ICU_COMMON_LIBRARY="${_vasko_icu_uc_name}.${_vasko_icu_major}"
    VASKO_ICU_I18N_LIBRARY="${_vasko_icu_i18n_name}.${_vasko_icu_major}"
    VASKO_ICU_NEWEST_VERSION=${_vasko_icu_major})
endif()
add_unit_test(filesync_common_collator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_test.cc
  LIBS filesync_common_collator android_log LABELS filesync_base)
add_unit_test(filesync_common_collator_fallback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_fallback_test.cc
  LIBS filesync_common_collator LABELS filesync_base)

# Each selection case runs in a process of its own, since the choice is made once.
add_unit_test(filesync_common_collator_icu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_icu_test.cc
  LIBS filesync_common_collator android_log LABELS live_list ENV LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8)
add_unit_test(filesync_common_collator_icu_posix_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_icu_posix_test.cc
  LIBS filesync_common_collator android_log LABELS live_list ENV LANG=C LC_ALL=C)
add_unit_test(filesync_common_collator_java_selection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_java_selection_test.cc
  LIBS filesync_common_collator android_log LABELS live_list ENV LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8)
# Test libraries with only the "_55" names over the host's ICU (linked here, test-only).
if(ICU_FOUND)
  foreach(_shim IN ITEMS utf8 iter no_numeric)
    add_library(filesync_test_icu55_${_shim} SHARED ${CMAKE_CURRENT_LIST_DIR}/testing/icu55_shim.cc)
    target_link_libraries(filesync_test_icu55_${_shim} PRIVATE ICU::uc ICU::i18n)
  endforeach()
  target_compile_definitions(filesync_test_icu55_utf8 PRIVATE ICU55_SHIM_WITH_UTF8=1 ICU55_SHIM_NUMERIC=1)
  target_compile_definitions(filesync_test_icu55_iter PRIVATE ICU55_SHIM_WITH_UTF8=0 ICU55_SHIM_NUMERIC=1)
  target_compile_definitions(filesync_test_icu55_no_numeric PRIVATE ICU55_SHIM_WITH_UTF8=1 ICU55_SHIM_NUMERIC=0)
  add_unit_test(filesync_common_collator_icu_loader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/collator_icu_loader_test.cc
    LIBS filesync_common_collator android_log LABELS live_list ENV LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8)
  target_compile_definitions(filesync_common_collator_icu_loader_test PRIVATE
    ICU55_SHIM_PATH="$<TARGET_FILE:filesync_test_icu55_utf8>"
    ICU55_ITER_SHIM_PATH="$<TARGET_FILE:filesync_test_icu55_iter>"
    ICU55_NO_NUMERIC_SHIM_PATH="$<TARGET_FILE:filesync_test_icu55_no_numeric>")
  add_dependencies(filesync_common_collator_icu_loader_test
    filesync_test_icu55_utf8 filesync_test_icu55_iter filesync_test_icu55_no_numeric)
  # The baseline calls the host's ICU directly (linked into the benchmark only).
  add_benchmark(filesync_common_collator_bench OWN_MAIN SOURCES ${PROJECT_SOURCE_DIR}/filesync/base/bench/collator_bench.cc
    LIBS filesync_common_collator android_log ICU::uc ICU::i18n)
endif()
