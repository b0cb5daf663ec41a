# Query rules and translation, query combination, the item matcher, field selection, the
# item comparator, item utilities and the item URL builders (filesync_common_query), over the
# local-property setters and removal that the commit flow, pinning and the local store's
# persist and migration code share (filesync_common_local_property).

add_library(filesync_common_local_property STATIC
  ${CMAKE_CURRENT_LIST_DIR}/local_property.cc
  ${CMAKE_CURRENT_LIST_DIR}/remove_local_property.cc
)
target_link_libraries(filesync_common_local_property PUBLIC filesync_proto)

add_library(filesync_common_query STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cloud_query_builder.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_capabilities.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_comparator.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_field_selection.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_local_properties.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_matcher.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_url_generator.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_util.cc
  ${CMAKE_CURRENT_LIST_DIR}/items_equal.cc
  ${CMAKE_CURRENT_LIST_DIR}/query_support.cc
  ${CMAKE_CURRENT_LIST_DIR}/query_util.cc
  ${CMAKE_CURRENT_LIST_DIR}/url_util.cc
)
target_link_libraries(filesync_common_query PUBLIC
  filesync_proto
  filesync_base_core
  filesync_util_status
  filesync_util_text
  filesync_common_local_property
  filesync_common_collator
)

# A test-only copy of the core schema for the full protobuf runtime: its descriptors and
# reflection are the oracle that lists what field selection and item equality touch. It is
# generated from the schema file at build time (never written by hand) under its own
# package, so it cannot collide with the lite classes.
set(_query_oracle_dir ${CMAKE_CURRENT_BINARY_DIR}/query_oracle_proto)
set(_query_oracle_proto ${_query_oracle_dir}/oracle/core_full.proto)
set(_query_core_proto ${PROJECT_SOURCE_DIR}/filesync/proto/torvy/dataservice/proto/core_portable.proto)
file(MAKE_DIRECTORY ${_query_oracle_dir}/oracle)
add_custom_command(
  OUTPUT ${_query_oracle_proto}
  COMMAND sh -c "sed -e '/optimize_for *= *LITE_RUNTIME/d' -e 's/^package torvy\\.ds;/package torvy.ds.oracle;/' \"$0\" > \"$1\""
          ${_query_core_proto} ${_query_oracle_proto}
  DEPENDS ${_query_core_proto}
  COMMENT "full-runtime oracle copy of core_portable.proto"
  VERBATIM)
add_proto_library(filesync_common_query_oracle_proto
  PROTOS ${_query_oracle_proto}
  IMPORT_DIR ${_query_oracle_dir}
  FULL)

# With the runtime's tests (runtime.cmake), one program.
add_unit_test(filesync_common_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/cloud_query_builder_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_capabilities_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_comparator_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_field_selection_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_local_properties_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_matcher_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_url_generator_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/item_util_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/items_equal_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_support_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_util_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/remove_local_property_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/url_util_test.cc
    ${FILESYNC_COMMON_RUNTIME_TEST_SOURCES}
  LIBS filesync_common_query filesync_common_query_oracle_proto filesync_common_runtime
  LABELS filesync_base)

# Matching and sorting 100,000 items, each against a hand-written baseline in one binary.
add_benchmark(filesync_common_item_matcher_bench
  SOURCES ${PROJECT_SOURCE_DIR}/filesync/base/bench/item_matcher_bench.cc
  LIBS filesync_common_query)
add_benchmark(filesync_common_item_comparator_bench
  SOURCES ${PROJECT_SOURCE_DIR}/filesync/base/bench/item_comparator_bench.cc
  LIBS filesync_common_query
  SMOKE_ARGS --benchmark_filter=ByDate|DateKeys)

# Its own binary: it observes every allocation of the process to count them.
add_unit_test(filesync_common_item_matcher_allocation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/item_matcher_allocation_test.cc
  LIBS filesync_common_query allocation_observer
  LABELS filesync_base)
