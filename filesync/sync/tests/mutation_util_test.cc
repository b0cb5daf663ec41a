/*
 * Exercises the helpers that apply a MutateItemRequest to an item, build a new item from a create
 * request, and turn a MutateItemResponse into an ItemChange. Tests that change an existing item
 * start from a fresh BaseItem(). Refused mutations are checked by comparing the serialized item
 * before and after, which would reveal a field written before the refusal. Several tests reuse one
 * request, response or output object from step to step, so the order of their steps matters.
 */
#include "filesync/sync/client/sync/mutation_util.h"

#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/proto/enum_names.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

// The parents are out of order and "b" appears twice, so sorting and removal of duplicates both
// show: b, a, b plus an added c must become a, b, c.
torvy::ds::Item BaseItem() {
  torvy::ds::Item item;
  item.set_id("i");
  item.set_stable_id(7);
  item.add_parent("b");
  item.add_parent("a");
  item.add_parent("b");
  item.set_title("old");
  return item;
}

TEST(ApplyMutationTest, IdentityByStableIdThenById) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE);
  // Does not match the item's id "i". The mutation still applies because stable id 7 matches and
  // takes precedence.
  request.set_id("other");
  request.set_stable_id(7);
  request.set_title("new");
  torvy::ds::Item item = BaseItem();
  ASSERT_TRUE(ApplyMutationToItem(request, &item));
  EXPECT_EQ(item.title(), "new");
  // Now neither the stable id nor the id matches, so the item must be refused and left alone.
  request.set_stable_id(8);
  item = BaseItem();
  const std::string before = item.SerializeAsString();
  EXPECT_FALSE(ApplyMutationToItem(request, &item));
  EXPECT_EQ(item.SerializeAsString(), before);
}

TEST(ApplyMutationTest, ParentsSortedAndContradictionsLeaveTheItemByteIdentical) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE);
  request.set_stable_id(7);
  request.add_add_parents("c");
  torvy::ds::Item item = BaseItem();
  ASSERT_TRUE(ApplyMutationToItem(request, &item));
  EXPECT_EQ(std::vector<std::string>(item.parent().begin(), item.parent().end()),
            (std::vector<std::string>{"a", "b", "c"}));

  // Item ids fine, stable ids contradictory: the item-id rewrite must not survive.
  MutateItemRequest refused;
  refused.set_type(MutateItemRequest::UPDATE);
  refused.set_stable_id(7);
  refused.add_parents("x");
  refused.add_parent_stable_ids(int64_t{1});
  refused.add_remove_parent_stable_ids(int64_t{2});
  // A harmless change beside the contradiction; it must be dropped along with the rest.
  refused.set_title("never");
  item = BaseItem();
  const std::string before = item.SerializeAsString();
  EXPECT_FALSE(ApplyMutationToItem(refused, &item));
  EXPECT_EQ(item.SerializeAsString(), before);

  // The same contradiction among item ids. The item was left unchanged by the refusal above, so
  // `before` still describes it.
  MutateItemRequest replace_and_remove;
  replace_and_remove.set_type(MutateItemRequest::UPDATE);
  replace_and_remove.set_stable_id(7);
  replace_and_remove.add_parents("x");
  replace_and_remove.add_remove_parents("y");
  EXPECT_FALSE(ApplyMutationToItem(replace_and_remove, &item));
  EXPECT_EQ(item.SerializeAsString(), before);
}

// Decides whether a modification by the user replaces the item's recency date. Over a view at
// 100000 a modification at 90000 wins although it is older, while one at 80000 does not. Over
// MODIFIED there is no such leeway: 400 loses to 500. On equal dates MODIFIED gives way to
// MODIFIED_BY_ME, but CREATED_BY_ME stays.
TEST(ApplyMutationTest, RecencyRule) {
  const struct {
    bool has_reason;
    torvy::ds::RecencyReason reason;
    int64_t date, time, want_date;
    torvy::ds::RecencyReason want_reason;
  } kCases[] = {
      {false, torvy::ds::RECENCY_REASON_NONE, 0, 5, 5, torvy::ds::MODIFIED_BY_ME},
      {true, torvy::ds::VIEWED_BY_ME, 100000, 90000, 90000, torvy::ds::MODIFIED_BY_ME},
      {true, torvy::ds::VIEWED_BY_ME, 100000, 80000, 100000, torvy::ds::VIEWED_BY_ME},
      {true, torvy::ds::CREATED_BY_ME, 500, 500, 500, torvy::ds::CREATED_BY_ME},
      {true, torvy::ds::MODIFIED, 500, 500, 500, torvy::ds::MODIFIED_BY_ME},
      {true, torvy::ds::MODIFIED, 500, 600, 600, torvy::ds::MODIFIED_BY_ME},
      {true, torvy::ds::MODIFIED, 500, 400, 500, torvy::ds::MODIFIED},
  };
  for (const auto& c : kCases) {
    torvy::ds::Item item = BaseItem();
    item.set_recency_date_millis(c.date);
    // Leaves the reason unset in the first row instead of storing RECENCY_REASON_NONE.
    if (c.has_reason) item.set_recency_date_reason(c.reason);
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_stable_id(7);
    request.set_modified_by_me_date_millis(c.time);
    ASSERT_TRUE(ApplyMutationToItem(request, &item));
    EXPECT_EQ(item.recency_date_millis(), c.want_date) << c.date << " " << c.time;
    EXPECT_EQ(item.recency_date_reason(), c.want_reason) << c.date << " " << c.time;
    // Takes the request's time even in rows where the recency date stays as it was.
    EXPECT_EQ(item.modified_by_me_date_millis(), c.time);
  }
}

