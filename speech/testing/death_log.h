// Test support: death tests of the audio modules' aborting checks. The Android log stand-in
// copies lines to the file named by PLATFORM_LOG_FILE, so the parent test can read what the
// dying child logged.
#ifndef SPEECH_TESTING_DEATH_LOG_H_
#define SPEECH_TESTING_DEATH_LOG_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/child_log.h"

namespace voxlet_testing {

using DeathLog = ::base_testing::ChildLog;

}  // namespace voxlet_testing

// The statement (the variadic part) must abort, and the voxlet log lines it wrote must
// contain `text`.
#define VOXLET_EXPECT_ABORT_LOG(text, ...)                        \
  do {                                                                  \
    ::voxlet_testing::DeathLog voxlet_death_log_;                       \
    auto voxlet_death_body_ = [&]() { __VA_ARGS__; };                   \
    EXPECT_DEATH(                                                       \
        {                                                               \
          setenv("PLATFORM_LOG_FILE", voxlet_death_log_.path().c_str(), 1); \
          voxlet_death_body_();                                                    \
        },                                                              \
        "");                                                            \
    EXPECT_THAT(voxlet_death_log_.Read(), ::testing::HasSubstr(text));  \
  } while (0)

#endif  // SPEECH_TESTING_DEATH_LOG_H_
