# The structured logger, the token bucket and the network-change notifier.
add_library(filesync_common_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/network_change_notifier.cc
  ${CMAKE_CURRENT_LIST_DIR}/structured_logger.cc
  ${CMAKE_CURRENT_LIST_DIR}/token_bucket.cc
)
target_link_libraries(filesync_common_runtime PUBLIC filesync_base_runtime)

# Its tests run in the query tests' program (query.cmake).
set(FILESYNC_COMMON_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/network_change_notifier_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tests/structured_logger_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tests/token_bucket_test.cc)
