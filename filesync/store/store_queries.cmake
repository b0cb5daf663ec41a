# Items, local-only properties, team torvy records, identifiers of cloud changes, the SELECT
# builder, the query page and the local queries of the SQLite store, with their tests and
# benchmarks. Included from this directory's CMakeLists.txt after the SQLite layer
# (filesync_store_sqlite) and the store (filesync_store) are defined.
# These sources complete the store: SqliteStoreImpl's operations on items, properties, team
# torvys, records and queries (sqlite_local_store_items.cc) hand their work to them.
target_sources(filesync_store PRIVATE
  client/common/sqlite_item_properties.cc
  client/common/sqlite_item_reads.cc
  client/common/sqlite_item_writer.cc
  client/common/sqlite_local_query.cc
  client/common/sqlite_local_store_items.cc
  client/common/sqlite_query_hash.cc
  client/common/sqlite_query_limit.cc
  client/common/sqlite_query_page.cc
  client/common/sqlite_select_statement_builder.cc
  client/common/sqlite_store_records.cc
  client/common/sqlite_team_torvys.cc
)
target_link_libraries(filesync_store PUBLIC filesync_common_query farmhash)
# The name the item and query tests and benchmarks link.
add_library(filesync_store_items INTERFACE)
target_link_libraries(filesync_store_items INTERFACE filesync_store)

list(APPEND _store_test_sources
    tests/item_matcher_store_agreement_test.cc
    tests/sqlite_item_properties_test.cc
    tests/sqlite_item_writer_test.cc
    tests/sqlite_local_fs_query_test.cc
    tests/sqlite_local_query_test.cc
    tests/sqlite_local_store_items_test.cc
    tests/sqlite_query_hash_test.cc
    tests/sqlite_query_limit_test.cc
    tests/sqlite_row_answers_test.cc
    tests/sqlite_select_statement_builder_test.cc
    tests/sqlite_store_records_test.cc
    tests/sqlite_team_torvys_test.cc)
list(APPEND _store_test_libs filesync_store_items)

add_benchmark(filesync_store_items_bench OWN_MAIN
  SOURCES bench/sqlite_item_query_bench.cc bench/store_bench_main.cc
  LIBS filesync_store_items SQLite::SQLite3
  SMOKE_ARGS "--benchmark_filter=/1000$|/1000/")
