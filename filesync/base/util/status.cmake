# Client status (util::Status, its error spaces) and the HTTP status mapping.
add_library(filesync_util_status STATIC
  ${CMAKE_CURRENT_LIST_DIR}/status.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_status.cc
)
target_link_libraries(filesync_util_status PUBLIC filesync_base_core base_status_core)

# Its tests run in the text utilities' test program (text.cmake).
set(FILESYNC_UTIL_STATUS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/status_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tests/http_status_test.cc)
