/*
 * Hands the caller's variable arguments to the Android log's va_list printer in one call.
 */
#include "speech/runtime/voxlet_log.h"

#include <android/log.h>

#include <cstdarg>

namespace voxlet {

void VoxletLogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_ERROR, kVoxletLogTag, format, args);
  va_end(args);
}

}  // namespace voxlet
