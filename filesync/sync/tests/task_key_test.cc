/*
 * Checks the task name hash against fixed values and checks that keys differ when their names do.
 */
#include "filesync/sync/client/sync/task_key.h"

#include <string>

#include "gtest/gtest.h"

namespace vasko {
namespace {

// Vectors from a separate transcription of the hash (seed = byte length).
TEST(TaskKeyTest, HashMatchesIndependentVectors) {
  // The last name begins with bytes that are negative as signed char, and its length is given so
  // that the string holds exactly three bytes.
  const struct {
    std::string name;
    uint32_t hash;
  } kCases[] = {
      {"", 0u},
      {"a", 2456313694u},
      {"ab", 446775395u},
      {"abc", 324500635u},
      {"InitTask", 2124006720u},
      {"CommitTask", 3174370047u},
      {"poll-FetchTask", 3108547946u},
      {"ResetCache-MergeTask", 4015280523u},
      {std::string("\xff\x80\x01", 3), 448760652u},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HashTaskName(c.name.data(), c.name.size()), c.hash) << c.name;
    EXPECT_EQ(TaskKey(c.name).hash(), c.hash) << c.name;
  }
}

TEST(TaskKeyTest, EqualityNeedsHashAndName) {
  EXPECT_EQ(TaskKey("PushTask"), TaskKey("PushTask"));
  // The names differ only in the case of one letter.
  EXPECT_NE(TaskKey("PushTask"), TaskKey("pushTask"));
}

}  // namespace
}  // namespace vasko
