# Tests of the client API implementation and its query page (label client_api): one
# executable. The FS start-up after another user of the process started SQLite runs each case
# in a fresh process of its own (death tests that re-execute this executable).
set(_client_api_tests ${CMAKE_CURRENT_LIST_DIR})
add_unit_test(filesync_client_api_tests
  SOURCES
    ${_client_api_tests}/vasko_impl_startup_test.cc
    ${_client_api_tests}/vasko_impl_sqlite_started_test.cc
    ${_client_api_tests}/vasko_impl_operations_test.cc
    ${_client_api_tests}/vasko_impl_team_torvys_test.cc
    ${_client_api_tests}/vasko_impl_real_stack_test.cc
    ${_client_api_tests}/vasko_impl_round_trip_test.cc
    ${_client_api_tests}/vasko_impl_queries_test.cc
    ${_client_api_tests}/failed_query_page_test.cc
    ${_client_api_tests}/vasko_query_page_test.cc
    ${_client_api_tests}/vasko_query_page_oracle_test.cc
  LIBS filesync_client_api filesync_client_adapter filesync_client_api_query_page
    filesync_sync_testing filesync_sync_engine filesync_sync_file_content_cache
    filesync_store filesync_async_local_store filesync_cloud_store filesync_cloud_testing
    filesync_base_runtime android_log
  LABELS client_api)
# The round trip and the real stack are heavy: each is a unit of its own.
filesync_unity_groups(filesync_client_api_tests DIR ${_client_api_tests} GROUPS
  "startup: vasko_impl_startup_test vasko_impl_sqlite_started_test"
  "operations: vasko_impl_operations_test vasko_impl_team_torvys_test"
  "queries: vasko_impl_queries_test failed_query_page_test vasko_query_page_oracle_test")
