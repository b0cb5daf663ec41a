// Loads the start-up probe module (the library's start-up unit with the probe layer build)
// and lets it check, before anything else calls into it, what loading set up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LibraryStartupTest, LoadingRegistersFactoriesCodesAndTheThreadLimit) {
  void* module = dlopen(VOXLET_STARTUP_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Probe = int (*)(char*, size_t);
  auto probe = reinterpret_cast<Probe>(dlsym(module, "VoxletStartupProbe"));
  ASSERT_NE(probe, nullptr) << dlerror();
  char report[4096] = {};
  EXPECT_EQ(probe(report, sizeof(report)), 0) << report;
}

}  // namespace
