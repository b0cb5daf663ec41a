/*
 * Checks the stack trace and memory map writers and the readers of /proc beneath them. The writers
 * send their text through a callback with an untyped argument, and Collect() gathers it in a
 * vector, so the tests can count and compare separate lines. The /proc tests build a small tree in
 * a temporary directory and point the procfs prefix at it, which makes the file contents, and with
 * them the expected output, exact. That prefix and the symbolize switch are process-wide and are
 * put back after use.
 */
#include "base/examine_stack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/sysinfo.h"
#include "testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The argument must point to a vector of strings. The text is copied, so it need not outlive the
// callback.
void Collect(const char* text, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(text); }

// Each level must leave a real frame on the stack: noinline prevents the calls from being merged,
// and the statement after the recursive call keeps it from becoming a jump.
__attribute__((noinline)) void Recurse(int depth, std::vector<std::string>* lines) {
  if (depth == 0) {
    DumpStackTrace(0, &Collect, lines);
    return;
  }
  Recurse(depth - 1, lines);
  __asm__ volatile("" ::: "memory");  // not a tail call
}

TEST(DumpStackTraceTest, DeepStackIsCutAt32Frames) {
  std::vector<std::string> lines;
  // Recursing from 40 down to 0 gives 41 frames before gtest's own are counted, well over the
  // limit of 32.
  Recurse(40, &lines);
  EXPECT_EQ(lines.size(), 32u);
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("    @ "));
}

TEST(DumpStackTraceTest, FrameLinesSymbolisedOrNot) {
  std::vector<std::string> lines;
  void* pc = reinterpret_cast<void*>(&Recurse);
  // Three kinds of line: an address one byte into Recurse is given its symbol, DumpPC() prints the
  // bare address, and 0x10 lies in no function and gives "(unknown)".
  DumpPCAndSymbol(&Collect, &lines, static_cast<char*>(pc) + 1, "PC: ");
  DumpPC(&Collect, &lines, pc, "    ");
  DumpPCAndSymbol(&Collect, &lines, reinterpret_cast<void*>(0x10), "    ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], MatchesRegex("PC: @ +0x[0-9a-f]+  .*Recurse.*\n"));
  EXPECT_THAT(lines[1], MatchesRegex("    @ +0x[0-9a-f]+\n"));
  EXPECT_THAT(lines[2], HasSubstr("(unknown)"));
}

TEST(DumpStackTraceTest, WithPcAndSwitchOff) {
  std::vector<std::string> lines;
  void* frames[2] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)};
  // With symbols off, the output depends on the addresses alone, so invented ones can be compared
  // exactly. The switch is turned on again right after the dump, because other tests expect
  // symbols.
  SetSymbolizeStackFrames(false);
  DumpStackFramesWithPC(reinterpret_cast<void*>(0x3000), frames, 2, &Collect, &lines);
  SetSymbolizeStackFrames(true);
  // One line for the separate PC, which comes first, and one for each of the two frames.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "PC: @     0x3000\n");
  EXPECT_EQ(lines[1], "    @     0x1000\n");
}

TEST(WriteMemoryMapTest, ListsExecutableMappingsOfThisProcess) {
  std::vector<std::string> lines;
  WriteMemoryMap(&Collect, &lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "--- Memory map: ---\n");
  bool found_self = false;
  for (const std::string& line : lines) {
    // Either part of a file name counts as a mapping of the test program itself.
    if (line.find("examine_stack") != std::string::npos || line.find("_test") != std::string::npos) {
      found_self = true;
    }
  }
  EXPECT_TRUE(found_self);
}

// A fake /proc tree under a temporary directory, reached through the procfs prefix.
class FakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    const std::string task = root_ + "/proc/12/task/12";
    // Parents come before children because mkdir creates one level at a time. The root exists
    // already; mkdir fails on it and the result is ignored.
    for (const std::string& dir : {root_, root_ + "/proc", root_ + "/proc/12",
                                   root_ + "/proc/12/task", task}) {
      mkdir(dir.c_str(), 0755);
    }
    FLAGS_procfs_prefix = root_;
  }
  // Without this, later tests in the process would go on looking for /proc under the temporary
  // directory.
  void TearDown() override { FLAGS_procfs_prefix.clear(); }

  // The path begins with a slash and is appended to the root. Its directory must exist already,
  // since fopen creates the file but no directories.
  void Write(const std::string& relative, const std::string& contents) {
    FILE* file = fopen((root_ + relative).c_str(), "w");
    fputs(contents.c_str(), file);
    fclose(file);
  }

  base_testing::TempDir dir_;
  std::string root_;
};

TEST_F(FakeProcTest, PrefixIsPutInFrontOfProcPaths) {
  Write("/proc/12/stat", "12 (fake) S");
  std::string text;
  // The return value is the number of bytes read, and "12 (fake) S" has 11 characters.
  EXPECT_EQ(ReadProcFileToString("/proc/%d/stat", 12, 1024, &text), 11);
  EXPECT_EQ(text, "12 (fake) S");
  char path[4096];
  FormatProcPath(path, sizeof(path), "/proc/%d/stat", 12);
  EXPECT_EQ(std::string(path), root_ + "/proc/12/stat");
}

