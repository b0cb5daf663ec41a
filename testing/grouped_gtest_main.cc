// The main() of the test programs of the builds that run the cases of a suite together, one
// process per group (cmake/GroupedTestSuites.cmake): the cross build, under the emulator, and
// the AddressSanitizer build. The same run as GoogleTest's own main(), with two differences:
//  - A run in which every case selected was skipped and none failed exits with
//    kEveryCaseSkipped, the groups' SKIP_RETURN_CODE, so CTest reports such a group as
//    skipped, as it reported each of its cases when they ran one by one.
//  - Under an emulator, a death test that re-runs this program in a child ("threadsafe"
//    style: fork and exec of the program itself) runs it through the emulator, as the host
//    kernel cannot run it directly. GoogleTest's injectable command line is the hook for
//    that: the child's command line is the emulator's words, then this program's own.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/emulator.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  if (native_testing::RunsUnderEmulator()) {
    std::vector<std::string> child = native_testing::EmulatorWords();
    const std::vector<std::string> own = testing::internal::GetInjectableArgvs();
    child.insert(child.end(), own.begin(), own.end());
    testing::internal::SetInjectableArgvs(child);
  }
  constexpr int kEveryCaseSkipped = 77;
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) {
    return kEveryCaseSkipped;
  }
  return result;
}
