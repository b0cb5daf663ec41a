// Wire bytes written by hand from the schemas' field numbers and types, so that a wrong
// number, type or label in a .proto file shows up here even though the generated code
// agrees with itself.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filesync/proto/tests/new_message.h"
#include "testing/wire_bytes.h"
#include "gtest/gtest.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace filesync_proto_test {
namespace {

using ::proto_testing::Bytes;
using ::proto_testing::Hex;
using ::proto_testing::Varint;

using google::protobuf::MessageLite;

template <typename M>
M Parse(const std::string& hex) {
  M message;
  EXPECT_TRUE(message.ParsePartialFromString(Bytes(hex))) << hex;
  return message;
}

template <typename M>
std::string Serialized(const M& message) {
  return Hex(message.SerializePartialAsString());
}

// Parsing `input` and serializing again must give `output`: fields in ascending number,
// repeated scalars one per tag, unknown data after the known fields.
struct RoundTripCase {
  const char* label;
  std::function<std::unique_ptr<MessageLite>()> make;
  const char* input;
  const char* output;
};

// Test names show the label rather than a dump of the case's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, ReserializesToExpectedBytes) {
  const RoundTripCase& c = GetParam();
  std::unique_ptr<MessageLite> message = c.make();
  ASSERT_TRUE(message->ParsePartialFromString(Bytes(c.input)));
  EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(Bytes(c.output)));
}

