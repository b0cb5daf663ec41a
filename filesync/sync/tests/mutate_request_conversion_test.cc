/*
 * Checks how item, workspace and TeamTorvy requests are validated, how they are converted to
 * MutateItemRequest, and which updates count as local-only. The validators put their verdict into
 * a response message, so the table tests build a request per row, call the validator and compare
 * status and text. The converters fill an out message, which several steps reuse on purpose: a
 * conversion that succeeds must replace what an earlier one left there, and a refused one must
 * leave it untouched. Time comes from a FakeClock and log lines from a CapturingLogSink.
 */
#include "filesync/sync/client/sync/mutate_request_conversion.h"

#include <functional>
#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

// One row of the item table. `build` edits a request whose type is already COPY, and an empty
// `message` means error_message() must read as empty.
struct ItemCheckCase {
  const char* name;
  std::function<void(MutateItemRequest*)> build;
  Status status;
  const char* message;
};

TEST(ValidateItemRequestTest, Table) {
  // Both parent rows expect this text, so a clash among stable ids is reported just like one among
  // item ids.
  const char* kParents =
      "Parents specified multiple ways. Specify parents as a single list or as a list of "
      "parents to remove and/or a list of parents to add.";
  // Title rules depend on the type and on presence: an update that leaves the title unset passes,
  // while one that sets it to "" is refused. A create without a title is refused.
  const ItemCheckCase kCases[] = {
      {"parents and add", [](MutateItemRequest* r) { r->add_parents("a"); r->add_add_parents("b"); },
       Status::OPERATION_VALIDATION_ERROR, kParents},
      {"stable parents and remove",
       [](MutateItemRequest* r) { r->add_parent_stable_ids(int64_t{1}); r->add_remove_parent_stable_ids(int64_t{2}); },
       Status::OPERATION_VALIDATION_ERROR, kParents},
      {"create without title", [](MutateItemRequest* r) { r->set_type(MutateItemRequest::CREATE); },
       Status::OPERATION_VALIDATION_ERROR, "Create requests must specify a non-empty item title."},
      {"update without title", [](MutateItemRequest* r) { r->set_type(MutateItemRequest::UPDATE); },
       Status::SUCCESS, ""},
      {"update to empty title",
       [](MutateItemRequest* r) { r->set_type(MutateItemRequest::UPDATE); r->set_title(""); },
       Status::OPERATION_VALIDATION_ERROR, "Update requests cannot modify item title to be empty."},
      {"property with two values",
       [](MutateItemRequest* r) {
         // Two value fields on one property give the same message as no value at all, so a
         // property has to carry exactly one.
         auto* p = r->add_local_properties();
         p->set_key("k");
         p->set_string_value("s");
         p->set_bool_value(true);
       },
       Status::OPERATION_VALIDATION_ERROR, "Properties must have a value."},
      {"property without value", [](MutateItemRequest* r) { r->add_local_properties()->set_key("k"); },
       Status::OPERATION_VALIDATION_ERROR, "Properties must have a value."},
      {"set and delete one key",
       [](MutateItemRequest* r) {
         // The property has one value and is valid by itself; the refusal comes from "k" also
         // being listed for deletion.
         auto* p = r->add_local_properties();
         p->set_key("k");
         p->set_int_value(1);
         r->add_deleted_local_property_keys("k");
       },
       Status::OPERATION_VALIDATION_ERROR,
       "Mutations and deletions of properties can't happen on a same key."},
      {"valid create",
       [](MutateItemRequest* r) { r->set_type(MutateItemRequest::CREATE); r->set_title("t"); },
       Status::SUCCESS, ""},
  };
  for (const ItemCheckCase& c : kCases) {
    MutateItemRequest request;
    // Set before build() so that a row can override it. Rows that keep COPY have no title and
    // still reach the parent and property checks.
    request.set_type(MutateItemRequest::COPY);
    c.build(&request);
    torvy::ds::MutateItemResponse response;
    ValidateCreateOrUpdateItemRequest(request, &response);
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_EQ(response.error_message(), c.message) << c.name;
  }
}

