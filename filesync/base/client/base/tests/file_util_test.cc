/*
 * Checks the path helpers and the small file operations against a real temporary directory:
 * querying, creating, renaming, linking and deleting. Each operation answers with a status, and
 * the tests then look at the file system to see what really changed. JoinPath signals a refused
 * name with an empty string, and the operations answer an empty path with INVALID_ARGUMENT, so a
 * refusal carries through to the final call.
 */
#include "filesync/base/client/base/file_util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::torvy::ds::FILE_EXISTS;
using ::torvy::ds::FILE_IS_NOT_A_DIRECTORY;
using ::torvy::ds::INVALID_ARGUMENT;
using ::torvy::ds::SUCCESS;
using ::torvy::ds::UNAVAILABLE_RESOURCE;

TEST(JoinPathTest, JoinsWithOneSeparatorAndRefusesEscapingNames) {
  // The separator is added without looking at the directory part, so a trailing slash is doubled
  // and an empty directory gives a path from the root.
  EXPECT_EQ(JoinPath("a/", "b"), "a//b");
  EXPECT_EQ(JoinPath("dir", "file.db"), "dir/file.db");
  EXPECT_EQ(JoinPath("", "b"), "/b");
  EXPECT_EQ(JoinPath("dir", ".hidden"), "dir/.hidden");
  // The explicit length of 3 keeps the zero byte inside the string. Built from the literal alone,
  // the name would end at "a" and be a valid one.
  const std::vector<std::string> refused = {"", "..", "../x", "a/b", "/abs",
                                            std::string("a\0b", 3)};
  for (const std::string& bad : refused) {
    EXPECT_EQ(JoinPath("dir", bad), "") << bad;
  }
}

TEST(FileUtilTest, InfoOfRegularFileAndDirectory) {
  TempDir dir;
  const std::string file = dir.File("f");
  { std::ofstream(file) << "12345"; }
  // The access time comes first, then the modification time. The two differ so that swapped fields
  // would be noticed; seconds become milliseconds, so 1600000000 turns into 1600000000000.
  utimbuf times{1700000000, 1600000000};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  FileInfo info;
  ASSERT_EQ(GetFileInfo(file, &info), SUCCESS);
  EXPECT_EQ(info.path, file);
  EXPECT_EQ(info.kind, FileInfo::kRegular);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.access_time_millis, int64_t{1700000000} * 1000);
  EXPECT_EQ(info.modification_time_millis, int64_t{1600000000} * 1000);

  FileInfo dir_info;
  ASSERT_EQ(GetFileInfo(dir.path(), &dir_info), SUCCESS);
  EXPECT_EQ(dir_info.kind, FileInfo::kDirectory);
  // A directory's size is reported as 0, whatever size the system gives for it.
  EXPECT_EQ(dir_info.size, 0);

  FileInfo other;
  ASSERT_EQ(GetFileInfo("/dev/null", &other), SUCCESS);
  EXPECT_EQ(other.kind, FileInfo::kOther);

  FileInfo missing;
  EXPECT_EQ(GetFileInfo(dir.File("missing"), &missing), UNAVAILABLE_RESOURCE);
  // The path is filled in even when the query fails.
  EXPECT_EQ(missing.path, dir.File("missing"));
  // Here a component in the middle of the path is a regular file, which gets a different status
  // from a missing name.
  EXPECT_EQ(GetFileInfo(file + "/below", &missing), FILE_IS_NOT_A_DIRECTORY);
}

TEST(FileUtilTest, CreateDeleteRenameAndDirectories) {
  TempDir dir;
  const std::string file = dir.File("new");
  ASSERT_EQ(CreateNewFile(file), SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CreateNewFile(file), FILE_EXISTS);

  const std::string target = dir.File("target");
  { std::ofstream(target) << "old"; }
  ASSERT_EQ(RenameFile(file, target), SUCCESS);  // replaces the target
  FileInfo info;
  ASSERT_EQ(GetFileInfo(target, &info), SUCCESS);
  // The renamed file was empty and the target held 3 bytes, so size 0 proves that the target was
  // replaced.
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(RenameFile(file, target), UNAVAILABLE_RESOURCE);

  ASSERT_EQ(DeleteFile(target), SUCCESS);
  EXPECT_EQ(DeleteFile(target), UNAVAILABLE_RESOURCE);

  const std::string sub = dir.File("sub");
  ASSERT_EQ(CreateDirectory(sub), SUCCESS);
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(CreateDirectory(sub), FILE_EXISTS);
}

// A second name never replaces what has that name, a dangling link included.
TEST(FileUtilTest, AddFileNameNeverReplaces) {
  TempDir dir;
  const std::string file = dir.File("file");
  { std::ofstream(file) << "bytes"; }
  const std::string taken = dir.File("taken");
  { std::ofstream(taken) << "old"; }
  const std::string link = dir.File("link");
  // The link's target does not exist, so a check that follows links would take the name for free.
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(AddFileName(file, taken), FILE_EXISTS);
  EXPECT_EQ(AddFileName(file, link), FILE_EXISTS);
  EXPECT_EQ(AddFileName(dir.File("missing"), dir.File("other")), UNAVAILABLE_RESOURCE);
  FileInfo info;
  ASSERT_EQ(GetFileInfo(taken, &info), SUCCESS);
  EXPECT_EQ(info.size, 3);
  // The refused call must not have created the link's target either.
  EXPECT_EQ(GetFileInfo(dir.File("nowhere"), &info), UNAVAILABLE_RESOURCE);

  const std::string second = dir.File("second");
  ASSERT_EQ(AddFileName(file, second), SUCCESS);
  // Both names refer to the same file, so deleting the first leaves the 5 bytes reachable through
  // the second.
  ASSERT_EQ(DeleteFile(file), SUCCESS);
  ASSERT_EQ(GetFileInfo(second, &info), SUCCESS);
  EXPECT_EQ(info.size, 5);
}

TEST(FileUtilTest, RefusedJoinGivesInvalidArgumentEverywhere) {
  const std::string refused = JoinPath("dir", "..");
  FileInfo info;
  EXPECT_EQ(GetFileInfo(refused, &info), INVALID_ARGUMENT);
  EXPECT_EQ(DeleteFile(refused), INVALID_ARGUMENT);
  EXPECT_EQ(CreateNewFile(refused), INVALID_ARGUMENT);
  EXPECT_EQ(CreateDirectory(refused), INVALID_ARGUMENT);
  EXPECT_EQ(RenameFile(refused, "x"), INVALID_ARGUMENT);
  EXPECT_EQ(AddFileName("x", refused), INVALID_ARGUMENT);
}

}  // namespace
}  // namespace vasko
