# Tests of the client API implementation (label client_api).
add_unit_test(filesync_client_api_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_startup_test.cc
  LIBS filesync_client_api filesync_sync_testing LABELS client_api)
add_unit_test(filesync_client_api_operations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_operations_test.cc
  LIBS filesync_client_api filesync_sync_testing LABELS client_api)
add_unit_test(filesync_client_api_team_torvys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_team_torvys_test.cc
  LIBS filesync_client_api filesync_sync_testing LABELS client_api)
add_unit_test(filesync_client_api_real_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_real_stack_test.cc
  LIBS filesync_client_api filesync_sync_testing filesync_store LABELS client_api)
add_unit_test(filesync_client_api_round_trip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_round_trip_test.cc
  LIBS filesync_client_adapter filesync_sync_testing filesync_store filesync_cloud_store
    filesync_cloud_testing android_log filesync_sync_engine filesync_sync_file_content_cache
  LABELS client_api)
add_unit_test(filesync_client_api_queries_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_queries_test.cc
  LIBS filesync_client_adapter filesync_sync_testing LABELS client_api)
# The FS start-up after another user of the process started SQLite: each case in a fresh
# process of its own.
add_unit_test(filesync_client_api_sqlite_started_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vasko_impl_sqlite_started_test.cc
  LIBS filesync_client_api filesync_sync_testing LABELS client_api)