// Workspace validators report in two places: status() holds the outcome and extended_status() the
// message. One response serves all the calls, so it is cleared before each further one to keep an
// earlier message from showing up in the next check.
TEST(ValidateWorkspaceRequestTest, Table) {
  torvy::ds::MutateWorkspaceResponse response;
  ValidateCreateWorkspaceRequest(torvy::ds::CreateWorkspaceRequest(), &response);
  EXPECT_EQ(response.status(), Status::OPERATION_VALIDATION_ERROR);
  EXPECT_EQ(response.extended_status().message(),
            "Create requests cannot specify an empty workspace title.");
  torvy::ds::CreateWorkspaceRequest create;
  create.set_title("w");
  response.Clear();
  ValidateCreateWorkspaceRequest(create, &response);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  // A request that passes still reads as OPERATION_VALIDATION_ERROR here, without a message.
  // Success therefore has to be read from response.status().
  EXPECT_EQ(response.extended_status().status(), Status::OPERATION_VALIDATION_ERROR);
  EXPECT_FALSE(response.extended_status().has_message());

  // An unset id and an id set to "" get different messages, so the validator must test presence
  // before emptiness.
  const struct {
    std::function<void(torvy::ds::DeleteWorkspaceRequest*)> build;
    const char* message;
  } kDeletes[] = {
      {[](torvy::ds::DeleteWorkspaceRequest*) {}, "Delete requests must specify a workspace ID."},
      {[](torvy::ds::DeleteWorkspaceRequest* r) { r->set_id(""); },
       "Delete requests cannot specify an empty workspace ID."},
      {[](torvy::ds::DeleteWorkspaceRequest* r) { r->set_id("w"); }, ""},
  };
  for (const auto& c : kDeletes) {
    torvy::ds::DeleteWorkspaceRequest request;
    c.build(&request);
    response.Clear();
    ValidateDeleteWorkspaceRequest(request, &response);
    EXPECT_EQ(response.extended_status().message(), c.message);
    // `*c.message` is the first character of the expected text: '\0' for "" selects SUCCESS, the
    // 'D' of "Delete requests..." selects the error.
    EXPECT_EQ(response.status(), *c.message ? Status::OPERATION_VALIDATION_ERROR : Status::SUCCESS);
  }
  // Apart from the id, an update may leave fields out: the last row sets neither title nor state
  // and passes. Fields that are set must not be empty.
  const struct {
    std::function<void(torvy::ds::UpdateWorkspaceRequest*)> build;
    const char* message;
  } kUpdates[] = {
      {[](torvy::ds::UpdateWorkspaceRequest*) {}, "Update requests must specify a workspace ID."},
      {[](torvy::ds::UpdateWorkspaceRequest* r) { r->set_id("w"); r->set_title(""); },
       "Update requests cannot modify workspace title to be empty."},
      {[](torvy::ds::UpdateWorkspaceRequest* r) {
         r->set_id("w");
         // Stores an explicit 0, which the validator treats as an empty state, unlike a state that
         // was never set.
         r->set_state(static_cast<torvy::ds::Workspace::State>(0));
       },
       "Update requests cannot modify workspace state to be empty."},
      {[](torvy::ds::UpdateWorkspaceRequest* r) { r->set_id("w"); }, ""},
  };
  for (const auto& c : kUpdates) {
    torvy::ds::UpdateWorkspaceRequest request;
    c.build(&request);
    response.Clear();
    ValidateUpdateWorkspaceRequest(request, &response);
    EXPECT_EQ(response.extended_status().message(), c.message);
    EXPECT_EQ(response.status(), *c.message ? Status::OPERATION_VALIDATION_ERROR : Status::SUCCESS);
  }
}