const RoundTripCase kRoundTripCases[] = {
    // Item: the highest field number, 124, needs a two-byte tag; output is ordered.
    {"ItemHighestFieldNumber", Make<torvy::ds::Item>, "e0 07 01 0a 01 61", "0a 01 61 e0 07 01"},
    // Item 89 and 121 (repeated int64) accept packed input and write one tag per element.
    {"ItemPackedParentStableIds", Make<torvy::ds::Item>, "0a 01 61 ca 05 03 01 ac 02",
     "0a 01 61 c8 05 01 c8 05 ac 02"},
    {"ItemPackedField121", Make<torvy::ds::Item>, "0a 01 61 ca 07 02 07 08",
     "0a 01 61 c8 07 07 c8 07 08"},
    // user_role 7 is not a Role: it leaves the field absent and is written after field 124.
    {"ItemUnknownRoleAfterKnownFields", Make<torvy::ds::Item>, "0a 01 61 c8 01 07 e0 07 01",
     "0a 01 61 e0 07 01 c8 01 07"},
    {"ItemRoleZeroIsUnknown", Make<torvy::ds::Item>, "c8 01 00 0a 01 61", "0a 01 61 c8 01 00"},
    // An undeclared field number is kept byte for byte after the declared fields.
    {"ItemUndeclaredFieldKept", Make<torvy::ds::Item>, "c2 0c 02 68 69 0a 01 61",
     "0a 01 61 c2 0c 02 68 69"},
    // A declared number with another wire type (title as a varint) is unknown data too.
    {"ItemWrongWireTypeKept", Make<torvy::ds::Item>, "18 05 0a 01 61", "0a 01 61 18 05"},
    {"ItemRecencyReasonZeroIsKnown", Make<torvy::ds::Item>, "b8 04 00", "b8 04 00"},
    {"ItemRecencyReasonFiveIsUnknown", Make<torvy::ds::Item>, "b8 04 05 0a 01 61",
     "0a 01 61 b8 04 05"},
    {"ItemField52OutOfRange", Make<torvy::ds::Item>, "a0 03 05 a0 03 04", "a0 03 04 a0 03 05"},
    // Double (Quelline field 1, inside Item 100): eight bytes little-endian, wire type 1.
    {"ItemQuellineDouble", Make<torvy::ds::Item>,
     "0a 01 61 a2 06 0c 09 00 00 00 00 00 00 f8 3f 12 01 78",
     "0a 01 61 a2 06 0c 09 00 00 00 00 00 00 f8 3f 12 01 78"},
    // Float: four bytes little-endian, wire type 5.
    {"TokenBucketFloats", Make<vasko::options::TokenBucketOptions>,
     "15 00 00 00 40 0d 00 00 00 3f", "0d 00 00 00 3f 15 00 00 00 40"},
    // Operation links: packed input is read completely and written back one per tag.
    {"OperationPackedLinks", Make<vasko::Operation>, "32 03 01 ac 02 30 05 3a 01 09",
     "30 01 30 ac 02 30 05 38 09"},
    // A row written by a newer schema keeps its extra field through read and write.
    {"OperationNewerSchemaField", Make<vasko::Operation>, "08 05 a0 06 2a 28 01",
     "08 05 28 01 a0 06 2a"},
    {"OperationStateFiveIsUnknown", Make<vasko::Operation>, "28 05 08 01", "08 01 28 05"},
    // A packed repeated enum keeps its valid elements; each rejected one becomes its own
    // unknown varint with the field's tag.
    {"QueryPackedFieldsWithGaps", Make<torvy::ds::ItemQueryRequest>, "0a 05 01 0f 02 3c 03",
     "08 01 08 02 08 03 08 0f 08 3c"},
    {"QueryFieldsHighValues", Make<torvy::ds::ItemQueryRequest>, "08 80 01 08 e9 07 08 ed 07",
     "08 80 01 08 e9 07 08 ed 07"},
    {"QueryField1006IsUnknown", Make<torvy::ds::ItemQueryRequest>, "08 ee 07", "08 ee 07"},
    {"ListChangesPackedFields", Make<torvy::ds::ListChangesRequest>, "08 01 2a 02 02 03",
     "08 01 28 02 28 03"},
    // A request that addresses the item by stable id carries an empty required id.
    {"UpdateByStableId", Make<torvy::ds::UpdateItemRequest>, "d0 01 05 0a 00", "0a 00 d0 01 05"},
    // Request descriptor: reason 600 is not a value and travels unchanged.
    {"DescriptorReason600", Make<torvy::ds::DataserviceRequestDescriptor>, "08 d8 04",
     "08 d8 04"},
    {"DescriptorReason700", Make<torvy::ds::DataserviceRequestDescriptor>, "08 bc 05",
     "08 bc 05"},
    {"DescriptorMultiByteBool", Make<torvy::ds::DataserviceRequestDescriptor>, "10 80 02",
     "10 01"},
    {"DescriptorSyncType3IsUnknown", Make<torvy::ds::DataserviceRequestDescriptor>,
     "18 03 20 01", "20 01 18 03"},
    // Negative 32-bit values are sign-extended to ten bytes.
    {"NegativeInt32TakesTenBytes", Make<torvy::ds::QuibraStats>,
     "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01"},
    {"TraceLocationNegativeLine", Make<vasko::TraceLocation>,
     "12 00 0a 00 18 ff ff ff ff ff ff ff ff ff 01",
     "0a 00 12 00 18 ff ff ff ff ff ff ff ff ff 01"},
    // Status accepts 93 as a known value; 94 and 0 are unknown.
    {"Status93Known", Make<torvy::ds::ListChangesResponse>, "08 5d", "08 5d"},
    {"Status94Unknown", Make<torvy::ds::ListChangesResponse>, "08 5e 18 07", "18 07 08 5e"},
    {"Status0Unknown", Make<torvy::ds::MutateItemResponse>, "08 00 1a 01 65", "1a 01 65 08 00"},
    // Options: undeclared enum values stay in the unknown data.
    {"LogLevel4Unknown", Make<vasko::options::InitializeOptions>, "78 03 18 04 18 01",
     "18 01 78 03 18 04"},
    {"SchemaGroupFsKnown", Make<vasko::options::InitializeOptions>, "78 04", "78 04"},
    {"BackendInstance8Unknown", Make<vasko::torvy_api::TorvyOptions>, "b8 01 08 b8 01 06",
     "b8 01 06 b8 01 08"},
    {"NullableCorpusType4Unknown", Make<vasko::NullableCachedCorpusType>, "08 04", "08 04"},
    {"ItemEventType24Unknown", Make<vasko::ItemEvent>, "08 18 10 02", "10 02 08 18"},
    {"SpaceSpec5Unknown", Make<torvy::ds::SpaceSpec>, "08 05", "08 05"},
    {"PermissionRole6Known", Make<torvy::ds::Permission>, "30 06", "30 06"},
    {"PermissionTypeAfterField10", Make<torvy::ds::Permission>, "08 05 50 01 1a 01 6e",
     "1a 01 6e 50 01 08 05"},
    {"QuotaType3Unknown", Make<torvy::ds::UserMetadata::Quota>, "30 03 08 01", "08 01 30 03"},
    // Map entries: key 1, value 2; a later entry with the same key replaces the earlier.
    {"WorkspaceMap", Make<torvy::ds::WorkspaceFindByIdsResponse>,
     "12 08 0a 01 77 12 03 12 01 78 12 08 0a 01 77 12 03 12 01 79",
     "12 08 0a 01 77 12 03 12 01 79"},
    // Oneof: the member that comes last wins.
    {"ActionOneofLastWins", Make<torvy::ds::Action>, "12 00 2a 00", "2a 00"},
    // A sub-action without fields keeps what a newer writer put into it.
    {"EmailViewSubActionUnknownKept", Make<torvy::ds::EmailViewAction>, "12 02 08 05",
     "12 02 08 05"},
    {"CapabilitiesEmptyCanShareAs", Make<torvy::ds::Capabilities>, "9a 01 00", "9a 01 00"},
    {"JustificationOneofPerson", Make<torvy::ds::Justification>, "1a 02 20 01 28 07",
     "1a 02 20 01 28 07"},
    // Repeated int64 fields of the categories: packed in, unpacked out.
    {"SimpleAttributePackedIntegers", Make<torvy::ds::SimpleAttributeValue>,
     "08 08 4a 02 01 02", "08 08 48 01 48 02"},
    {"SimpleAttributeType9Unknown", Make<torvy::ds::SimpleAttributeValue>, "08 09", "08 09"},
    {"AttributeValuePackedField12", Make<torvy::ds::AttributeValue>, "62 02 05 06",
     "60 05 60 06"},
    {"ScrollListGroupAllFields", Make<vasko::ScrollListGroup>, "20 0f 1a 03 0a 01 61 10 01 08 00",
     "08 00 10 01 1a 03 0a 01 61 20 0f"},
    {"ContentUploadStartsAtTen", Make<vasko::ContentUpload>, "62 01 74 5a 02 08 01 52 01 75",
     "52 01 75 5a 02 08 01 62 01 74"},
};

