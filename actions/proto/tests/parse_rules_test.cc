// How parsing treats the dialog and parse messages, with hand-written wire bytes:
// required fields missing anywhere in the tree, duplicate map keys, malformed input,
// nesting depth and the text form of dialog state.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "actions/proto/testing/generated_messages.h"
#include "testing/wire_bytes.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/data_tree_proto.pb.h"
#include "nlp/semantic_parsing/proto/device.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "nlp/semantic_parsing/proto/model_recurrence.pb.h"
#include "nlp/semantic_parsing/proto/qref_annotation.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/dialog_manager/proto/media_dialog_turn_intent.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"
#include "telmark/tasks/datetime.pb.h"
#include "wireless/android/dulvex/cloudqueue/proto/cloud_queue_seed.pb.h"

namespace {

using actions_proto_testing::Delimited;
using actions_proto_testing::NewMessage;
using google::protobuf::LogLevel;
using google::protobuf::Message;
using proto_testing::Bytes;
using proto_testing::Hex;

// Collects what the runtime logs at error severity while it is alive. The runtime's
// log handler is process-wide; tests of this file do not run in parallel threads.
class ErrorLog {
 public:
  // SetLogHandler swaps the process-wide handler and returns the one it replaced, which the
  // destructor puts back.
  ErrorLog() { previous_ = google::protobuf::SetLogHandler(&ErrorLog::Record); }
  // Restores the handler first, then empties the shared list, so that the next ErrorLog starts
  // with no lines. The list belongs to the class and not to the object: of two overlapping
  // instances, the first to be destroyed would wipe what the other had collected.
  ~ErrorLog() {
    google::protobuf::SetLogHandler(previous_);
    Lines().clear();
  }
  // A copy would restore the handler and clear the list a second time, so copying is ruled out.
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Joins the collected messages, one per line, so that a test can search them with find and print
  // them when an expectation fails.
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }

 private:
  // The log handler is a plain function pointer with no context argument, so Record has no object
  // to write to. A function-local static gives it a list that exists from the first use on.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Keeps errors and anything more severe, and drops warnings and informational messages, which
  // therefore go unprinted while an ErrorLog is alive.
  static void Record(LogLevel level, const char*, int, const std::string& message) {
    if (level >= google::protobuf::LOGLEVEL_ERROR) Lines().push_back(message);
  }

  google::protobuf::LogHandler* previous_ = nullptr;
};


// The media dialog state extension of a turn intent, with `state` as its content.
std::string TurnWithMediaState(const std::string& state) {
  // The result is one length-delimited field. It can be appended to the bytes of a
  // DialogTurnIntent or wrapped again with Delimited to sit deeper in a tree, and the cases below
  // do both.
  return Delimited(
      quality::dialog_manager::MediaDialogStateInfo::kMediaDialogStateInfoFieldNumber, state);
}

// Bytes that lack a required field somewhere in the tree: a full parse fails and logs
// the type and the missing fields; a partial parse succeeds and keeps every byte.
struct RequiredCase {
  // Becomes the suffix of the test name through the lambda at the end of the instantiation, so it
  // has to be unique within the list and made of letters, digits or underscores.
  const char* name;
  const char* message;
  // Compared byte for byte with what the partial message writes, so a case has to use the
  // serializer's own form: known fields by ascending number and varints at their shortest.
  std::string bytes;
  // The type being parsed at the root, even when the field is missing further down: the media
  // state inside a turn intent is reported under DialogTurnIntent.
  const char* logged_type;
  // Paths from the root message, in the order FindInitializationErrors returns them. Repeated
  // fields carry an index, and extensions stand in parentheses by their full name.
  std::vector<std::string> logged_fields;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// output instead of a dump of the struct's bytes.
void PrintTo(const RequiredCase& c, std::ostream* out) { *out << c.name; }

class RequiredFieldTest : public ::testing::TestWithParam<RequiredCase> {};

TEST_P(RequiredFieldTest, FullParseFailsAndPartialParseSucceeds) {
  const RequiredCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr);
  {
    // The inner scope ends the capture before the partial parse, so the text holds what the
    // failing full parse logged and nothing else.
    ErrorLog log;
    // ParseFromString reads the bytes first and checks required fields afterwards. The encoding
    // here is valid, as the partial parse below confirms, so it is the second step that fails.
    EXPECT_FALSE(message->ParseFromString(c.bytes));
    const std::string text = log.Text();
    // The quotes are part of the search, so a longer name cannot match by accident:
    // "telmark.tasks.DateTime" in quotes is not found in a message about
    // "telmark.tasks.DateTime.Time".
    EXPECT_NE(text.find(std::string("\"") + c.logged_type + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("missing required fields"), std::string::npos) << text;
    for (const std::string& field : c.logged_fields) {
      EXPECT_NE(text.find(field), std::string::npos) << field << " not in: " << text;
    }
  }
  message->Clear();
  ASSERT_TRUE(message->ParsePartialFromString(c.bytes));
  EXPECT_FALSE(message->IsInitialized());
  // Starts empty because FindInitializationErrors adds to the vector it is given.
  std::vector<std::string> missing;
  message->FindInitializationErrors(&missing);
  // Compares the whole list, order included, so a field reported in addition fails the test as
  // well. The log check above would not notice one.
  EXPECT_EQ(missing, c.logged_fields);
  // Serializing does not check required fields: the partial message writes its bytes.
  EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(c.bytes));
}