TEST(ConvertRequestTest, CreateAndCopy) {
  // Installed before the first conversion, because the test reads the lines that the conversions
  // log.
  auto sink = CapturingLogSink::Install();
  torvy::ds::CreateItemRequest create;
  create.set_title("t");
  create.add_parent("p");
  create.add_parent_stable_id(int64_t{7});
  create.set_existing_item_id("e");
  // The conversion goes on without this field: it is left out of the result and a log line reports
  // it.
  create.set_do_not_upload(true);
  create.add_local_property()->set_key("k");
  MutateItemRequest out;
  ConvertCreateToMutateRequest(create, &out);
  EXPECT_EQ(out.type(), MutateItemRequest::CREATE);
  // The create request names no MIME type, yet the field is present in the result. Its presence
  // does not show that the caller chose one.
  EXPECT_TRUE(out.has_mime_type());
  EXPECT_EQ(out.title(), "t");
  EXPECT_EQ(out.parents(0), "p");
  EXPECT_EQ(out.parent_stable_ids(0), 7);
  EXPECT_EQ(out.existing_item_id(), "e");
  EXPECT_EQ(out.local_properties_size(), 1);
  // Set by the conversion itself, as the request says nothing about it; the copy below gets it
  // too.
  EXPECT_TRUE(out.subscribed());
  EXPECT_FALSE(out.has_do_not_upload());
  EXPECT_TRUE(sink->Contains("Unsupported field do_not_upload set on create request."));

  torvy::ds::CopyItemRequest copy;
  copy.set_source_id("s");
  copy.add_parent("p");
  copy.add_parent_stable_id(int64_t{3});
  // The title is a marker. It must survive the refused conversion and be gone after the successful
  // one.
  MutateItemRequest untouched;
  untouched.set_title("keep");
  EXPECT_EQ(ConvertCopyToMutateRequest(copy, &untouched), Status::INVALID_ARGUMENT);
  EXPECT_EQ(untouched.title(), "keep");
  EXPECT_TRUE(sink->Contains(
      "A CopyItemRequest cannot specify both item ids and stable ids for parents."));
  // With the item-id parent removed, stable id 3 is the sole parent reference and the copy is
  // accepted. The source, unlike the parents, may carry both kinds of id.
  copy.clear_parent();
  copy.set_source_stable_id(9);
  ASSERT_EQ(ConvertCopyToMutateRequest(copy, &untouched), Status::SUCCESS);
  EXPECT_EQ(untouched.type(), MutateItemRequest::COPY);
  EXPECT_FALSE(untouched.has_title());
  EXPECT_EQ(untouched.source_id(), "s");
  EXPECT_EQ(untouched.source_stable_id(), 9);
  EXPECT_EQ(untouched.parent_stable_ids(0), 3);
  EXPECT_TRUE(untouched.subscribed());
  // Detaches the capturing sink from the logger before the local `sink` goes out of scope.
  Logger::SetSink(nullptr);
}

TEST(ConvertRequestTest, UpdateFieldsTimeAndPinned) {
  FakeClock clock;
  // 1234567000 microseconds / 1000 = 1234567 milliseconds, the value expected in both date fields
  // below.
  clock.SetWallMicros(1234567000);
  torvy::ds::UpdateItemRequest update;
  update.set_item_id("i");
  update.set_title("new");
  update.set_trashed(true);
  update.set_stable_id(5);
  MutateItemRequest out;
  ASSERT_EQ(ConvertUpdateToMutateRequest(update, &out, &clock), Status::SUCCESS);
  EXPECT_EQ(out.type(), MutateItemRequest::UPDATE);
  EXPECT_EQ(out.id(), "i");
  EXPECT_EQ(out.title(), "new");
  EXPECT_TRUE(out.trashed());
  // The request sets just `trashed`; the conversion derives this second flag from it.
  EXPECT_TRUE(out.explicitly_trashed());
  EXPECT_EQ(out.stable_id(), 5);
  EXPECT_EQ(out.modified_date_millis(), 1234567);
  EXPECT_EQ(out.modified_by_me_date_millis(), 1234567);

  // A date given by the caller wins over the clock, and it also supplies the modified-by-me date.
  update.set_modified_date_millis(42);
  ASSERT_EQ(ConvertUpdateToMutateRequest(update, &out, &clock), Status::SUCCESS);
  EXPECT_EQ(out.modified_date_millis(), 42);
  EXPECT_EQ(out.modified_by_me_date_millis(), 42);

  torvy::ds::UpdateItemRequest pin;
  pin.set_item_id("i");
  // Two stale "pinned" properties, both false, compete with the pinned field set to true. The
  // result must hold one property with the value true, so duplicates are replaced, not added to.
  for (int i = 0; i < 2; ++i) {
    auto* p = pin.add_local_property();
    p->set_key("pinned");
    p->set_bool_value(false);
  }
  pin.set_pinned(true);
  ASSERT_EQ(ConvertUpdateToMutateRequest(pin, &out, &clock), Status::SUCCESS);
  ASSERT_EQ(out.local_properties_size(), 1);
  EXPECT_TRUE(out.local_properties(0).bool_value());
  // Pinning alone is no modification and gets no date. As `out` still held 42 from the previous
  // call, this also shows that it was cleared.
  EXPECT_FALSE(out.has_modified_date_millis());

  pin.clear_local_property();
  pin.add_deleted_local_property_key("pinned");
  pin.add_deleted_local_property_key("pinned");
  // Unpinning is expressed as deleting the "pinned" key. Together with the two deletions already
  // listed it must still yield a single key.
  pin.set_pinned(false);
  ASSERT_EQ(ConvertUpdateToMutateRequest(pin, &out, &clock), Status::SUCCESS);
  ASSERT_EQ(out.deleted_local_property_keys_size(), 1);
  EXPECT_EQ(out.deleted_local_property_keys(0), "pinned");

  torvy::ds::UpdateItemRequest mixed;
  mixed.set_item_id("i");
  // The add uses an item id and the removal a stable id. Mixing the two kinds in one update is
  // refused, even though they sit in different lists.
  mixed.add_add_parent("p");
  mixed.add_remove_parent_stable_id(int64_t{1});
  out.set_title("keep");
  EXPECT_EQ(ConvertUpdateToMutateRequest(mixed, &out, &clock), Status::INVALID_ARGUMENT);
  EXPECT_EQ(out.title(), "keep");
}

