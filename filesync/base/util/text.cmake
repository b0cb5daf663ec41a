# The REST client library's text utilities: RFC 3339 date and time, URI templates, URL
# escaping, splitting and resolving, and Base64.
add_library(filesync_util_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/date_time.cc
  ${CMAKE_CURRENT_LIST_DIR}/parsed_url.cc
  ${CMAKE_CURRENT_LIST_DIR}/uri_template.cc
  ${CMAKE_CURRENT_LIST_DIR}/url_escape.cc
)
target_link_libraries(filesync_util_text PUBLIC filesync_util_status base_filesync)

# With the status tests (status.cmake), one program.
add_unit_test(filesync_util_tests
  SOURCES ${FILESYNC_UTIL_STATUS_TEST_SOURCES}
          ${CMAKE_CURRENT_LIST_DIR}/tests/date_time_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/tests/parsed_url_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/tests/uri_template_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/tests/url_escape_test.cc
  LIBS filesync_util_text android_log
  LABELS filesync_base)

# RFC 3339 parse and format against absl's, in one binary.
find_package(absl REQUIRED)
add_benchmark(filesync_util_date_time_bench
  SOURCES ${PROJECT_SOURCE_DIR}/filesync/base/bench/date_time_bench.cc
  LIBS filesync_util_text absl::time)
