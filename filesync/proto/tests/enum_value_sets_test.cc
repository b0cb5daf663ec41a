// The value set of every closed enum, probed through the wire: a declared value is taken
// into the field, any other value stays in the unknown data and is written after the known
// fields. A value range transcribed wrongly into a schema fails here.

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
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

namespace ds = ::torvy::ds;
using google::protobuf::MessageLite;

using Ranges = std::vector<std::pair<int, int>>;  // inclusive

// One enum field of one message. The same enum can appear in several cases, because each field
// that uses it does its own check while parsing.
struct ValueSetCase {
  const char* label;
  // Called for each probe, so no value or unknown data carries over from the previous one.
  std::function<std::unique_ptr<MessageLite>()> make;
  // The varint of field number * 8 + wire type 0. For example, "a0 03" decodes to 32 + 3 * 128 =
  // 416 = 52 * 8, which is field 52.
  const char* tag;  // the enum field's varint tag, as hex
  // Must not be empty: the test takes the low end of the first range as its known good value.
  Ranges valid;
  bool repeated = false;
  // For a repeated field: a known field with a higher number, as hex, so that the order of
  // the output tells a taken value from an unknown one.
  const char* later_field = "";
};

// Test names show the label rather than a dump of the case's bytes.
void PrintTo(const ValueSetCase& c, std::ostream* os) { *os << c.label; }

bool Contains(const Ranges& ranges, int value) {
  for (const auto& [low, high] : ranges) {
    if (value >= low && value <= high) return true;
  }
  return false;
}

// The values probed: a little around every range, and 0, -1 and the 32-bit extremes.
std::set<int> Probes(const Ranges& ranges) {
  // The minimum is spelled as a subtraction because 2147483648 does not fit in an int. The set
  // removes duplicates where ranges lie close together.
  std::set<int> probes = {-2147483647 - 1, -1, 0, 1, 2147483647};
  for (const auto& [low, high] : ranges) {
    // Walks each whole range plus three values on either side, so narrow gaps are covered fully:
    // {1, 14} and {16, 16} together probe 15 and 17.
    for (int v = low - 3; v <= high + 3; ++v) probes.insert(v);
  }
  return probes;
}

// An undeclared enum value is not a parse error, so parsing must succeed for every probe. EXPECT
// is used because ASSERT cannot return from a function with a result.
std::string Reserialize(const ValueSetCase& c, const std::string& input) {
  std::unique_ptr<MessageLite> message = c.make();
  EXPECT_TRUE(message->ParsePartialFromString(input));
  return message->SerializePartialAsString();
}

class EnumValueSetTest : public testing::TestWithParam<ValueSetCase> {};

TEST_P(EnumValueSetTest, AcceptsExactlyTheDeclaredValues) {
  const ValueSetCase& c = GetParam();
  const std::string tag = Bytes(c.tag);
  // Declared by construction, which the singular branch needs for its first value.
  const int known = c.valid.front().first;
  for (int v : Probes(c.valid)) {
    const std::string field = tag + Varint(v);
    const bool valid = Contains(c.valid, v);
    if (c.repeated) {
      const std::string later = Bytes(c.later_field);
      // A repeated field keeps every value, so replacement cannot reveal acceptance; position
      // does. Known fields are written in field number order, before unknown data. With tag 08 and
      // later field 1a 01 61, the declared 14 moves to the front as 08 0e 1a 01 61, while the
      // undeclared 15 stays behind as 1a 01 61 08 0f.
      EXPECT_EQ(Hex(Reserialize(c, later + field)), Hex(valid ? field + later : later + field))
          << "value " << v;
    } else {
      // A known value first; the probed value replaces it only when it is declared.
      const std::string first = tag + Varint(known);
      // The last value wins for a singular field. With tag 08 and valid values 1 to 4, probing 3
      // gives 08 03, whereas probing 5 keeps both, 08 01 08 05.
      EXPECT_EQ(Hex(Reserialize(c, first + field)), Hex(valid ? field : first + field))
          << "value " << v;
    }
  }
}

// These shared ranges must stay above kCases, which copies them during its own initialization;
// objects in one file are initialized in order of definition.
const Ranges kStatusValues = {{1, 93}};
// The gaps are 15, 17, 22 to 23, 36 to 37, 60 and 129 to 1000.
const Ranges kItemFieldValues = {{1, 14}, {16, 16},  {18, 21},    {24, 35},
                                 {38, 59}, {61, 128}, {1001, 1005}};
const Ranges kReasonValues = {{0, 0},     {101, 122}, {201, 206}, {301, 306}, {401, 403},
                              {501, 513}, {700, 706}, {801, 804}, {901, 915}, {920, 921},
                              {930, 938}, {1001, 1001}};

