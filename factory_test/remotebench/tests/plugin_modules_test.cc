#include "factory_test/remotebench/plugin_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/common/testing/creation_orders.h"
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
  EXPECT_EQ(result, 5);  // libb.so, loaded after liba.so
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

// The directory lists its entries in an order of the file system's own (creation order, its
// reverse, a hash of the names): whatever it is, the same 50 names are taken, in one order
// ("f2" before "f10"), and the modules load in it.
TEST_F(PluginModulesTest, ReadFileListTakesTheSameFiftyNamesInOneOrderWhateverTheListing) {
  std::vector<int> ascending(60);
  for (int i = 0; i < 60; ++i) ascending[i] = i;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back("f" + std::to_string(i));
  for (const auto& c : factory_testing::CreationOrders(ascending)) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.Host(kPluginDir));
    std::filesystem::create_directories(root_.Host(kPluginDir));
    for (int i : c.created) root_.Write(std::string(kPluginDir) + "/f" + std::to_string(i), "");
    std::vector<std::string> names;
    EXPECT_EQ(readFileList(kPluginDir, &names), 50);
    EXPECT_EQ(names, expected);
  }
  std::vector<std::string> names;
  EXPECT_EQ(readFileList("/vendor/lib/absent", &names), -1);
}

TEST_F(PluginModulesTest, ModulesLoadInNameOrderWhateverTheListing) {
  // Six modules, installed last name first; every other one is plug-in B.
  for (int i = 5; i >= 0; --i) Install(i % 2 == 0 ? PLUGIN_A_FILE : PLUGIN_B_FILE, "lib" + std::to_string(i) + ".so");
  modules_.Load();
  std::vector<std::string> paths;
  for (const PluginModule& m : modules_.modules()) paths.push_back(m.path);
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.push_back("/vendor/lib/remotebench/lib" + std::to_string(i) + ".so");
  EXPECT_EQ(paths, expected);
  // The last module loaded (B) answers sub-command 7.
  uint8_t rsp[kAreaSize] = {};
  const uint8_t payload = 1;
  EXPECT_EQ(testGpio(modules_, &payload, 1, rsp, kAreaSize), 5);
}

}  // namespace
}  // namespace remotebench
