// The library's build-information record: when and from what it was built. Kept in the
// library by the start-up unit; read by nothing at run time.
#ifndef SPEECH_STARTUP_BUILD_INFO_H_
#define SPEECH_STARTUP_BUILD_INFO_H_

#include <cstdint>

namespace voxlet_startup {

struct BuildInfo {
  const char* build_time;
  const char* build_label;
  int64_t changelist;
  int64_t baseline_changelist;
  const char* build_target;
};

extern const BuildInfo kBuildInfo;

}  // namespace voxlet_startup

#endif  // SPEECH_STARTUP_BUILD_INFO_H_
