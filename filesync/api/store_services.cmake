# The least of the client API layer that the local item database needs, header-only:
# the metrics delegate interface with its do-nothing default (metrics_delegate.h). Included from filesync/store (configured
# before this directory); the guard lets this directory's CMakeLists.txt include it too.
if(NOT TARGET filesync_api_metrics_delegate)
  add_library(filesync_api_metrics_delegate INTERFACE)
  target_link_libraries(filesync_api_metrics_delegate INTERFACE filesync_base_core filesync_proto)
endif()