INSTANTIATE_TEST_SUITE_P(Golden, RoundTripTest, testing::ValuesIn(kRoundTripCases),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.label);
                         });

// Serializing messages built through the accessors gives the hand-written bytes.
TEST(GoldenSerialize, ItemFieldsInNumberOrderWhateverTheSetOrder) {
  torvy::ds::Item item;
  item.set_last_viewed_or_created_date_millis(1);
  item.mutable_quelline()->set_field_1(1.5);
  item.add_parent_stable_id(1);
  item.add_parent_stable_id(300);
  item.set_readable(false);
  item.set_id("a");
  EXPECT_EQ(Serialized(item),
            "0a 01 61 88 04 00 c8 05 01 c8 05 ac 02 a2 06 09 09 00 00 00 00 00 00 f8 3f "
            "e0 07 01");
}

TEST(GoldenSerialize, OperationWithFailure) {
  vasko::Operation operation;
  operation.set_failure_source(vasko::Operation::DEVICE);
  operation.set_failed_status(torvy::ds::GENERIC_ERROR);
  operation.add_successor(7);
  operation.add_predecessor(1);
  operation.add_predecessor(300);
  operation.set_id(5);
  EXPECT_EQ(Serialized(operation), "08 05 30 01 30 ac 02 38 07 98 01 03 b8 01 01");
}

TEST(GoldenSerialize, ExplicitDefaultsAreWritten) {
  torvy::ds::ItemQueryRequest query;
  query.set_max_results(50);
  EXPECT_EQ(Serialized(query), "80 02 32");

  torvy::ds::ListChangesRequest changes;
  changes.set_start_change_id(1);
  changes.set_include_deleted(false);
  EXPECT_EQ(Serialized(changes), "08 01 18 00");

  torvy::ds::PollForChangesOptions poll;
  poll.set_change_id(-1);
  EXPECT_EQ(Serialized(poll), "08 ff ff ff ff ff ff ff ff ff 01");

  vasko::options::TokenBucketOptions bucket;
  bucket.set_min_qps(0.5f);
  bucket.set_max_qps(2.0f);
  EXPECT_EQ(Serialized(bucket), "0d 00 00 00 3f 15 00 00 00 40");
}

TEST(GoldenSerialize, EmptyListsAreZeroBytes) {
  EXPECT_EQ(vasko::LocalContentEntryList().SerializeAsString(), "");
  EXPECT_EQ(vasko::ScrollListGroupsResponse().SerializeAsString(), "");
  vasko::LocalContentEntryList parsed;
  ASSERT_TRUE(parsed.ParseFromString(""));
  EXPECT_EQ(parsed.entries_size(), 0);
}

TEST(GoldenSerialize, HttpHeadersKeepEmptyValues) {
  vasko::HttpRequestHeaders headers;
  vasko::HttpRequestHeader* header = headers.add_headers();
  header->set_name("A");
  header->set_value("");
  EXPECT_EQ(Serialized(headers), "0a 05 0a 01 41 12 00");
}

// What the parsed bytes read as, for the cases whose meaning the bytes alone do not show.
TEST(GoldenParse, UnknownEnumValueLeavesFieldAbsent) {
  auto item = Parse<torvy::ds::Item>("0a 01 61 c8 01 07");
  EXPECT_FALSE(item.has_user_role());
  EXPECT_EQ(item.user_role(), torvy::ds::OWNER);

  auto response = Parse<torvy::ds::ListChangesResponse>("08 5d");
  EXPECT_TRUE(response.has_status());
  EXPECT_EQ(response.status(), 93);
  response = Parse<torvy::ds::ListChangesResponse>("08 5e");
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.IsInitialized());

  auto nullable = Parse<vasko::NullableCachedCorpusType>("08 04");
  EXPECT_FALSE(nullable.has_value());

  auto space = Parse<torvy::ds::SpaceSpec>("08 05");
  EXPECT_FALSE(space.has_space());
  EXPECT_EQ(space.space(), torvy::ds::UNKNOWN_SPACE);

  auto options = Parse<vasko::options::InitializeOptions>("18 04 78 03");
  EXPECT_FALSE(options.has_log_level());
  EXPECT_EQ(options.log_level(), vasko::options::InitializeOptions::LOG_LEVEL_INFO);
  EXPECT_FALSE(options.has_schema_group());
  EXPECT_EQ(options.schema_group(), vasko::options::IOS);
}

