// Required fields: a message is initialized only when its own required fields are present
// and so are those of every present sub-message and of every element of a repeated
// sub-message field; the checking parse rejects what is not, the partial parse keeps it.

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace filesync_proto_test {
namespace {

namespace ds = ::torvy::ds;
using google::protobuf::MessageLite;

// Ties a builder to a single expected answer. The test applies that answer to the built message,
// to the checking parse of its bytes and to the message read back by the partial parse.
struct InitCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* label;
  // Returns the message through its base type so that unrelated message types fit in one table.
  // The caller owns the result, and a new message is made on every call.
  std::function<std::unique_ptr<MessageLite>()> build;
  bool initialized;
};

// Wraps a fill step into a builder for M. M has to be named at the call because it cannot be
// deduced from a lambda. Once it is named, the lambda converts to std::function<void(M&)>, which
// is also what gives the `auto&` parameters in the table their type.
template <typename M>
std::function<std::unique_ptr<MessageLite>()> Build(std::function<void(M&)> fill) {
  // The fill step is captured by value: the argument is gone when Build returns, while the builder
  // runs much later, inside the test.
  return [fill] {
    auto message = std::make_unique<M>();
    fill(*message);
    // This is a unique_ptr<M>; the enclosing std::function turns it into a unique_ptr<MessageLite>
    // and passes ownership on.
    return message;
  };
}

// An item with its one required field.
void FillItem(ds::Item& item) { item.set_id("a"); }

// A case that expects false should set the other required fields along its path, so that the gap
// named in its label is what decides the result. Calling a mutable_ or add_ accessor is enough to
// make a sub-message present, even if nothing is then set in it.
const InitCase kInitCases[] = {
    // Operations and mutation requests.
    {"MutateItemRequestWithoutType", Build<vasko::MutateItemRequest>([](auto&) {}), false},
    {"MutateItemRequestWithType",
     Build<vasko::MutateItemRequest>([](auto& r) { r.set_type(vasko::MutateItemRequest::UPDATE); }),
     true},
    {"StructuredLogEntryHoldingRequestWithoutType",
     Build<vasko::StructuredLogEntry>([](auto& e) { e.mutable_mutate_request(); }), false},
    {"MutateItemRequestPropertyWithoutKey", Build<vasko::MutateItemRequest>([](auto& r) {
       r.set_type(vasko::MutateItemRequest::UPDATE);
       // Setting a value does not make up for the absent key, and one such element is enough to
       // fail the whole request.
       r.add_local_properties()->set_bool_value(true);
     }),
     false},
    {"MutateItemRequestSpacesNotExamined", Build<vasko::MutateItemRequest>([](auto& r) {
       r.set_type(vasko::MutateItemRequest::UPDATE);
       // The added element stays empty and the request still counts as initialized, unlike the
       // property element in the case before. The element is written as a tag with length zero, so
       // it also survives the round trip.
       r.add_spaces();
     }),
     true},
    {"OperationWithItemWithoutId",
     Build<vasko::Operation>([](auto& o) { o.mutable_initial_item()->set_title("t"); }), false},
    {"OperationWithItems", Build<vasko::Operation>([](auto& o) {
       FillItem(*o.mutable_initial_item());
       // Both items need their id: the case before fails with just an initial item that has a
       // title and no id.
       FillItem(*o.mutable_final_item());
     }),
     true},
    {"StructuredLogEntryWithOperationItemWithoutId", Build<vasko::StructuredLogEntry>([](auto& e) {
       // One chain creates both the operation and its item, so the gap lies two levels below the
       // log entry and the check has to descend through the operation to find it.
       e.mutable_operation()->mutable_final_item();
     }),
     false},
    {"StructuredLogEntryWithItemWithoutId",
     Build<vasko::StructuredLogEntry>([](auto& e) { e.mutable_item(); }), false},
    // Trace events.
    {"TraceLocationWithoutLine", Build<vasko::TraceLocation>([](auto& l) {
       l.set_file_name("f.cc");
       l.set_label("Run");
     }),
     false},
    {"TraceEventHoldingLocationWithoutLine", Build<vasko::TraceEvent>([](auto& e) {
       // The first call creates the location and the next one returns the same object, so both
       // strings end up in one location that still has no line.
       e.mutable_location()->set_file_name("f.cc");
       e.mutable_location()->set_label("Run");
     }),
     false},
    {"TraceEventWithoutLocation", Build<vasko::TraceEvent>([](auto& e) { e.set_id(1); }), true},
    {"TraceEventArgumentWithOnlyName",
     Build<vasko::TraceEvent>([](auto& e) { e.add_arguments()->set_name("n"); }), false},
    // Activity.
    {"ItemEventWithoutType", Build<vasko::ItemEvent>([](auto& e) { e.set_stable_id(4); }), false},
    {"NotificationHoldingItemEventWithoutType",
     Build<vasko::SyncEngineActivityNotification>([](auto& n) { n.mutable_item_event(); }),
     false},
    {"NotificationWithStateOnly",
     Build<vasko::SyncEngineActivityNotification>([](auto& n) { n.mutable_state(); }), true},
    // JNI bridge.
    {"ScrollListGroupItemWithoutId",
     Build<vasko::ScrollListGroup>([](auto& g) { g.mutable_item()->set_title("t"); }), false},
    {"ScrollListGroupsResponseWithBadGroup", Build<vasko::ScrollListGroupsResponse>([](auto& r) {
       r.add_groups()->mutable_item();
     }),
     false},
    // Options.
    {"InitializeOptionsBaseQueryWithBadSpec",
     Build<vasko::options::InitializeOptions>([](auto& o) {
       // The title spec has no match kind. The gap is found through a singular query and then a
       // repeated spec: options, base query, title spec.
       o.mutable_base_query()->add_title_specs()->set_title("x");
     }),
     false},
    {"InitializeOptionsBackfillQueryWithBadSpec",
     Build<vasko::options::InitializeOptions>([](auto& o) {
       // Here the query is itself an element of a repeated field, so the check passes through two
       // repeated levels: backfill query 0, then its parent spec 0.
       o.mutable_backfill_options()->add_backfill_queries()->add_parent_specs();
     }),
     false},
    {"InitializeOptionsBackfillField2WithBadSpec",
     Build<vasko::options::InitializeOptions>([](auto& o) {
       // Reaches the singular query that sits beside the repeated ones in the same backfill
       // options; it has to be examined as well.
       o.mutable_backfill_options()->mutable_additional_query()->add_owner_specs();
     }),
     false},
    {"InitializeOptionsEmpty", Build<vasko::options::InitializeOptions>([](auto&) {}), true},
    // Items.
    {"ItemWithoutId", Build<ds::Item>([](auto& i) { i.set_title("t"); }), false},
    {"ItemPropertyWithoutKey", Build<ds::Item>([](auto& i) {
       // Supplies the id first. Without it the item would be uninitialized anyway, and the case
       // would pass without testing the property.
       FillItem(i);
       i.add_property()->set_int_value(1);
     }),
     false},
    {"ItemCloudPropertyWithoutKey", Build<ds::Item>([](auto& i) {
       FillItem(i);
       i.add_cloud_property()->set_value("v");
     }),
     false},
    {"ItemWithKeyedProperties", Build<ds::Item>([](auto& i) {
       FillItem(i);
       // Only the keys are set. Together with the two cases before, this shows that a key without
       // a value is complete and a value without a key is not.
       i.add_property()->set_key("pinned");
       i.add_cloud_property()->set_key("k");
     }),
     true},
    // Queries.
    {"FreshSortSpec", Build<ds::SortSpec>([](auto&) {}), false},
    {"SortSpecWithBothEnums", Build<ds::SortSpec>([](auto& s) {
       s.set_sort_order(ds::SortSpec::TITLE);
       s.set_direction(ds::SortSpec::ASCENDING);
     }),
     true},
    {"SortSpecLocalPropertyWithoutKey", Build<ds::ItemQueryRequest>([](auto& q) {
       // The sort spec gets both enums, which are enough by themselves in SortSpecWithBothEnums,
       // so the false result comes from the empty local property added last.
       ds::SortSpec* sort = q.mutable_sort_spec();
       sort->set_sort_order(ds::SortSpec::TITLE);
       sort->set_direction(ds::SortSpec::DESCENDING);
       sort->mutable_local_property();
     }),
     false},
    {"FreshDateSpec", Build<ds::DateSpec>([](auto&) {}), false},
    {"TitleSpecWithoutMatchKind",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_title_specs()->set_title("x"); }), false},
    {"TitleSpecComplete", Build<ds::ItemQueryRequest>([](auto& q) {
       ds::TitleSpec* title = q.add_title_specs();
       title->set_title("x");
       title->set_match_kind(ds::TitleSpec::EXACT);
     }),
     true},
    {"FullTextSpecWithoutText",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_full_text_specs(); }), false},
    {"MimeTypeSpecWithoutType",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_mime_type_specs()->set_negate(true); }),
     false},
    {"DateSpecWithoutTime", Build<ds::ItemQueryRequest>([](auto& q) {
       q.add_modified_date_specs()->set_comparison(ds::DateSpec::LESS);
     }),
     false},
    {"ParentSpecWithOnlyStableId",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_parent_specs()->set_stable_id(3); }), false},
    {"AncestorSpecWithoutId", Build<ds::ItemQueryRequest>([](auto& q) { q.add_ancestor_specs(); }),
     false},
    {"UserSpecWithoutUser", Build<ds::ItemQueryRequest>([](auto& q) { q.add_reader_specs(); }),
     false},
    {"SourceSpecWithoutSource",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_source_specs(); }), false},
    {"FolderFeatureSpecWithoutFeature",
     Build<ds::ItemQueryRequest>([](auto& q) { q.add_folder_feature_specs(); }), false},
    {"SpaceAndActionItemSpecsNeverUninitialized", Build<ds::ItemQueryRequest>([](auto& q) {
       // Both elements are left empty and the query stays initialized, in contrast to the other
       // spec lists above, where an incomplete element fails the query.
       q.add_space_specs();
       q.add_action_item_type_specs();
     }),
     true},
    {"FreshItemQueryRequest", Build<ds::ItemQueryRequest>([](auto&) {}), true},
    {"TorvyFSQueryPropertyWithoutKey",
     Build<ds::TorvyFSQuery>([](auto& q) { q.mutable_local_property(); }), false},
    {"FreshTorvyFSQuery", Build<ds::TorvyFSQuery>([](auto&) {}), true},
    // Responses.
    {"ItemQueryResponseWithoutStatus", Build<ds::ItemQueryResponse>([](auto&) {}), false},
    {"ItemQueryResponseWithItemWithoutId", Build<ds::ItemQueryResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       r.add_item();
     }),
     false},
    {"ItemQueryResponseSpellFragmentWithoutOriginal", Build<ds::ItemQueryResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       // The incomplete message is four levels below the response: suggestions, spell response,
       // correction 0, fragment 0. The fragment has a status but no original.
       r.mutable_query_suggestions()
           ->mutable_spell_response()
           ->add_spell_correction()
           ->add_spell_fragment()
           ->set_status(ds::SpellFragment::INCORRECT);
     }),
     false},
    {"ItemQueryResponseComplete", Build<ds::ItemQueryResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       FillItem(*r.add_item());
     }),
     true},
    {"DeltaItemWithoutType", Build<ds::DeltaItem>([](auto& d) { d.set_position(1); }), false},
    {"DeltaItemWithItemWithoutId", Build<ds::DeltaItem>([](auto& d) {
       // The type is set so that the empty item alone decides the result.
       d.set_type(ds::DeltaItem::UPDATE);
       d.mutable_item();
     }),
     false},
    {"DeltaResponseWithBadDelta", Build<ds::ItemQueryDeltaResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       r.add_delta_item();
     }),
     false},
    {"DeltaRemoveWithoutItem", Build<ds::ItemQueryDeltaResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       // An absent item is not checked, so a removal can name its target by item_id alone. Calling
       // mutable_item() here would create an item without an id and turn the result to false.
       ds::DeltaItem* remove = r.add_delta_item();
       remove->set_type(ds::DeltaItem::REMOVE);
       remove->set_item_id("a");
       remove->set_position(0);
     }),
     true},
    // Revisions and mutations.
    {"ListRevisionsRequestWithoutItemId", Build<ds::ListRevisionsRequest>([](auto&) {}), false},
    {"RevisionWithoutUser", Build<ds::ListRevisionsResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       // Sets the same three fields as RevisionComplete, so the two cases differ only in the last
       // modifying user.
       ds::Revision* revision = r.add_revision();
       revision->set_id("r");
       revision->set_mime_type("text/plain");
       revision->set_modified_date_millis(1);
     }),
     false},
    {"RevisionComplete", Build<ds::ListRevisionsResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       ds::Revision* revision = r.add_revision();
       revision->set_id("r");
       revision->set_mime_type("text/plain");
       revision->set_modified_date_millis(1);
       // Presence is what counts: the user is created and left empty, which is enough. It is
       // written as a tag and a zero length, so the parsed copy has it too.
       revision->mutable_last_modifying_user();
     }),
     true},
    {"CreateItemRequestWithoutMimeType",
     Build<ds::CreateItemRequest>([](auto& r) { r.set_title("t"); }), false},
    {"CreateItemRequestPropertyWithoutKey", Build<ds::CreateItemRequest>([](auto& r) {
       r.set_mime_type("text/plain");
       r.add_local_property();
     }),
     false},
    {"CopyItemRequestWithoutSource",
     Build<ds::CopyItemRequest>([](auto& r) { r.set_source_stable_id(2); }), false},
    {"UpdateItemRequestWithoutItemId",
     Build<ds::UpdateItemRequest>([](auto& r) { r.set_stable_id(5); }), false},
    // Addressed by stable id: the required id is present and empty.
    {"UpdateItemRequestByStableId", Build<ds::UpdateItemRequest>([](auto& r) {
       // Setting an empty string still marks the field as present. The bytes are 0a 00 d0 01 05,
       // where 0a 00 is the empty id; without this call only d0 01 05 would remain and the
       // checking parse would refuse it, as in the case before.
       r.set_item_id("");
       r.set_stable_id(5);
     }),
     true},
    {"UpdateItemRequestPropertyWithoutKey", Build<ds::UpdateItemRequest>([](auto& r) {
       r.set_item_id("a");
       r.add_local_property();
     }),
     false},
    {"DeleteItemRequestByStableId", Build<ds::DeleteItemRequest>([](auto& r) {
       r.set_item_id("");
       r.set_stable_id(5);
     }),
     true},
    {"RemoveItemRequestWithoutItemId",
     Build<ds::RemoveItemRequest>([](auto& r) { r.set_stable_id(5); }), false},
    {"UpdateTeamTorvyRequestPropertyWithoutKey", Build<ds::UpdateTeamTorvyRequest>([](auto& r) {
       r.set_team_torvy_id("t");
       r.add_local_property();
     }),
     false},
    {"DeleteTeamTorvyRequestWithoutId",
     Build<ds::DeleteTeamTorvyRequest>([](auto& r) { r.set_stable_id(7); }), false},
    {"MutateItemResponseWithoutStatus", Build<ds::MutateItemResponse>([](auto&) {}), false},
    {"MutateItemResponseWithItemWithoutId", Build<ds::MutateItemResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       r.mutable_item();
     }),
     false},
    {"MutateItemResponseWithBadRevision", Build<ds::MutateItemResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       // A revision with just an id is incomplete, and a complete status in the response does not
       // hide that.
       r.mutable_revision()->set_id("r");
     }),
     false},
    // Change feed, account, app list, categories, workspaces.
    {"FreshListChangesRequest", Build<ds::ListChangesRequest>([](auto&) {}), false},
    {"ListChangesResponseWithBadChange", Build<ds::ListChangesResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       r.add_changes()->mutable_item();
     }),
     false},
    {"ItemChangePropertyWithoutKey",
     Build<ds::ItemChange>([](auto& c) { c.add_local_property(); }), false},
    {"ItemChangePreviousItemWithoutId",
     Build<ds::ItemChange>([](auto& c) { c.mutable_previous_item(); }), false},
    {"FreshPollForChangesOptions", Build<ds::PollForChangesOptions>([](auto&) {}), true},
    {"AppWithoutId", Build<ds::AppSettingsResponse>([](auto& r) {
       r.set_status(ds::SUCCESS);
       r.add_apps()->set_name("n");
     }),
     false},
    {"AppliedCategoriesResponseWithoutStatus",
     Build<ds::AppliedCategoriesResponse>([](auto& r) { r.add_applied_categories(); }), false},
    {"AccountAlwaysInitialized", Build<ds::Account>([](auto& a) {
       // Creates nested messages with nothing set in them, at both a singular and a repeated
       // field, to show that emptiness alone does not make an account uninitialized.
       a.mutable_user_metadata()->mutable_quota();
       a.add_user_prefs()->mutable_key();
     }),
     true},
    {"WorkspaceMessagesAlwaysInitialized", Build<ds::WorkspaceFindByIdsResponse>([](auto& r) {
       (*r.mutable_workspace())["w"].set_title("t");
     }),
     true},
};

