// The main() of the test programs of a cross build, in place of GoogleTest's own: the same
// run, except that a death test that re-runs this program in a child ("threadsafe" style:
// fork and exec of the program itself) runs it through the emulator, as the host kernel
// cannot run it directly. GoogleTest's injectable command line is the hook for that: the
// child's command line is the emulator's words, then this program's own.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/emulator.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::vector<std::string> child = native_testing::EmulatorWords();
  const std::vector<std::string> own = testing::internal::GetInjectableArgvs();
  child.insert(child.end(), own.begin(), own.end());
  testing::internal::SetInjectableArgvs(child);
  return RUN_ALL_TESTS();
}