TEST(GoldenParse, PackedRepeatedReadCompletely) {
  auto operation = Parse<vasko::Operation>("32 03 01 ac 02 30 05");
  ASSERT_EQ(operation.predecessor_size(), 3);
  EXPECT_EQ(operation.predecessor(0), 1);
  EXPECT_EQ(operation.predecessor(1), 300);
  EXPECT_EQ(operation.predecessor(2), 5);

  auto query = Parse<torvy::ds::ItemQueryRequest>("0a 05 01 0f 02 3c 03");
  ASSERT_EQ(query.requested_fields_size(), 3);
  EXPECT_EQ(query.requested_fields(0), torvy::ds::PARENTS);
  EXPECT_EQ(query.requested_fields(1), torvy::ds::TITLE);
  EXPECT_EQ(query.requested_fields(2), torvy::ds::MIME_TYPE);
}

TEST(GoldenParse, DescriptorFields) {
  auto descriptor = Parse<torvy::ds::DataserviceRequestDescriptor>("08 ad 02 10 80 02 18 65");
  EXPECT_EQ(descriptor.reason(), 301);
  EXPECT_TRUE(descriptor.open_torvy());
  EXPECT_EQ(descriptor.sync_type(), 101);
  descriptor = Parse<torvy::ds::DataserviceRequestDescriptor>("08 d8 04");
  EXPECT_FALSE(descriptor.has_reason());
}

TEST(GoldenParse, LastValueOfSingularFieldWins) {
  auto event = Parse<vasko::TraceEvent>("42 01 61 42 01 62");
  EXPECT_EQ(event.name(), "b");
  auto action = Parse<torvy::ds::Action>("12 00 2a 00");
  EXPECT_FALSE(action.has_document_wenlid_action());
  EXPECT_TRUE(action.has_email_view_action());
}

TEST(GoldenParse, MapLaterEntryReplacesEarlier) {
  auto response = Parse<torvy::ds::WorkspaceFindByIdsResponse>(
      "12 08 0a 01 77 12 03 12 01 78 12 08 0a 01 77 12 03 12 01 79");
  ASSERT_EQ(response.workspace().size(), 1u);
  EXPECT_EQ(response.workspace().at("w").title(), "y");
}

TEST(GoldenParse, StringsAreNotCheckedForUtf8) {
  auto item = Parse<torvy::ds::Item>("0a 02 ff fe 1a 01 80");
  EXPECT_EQ(item.id(), std::string("\xff\xfe", 2));
  EXPECT_EQ(Serialized(item), "0a 02 ff fe 1a 01 80");
}

TEST(GoldenParse, MalformedInputFails) {
  const char* kMalformed[] = {
      "0a 05 61",  // length past the end
      "0c",        // end-group tag with no group open
      "08",        // truncated varint
      "08 ff ff ff ff ff ff ff ff ff ff 01",  // varint longer than ten bytes
  };
  for (const char* hex : kMalformed) {
    torvy::ds::Item item;
    EXPECT_FALSE(item.ParsePartialFromString(Bytes(hex))) << hex;
  }
}

TEST(GoldenMerge, UnknownBytesAreAppended) {
  auto first = Parse<torvy::ds::Item>("0a 01 61 c2 0c 01 31");
  auto second = Parse<torvy::ds::Item>("1a 01 74 c2 0c 01 32");
  first.MergeFrom(second);
  EXPECT_EQ(Serialized(first), "0a 01 61 1a 01 74 c2 0c 01 31 c2 0c 01 32");
}

TEST(GoldenMerge, ReadChangeWriteKeepsNewerFields) {
  // An operation row as a newer build might write it: an item field 16, which this schema
  // leaves unassigned.
  auto operation = Parse<vasko::Operation>("08 05 22 06 0a 01 61 80 01 01");
  operation.set_state(vasko::Operation::PROCESSING);
  operation.mutable_final_item()->set_title("t");
  EXPECT_EQ(Serialized(operation), "08 05 22 09 0a 01 61 1a 01 74 80 01 01 28 02");
}

}  // namespace
}  // namespace filesync_proto_test
