/*
 * Checks that ComputeQueryHash gives equal hashes to queries that mean the same and different ones
 * to queries that differ. The function normalises the request it is handed, so the tests inspect
 * both the returned value and the changed message. The last test pins exact hashes and one exact
 * byte string, so a change in normalisation or field encoding shows up there.
 */
#include "filesync/store/client/common/sqlite_query_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;

// A parent_stable_id of 0 leaves that field unset rather than storing a zero, which is how the
// tests build a parent known only by its id text.
ItemQueryRequest ChildrenOf(const std::string& parent_id, int64_t parent_stable_id) {
  ItemQueryRequest request;
  torvy::ds::ParentSpec* parent = request.add_parent_specs();
  parent->set_id(parent_id);
  if (parent_stable_id != 0) parent->set_stable_id(parent_stable_id);
  return request;
}

TEST(SqliteQueryHashTest, IgnoresWhatMustNotMakeQueriesDifferent) {
  ItemQueryRequest plain = ChildrenOf("p", 0);
  ItemQueryRequest decorated = plain;
  decorated.add_requested_fields(torvy::ds::ItemField(1));
  decorated.mutable_request_descriptor();
  decorated.set_field_31(true);
  decorated.set_max_results(7);
  // The two hash calls also strip the extra fields from the decorated request, so the checks below
  // must come after this line.
  EXPECT_EQ(ComputeQueryHash(&plain), ComputeQueryHash(&decorated));
  EXPECT_EQ(decorated.requested_fields_size(), 0);  // normalised in place
  EXPECT_FALSE(decorated.has_request_descriptor());
  EXPECT_FALSE(decorated.has_field_31());
  EXPECT_FALSE(decorated.has_max_results());
}

TEST(SqliteQueryHashTest, ParentStableIdReplacesParentIdText) {
  ItemQueryRequest a = ChildrenOf("alias", 42);
  ItemQueryRequest b = ChildrenOf("cloud-id", 42);
  EXPECT_EQ(ComputeQueryHash(&a), ComputeQueryHash(&b));
  // The id text is blanked, not cleared: has_id() stays true with an empty value, and that
  // presence is part of what gets serialized and hashed.
  EXPECT_TRUE(a.parent_specs(0).has_id());
  EXPECT_EQ(a.parent_specs(0).id(), "");

  // Without a stable id the text is the only thing that identifies the parent, so it has to count.
  ItemQueryRequest c = ChildrenOf("alias", 0);
  ItemQueryRequest d = ChildrenOf("cloud-id", 0);
  EXPECT_NE(ComputeQueryHash(&c), ComputeQueryHash(&d));
}

TEST(SqliteQueryHashTest, SerializedFormIsWhatWasHashed) {
  ItemQueryRequest request = ChildrenOf("p", 5);
  std::string serialized;
  const int64_t hash = ComputeQueryHash(&request, &serialized);
  ItemQueryRequest parsed;
  ASSERT_TRUE(parsed.ParsePartialFromString(serialized));
  EXPECT_EQ(parsed.parent_specs(0).stable_id(), 5);
  // The parsed request is already normalised, so hashing it again must change nothing; this fails
  // if normalisation is not idempotent.
  EXPECT_EQ(ComputeQueryHash(&parsed), hash);
}

// Stored queries are keyed by these values in existing database files: they must never
// change. (FarmHash Fingerprint64 of the normalised serialized request.)
TEST(SqliteQueryHashTest, GoldenHashes) {
  ItemQueryRequest empty;
  // The constant is above the int64_t maximum, so the cast turns it into the negative number with
  // the same 64 bits.
  EXPECT_EQ(ComputeQueryHash(&empty), static_cast<int64_t>(0x9ae16a3b2f90404fULL));

  ItemQueryRequest children = ChildrenOf("ignored", 42);
  children.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  children.mutable_sort_spec()->set_direction(torvy::ds::SortSpec::ASCENDING);
  children.set_trashed(false);
  std::string serialized;
  EXPECT_EQ(ComputeQueryHash(&children, &serialized), -885154294369644888);
  // The explicit length of 14 is needed because the literal contains zero bytes; built from the
  // pointer alone, the string would end after 7 bytes.
  EXPECT_EQ(serialized,
            std::string("\x12\x04\x08\x04\x10\x01\x48\x00\x62\x04\x0a\x00\x18\x2a", 14));

  ItemQueryRequest title;
  title.add_title_specs()->set_title("report 2024");
  title.add_team_torvy_stable_ids(7);
  EXPECT_EQ(ComputeQueryHash(&title), -1181239698511842821);
}

}  // namespace
}  // namespace vasko
