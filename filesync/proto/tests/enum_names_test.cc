// The hand-written name lookups: every boundary of the clamped index arithmetic, the
// nameless Status 93, and agreement of the names with the schemas' value names.

#include "filesync/proto/enum_names.h"

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace filesync_proto_test {
namespace {

struct NameCase {
  int32_t value;
  const char* name;
};

TEST(StatusName, Boundaries) {
  const NameCase kCases[] = {
      {INT_MIN, "<invalid Status>"},
      {-1, "<invalid Status>"},
      {0, "<invalid Status>"},
      {1, "SUCCESS"},
      {3, "GENERIC_ERROR"},
      {30, "INTERRUPTED"},
      {77, "PROTO_DESERIALZIATION_ERROR"},
      {92, "STABLE_ID_EMPTY_ID_MAPPING_ERROR"},
      {93, "<invalid Status>"},
      {94, "<invalid Status>"},
      {1000, "<invalid Status>"},
      {INT_MAX, "<invalid Status>"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(vasko::Status_Name(c.value), c.name) << c.value;
  }
}

TEST(StatusName, EnumOverloadAndAlias) {
  vasko::Status status = vasko::UNAVAILABLE_RESOURCE;
  EXPECT_EQ(vasko::Status_Name(status), "UNAVAILABLE_RESOURCE");
  EXPECT_EQ(vasko::Status_Name(vasko::Status::SUCCESS), "SUCCESS");
  // Valid but nameless.
  EXPECT_TRUE(vasko::Status_IsValid(93));
  EXPECT_FALSE(vasko::Status_IsValid(94));
  EXPECT_FALSE(vasko::Status_IsValid(0));
  EXPECT_EQ(vasko::Status_Name(vasko::UNNAMED_STATUS_93), "<invalid Status>");
}

// Every named value has the name of its schema enumerator, so the two lists cannot drift.
TEST(StatusName, MatchesSchemaNamesForEveryNamedValue) {
  for (int32_t value = 1; value <= 92; ++value) {
    ASSERT_TRUE(torvy::ds::Status_IsValid(value)) << value;
    EXPECT_EQ(vasko::Status_Name(value),
              torvy::ds::Status_Name(static_cast<torvy::ds::Status>(value)))
        << value;
  }
}

TEST(FieldEventName, Boundaries) {
  const NameCase kCases[] = {
      {INT_MIN, "<invalid FieldEvent>"},
      {-5, "<invalid FieldEvent>"},
      {-1, "<invalid FieldEvent>"},
      {0, "UNKNOWN_FIELD_EVENT"},
      {1, "SORVIK_FILES_GET"},
      {9, "SORVIK_CHANGES_GET_LARGEST_ID"},
      {24, "DATABASE_CORRUPTION"},
      {39, "SORVIK_WORKSPACES_GET"},
      {40, "<invalid FieldEvent>"},
      {41, "<invalid FieldEvent>"},
      {INT_MAX, "<invalid FieldEvent>"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(vasko::FieldEvent_Name(c.value), c.name) << c.value;
  }
  for (int32_t value = 0; value <= 39; ++value) {
    EXPECT_EQ(vasko::FieldEvent_Name(value),
              vasko::FieldEvent_Name(static_cast<vasko::FieldEvent>(value)))
        << value;
  }
}

TEST(CachedCorpusTypeName, Boundaries) {
  const NameCase kCases[] = {
      {INT_MIN, "<invalid CachedCorpusType>"},
      {-1, "<invalid CachedCorpusType>"},
      {0, "FENCE_ONLY"},
      {1, "LINKED_FOLDERS"},
      {2, "LINKED_ITEMS"},
      {3, "FULL"},
      {4, "<invalid CachedCorpusType>"},
      {INT_MAX, "<invalid CachedCorpusType>"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(vasko::CachedCorpusType_Name(c.value), c.name) << c.value;
  }
  EXPECT_TRUE(vasko::CachedCorpusType_IsValid(3));
  EXPECT_FALSE(vasko::CachedCorpusType_IsValid(4));
}

// The strings live for the process: the same object comes back on every call.
TEST(EnumNames, ReturnStableReferences) {
  EXPECT_EQ(&vasko::Status_Name(5), &vasko::Status_Name(5));
  EXPECT_EQ(&vasko::Status_Name(0), &vasko::Status_Name(-7));
  EXPECT_EQ(&vasko::FieldEvent_Name(40), &vasko::FieldEvent_Name(-1));
}

// Concurrent first calls build each table once and all see the same strings.
TEST(EnumNames, ConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = &vasko::CachedCorpusType_Name(2);
      vasko::FieldEvent_Name(i);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string* s : seen) {
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*s, "LINKED_ITEMS");
  }
}

}  // namespace
}  // namespace filesync_proto_test