// Test names show the label rather than a dump of the case's bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.label; }

// Has no state of its own; each case arrives through GetParam() and builds its own message.
class InitializationTest : public testing::TestWithParam<InitCase> {};

// Builds the message, checks it directly, then sends its bytes through both kinds of parse, each
// into a fresh object. For example, FreshSortSpec serializes to zero bytes: the checking parse
// refuses them, while the partial parse accepts them and yields a message that is still
// uninitialized.
TEST_P(InitializationTest, CheckingParseAgreesWithIsInitialized) {
  const InitCase& c = GetParam();
  std::unique_ptr<MessageLite> message = c.build();
  EXPECT_EQ(message->IsInitialized(), c.initialized);

  // The partial form is needed because many cases lack required fields, and SerializeAsString()
  // checks for them in debug builds.
  const std::string bytes = message->SerializePartialAsString();
  // New() gives an empty message of the same concrete type, although only the base type is known
  // here. The caller owns the raw pointer, hence the unique_ptr.
  std::unique_ptr<MessageLite> checked(message->New());
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    // The bytes are well formed in every case, so a false result here comes from the
    // required-field check and not from decoding.
    EXPECT_EQ(checked->ParseFromString(bytes), c.initialized);
  }
  std::unique_ptr<MessageLite> partial(message->New());
  // Stops the test on failure, since the comparisons below would mean nothing for a message that
  // was not read.
  ASSERT_TRUE(partial->ParsePartialFromString(bytes));
  // Byte equality relies on a stable output order. Map entries have no guaranteed order, so a case
  // with a map should keep to one entry, as WorkspaceMessagesAlwaysInitialized does.
  EXPECT_EQ(partial->SerializePartialAsString(), bytes);
  // Reading partially must not fill in a missing field or lose a present one, so the answer has to
  // match that of the message first built.
  EXPECT_EQ(partial->IsInitialized(), c.initialized);
}

INSTANTIATE_TEST_SUITE_P(RequiredFields, InitializationTest, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& info) {
                           // Gives names such as
                           // RequiredFields/InitializationTest.CheckingParseAgreesWithIsInitialized/FreshSortSpec,
                           // which can be used to filter for one case; gtest would otherwise
                           // number the cases by position.
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace filesync_proto_test
