/*
 * Pins the fixed HTTP strings, the table of upload paths and the lookup from header name to index,
 * and checks that loading the program starts no extra thread. Entries are compared by position, so
 * reordering a table breaks these tests even when its contents stay the same.
 */
#include "filesync/base/client/base/http_constants.h"

#include <dirent.h>

#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(HttpConstantsTest, UploadPathTable) {
  ASSERT_EQ(kUploadPaths.size(), 6u);
  EXPECT_EQ(kUploadPaths[0].protocol, "simple");
  EXPECT_EQ(kUploadPaths[0].path_template, "/upload/torvy/v2internal/files");
  EXPECT_EQ(kUploadPaths[3].protocol, "resumable");
  EXPECT_EQ(kUploadPaths[3].path_template, "/resumable/upload/torvy/v2internal/files/{fileId}");
  EXPECT_EQ(kUploadPaths[5].path_template,
            "/resumable/upload/torvy/v2internal/files/{fileId}/realtime");
  for (const UploadPathSpec& spec : kUploadPaths) EXPECT_TRUE(spec.supported);
}

TEST(HttpConstantsTest, NamesAndSeparators) {
  EXPECT_EQ(kHttpHeaderNames[0], "Authorization");
  EXPECT_EQ(kHttpHeaderNames[6], "User-Agent");
  EXPECT_EQ(kContentTypeFormUrlEncoded, "application/x-www-form-urlencoded");
  EXPECT_EQ(kHttpMethodPatch, "PATCH");
  EXPECT_EQ(kCrLf, "\r\n");
  EXPECT_EQ(kCrLfCrLf, "\r\n\r\n");
}

TEST(HttpConstantsTest, HeaderIndexLookup) {
  EXPECT_EQ(HttpHeaderIndex("Authorization"), 0);
  // Lookup ignores case, and the index found is the header's position in kHttpHeaderNames. Unknown
  // and empty names give -1.
  EXPECT_EQ(HttpHeaderIndex("content-type"), 2);
  EXPECT_EQ(HttpHeaderIndex("USER-AGENT"), 6);
  EXPECT_EQ(HttpHeaderIndex("X-Other"), -1);
  EXPECT_EQ(HttpHeaderIndex(""), -1);
}

TEST(StaticInitializationTest, LoadingStartsNoThread) {
  // Nothing of the core has run yet beyond static initialization.
  int threads = 0;
  DIR* tasks = opendir("/proc/self/task");
  ASSERT_NE(tasks, nullptr);
  while (dirent* entry = readdir(tasks)) {
    // The directory has one entry per thread of this process. Skipping "." and ".." leaves a count
    // of 1 for the main thread.
    if (entry->d_name[0] != '.') ++threads;
  }
  closedir(tasks);
  EXPECT_EQ(threads, 1);
}

}  // namespace
}  // namespace vasko
