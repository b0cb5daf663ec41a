/*
 * Runs command lines through RunShell against a temporary root directory and checks their effect
 * on files, their status and the record kept of them. File commands such as mkdir, echo, chmod and
 * rm act below FT_ROOT, while commands such as insmod are recorded and answer with a status a test
 * can script. The fixture creates the root and names it in FT_ROOT before each test, and resets
 * the shell state before and after. The socket test does without the fixture and depends on
 * FT_SOCKET_PREFIX.
 */
#include "android_platform/shell.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "android_platform/sysfs.h"
#include "cutils/sockets.h"
#include "gtest/gtest.h"

namespace {

namespace apt = android_platform_testing;
using android_platform::RunShell;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ft_shell_XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    root_ = mkdtemp(tmpl);
    setenv("FT_ROOT", root_.c_str(), 1);
    apt::ResetShell();
  }
  void TearDown() override {
    apt::ResetShell();
    std::filesystem::remove_all(root_);
    unsetenv("FT_ROOT");
  }
  // Goes round MapPath by prefixing the root itself; a file that cannot be opened reads as the
  // empty string.
  std::string Read(const std::string& phone) {
    std::ifstream in(root_ + phone);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string root_;
};

TEST_F(ShellTest, InterpretsFileCommandsInsideTheRoot) {
  EXPECT_EQ(RunShell("mkdir -p /data/vorlit/log"), 0);
  EXPECT_EQ(RunShell("echo 1 > /data/vorlit/log/flag"), 0);
  EXPECT_EQ(Read("/data/vorlit/log/flag"), "1\n");
  EXPECT_EQ(RunShell("chmod 0600 /data/vorlit/log/flag"), 0);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/data/vorlit/log/flag").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunShell("rm /data/vorlit/log/flag"), 0);
  // The file is already gone, so plain rm fails, while -f below turns the same case into success.
  EXPECT_NE(RunShell("rm /data/vorlit/log/flag"), 0);
  EXPECT_EQ(RunShell("rm -f /data/vorlit/log/flag"), 0);
  EXPECT_EQ(RunShell("sync"), 0);
  EXPECT_EQ(RunShell("echo x > /sys/missing/dir/file"), 1);
}

TEST_F(ShellTest, RemovePatternsExpandInsideTheRoot) {
  std::filesystem::create_directories(root_ + "/data/gps/log");
  // Each temporary stream closes at the end of its statement, so the files are complete before rm
  // runs.
  for (const char* name : {"/data/gps/log/a.txt", "/data/gps/log/b.txt", "/data/gps/keep"}) std::ofstream(root_ + name) << "x";
  EXPECT_EQ(RunShell("rm /data/gps/log/*"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/data/gps/log"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/data/gps/keep"));
  // Nothing left to match: the pattern names no file, as in a shell.
  EXPECT_EQ(RunShell("rm /data/gps/log/*"), 1);
  EXPECT_EQ(RunShell("rm -f /data/gps/log/*"), 0);
  EXPECT_EQ(RunShell("rm /data/gps/k?ep"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/data/gps/keep"));
}

TEST_F(ShellTest, RecordFileCopiesCommandsRestartsAndAttributeWritesInOrder) {
  const std::string records = root_ + "/records.txt";
  EXPECT_EQ(RunShell("mkdir -p /sys/class/x"), 0);  // before the file is named: not copied
  setenv("PLATFORM_RECORD_FILE", records.c_str(), 1);
  std::ofstream(root_ + "/sys/class/x/brightness") << "0";
  EXPECT_EQ(RunShell("insmod /system/lib/modules/a.ko"), 0);
  EXPECT_EQ(android_platform::WriteAttribute("/sys/class/x/brightness", "255"), 3);
  // A failed write returns -1 and leaves no line in the expected text below; the successful one
  // returned its byte count, 3 for "255".
  EXPECT_EQ(android_platform::WriteAttribute("/sys/class/none/brightness", "1"), -1);  // no node
  EXPECT_EQ(android_platform::Reboot("recovery"), 0);
  unsetenv("PLATFORM_RECORD_FILE");
  EXPECT_EQ(RunShell("sync"), 0);
  EXPECT_EQ(Read("/records.txt"),
            "shell insmod /system/lib/modules/a.ko\nattribute /sys/class/x/brightness 255\nshell reboot recovery\n");
}

TEST_F(ShellTest, RecordsOtherCommandsWithScriptedStatus) {
  EXPECT_EQ(RunShell("insmod /lib/modules/kwelwl_ng.ko"), 0);
  // The status is scripted by command name, so it applies to rmmod with whatever arguments follow.
  apt::SetShellStatus("rmmod", 1);
  EXPECT_EQ(RunShell("rmmod /lib/modules/kwelwl_ng.ko"), 1);
  // The trailing "& " is dropped from the recorded text, as the check of commands[2] shows.
  EXPECT_EQ(RunShell("logcat -v threadtime -f /data/x.log & "), 0);
  EXPECT_EQ(RunShell("reboot; rm -rf /"), 0);  // recorded, never run
  EXPECT_TRUE(std::filesystem::exists(root_));
  auto commands = apt::ShellCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[2], "logcat -v threadtime -f /data/x.log");
}

TEST(LocalSocketsTest, AbstractNamesCarryThePerTestPrefix) {
  setenv("FT_SOCKET_PREFIX", "shell_test_42_", 1);
  EXPECT_EQ(android_platform::AbstractSocketName("control_modem"), "shell_test_42_control_modem");
  int server = socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(server, 0);
  int client = socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(client, 0);
  close(client);
  close(server);
  // An abstract name disappears with its last socket, so connecting after the server closes has to
  // fail.
  EXPECT_EQ(socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM), -1);
  unsetenv("FT_SOCKET_PREFIX");
}

}  // namespace
