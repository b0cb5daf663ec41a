// What a call prints, for the test fixtures of the factory programs. The graphics code
// prints on standard output and standard error as on the phone: the display back end's
// start its framebuffer report ("fb0 reports (possibly inaccurate):", the pixel layout,
// "framebuffer: <fd> (<w> x <h>)") or its perror line, the rotation setting and a refused
// blit their notes. Tests keep that out of their own output and check it where it matters.
// Call from the test's main thread, with no other capture of either stream active.
#ifndef FACTORY_TEST_COMMON_TESTING_PRINTED_BY_H_
#define FACTORY_TEST_COMMON_TESTING_PRINTED_BY_H_

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace factory_testing {

// Runs `call` with both streams captured; returns what it printed on standard output,
// followed by what it printed on standard error.
template <typename F>
std::string PrintedBy(F&& call) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::forward<F>(call)();
  const std::string err = ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout() + err;
}

}  // namespace factory_testing

#endif  // FACTORY_TEST_COMMON_TESTING_PRINTED_BY_H_