TEST_F(FakeProcTest, PercentInPrefixIsText) {
  // The prefix must be copied as text and not become part of the printf format. Otherwise %s and
  // %n would consume arguments that were not passed; only the %d of the path itself turns into 7.
  FLAGS_procfs_prefix = "/weird%s%n";
  char path[4096];
  FormatProcPath(path, sizeof(path), "/proc/%d/stat", 7);
  EXPECT_EQ(std::string(path), "/weird%s%n/proc/7/stat");
}

TEST_F(FakeProcTest, ReadIsCutAtTheMaximum) {
  Write("/proc/12/big", std::string(5000, 'x'));
  std::string text;
  // Of the 5000 bytes, the first 1024 are kept and counted. A missing file returns -1, which sets
  // it apart from an empty one.
  EXPECT_EQ(ReadProcFileToString("/proc/%d/big", 12, 1024, &text), 1024);
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(ReadProcFileToString("/proc/%d/missing", 12, 1024, &text), -1);
}

TEST_F(FakeProcTest, MapsIteratorParsesLines) {
  // Covers four kinds of line: a full mapping, one that does not parse, one without a name, and a
  // last line without a newline. The second is skipped, so Next() succeeds three times.
  Write("/proc/12/task/12/maps",
        "00400000-00452000 r-xp 00001000 08:02 173521      /data/app/x-opt/lib/libfoo.so\n"
        "garbage line\n"
        "00651000-00652000 rw-p 00000000 00:00 0\n"
        "7f0000000000-7f0000001000 r-xp 00000000 fd:01 42 /lib/last.so");
  ProcMapsIterator maps(12);
  ASSERT_TRUE(maps.Valid());
  uint64_t start, end, offset, inode, device;
  const char* permissions;
  const char* name;
  ASSERT_TRUE(maps.Next(&start, &end, &permissions, &offset, &inode, &name, &device));
  EXPECT_EQ(start, 0x400000u);
  EXPECT_EQ(end, 0x452000u);
  EXPECT_STREQ(permissions, "r-xp");
  EXPECT_EQ(offset, 0x1000u);
  EXPECT_EQ(inode, 173521u);
  EXPECT_STREQ(name, "/data/app/x-opt/lib/libfoo.so");
  // The device "08:02" is read as hexadecimal major and minor and packed as major * 256 + minor: 8
  // * 256 + 2 = 2050.
  EXPECT_EQ(device, (2u & 0xFF) | (8u << 8));
  ASSERT_TRUE(maps.Next(&start, &end, &permissions, &offset, &inode, &name, &device));
  // An anonymous mapping gives an empty name, not a null pointer, so callers can use it as a
  // string.
  EXPECT_STREQ(name, "");
  ASSERT_TRUE(maps.Next(&start, &end, &permissions, &offset, &inode, &name, &device));
  EXPECT_STREQ(name, "/lib/last.so");
  EXPECT_FALSE(maps.Next(&start, &end, &permissions, &offset, &inode, &name, &device));
}

TEST_F(FakeProcTest, MemoryMapShowsBuildDirectoryOnce) {
  Write("/proc/" + std::to_string(getpid()), "");
  // The memory map reads the calling process; point the prefix at a tree for our pid.
  const std::string pid = std::to_string(getpid());
  for (const std::string& dir : {"/proc/" + pid, "/proc/" + pid + "/task",
                                 "/proc/" + pid + "/task/" + pid}) {
    // The first path was written as a plain file above, and mkdir would fail on it. For the other
    // paths there is nothing to remove, and that failure is ignored.
    remove((root_ + dir).c_str());
    mkdir((root_ + dir).c_str(), 0755);
  }
  Write("/proc/" + pid + "/task/" + pid + "/maps",
        "00400000-00452000 r-xp 00001000 08:02 1 /data/app/x-opt/lib/libfoo.so\n"
        "00452000-00460000 r-xp 00000000 08:02 1 /data/app/x-opt/lib/libbar.so\n"
        "00651000-00652000 rw-p 00000000 00:00 0\n");
  std::vector<std::string> lines;
  WriteMemoryMap(&Collect, &lines);
  // The directory before "/lib/" is printed once as "build=" and then replaced by "$build". The
  // offset appears when it is not zero, so the first mapping ends in "(@1000)" and the second has
  // none. The rw-p mapping is not executable and is left out.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "--- Memory map: ---\n",
                       "  build=/data/app/x-opt\n",
                       "  00400000-00452000: $build/lib/libfoo.so (@1000)\n",
                       "  00452000-00460000: $build/lib/libbar.so\n",
                   }));
  lines.clear();
  FLAGS_list_all_mappings.Set(true);
  WriteMemoryMap(&Collect, &lines);
  FLAGS_list_all_mappings.Set(false);
  // Listing all mappings adds the rw-p one: header, build line and three mappings make 5.
  EXPECT_EQ(lines.size(), 5u);
}

TEST(ProcFileDeathTest, NullOutputIsFatal) {
  EXPECT_DEATH(ReadProcFileToString("/proc/%d/stat", 0, 10, nullptr),
               "Check failed: output != nullptr");
}

TEST(ProcFileDeathTest, OverlongPathIsFatal) {
  // The path comes to 5003 characters with pid 1. snprintf returns the length it needed, not what
  // it wrote, so comparing that with the buffer size detects the cut.
  const std::string spec = "/" + std::string(5000, 'a') + "/%d";
  EXPECT_DEATH(OpenProcFile(spec.c_str(), 1), "snprintf\\(buf, buf_size, spec, pid, pid\\) < buf_size");
}

}  // namespace
}  // namespace base_logging
