# The fault tests of the local item database: every I/O call of the store's workloads failed
# in turn (the fault sweep), disk full in the middle of a transaction, and a writer process
# killed at chosen moments. Included from this directory's CMakeLists.txt after the store,
# its migrations and their fixtures are defined.
add_library(filesync_store_fault_sweep STATIC tests/store_fault_sweep.cc)
target_link_libraries(filesync_store_fault_sweep PUBLIC
  filesync_store_migrations filesync_store_migration_fixtures filesync_store_test_support)

# CI runs a sampled sweep: a fixed seed and a bounded number of failed calls per workload
# that still covers the first and last call of every kind.
list(APPEND _store_test_sources
  tests/fault_injecting_vfs_test.cc
  tests/store_fault_sweep_test.cc
  tests/store_kill_test.cc)
list(APPEND _store_test_libs filesync_store_fault_sweep)

# The full sweep (every call of every workload, both groups, once and sticky), run by hand:
#   build/default/filesync/store/filesync_store_fault_sweep [--budget N] [--seed S] [--only NAME]
add_executable(filesync_store_fault_sweep_program tests/store_fault_sweep_main.cc)
set_target_properties(filesync_store_fault_sweep_program PROPERTIES
  OUTPUT_NAME filesync_store_fault_sweep)
target_link_libraries(filesync_store_fault_sweep_program PRIVATE filesync_store_fault_sweep)