// For a repeated case the later field needs a higher number than the tag and a value that is
// itself accepted: "10" is field 2 and "78 02" is field 15 holding 2, which the SchemaGroup ranges
// allow.
const ValueSetCase kCases[] = {
    // torvy.ds
    {"Status", Make<ds::ListChangesResponse>, "08", kStatusValues},
    {"ExtendedStatusStatus", Make<ds::ExtendedStatus>, "08", kStatusValues},
    {"MutateItemResponseStatus", Make<ds::MutateItemResponse>, "08", kStatusValues},
    {"RequestReason", Make<ds::DataserviceRequestDescriptor>, "08", kReasonValues},
    {"SyncType", Make<ds::DataserviceRequestDescriptor>, "18", {{0, 2}, {101, 101}}},
    {"PermissionType", Make<ds::Permission>, "08", {{1, 4}}},
    {"PermissionRole", Make<ds::Permission>, "30", {{1, 6}}},
    {"ItemUserRole", Make<ds::Item>, "c8 01", {{1, 6}}},
    {"ItemField52", Make<ds::Item>, "a0 03", {{1, 4}}},
    {"ItemRecencyReason", Make<ds::Item>, "b8 04", {{0, 4}}},
    {"ItemField82", Make<ds::Item>, "90 05", {{0, 6}}},
    {"ItemPairedDocType", Make<ds::Item>, "a8 06", {{0, 3}}},
    {"Space", Make<ds::SpaceSpec>, "08", {{0, 4}}},
    {"UserPrefNamespace", Make<ds::UserPref::Key>, "08", {{1, 8}}},
    {"ActionItemType", Make<ds::ActionItem>, "10", {{0, 2}}},
    {"SortType", Make<ds::SortSpec>, "08", {{1, 7}, {9, 13}}},
    {"SortDirection", Make<ds::SortSpec>, "10", {{1, 2}}},
    {"TitleMatchKind", Make<ds::TitleSpec>, "08", {{1, 2}}},
    {"MimeTypeMatchKind", Make<ds::MimeTypeSpec>, "18", {{0, 1}}},
    {"DateComparison", Make<ds::DateSpec>, "08", {{1, 5}}},
    {"ActionItemSpecType", Make<ds::ActionItemTypeSpec>, "08", {{0, 2}}},
    {"SpellFragmentStatus", Make<ds::SpellFragment>, "10", {{1, 3}}},
    {"DeltaItemType", Make<ds::DeltaItem>, "08", {{1, 4}}},
    {"WorkspaceState", Make<ds::Workspace>, "28", {{0, 2}}},
    {"WorkspaceQueryState", Make<ds::WorkspaceQueryRequest>, "08", {{0, 2}}},
    {"UpdateWorkspaceState", Make<ds::UpdateWorkspaceRequest>, "18", {{0, 2}}},
    {"ChangesNotificationKind", Make<ds::ListChangesResponse>, "28", {{0, 1}}},
    {"QuotaType", Make<ds::UserMetadata::Quota>, "30", {{1, 2}}},
    {"AttributeValueType", Make<ds::SimpleAttributeValue>, "08", {{0, 8}}},
    {"QueryRequestedFields", Make<ds::ItemQueryRequest>, "08", kItemFieldValues, true,
     "1a 01 61"},
    {"FindByIdsRequestedFields", Make<ds::FindByIdsRequest>, "08", kItemFieldValues, true,
     "12 01 61"},
    {"TeamTorvyRequestedFields", Make<ds::TeamTorvyQueryRequest>, "08", kItemFieldValues, true,
     "18 01"},
    {"ListChangesRequestedFields", Make<ds::ListChangesRequest>, "28", kItemFieldValues, true,
     "42 01 61"},
    // vasko
    {"OperationState", Make<vasko::Operation>, "28", {{1, 4}}},
    {"OperationFailedStatus", Make<vasko::Operation>, "98 01", kStatusValues},
    {"OperationFailureSource", Make<vasko::Operation>, "b8 01", {{0, 2}}},
    {"MutateItemRequestType", Make<vasko::MutateItemRequest>, "08", {{1, 5}}},
    {"TraceEventType", Make<vasko::TraceEvent>, "08", {{1, 3}}},
    {"StructuredLogEventType", Make<vasko::StructuredLogEntry>, "08", {{0, 24}}},
    {"ItemEventType", Make<vasko::ItemEvent>, "08", {{1, 23}}},
    {"ItemEventStatus", Make<vasko::ItemEvent>, "18", kStatusValues},
    {"ModificationFailedStatus", Make<vasko::OperationModificationEvent>, "08", kStatusValues},
    {"ModificationOperationType", Make<vasko::OperationModificationEvent>, "18", {{1, 4}}},
    {"ModificationType", Make<vasko::OperationModificationEvent>, "20", {{1, 4}}},
    {"NullableCachedCorpusType", Make<vasko::NullableCachedCorpusType>, "08", {{0, 3}}},
    {"ScrollListGroupKind", Make<vasko::ScrollListGroup>, "20", {{0, 15}}},
    // vasko.options and vasko.torvy_api
    {"LogLevel", Make<vasko::options::InitializeOptions>, "18", {{1, 3}}},
    {"SchemaGroup", Make<vasko::options::InitializeOptions>, "78", {{0, 2}, {4, 4}}},
    {"DefaultFields", Make<vasko::options::InitializeOptions>, "10", kItemFieldValues, true,
     "78 02"},
    {"BackfillTeamTorvyCacheType", Make<vasko::options::BackfillOptions>, "20", {{0, 3}}},
    {"BackendInstance", Make<vasko::torvy_api::TorvyOptions>, "b8 01", {{0, 7}}},
};

INSTANTIATE_TEST_SUITE_P(ClosedEnums, EnumValueSetTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ValueSetCase>& info) {
                           // The label becomes part of the test name, so it must be unique and use
                           // only letters, digits and underscores.
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace filesync_proto_test