TEST(LocalPropertyChangesTest, SortedAndPinnedFollowsTheProperty) {
  torvy::ds::Item item = BaseItem();
  auto* z = item.add_property();
  z->set_key("z");
  z->set_int_value(1);
  auto* pinned = item.add_property();
  pinned->set_key("pinned");
  pinned->set_bool_value(false);
  // The empty request asks for no change, so the new order (z, pinned becomes pinned, z) and the
  // offline flags come from the item's own properties.
  ApplyLocalPropertyChanges(MutateItemRequest(), &item);
  ASSERT_EQ(item.property_size(), 2);
  EXPECT_EQ(item.property(0).key(), "pinned");
  EXPECT_TRUE(item.offline_data().pinned_for_offline());  // whatever the value
  EXPECT_TRUE(item.offline_data().pinned());

  MutateItemRequest unpin;
  // Removing the property clears both offline flags again, so they cannot outlast it.
  unpin.add_deleted_local_property_keys("pinned");
  ApplyLocalPropertyChanges(unpin, &item);
  ASSERT_EQ(item.property_size(), 1);
  EXPECT_FALSE(item.offline_data().pinned_for_offline());
  EXPECT_FALSE(item.offline_data().pinned());
}

TEST(ItemFromRequestTest, BuildsDefaultsAndRefusesIncompleteRequests) {
  auto sink = CapturingLogSink::Install();
  FakeClock clock;
  // 9000000 microseconds are the 9000 milliseconds expected for the creation and last-viewed
  // dates.
  clock.SetWallMicros(9000000);
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE);
  request.set_mime_type("text/plain");
  request.set_title("t");
  // A parent given by stable id alone does not count; the request is accepted once "p" is added as
  // an item id.
  request.add_parent_stable_ids(int64_t{3});
  torvy::ds::Item item;
  EXPECT_FALSE(ItemFromMutateItemRequest(request, "local-1", &item, &clock));
  EXPECT_TRUE(sink->Contains("Create request has no parents."));
  request.add_parents("p");
  ASSERT_TRUE(ItemFromMutateItemRequest(request, "local-1", &item, &clock));
  EXPECT_EQ(item.id(), "local-1");
  EXPECT_TRUE(item.owned_by_me());
  EXPECT_TRUE(item.editable());
  EXPECT_TRUE(item.subscribed());
  EXPECT_EQ(item.create_date_millis(), 9000);
  EXPECT_EQ(item.last_viewed_or_created_date_millis(), 9000);
  EXPECT_EQ(item.recency_date_reason(), torvy::ds::CREATED_BY_ME);
  EXPECT_EQ(item.space_size(), 1);
  EXPECT_TRUE(item.has_capabilities());
  // The request was complete a moment ago, so this field alone causes the refusal.
  request.set_do_not_upload(true);
  EXPECT_FALSE(ItemFromMutateItemRequest(request, "local-1", &item, &clock));
  EXPECT_TRUE(sink->Contains("Unsupported field do_not_upload set on mutate request."));

  torvy::ds::Item root;
  // The same request still has a parent and do_not_upload set, yet a root is built from it,
  // without parents or an ownership flag.
  TeamTorvyRootItemFromMutateItemRequest(&root, request, "tt", &clock);
  EXPECT_EQ(root.team_torvy_id(), "tt");
  EXPECT_FALSE(root.has_owned_by_me());
  EXPECT_EQ(root.parent_size(), 0);
  Logger::SetSink(nullptr);
}

TEST(GenerateItemChangeTest, SuccessDeletionRootAndFailure) {
  torvy::ds::MutateItemResponse response;
  response.set_status(Status::SUCCESS);
  response.set_item_id("i");
  torvy::ds::ItemChange change;
  ASSERT_TRUE(GenerateItemChange(response, &change));
  // A successful response that carries no item is read as a deletion.
  EXPECT_TRUE(change.deleted());
  EXPECT_EQ(change.item_id(), "i");

  // An item whose id equals its team_torvy_id is a root. The change then names it by
  // team_torvy_id, taken from the response's item_id "i" and not from the item, and the deletion
  // mark and item_id of the previous call must be gone.
  response.mutable_item()->set_id("tt");
  response.mutable_item()->set_team_torvy_id("tt");
  ASSERT_TRUE(GenerateItemChange(response, &change));
  EXPECT_FALSE(change.has_deleted());
  EXPECT_EQ(change.team_torvy_id(), "i");
  EXPECT_FALSE(change.has_item_id());

  response.mutable_revision();
  EXPECT_FALSE(GenerateItemChange(response, &change));
  // Removed again so that the last refusal is due to the status and not to the revision.
  response.clear_revision();
  response.set_status(Status::GENERIC_ERROR);
  EXPECT_FALSE(GenerateItemChange(response, &change));
}

// The properties keep the order in which they were set, unsorted, and the copy also carries the
// item's stable id. The first argument, 12, ends up as the content size.
TEST(LocalContentPropertiesTest, SetsTheThreeProperties) {
  torvy::ds::Item item = BaseItem();
  SetLocalContentProperties(12, 34, &item);
  MutateItemRequest request;
  CopyLocalPropertiesIntoRequest(item, &request);
  EXPECT_EQ(request.stable_id(), 7);
  ASSERT_EQ(request.local_properties_size(), 3);
  EXPECT_EQ(request.local_properties(0).key(), "local-content-modified-date");
  EXPECT_EQ(request.local_properties(1).key(), "modified-date");
  EXPECT_EQ(request.local_properties(2).key(), "local-content-size");
  EXPECT_EQ(request.local_properties(2).int_value(), 12);
}

}  // namespace
}  // namespace vasko
