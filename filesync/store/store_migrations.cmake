# The schema migration steps from stored version 80 to 103 (filesync_store_migrations),
# their fixture databases of the old layouts, tests and benchmark. Included from this
# directory's CMakeLists.txt after the SQLite layer, the store and the item writer (whose
# row derivation two steps share) are defined.
# The steps complete the store: its start-up migrates with them.
target_sources(filesync_store PRIVATE
  client/common/sqlite_migration_step_util.cc
  client/common/sqlite_migration_steps_81_89.cc
  client/common/sqlite_migration_steps_90_97.cc
  client/common/sqlite_migration_steps_98_103.cc
  client/common/sqlite_migration_step_102.cc
)
target_link_libraries(filesync_store PUBLIC filesync_common_local_property)
# The name the migration tests and benchmark link.
add_library(filesync_store_migrations INTERFACE)
target_link_libraries(filesync_store_migrations INTERFACE filesync_store_items)

add_library(filesync_store_migration_fixtures STATIC tests/migration_fixtures.cc)
target_link_libraries(filesync_store_migration_fixtures PUBLIC
  filesync_store_test_support filesync_proto SQLite::SQLite3 GTest::gtest)

list(APPEND _store_test_sources
  tests/migration_steps_test.cc
  tests/migration_chain_test.cc)
list(APPEND _store_test_libs filesync_store_migrations filesync_store_migration_fixtures)

add_benchmark(filesync_store_migration_bench OWN_MAIN
  SOURCES bench/migration_bench.cc bench/store_bench_main.cc
  LIBS filesync_store_migrations filesync_store_migration_fixtures
  SMOKE_ARGS --benchmark_filter=/100/)
