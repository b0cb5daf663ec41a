/*
 * Decides whether a program may start: CheckPhoneRoot passes the compile-time build kind and the
 * environment to PhoneRootProblem, which judges them, and prints its answer.
 */
#include "factory_test/common/phone_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace factory_common {
namespace {

#if FACTORY_HOST_BUILD
constexpr bool kHostBuild = true;
#else
constexpr bool kHostBuild = false;
#endif

}  // namespace

// Depends only on its arguments and the file system, so it can answer for either kind of build.
std::string PhoneRootProblem(bool host_build, const char* root) {
  if (!host_build) return "";
  if (root == nullptr || root[0] == '\0') {
    return "FT_ROOT is not set: a build for this host runs only on a private phone tree "
           "(set FT_ROOT to its directory); refusing to start";
  }
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted.
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::string("FT_ROOT ") + root + " is not a directory; refusing to start";
  }
  return "";
}

bool CheckPhoneRoot(const char* program) {
  const std::string problem = PhoneRootProblem(kHostBuild, getenv("FT_ROOT"));
  if (problem.empty()) return true;
  fprintf(stderr, "%s: %s\n", program, problem.c_str());
  return false;
}

}  // namespace factory_common
