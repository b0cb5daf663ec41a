#include "factory_test/remotebench/plugin_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/command_table.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

class PluginModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    std::filesystem::create_directories(root_.Host(kPluginDir));
  }

  void Install(const char* built_file, const std::string& name) {
    std::filesystem::copy_file(built_file, root_.Host(std::string(kPluginDir) + "/" + name));
  }

  factory_testing::FactoryRoot root_{false};
  PluginModules modules_;
};

TEST_F(PluginModulesTest, NoDirectoryLoadsNothingAndGpioAnswersZero) {
  std::filesystem::remove_all(root_.Host(kPluginDir));
  modules_.Load();
  EXPECT_TRUE(modules_.modules().empty());
  EXPECT_TRUE(Logged("Open dir error..."));
  uint8_t rsp[kAreaSize] = {};
  const uint8_t payload = 1;
  EXPECT_EQ(testGpio(modules_, &payload, 1, rsp, kAreaSize), 0);
}

TEST_F(PluginModulesTest, TwoModulesWithOneIdAreBothCalledAndTheLastAnswers) {
  Install(PLUGIN_A_FILE, "liba.so");
  Install(PLUGIN_B_FILE, "libb.so");
  modules_.Load();
  ASSERT_EQ(modules_.modules().size(), 2u);
  for (const PluginModule& m : modules_.modules()) EXPECT_EQ(m.id, 7);

  uint8_t rsp[kAreaSize] = {};
  const uint8_t payload[] = {'p', 'q'};
  const int result = testGpio(modules_, payload, 2, rsp, kAreaSize);
  // Both wrote their letter, each saw the payload as sent, and the last loaded answered.
  EXPECT_EQ(rsp[0], 'A');
  EXPECT_EQ(rsp[1], 'B');
  EXPECT_EQ(rsp[2], 'p');
  EXPECT_EQ(rsp[3], 'p');
  EXPECT_EQ(payload[0], 'p');
  const bool b_last = modules_.modules().back().path.find("libb.so") != std::string::npos;
  EXPECT_EQ(result, b_last ? 5 : 3);
  EXPECT_TRUE(modules_.Has(7));
  EXPECT_FALSE(modules_.Has(21));
}

TEST_F(PluginModulesTest, BrokenFilesAreSkippedAndTheRestLoad) {
  Install(PLUGIN_A_FILE, "liba.so");
  Install(PLUGIN_NOENTRY_FILE, "libnoentry.so");
  root_.Write(std::string(kPluginDir) + "/notes.txt", "not a library\n");
  std::filesystem::create_directories(root_.Host(std::string(kPluginDir) + "/subdir"));
  // "/vendor/lib/remotebench/" is 24 bytes: a 26-byte name no longer fits 50 with its zero.
  Install(PLUGIN_B_FILE, std::string(26, 'l'));
  modules_.Load();
  ASSERT_EQ(modules_.modules().size(), 1u);
  EXPECT_EQ(modules_.modules()[0].path, "/vendor/lib/remotebench/liba.so");
  EXPECT_TRUE(Logged("dlsym fail!"));
  EXPECT_TRUE(Logged("dlopen fail!"));
  EXPECT_TRUE(Logged("lib path too long, skipped"));
  EXPECT_TRUE(Logged("file num: 4"));  // the directory is not a regular file
}

TEST_F(PluginModulesTest, LongestPathThatFitsIsLoaded) {
  Install(PLUGIN_A_FILE, std::string(25, 'l'));  // 24 + 25 = 49 bytes and the zero
  modules_.Load();
  EXPECT_EQ(modules_.modules().size(), 1u);
}

TEST_F(PluginModulesTest, ReadFileListStopsAtFiftyNames) {
  for (int i = 0; i < 60; ++i) root_.Write(std::string(kPluginDir) + "/f" + std::to_string(i), "");
  std::vector<std::string> names;
  EXPECT_EQ(readFileList(kPluginDir, &names), 50);
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(readFileList("/vendor/lib/absent", &names), -1);
}

}  // namespace
}  // namespace remotebench
