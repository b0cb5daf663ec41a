# The client API's query page: the QueryPage interface, VaskoQueryPage with its delegate
# interface, their tests (label client_api) and the duplicate-removal benchmark.

add_library(filesync_client_api_query_page STATIC ${CMAKE_CURRENT_LIST_DIR}/vasko_query_page.cc)
target_link_libraries(filesync_client_api_query_page PUBLIC
  filesync_common_query filesync_proto filesync_base_core filesync_base_tracing)

add_unit_test(filesync_client_api_query_page_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/failed_query_page_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/vasko_query_page_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/vasko_query_page_oracle_test.cc
  LIBS filesync_client_api_query_page filesync_store filesync_async_local_store
       filesync_base_runtime
  LABELS client_api)

add_benchmark(filesync_client_api_remove_duplicates_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/remove_duplicates_bench.cc
  LIBS filesync_client_api_query_page)
