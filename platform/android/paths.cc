/*
 * Redirects absolute phone paths in a fixed set of system trees into the directory named by
 * FT_ROOT; with FT_ROOT unset or empty, and for other paths, the path comes back unchanged.
 */
#include "android_platform/paths.h"

#include <stdlib.h>

namespace android_platform {
namespace {

constexpr const char* kMappedTrees[] = {"/sys",     "/dev",  "/proc", "/productinfo",
                                        "/vendor",  "/system", "/data", "/cache",
                                        "/mnt",     "/storage", "/sdcard"};

bool UnderTree(const std::string& path, const std::string& tree) {
  if (path.compare(0, tree.size(), tree) != 0) return false;
  // The prefix must end at a path boundary: /data and /data/x are under /data, but /database is
  // not.
  return path.size() == tree.size() || path[tree.size()] == '/';
}

}  // namespace

std::string Root() {
  const char* root = getenv("FT_ROOT");
  return root != nullptr ? root : "";
}

std::string MapPath(const std::string& path) {
  std::string root = Root();
  if (root.empty()) return path;
  for (const char* tree : kMappedTrees) {
    if (UnderTree(path, tree)) return root + path;
  }
  return path;
}

}  // namespace android_platform
