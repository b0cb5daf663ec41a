// The error channel of the audio modules: one printf-style line to the Android log at
// priority 6 (error) under the tag "voxlet". Callable from any thread.
#ifndef SPEECH_RUNTIME_VOXLET_LOG_H_
#define SPEECH_RUNTIME_VOXLET_LOG_H_

namespace voxlet {

inline constexpr char kVoxletLogTag[] = "voxlet";

void VoxletLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_VOXLET_LOG_H_
