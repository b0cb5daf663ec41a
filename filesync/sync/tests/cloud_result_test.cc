/*
 * Checks what a CloudResult holds when it is new, after it has been moved, and after a
 * CloudFetchResult has been built from it. One helper fills a record with sample values and
 * another asserts that its containers and pointers are empty; the tests move the filled record and
 * look at both ends. The moved-from side matters as much as the target, since the tests go on
 * reading it and even writing to it. Scalars follow a different rule from containers and keep
 * their value in the source.
 */
#include <memory>
#include <utility>

#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

// Gives the containers small known contents, so that moved data can be told from defaults. The
// change id differs from its default too: it is 77 here, where a new record has -1.
CloudResult FilledResult() {
  CloudResult result(Status::SUCCESS);
  result.mutate_response = std::make_unique<torvy::ds::MutateItemResponse>();
  result.changes.push_back(std::make_unique<torvy::ds::ItemChange>());
  result.changes.back()->set_item_id("a");
  result.change_count = 1;
  result.further_polls.emplace_back();
  result.first_id_list = {1, 2};
  result.second_id_list = {3};
  result.refetch_item_ids = {"x"};
  result.backfill_queries.emplace_back();
  result.largest_change_id = 77;
  result.team_torvy_change_ids["tt"] = 5;
  result.main_corpus_reset = true;
  result.team_torvy_roots_refreshed = true;
  result.team_torvys_to_reset.insert("tt2");
  result.cache_type.set_value(FULL);
  result.backfilled_team_torvys["tt3"] = 2;
  result.follow_up_request = CloudResult::kPushSoon;
  result.content = ByteBuffer("abc", 3);
  result.push_requested = true;
  result.ids.insert("id1");
  return result;
}

// Leaves out the scalars and flags, because a moved-from record may keep them: largest_change_id
// is still 77 after the move.
void ExpectEmptyContainers(const CloudResult& result) {
  EXPECT_EQ(result.mutate_response, nullptr);
  EXPECT_TRUE(result.changes.empty());
  EXPECT_TRUE(result.further_polls.empty());
  EXPECT_TRUE(result.first_id_list.empty());
  EXPECT_TRUE(result.second_id_list.empty());
  EXPECT_TRUE(result.refetch_item_ids.empty());
  EXPECT_TRUE(result.backfill_queries.empty());
  EXPECT_TRUE(result.team_torvy_change_ids.empty());
  EXPECT_TRUE(result.team_torvys_to_reset.empty());
  EXPECT_FALSE(result.cache_type.has_value());
  EXPECT_TRUE(result.backfilled_team_torvys.empty());
  EXPECT_EQ(result.content_context, nullptr);
  EXPECT_EQ(result.content.size(), 0);
  EXPECT_TRUE(result.ids.empty());
}

TEST(CloudResultTest, NewRecordDefaults) {
  CloudResult result;
  EXPECT_EQ(result.status, Status::INTERRUPTED);
  EXPECT_EQ(result.largest_change_id, -1);
  EXPECT_EQ(result.change_count, 0);
  EXPECT_EQ(result.follow_up_request, 0);
  EXPECT_FALSE(result.push_requested);
  ExpectEmptyContainers(result);
}

// The standard does not promise in general that a moved-from container is empty, so emptiness is a
// rule that CloudResult itself keeps, for move construction and move assignment alike.
TEST(CloudResultTest, MovedFromRecordsAreEmptyAndUsable) {
  CloudResult source = FilledResult();
  CloudResult moved(std::move(source));
  ExpectEmptyContainers(source);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.largest_change_id, 77);  // scalars are copied
  EXPECT_EQ(moved.changes.size(), 1u);
  EXPECT_EQ(moved.cache_type.value(), FULL);
  EXPECT_EQ(moved.content.size(), 3);
  EXPECT_EQ(moved.ids.count("id1"), 1u);
  source.team_torvy_change_ids["again"] = 1;  // usable
  CloudResult assigned;
  assigned = std::move(moved);
  ExpectEmptyContainers(moved);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.follow_up_request, CloudResult::kPushSoon);
  EXPECT_NE(assigned.mutate_response, nullptr);
}

TEST(CloudFetchResultTest, BuiltFromAResultMovesSomeMembersAndCopiesOthers) {
  CloudResult result = FilledResult();
  CloudFetchResult fetch(&result);
  EXPECT_EQ(fetch.main_largest_change_id, 77);
  EXPECT_EQ(fetch.changes.size(), 1u);
  EXPECT_EQ(fetch.first_id_list.size(), 2u);
  EXPECT_EQ(fetch.queued_item_queries.size(), 1u);
  EXPECT_EQ(fetch.team_torvys_to_reset.count("tt2"), 1u);
  EXPECT_EQ(fetch.backfilled_team_torvys.count("tt3"), 1u);
  EXPECT_EQ(fetch.team_torvy_change_ids.at("tt"), 5);
  EXPECT_TRUE(fetch.main_corpus_reset);
  EXPECT_TRUE(fetch.team_torvy_roots_refreshed);
  EXPECT_EQ(fetch.cache_type.value(), FULL);
  // Moved members are empty in the record; copied ones stay.
  EXPECT_TRUE(result.changes.empty());
  EXPECT_TRUE(result.first_id_list.empty());
  EXPECT_TRUE(result.backfill_queries.empty());
  EXPECT_TRUE(result.team_torvys_to_reset.empty());
  EXPECT_TRUE(result.backfilled_team_torvys.empty());
  // Copied, so the record and the fetch result both hold "tt" with change id 5.
  EXPECT_EQ(result.team_torvy_change_ids.size(), 1u);
  EXPECT_TRUE(result.cache_type.has_value());
  EXPECT_NE(result.mutate_response, nullptr);

  // Now the fetch result itself is moved. team_torvy_change_ids and cache_type, which were only
  // copied out of the record above, are emptied in the source this time.
  CloudFetchResult moved(std::move(fetch));
  EXPECT_EQ(moved.changes.size(), 1u);
  EXPECT_TRUE(fetch.changes.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(fetch.team_torvy_change_ids.empty());
  EXPECT_EQ(fetch.main_largest_change_id, 77);
  EXPECT_FALSE(fetch.cache_type.has_value());
  fetch.backfilled_team_torvys["x"] = 1;  // usable
  EXPECT_EQ(CloudFetchResult().main_largest_change_id, -1);
}

}  // namespace
}  // namespace vasko
