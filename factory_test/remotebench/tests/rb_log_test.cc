#include "factory_test/remotebench/rb_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/common/testing/factory_root.h"

namespace remotebench {
namespace {

class DebugFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    std::filesystem::create_directories(root_.Host("/data"));
    dbgMsg2FileClose();
    dbgMsg2FileEnable(true);
  }
  void TearDown() override {
    dbgMsg2FileEnable(false);
    dbgMsg2FileClose();
  }
  std::string File() {
    dbgMsg2FileClose();
    return root_.Read("/data/remotebench.log");
  }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(DebugFileTest, PrefixesByPriorityAndAndroidTags) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "d\n");
  rb_log(ANDROID_LOG_INFO, kLoopTag, "i\n");
  rb_log(ANDROID_LOG_WARN, kHandlerTag, "w\n");
  rb_log(ANDROID_LOG_ERROR, kPluginTag, "e\n");
  dbgMsg2File("plain %d\n", 7);
  EXPECT_EQ(File(), "D d\ni\nW w\nE e\nplain 7\n");
  // A line without its own line end gets one; one ending in a carriage return keeps it.
  dbgMsg2File("bare %d", 8);
  dbgMsg2File("return\r");
  rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Error opening '%s' (%s)", "f", "p", "why");
  EXPECT_EQ(File(), "D d\ni\nW w\nE e\nplain 7\nbare 8\nreturn\rE E f(): Error opening 'p' (why)\n");
  const auto records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].priority, ANDROID_LOG_ERROR);  // warnings go out at the error priority
  EXPECT_EQ(records[2].tag, "REMOTEBENCH");
  EXPECT_EQ(records[3].tag, "remotebench");
}

TEST_F(DebugFileTest, AFileOverHalfAMebibyteIsEmptiedWhenOpened) {
  root_.Write("/data/remotebench.log", std::string(kDebugFileMaxBytes + 1, 'x'));
  dbgMsg2File("fresh\n");
  EXPECT_EQ(File(), "fresh\n");
}

TEST_F(DebugFileTest, ASmallerFileIsAppendedTo) {
  root_.Write("/data/remotebench.log", std::string(kDebugFileMaxBytes, 'x'));
  dbgMsg2File("more\n");
  const std::string file = File();
  EXPECT_EQ(file.size(), static_cast<size_t>(kDebugFileMaxBytes) + 5);
  EXPECT_EQ(file.substr(file.size() - 5), "more\n");
}

TEST_F(DebugFileTest, LinesOfSeveralThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) dbgMsg2File("thread %d line %03d ........................\n", t, i);
    });
  }
  for (std::thread& th : threads) th.join();
  const std::string file = File();
  size_t lines = 0;
  size_t start = 0;
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = file.substr(start, end - start);
    EXPECT_EQ(line.size(), 42u) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

TEST_F(DebugFileTest, UnopenableFileDropsLinesAndDisabledWritesNothing) {
  std::filesystem::remove_all(root_.Host("/data"));
  dbgMsg2File("lost\n");
  std::filesystem::create_directories(root_.Host("/data"));
  dbgMsg2FileEnable(false);
  dbgMsg2File("off\n");
  dbgMsg2FileClose();
  EXPECT_FALSE(std::filesystem::exists(root_.Host("/data/remotebench.log")));
}

}  // namespace
}  // namespace remotebench