// Two traces. In ArgumentWithoutName, 12 01 61 sets the action name, then three arguments follow:
// 1a 02 10 01 has field 2 but no name, 1a 03 0a 01 62 is named "b", and 1a 00 is empty, which
// leaves indexes 0 and 2 incomplete. In DateTimeWhoseTimeLacksSecond, e8 0f is 104 + 15 * 128 =
// 2024, and the nested time 08 01 10 02 fills fields 1 and 2, so just the second is missing. An
// empty extension, as in the deep case, is still present and therefore still checked.
INSTANTIATE_TEST_SUITE_P(
    Schemas, RequiredFieldTest,
    ::testing::Values(
        RequiredCase{"MediaStateWithoutCurrentState", "quality.dialog_manager.MediaDialogStateInfo",
                     Bytes("12 01 61"), "quality.dialog_manager.MediaDialogStateInfo",
                     {"current_state"}},
        RequiredCase{"MediaStateInATurnIntent", "quality.dialog_manager.DialogTurnIntent",
                     Bytes("08 01") + TurnWithMediaState(Bytes("12 01 61")),
                     "quality.dialog_manager.DialogTurnIntent",
                     {"(quality.dialog_manager.MediaDialogStateInfo.media_dialog_state_info)."
                      "current_state"}},
        // dialog_state { presented_dialog_turn_intents { dialog_turn_intent { ext } } }.
        RequiredCase{"MediaStateDeepInADialogContext", "quality.dialog_manager.DialogContext",
                     Delimited(1, Delimited(1, Delimited(1, TurnWithMediaState("")))),
                     "quality.dialog_manager.DialogContext",
                     {"dialog_state.presented_dialog_turn_intents[0].dialog_turn_intent."
                      "(quality.dialog_manager.MediaDialogStateInfo.media_dialog_state_info)."
                      "current_state"}},
        RequiredCase{"HypothesisWithoutActionName", "speech.sorbelt.HypothesisResult",
                     Bytes("0a 01 61 25 00 00 80 3f"), "speech.sorbelt.HypothesisResult",
                     {"action_name"}},
        RequiredCase{"ArgumentWithoutName", "speech.sorbelt.HypothesisResult",
                     Bytes("12 01 61 1a 02 10 01 1a 03 0a 01 62 1a 00"),
                     "speech.sorbelt.HypothesisResult",
                     {"action_argument[0].name", "action_argument[2].name"}},
        // The action name sent as a number: kept as an unknown field, so still missing.
        RequiredCase{"ActionNameWithAnotherWireType", "speech.sorbelt.HypothesisResult",
                     Bytes("10 01"), "speech.sorbelt.HypothesisResult", {"action_name"}},
        RequiredCase{"TimeWithoutMinuteAndSecond", "telmark.tasks.DateTime.Time", Bytes("08 01"),
                     "telmark.tasks.DateTime.Time", {"minute", "second"}},
        RequiredCase{"DateTimeWhoseTimeLacksSecond", "telmark.tasks.DateTime",
                     Bytes("08 e8 0f 22 04 08 01 10 02"), "telmark.tasks.DateTime",
                     {"time.second"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The partial form writes a message whose required field is unset; the checked form
// (SerializeToString) refuses it, so callers that may hold such a message use the
// partial one.
TEST(RequiredFieldTest, SerializingAnUninitializedMessageWritesWithoutTheField) {
  quality::dialog_manager::MediaDialogStateInfo state;
  state.set_song_name("a");
  std::string bytes;
  // The missing current_state leaves no trace in the output: 12 01 61 is the song name alone, so a
  // reader of these bytes meets the same gap.
  ASSERT_TRUE(state.SerializePartialToString(&bytes));
  EXPECT_EQ(Hex(bytes), "12 01 61");
  // Despite its name, UNSET is an ordinary enum value. Assigning it marks the field as present,
  // and presence is what the required check looks at.
  state.set_current_state(quality::dialog_manager::MediaDialogStateInfo::UNSET);
  EXPECT_TRUE(state.IsInitialized());
  quality::dialog_manager::MediaDialogStateInfo parsed;
  ASSERT_TRUE(parsed.ParseFromString(state.SerializeAsString()));
  // Presence survives the round trip because an explicitly set field is written whatever its
  // value.
  EXPECT_TRUE(parsed.has_current_state());
}

TEST(MapFieldTest, ADuplicateCounterKeepsItsLastValue) {
  // counters (6) { key "a" value 1 }, { key "a" value 2 }, { key "b" value 3 }.
  quality::dialog_manager::FrameState state;
  // In each entry 32 is the tag of field 6 with a length, 05 the entry's size, 0a 01 61 the key
  // and 10 01 the value. Entries are applied in wire order, so three of them end as two counters
  // and "a" holds 2.
  ASSERT_TRUE(state.ParseFromString(
      Bytes("32 05 0a 01 61 10 01 32 05 0a 01 61 10 02 32 05 0a 01 62 10 03")));
  ASSERT_EQ(state.counters_size(), 2);
  EXPECT_EQ(state.counters().at("a"), 2);
  EXPECT_EQ(state.counters().at("b"), 3);
}

TEST(MapFieldTest, ADuplicateParameterKeepsItsLastValue) {
  // parameters (4) { key "k" value { string_value "x" } }, then "y" under the same key.
  orvun::StringFactoryInput input;
  ASSERT_TRUE(input.ParseFromString(Bytes("22 08 0a 01 6b 12 03 0a 01 78"
                                          "22 08 0a 01 6b 12 03 0a 01 79")));
  // Two entries on the wire, one in the map: a repeated key is neither an error nor a second
  // element.
  ASSERT_EQ(input.parameters_size(), 1);
  EXPECT_EQ(input.parameters().at("k").string_value(), "y");
}

// Bytes that are no valid encoding: parsing returns false and never crashes.
struct MalformedCase {
  const char* name;
  const char* message;
  // Kept as text and decoded in the test body, unlike the bytes of RequiredCase, which can be
  // composed from several pieces.
  const char* hex;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedInputTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInputTest, ParseReturnsFalse) {
  const MalformedCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr);
  // The partial parse ignores required fields, so a false result can come from the encoding alone.
  // With ParseFromString, a case that also lacked a required field would pass for the wrong
  // reason.
  EXPECT_FALSE(message->ParsePartialFromString(Bytes(c.hex)));
}

// A tag is the field number times 8 plus the wire type. So 1e is field 3 with type 6 and 0f is
// field 1 with type 7, neither of which exists; 33 opens group 6 while 3c closes group 7; 0c
// closes group 1 with none open; and 00 is field number 0. The truncated cases announce more than
// follows: 25 needs four bytes and gets two, 39 needs eight and gets three, and a varint ending in
// ff still has its continuation bit set.
INSTANTIATE_TEST_SUITE_P(
    Schemas, MalformedInputTest,
    ::testing::Values(
        MalformedCase{"HypothesisWithTruncatedVarint", "speech.sorbelt.HypothesisResult",
                      "12 01 61 1a 02 10 ff"},
        MalformedCase{"HypothesisWithLengthPastTheEnd", "speech.sorbelt.HypothesisResult",
                      "12 05 61 62"},
        MalformedCase{"HypothesisWithAnArgumentPastTheEnd", "speech.sorbelt.HypothesisResult",
                      "12 01 61 1a 09 0a 01 62"},
        MalformedCase{"HypothesisWithAWireTypeThatDoesNotExist",
                      "speech.sorbelt.HypothesisResult", "12 01 61 1e 00"},
        MalformedCase{"HypothesisWithAnUnbalancedGroup", "speech.sorbelt.HypothesisResult",
                      "12 01 61 33 08 01"},
        MalformedCase{"HypothesisWithAGroupClosedByAnotherNumber",
                      "speech.sorbelt.HypothesisResult", "12 01 61 33 08 01 3c"},
        MalformedCase{"HypothesisWithATruncatedScore", "speech.sorbelt.HypothesisResult",
                      "12 01 61 25 00 00"},
        MalformedCase{"TruncatedVarint", "quality.dialog_manager.DialogTurnIntent", "08 ff"},
        MalformedCase{"LengthPastTheEnd", "quality.dialog_manager.DialogTurnIntent",
                      "4a 05 61 62"},
        MalformedCase{"WireTypeThatDoesNotExist", "quality.dialog_manager.DialogState",
                      "0f 00"},
        MalformedCase{"EndOfAGroupNeverStarted", "quality.dialog_manager.DialogState", "0c"},
        MalformedCase{"UnbalancedGroup", "quality.dialog_manager.FrameState", "0b 08 01"},
        MalformedCase{"UnbalancedMessageSetItem", "proto2.bridge.MessageSet", "0b 10 05"},
        MalformedCase{"FieldNumberZero", "telmark.tasks.DateTime", "00 01"},
        MalformedCase{"TruncatedFixed64", "telmark.tasks.DateTime", "39 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OneofTest, TheLastSeedMemberOnTheWireWins) {
  // album_release (1) "a", album_radio (2) "b", localized_container_name (13) "n".
  wireless_android_dulvex_cloudqueue::CloudQueueSeed seed;
  // The tags 0a, 12 and 6a are fields 1, 2 and 13. Reading field 2 drops the member read before
  // it, while field 13 lies outside the oneof and leaves the choice alone.
  ASSERT_TRUE(seed.ParseFromString(Bytes("0a 01 61 12 01 62 6a 01 6e")));
  EXPECT_EQ(seed.type_case(), seed.kAlbumRadioTrobalinCompactKey);
  EXPECT_FALSE(seed.has_album_release_trobalin_compact_key());
  EXPECT_EQ(seed.album_radio_trobalin_compact_key(), "b");
  EXPECT_EQ(seed.localized_container_name(), "n");
  // The losing member is gone for good: serializing writes the winner and the container name, not
  // the bytes that came in.
  EXPECT_EQ(Hex(seed.SerializeAsString()), "12 01 62 6a 01 6e");

  // The feeling-lucky radio after a key: its zero-length field wins.
  ASSERT_TRUE(seed.ParseFromString(Bytes("0a 01 61 62 00")));
  // 62 is 12 * 8 + 2, field 12 with a length, and the length is 0. The member carries no data, yet
  // its appearance on the wire is enough to select it.
  EXPECT_EQ(seed.type_case(), seed.kIflRadio);
  EXPECT_TRUE(seed.has_ifl_radio());
  // One byte of tag and one of length. It also shows that parsing cleared the message first, since
  // the container name of the earlier input no longer counts.
  EXPECT_EQ(seed.ByteSizeLong(), 2u);
}

TEST(OneofTest, SettingASeedMemberClearsTheOneBefore) {
  wireless_android_dulvex_cloudqueue::CloudQueueSeed seed;
  seed.set_localized_container_name("n");
  // Called for its side effect: asking for the mutable message selects that oneof member even
  // though nothing is written into it.
  seed.mutable_ifl_radio();
  seed.set_track_locker_id("t");
  EXPECT_EQ(seed.type_case(), seed.kTrackLockerId);
  EXPECT_FALSE(seed.has_ifl_radio());
  seed.mutable_ifl_radio();
  EXPECT_EQ(seed.type_case(), seed.kIflRadio);
  EXPECT_FALSE(seed.has_track_locker_id());
  EXPECT_EQ(seed.localized_container_name(), "n");
  // Clears whichever member is selected. The container name is no member, so its three bytes
  // remain.
  seed.clear_type();
  EXPECT_EQ(seed.type_case(), seed.TYPE_NOT_SET);
  EXPECT_EQ(Hex(seed.SerializeAsString()), "6a 01 6e");
}

TEST(OneofTest, TheSeedOneofHasSixteenMembersAndNotTheContainerName) {
  const auto* type = wireless_android_dulvex_cloudqueue::CloudQueueSeed::descriptor()
                         ->FindOneofByName("type");
  ASSERT_NE(type, nullptr);
  // A member added to or removed from the oneof in the schema has to be matched here.
  EXPECT_EQ(type->field_count(), 16);
  EXPECT_EQ(wireless_android_dulvex_cloudqueue::CloudQueueSeed::descriptor()
                ->FindFieldByName("localized_container_name")
                ->containing_oneof(),
            nullptr);
}

// Self-nesting messages parse up to the runtime's default recursion limit (100 nested
// messages below the root) and fail cleanly, without exhausting the stack, one deeper.
constexpr int kRecursionLimit = 100;

struct DepthCase {
  const char* name;
  const char* message;
  // Must not be empty, since Nested takes an index modulo its size. Each number accounts for one
  // nested message, so a path of four numbers goes round 25 times to reach 100 levels.
  std::vector<int> path;  // Field numbers of one step down, outermost first.
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

// `levels` nested messages below the root, each reached through `path`; the innermost
// is empty.
std::string Nested(const std::vector<int>& path, int levels) {
  // Step k below the root (0 the outermost) takes path[k % size]; wrapped inside out.
  std::string bytes;
  // Counts down because the innermost message has to exist before its length can be written in
  // front of it. With path {21, 22, 32} and 4 levels, the fields are wrapped in the order 21, 32,
  // 22, 21, so the outermost is path[0]. Zero levels give empty bytes, an empty root.
  for (int k = levels - 1; k >= 0; --k) {
    bytes = Delimited(path[static_cast<size_t>(k) % path.size()], bytes);
  }
  return bytes;
}

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthTest, ParsesAtTheLimitAndFailsOneDeeper) {
  const DepthCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr);
  const std::string at_limit = Nested(c.path, kRecursionLimit);
  // A full parse, so the types along a path must have no required field that an empty message
  // would lack.
  ASSERT_TRUE(message->ParseFromString(at_limit));
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(at_limit));
  // Its text is not read. It holds the log handler for the rest of the test, where parses are
  // expected to fail.
  ErrorLog log;
  // This also shows that the path names real message fields. The parser keeps an unknown
  // length-delimited field as plain bytes without descending into it, so with a wrong number the
  // extra level would go unnoticed and the parse would succeed.
  EXPECT_FALSE(message->ParseFromString(Nested(c.path, kRecursionLimit + 1)));
  EXPECT_FALSE(message->ParseFromString(Nested(c.path, 10 * kRecursionLimit)));
}

// The path of three numbers does not divide 100: at the limit the innermost message is reached
// through 21 (99 % 3 = 0), and one deeper through 22 (100 % 3 = 1).
INSTANTIATE_TEST_SUITE_P(
    Schemas, DepthTest,
    ::testing::Values(
        // edge (2) then child (2): two nested messages per tree level.
        DepthCase{"DataTreeThroughEdgesAndChildren", "nlp_semantic_parsing.DataTreeProtoNode",
                  {2, 2}},
        DepthCase{"QRefThroughMdvcChildren", "nlp_semantic_parsing.QRefAnnotation", {21}},
        DepthCase{"QRefThroughPersonalSummaryChildren", "nlp_semantic_parsing.QRefAnnotation",
                  {32}},
        DepthCase{"QRefThroughMixedChildren", "nlp_semantic_parsing.QRefAnnotation",
                  {21, 22, 32}},
        DepthCase{"DialogCoreThroughNext", "nlp_semantic_parsing.models.dialog_core.DialogCore",
                  {7}},
        // compound_location (2) then location_1 (1), vicinity_location (3) then base (2).
        DepthCase{"LocationThroughCompoundAndVicinity", "nlp_semantic_parsing.local.Location",
                  {2, 1, 3, 2}},
        // list_argument (extension 86204916) then add_item_template (2): an argument
        // template holds an argument again.
        DepthCase{"ArgumentThroughListTemplates", "orvun.Argument", {86204916, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataTreeTest, EdgesKeepTheirOrder) {
  nlp_semantic_parsing::DataTreeProtoNode root;
  root.set_value("Action");
  // Deliberately not in alphabetical order, so that sorting anywhere on the way would change the
  // result.
  for (const char* relation : {"b", "a", "c"}) {
    auto* edge = root.add_edge();
    edge->set_relation(relation);
    edge->mutable_child()->set_value(std::string(relation) + "1");
  }
  nlp_semantic_parsing::DataTreeProtoNode parsed;
  ASSERT_TRUE(parsed.ParseFromString(root.SerializeAsString()));
  ASSERT_EQ(parsed.edge_size(), 3);
  EXPECT_EQ(parsed.edge(0).relation(), "b");
  EXPECT_EQ(parsed.edge(1).relation(), "a");
  EXPECT_EQ(parsed.edge(2).child().value(), "c1");
}

TEST(InterpretationTest, TwoModelExtensionsStandSideBySide) {
  nlp_semantic_parsing::InterpretationList::Interpretation interpretation;
  interpretation
      .MutableExtension(nlp_semantic_parsing::models::device::ChangeDeviceSetting::
                            change_device_setting)
      ->set_setting(nlp_semantic_parsing::models::device::ChangeDeviceSetting::WIFI);
  // The tag is 72238104 * 8 + 2 = 577904834, which takes the five bytes c2 c1 c8 93 02 in the
  // expected output. After it, 02 is the length and 20 01 sets field 4, is_yes, to true.
  interpretation
      .MutableExtension(nlp_semantic_parsing::models::dialog_core::DialogCore::dialog_core)
      ->set_is_yes(true);
  // Written by number: dialog_core (72238104) after change_device_setting (61183020).
  EXPECT_EQ(Hex(interpretation.SerializeAsString()),
            "e2 c2 b2 e9 01 02 08 01 c2 c1 c8 93 02 02 20 01");
  nlp_semantic_parsing::InterpretationList::Interpretation parsed;
  ASSERT_TRUE(parsed.ParseFromString(interpretation.SerializeAsString()));
  EXPECT_EQ(parsed.GetExtension(nlp_semantic_parsing::models::device::ChangeDeviceSetting::
                                    change_device_setting)
                .setting(),
            nlp_semantic_parsing::models::device::ChangeDeviceSetting::WIFI);
  EXPECT_TRUE(
      parsed.GetExtension(nlp_semantic_parsing::models::dialog_core::DialogCore::dialog_core)
          .is_yes());
  EXPECT_FALSE(parsed.HasExtension(
      nlp_semantic_parsing::models::device::BootstrapNearbyDevice::bootstrap_nearby_device));
  // Both extensions were recognized. An extension unknown to the parser would be kept as an
  // unknown field, and the bytes would still survive the round trip, so the count is what tells
  // the two apart.
  EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 0);
}

TEST(AnalyzerTest, AParseWithoutIdentifiersReadsTheDefaultInstance) {
  nlp_semantic_parsing::AnalyzerResponse response;
  // One element of field 1 with length 0: a parse that exists but has nothing set.
  ASSERT_TRUE(response.ParseFromString(Bytes("0a 00")));
  ASSERT_EQ(response.parse_size(), 1);
  EXPECT_FALSE(response.parse(0).has_identifiers());
  // Compares addresses, not contents. Reading an unset submessage returns the shared default
  // instance and allocates nothing, so a caller who needs to know whether identifiers were sent
  // has to ask has_identifiers.
  EXPECT_EQ(&response.parse(0).identifiers(),
            &nlp_semantic_parsing::ParseIdentifiers::default_instance());
  EXPECT_EQ(response.parse(0).identifiers().domain(), "");
}

TEST(OneofTest, BothFrequencyModifiersReadOneUntilSet) {
  nlp_semantic_parsing::models::Recurrence recurrence;
  EXPECT_EQ(recurrence.frequency_modifier_case(), recurrence.FREQUENCY_MODIFIER_NOT_SET);
  // Both members declare 1 as their default, so the value alone never tells whether a modifier was
  // set. The case or the has methods do.
  EXPECT_EQ(recurrence.every(), 1);
  EXPECT_EQ(recurrence.num_instances_in_frequency(), 1);
  EXPECT_FALSE(recurrence.has_every());
  EXPECT_FALSE(recurrence.has_num_instances_in_frequency());

  recurrence.set_num_instances_in_frequency(3);
  EXPECT_FALSE(recurrence.has_every());
  // The member that is not selected keeps reading its default, even while the other one holds 3.
  EXPECT_EQ(recurrence.every(), 1);
  recurrence.set_every(2);
  EXPECT_EQ(recurrence.frequency_modifier_case(), recurrence.kEvery);
  EXPECT_FALSE(recurrence.has_num_instances_in_frequency());
  EXPECT_EQ(recurrence.num_instances_in_frequency(), 1);
  // Field 2 with value 2; the 3 set earlier has left no bytes.
  EXPECT_EQ(Hex(recurrence.SerializeAsString()), "10 02");
  // A member set to its default is present and written.
  recurrence.set_num_instances_in_frequency(1);
  // 50 is 10 * 8, field 10 as a varint. The value equals the default and is written all the same,
  // because selecting a oneof member makes it present.
  EXPECT_EQ(Hex(recurrence.SerializeAsString()), "50 01");
}

TEST(OneofTest, TheLastFrequencyModifierOnTheWireWins) {
  nlp_semantic_parsing::models::Recurrence recurrence;
  ASSERT_TRUE(recurrence.ParseFromString(Bytes("10 05 50 03")));
  EXPECT_EQ(recurrence.frequency_modifier_case(), recurrence.kNumInstancesInFrequency);
  EXPECT_EQ(recurrence.num_instances_in_frequency(), 3);
  EXPECT_EQ(recurrence.every(), 1);
  // The same two members in the opposite order, with field 1 between them to show that an ordinary
  // field does not disturb the choice.
  ASSERT_TRUE(recurrence.ParseFromString(Bytes("50 03 08 01 10 05")));
  EXPECT_EQ(recurrence.frequency_modifier_case(), recurrence.kEvery);
  EXPECT_EQ(recurrence.every(), 5);
  EXPECT_EQ(Hex(recurrence.SerializeAsString()), "08 01 10 05");
}

TEST(TextFormatTest, HypothesisRoundTrips) {
  speech::sorbelt::HypothesisResult hypothesis;
  hypothesis.set_action_name("call");
  // A half is exact in binary, so printing it as text and reading it back cannot alter the bits
  // compared below.
  hypothesis.set_score(0.5f);
  hypothesis.set_tagged_hypothesis("call <contact>mom</contact>");
  auto* argument = hypothesis.add_action_argument();
  argument->set_name("contact");
  argument->set_type(speech::sorbelt::USER_DEFINED);
  argument->set_value("mom");
  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(hypothesis, &text));
  EXPECT_NE(text.find("type: USER_DEFINED"), std::string::npos) << text;
  speech::sorbelt::HypothesisResult parsed;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &parsed));
  // Generated messages have no equality operator, so the serialized bytes stand in for a
  // comparison of the fields.
  EXPECT_EQ(Hex(parsed.SerializeAsString()), Hex(hypothesis.SerializeAsString()));
  // The text parser checks required fields too.
  speech::sorbelt::HypothesisResult incomplete;
  ErrorLog log;
  // The text itself is well formed. It fails because action_name is not given, and the ErrorLog
  // takes up what the parser reports.
  EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString("score: 1", &incomplete));
}

TEST(TextFormatTest, DialogStateRoundTripsWithItsExtensions) {
  quality::dialog_manager::DialogState state;
  state.set_time_since_last_system_response_ms(1500);
  auto* presented = state.add_presented_dialog_turn_intents();
  presented->set_action_has_executed(true);
  presented->add_presentation_context(
      quality::dialog_manager::PresentedDialogTurnIntent::SPOKEN);
  auto* turn = presented->mutable_dialog_turn_intent();
  turn->set_reprompt_count(2);
  auto* media = turn->MutableExtension(
      quality::dialog_manager::MediaDialogStateInfo::media_dialog_state_info);
  // Needed for the round trip: current_state is required, and the text parser would reject the
  // whole dialog state without it.
  media->set_current_state(quality::dialog_manager::MediaDialogStateInfo::READY_TO_PLAY);
  media->set_song_name("s");
  // One counter keeps the final byte comparison stable. The iteration order of a map is
  // unspecified, so with several entries two equal messages could serialize differently.
  turn->MutableExtension(quality::dialog_manager::FrameSet::frame_set)
      ->add_frame_state()
      ->mutable_counters()
      ->insert({"tries", 3});

  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(state, &text));
  // Text format writes an extension as its full name in brackets. On the way back the parser looks
  // that name up, so the extension's generated code has to be linked into the test.
  EXPECT_NE(text.find("[quality.dialog_manager.MediaDialogStateInfo.media_dialog_state_info]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("current_state: READY_TO_PLAY"), std::string::npos) << text;
  quality::dialog_manager::DialogState parsed;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &parsed));
  EXPECT_EQ(Hex(parsed.SerializeAsString()), Hex(state.SerializeAsString()));
}

}  // namespace
