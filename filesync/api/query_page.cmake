# The client API's query page: the QueryPage interface, VaskoQueryPage with its delegate
# interface, and the duplicate-removal benchmark (its tests are among the client API's, in
# tests/client_api.cmake).

add_library(filesync_client_api_query_page STATIC ${CMAKE_CURRENT_LIST_DIR}/vasko_query_page.cc)
target_link_libraries(filesync_client_api_query_page PUBLIC
  filesync_common_query filesync_proto filesync_base_core filesync_base_tracing)

add_benchmark(filesync_client_api_remove_duplicates_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/remove_duplicates_bench.cc
  LIBS filesync_client_api_query_page)
