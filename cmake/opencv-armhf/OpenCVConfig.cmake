# OpenCV for the armhf cross build: Debian's armhf runtime libraries unpacked under build/
# by scripts/fetch-armhf-opencv, and the host's headers (the same release, 4.6.0). The
# armhf toolchain file points find_package(OpenCV) here; a host build never reads it.
#
# Defines what the tree reads of an OpenCV package: the imported targets opencv_<module>,
# OpenCV_INCLUDE_DIRS, OpenCV_LIBS (the requested modules) and OpenCV_VERSION (the headers').
# Only the modules described here exist (of the contrib modules, tracking alone); asking for
# another (videostab, say) leaves OpenCV_FOUND false, so a REQUIRED find stops the configure
# naming it.

set(_opencv_armhf_modules core imgproc video features2d calib3d flann dnn tracking)
# What each module links, as Debian's libraries were built (their DT_NEEDED).
set(_opencv_armhf_needs_imgproc core)
set(_opencv_armhf_needs_flann core)
set(_opencv_armhf_needs_features2d core imgproc flann)
set(_opencv_armhf_needs_calib3d core imgproc flann features2d)
set(_opencv_armhf_needs_dnn core imgproc)
set(_opencv_armhf_needs_video core imgproc calib3d dnn)
set(_opencv_armhf_needs_tracking core imgproc video)

get_filename_component(_opencv_armhf_lib
  "${CMAKE_CURRENT_LIST_DIR}/../../build/third_party/opencv-armhf/usr/lib/arm-linux-gnueabihf"
  ABSOLUTE)
set(OpenCV_INCLUDE_DIRS /usr/include/opencv4)

# The release is the headers'; the libraries carry its soname (4.6 → libopencv_core.so.406).
set(OpenCV_FOUND TRUE)
set(_opencv_armhf_version_header "${OpenCV_INCLUDE_DIRS}/opencv2/core/version.hpp")
if(EXISTS "${_opencv_armhf_version_header}")
  file(STRINGS "${_opencv_armhf_version_header}" _opencv_armhf_defines
       REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION) +[0-9]+")
  foreach(_part MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*#define CV_VERSION_${_part} +([0-9]+).*" "\\1" _value
           "${_opencv_armhf_defines}")
    set(_opencv_armhf_${_part} ${_value})
  endforeach()
  set(OpenCV_VERSION_MAJOR ${_opencv_armhf_MAJOR})
  set(OpenCV_VERSION_MINOR ${_opencv_armhf_MINOR})
  set(OpenCV_VERSION_PATCH ${_opencv_armhf_REVISION})
  set(OpenCV_VERSION ${OpenCV_VERSION_MAJOR}.${OpenCV_VERSION_MINOR}.${OpenCV_VERSION_PATCH})
  math(EXPR _opencv_armhf_soversion "${OpenCV_VERSION_MAJOR} * 100 + ${OpenCV_VERSION_MINOR}")
  # Every module's library, not only core's: a tree that lost one would otherwise configure
  # and fail at the link.
  set(_opencv_armhf_absent)
  foreach(_module IN LISTS _opencv_armhf_modules)
    if(NOT EXISTS "${_opencv_armhf_lib}/libopencv_${_module}.so.${_opencv_armhf_soversion}")
      list(APPEND _opencv_armhf_absent libopencv_${_module}.so.${_opencv_armhf_soversion})
    endif()
  endforeach()
  if(_opencv_armhf_absent)
    string(REPLACE ";" " " _opencv_armhf_absent "${_opencv_armhf_absent}")
    set(OpenCV_FOUND FALSE)
    set(OpenCV_NOT_FOUND_MESSAGE
        "no armhf ${_opencv_armhf_absent} (OpenCV ${OpenCV_VERSION}, the host headers' release) in ${_opencv_armhf_lib}: run scripts/fetch-armhf-opencv (scripts/install-deps runs it), whose packages must be that release's")
  endif()
else()
  set(OpenCV_FOUND FALSE)
  set(OpenCV_NOT_FOUND_MESSAGE
      "no OpenCV headers in ${OpenCV_INCLUDE_DIRS}: install the host's libopencv-dev")
endif()

set(OpenCV_LIBS)
foreach(_module IN LISTS OpenCV_FIND_COMPONENTS)
  if(NOT _module IN_LIST _opencv_armhf_modules)
    set(OpenCV_FOUND FALSE)
    string(REPLACE ";" " " _known "${_opencv_armhf_modules}")
    set(OpenCV_NOT_FOUND_MESSAGE
        "the armhf OpenCV has no module ${_module} (it has: ${_known})")
    break()
  endif()
  list(APPEND OpenCV_LIBS opencv_${_module})
endforeach()

if(OpenCV_FOUND)
  foreach(_module IN LISTS _opencv_armhf_modules)
    if(TARGET opencv_${_module})
      continue()
    endif()
    # Linked by the full path of the versioned library: the runtime packages carry no
    # unversioned link name.
    add_library(opencv_${_module} SHARED IMPORTED)
    set(_needs)
    foreach(_need IN LISTS _opencv_armhf_needs_${_module})
      list(APPEND _needs opencv_${_need})
    endforeach()
    set_target_properties(opencv_${_module} PROPERTIES
      IMPORTED_LOCATION "${_opencv_armhf_lib}/libopencv_${_module}.so.${_opencv_armhf_soversion}"
      IMPORTED_SONAME libopencv_${_module}.so.${_opencv_armhf_soversion}
      INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${_needs}")
  endforeach()
  # The libraries OpenCV loads itself (TBB, LAPACK, libGLX) sit beside it, outside the
  # loader's search path: the emulator's library path (cmake/toolchains/armhf.cmake) names
  # the directory, for every program and library it loads, so nothing that links OpenCV
  # carries the directory itself.
endif()