TEST(ConvertRequestTest, DeleteAndTeamTorvy) {
  torvy::ds::DeleteItemRequest del;
  del.set_item_id("i");
  del.set_stable_id(4);
  del.set_tombstone(true);
  MutateItemRequest out;
  ConvertDeleteToMutateRequest(del, &out);
  EXPECT_EQ(out.type(), MutateItemRequest::DELETE);
  EXPECT_EQ(out.stable_id(), 4);
  EXPECT_TRUE(out.is_tombstone());

  torvy::ds::CreateTeamTorvyRequest create;
  create.set_name("tt");
  MutateItemRequest created;
  ConvertCreateTeamTorvyToMutateRequest(create, &created);
  EXPECT_TRUE(created.is_team_torvy());
  // The request carries just a name; the conversion adds the folder type and uses the name as the
  // title.
  EXPECT_EQ(created.mime_type(), "application/vnd.zarnex-apps.folder");
  EXPECT_EQ(created.title(), "tt");

  torvy::ds::UpdateTeamTorvyRequest update;
  update.set_team_torvy_id("t");
  update.set_domain_users_only(true);
  MutateItemRequest updated;
  ConvertUpdateTeamTorvyToMutateRequest(update, &updated);
  EXPECT_EQ(updated.type(), MutateItemRequest::UPDATE);
  // Present although the request never set it, whereas team_members_only, equally unset, stays
  // absent.
  EXPECT_TRUE(updated.has_background_image_id());
  EXPECT_TRUE(updated.domain_users_only());
  EXPECT_FALSE(updated.has_team_members_only());

  torvy::ds::DeleteTeamTorvyRequest remove;
  remove.set_team_torvy_id("t");
  remove.set_stable_id(8);
  MutateItemRequest removed;
  ConvertDeleteTeamTorvyToMutateRequest(remove, &removed);
  EXPECT_TRUE(removed.is_team_torvy());
  EXPECT_EQ(removed.stable_id(), 8);
  EXPECT_EQ(removed.type(), MutateItemRequest::DELETE);
}

// The base request holds what a local-only update may contain: type, both ids, local property
// changes and the descriptor. Adding or changing anything in the list below must turn the answer
// to false.
TEST(IsLocalOnlyUpdateTest, OnlyIdentityPropertiesAndDescriptor) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE);
  request.set_id("i");
  request.set_stable_id(3);
  auto* p = request.add_local_properties();
  p->set_key("k");
  p->set_int_value(1);
  request.add_deleted_local_property_keys("d");
  request.mutable_request_descriptor();
  EXPECT_TRUE(IsLocalOnlyUpdate(request));

  // Identity is required, not just allowed: clearing the id disqualifies the request although the
  // stable id is still there.
  const std::function<void(MutateItemRequest*)> kChanges[] = {
      [](MutateItemRequest* r) { r->set_title("t"); },
      [](MutateItemRequest* r) { r->add_parents("p"); },
      [](MutateItemRequest* r) { r->set_type(MutateItemRequest::CREATE); },
      [](MutateItemRequest* r) { r->clear_id(); },
      // An unknown field (number 99, varint 1) counts as a change too.
      [](MutateItemRequest* r) { r->mutable_unknown_fields()->append("\x98\x06\x01", 3); },
  };
  for (const auto& change : kChanges) {
    // Works on a copy, so that each change is judged alone and not on top of the previous ones.
    MutateItemRequest changed = request;
    change(&changed);
    EXPECT_FALSE(IsLocalOnlyUpdate(changed));
  }
}

}  // namespace
}  // namespace vasko
