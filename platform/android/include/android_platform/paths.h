// Where the phone's file system lives on this host.
//
// The factory test programs name device paths as the phone has them ("/sys/...", "/dev/...",
// "/productinfo/..."). On this host those trees live under the directory named by the
// environment variable FT_ROOT; with FT_ROOT unset or empty the mapping is the identity, as
// on the phone. Every open, stat or directory walk of the programs goes through MapPath.
// Callable from any thread.
#ifndef PLATFORM_ANDROID_PATHS_H_
#define PLATFORM_ANDROID_PATHS_H_

#include <string>

namespace android_platform {

// The host path of the phone path `path`. Paths under /sys, /dev, /proc, /productinfo,
// /vendor, /system, /data, /cache, /mnt, /storage and /sdcard move under $FT_ROOT; any other
// path (and any relative path) is returned unchanged.
std::string MapPath(const std::string& path);

// $FT_ROOT, or "" when unset.
std::string Root();

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_PATHS_H_
