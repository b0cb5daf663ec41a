// Replacing a file whole under a fault at every call it makes.
#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "base/testing/replace_file_sweep.h"
#include "testing/temp_dir.h"

namespace {

using replace_file_testing::Call;
using replace_file_testing::Fault;
using replace_file_testing::FaultingCalls;
using replace_file_testing::ScopedCalls;

std::string Read(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so in the sweep a lost file matches
  // neither content and fails the check.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of this statement, so the content is in
  // the file before the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(ReplaceFileTest, EveryFailedCallKeepsTheOldContentWhole) {
  base_testing::TempDir dir;
  const std::string path = dir.File("record");
  // The two contents differ in both letter and length, so a truncated or mixed file equals neither
  // of them.
  const std::string old_content(3000, 'o');
  const std::string new_content(5000, 'n');
  replace_file_testing::Sweep(
      {[&] { Put(path, old_content); },
       [&] { return replace_file_contents(path.c_str(), new_content.data(), new_content.size(), 0644) == 0; },
       [&](const std::string& where, bool ok) {
         const std::string stored = Read(path);
         // Comparing inside EXPECT_TRUE keeps thousands of bytes out of a failure message; the
         // size alone tells 3000 old bytes from 5000 new ones.
         EXPECT_TRUE(stored == old_content || stored == new_content) << where << ": " << stored.size() << " bytes";
         // Only success pins down the content. A failed call may leave either one, since a fault
         // after the rename finds the new file already in place.
         if (ok) {
           EXPECT_TRUE(stored == new_content) << where << ": answered success with the old content";
         }
       }},
      dir.path());
}

// What each fault answers, and what the file then holds.
TEST(ReplaceFileTest, FailuresAnswerTheirErrno) {
  base_testing::TempDir dir;
  const std::string path = dir.File("record");
  const struct {
    Call call;
    int nth;
    Fault fault;
    int answer;
    bool replaced;
  } cases[] = {
      {Call::kOpen, 1, Fault::kOnce, -EIO, false},
      {Call::kWrite, 1, Fault::kOnce, -EIO, false},
      // A write that stops short is continued; one that can take nothing is a full disk.
      {Call::kWrite, 1, Fault::kShortThenFull, -ENOSPC, false},
      {Call::kSync, 1, Fault::kOnce, -EIO, false},
      {Call::kClose, 1, Fault::kOnce, -EIO, false},
      {Call::kRename, 1, Fault::kOnce, -EIO, false},
      // After the rename the new content is in place, though its directory was not synced.
      {Call::kOpen, 2, Fault::kOnce, -EIO, true},
      {Call::kSync, 2, Fault::kOnce, -EIO, true},
  };
  FaultingCalls calls;
  ScopedCalls installed(&calls);
  for (const auto& c : cases) {
    const std::string where = std::string(replace_file_testing::CallName(c.call)) + " #" + std::to_string(c.nth);
    // Every row starts from "old" again, because the rows that fail after the rename leave "new"
    // behind.
    Put(path, "old");
    calls.Arm(c.call, c.nth, c.fault);
    EXPECT_EQ(replace_file_contents(path.c_str(), "new", 3, 0644), c.answer) << where;
    // Disarmed before the file is read back, so the armed fault is meant for the replacement
    // alone.
    calls.Disarm();
    EXPECT_EQ(Read(path), c.replaced ? "new" : "old") << where;
  }
  // A single short write is continued to the end.
  Put(path, "old");
  calls.Arm(Call::kWrite, 1, Fault::kShortOnce);
  const std::string content(1001, 'x');
  EXPECT_EQ(replace_file_contents(path.c_str(), content.data(), content.size(), 0644), 0);
  calls.Disarm();
  EXPECT_EQ(Read(path), content);
}

TEST(ReplaceFileTest, TheNewFileHasTheModeAskedUnderTheUmask) {
  base_testing::TempDir dir;
  const std::string path = dir.File("record");
  // The umask belongs to the whole process; fixing it at 022 makes the expected mode independent
  // of the environment.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(replace_file_contents(path.c_str(), "x", 1, 0666), 0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0666 with the bits of 022 cleared is 0644. Masking with 0777 drops the file type bits that
  // st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A missing parent directory is reported and not created.
  EXPECT_EQ(replace_file_contents(dir.File("missing/record").c_str(), "x", 1, 0644), -ENOENT);
  EXPECT_EQ(replace_file_contents(nullptr, "x", 1, 0644), -EINVAL);
}

}  // namespace
