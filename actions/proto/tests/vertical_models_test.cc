// The vertical models, the triggering and decision logs and the string-factory action
// files, on the wire and through reflection: first declared values as defaults (zero or
// not), explicit defaults, undeclared zeros kept as unknown data, declaration orders the
// builder's name printing depends on, message-set items under their type ids, the
// interpretation extensions under their numbers, one number on two extendees, the string
// extension of a client entity, and the last of two equal map keys.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

#include "actions/proto/testing/generated_messages.h"
#include "assistant/verticals/communication/fulfillment/frames/legacy/contact/contact_frame.pb.h"
#include "testing/wire_bytes.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_data_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "logs/proto/orvun_hqp/action_suppression_info.pb.h"
#include "logs/proto/orvun_hqp/communication_triggering_info.pb.h"
#include "net/proto2/bridge/proto/message_set.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/models/context/query_classification.pb.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/models/third_party_actions/third_party_action.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"

namespace {

using actions_proto_testing::Delimited;
using actions_proto_testing::NewMessage;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using proto_testing::Bytes;
using proto_testing::Hex;
using proto_testing::Varint;

using Interpretation = nlp_semantic_parsing::InterpretationList::Interpretation;

// The key of a varint field.
std::string VarintKey(int64_t number) { return Varint(number << 3); }

// A field of a fresh message read through reflection, printed as text format prints it.
std::string ReadUnset(const Message& message, const FieldDescriptor* field) {
  // Works for any singular field kind: an enum prints its value name, a bool prints true or false,
  // and an integer prints its digits. That lets one string column in the case table describe
  // defaults of different types.
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  // The index -1 marks the field as not repeated; a repeated field would need the position of an
  // element here.
  printer.PrintFieldValueToString(message, field, -1, &text);
  return text;
}

// An enum field without an explicit default reads the first value the schema lists, whatever its
// number. Here that is AIRBRUSHED, number 21, although the same enum has values numbered 7 and 17.
// Sorting the values by number in the schema would therefore change what an unset mode reads.
TEST(VerticalModelTest, AFreshCameraModeReadsItsFirstDeclaredValues) {
  const nlp_semantic_parsing::models::third_party_actions::CameraModeMsg mode;
  EXPECT_FALSE(mode.has_value());
  EXPECT_FALSE(mode.has_sub_mode());
  EXPECT_EQ(mode.value(),
            nlp_semantic_parsing::models::third_party_actions::CameraModeMsg::AIRBRUSHED);
  EXPECT_EQ(static_cast<int>(mode.value()), 21);
  EXPECT_EQ(static_cast<int>(mode.sub_mode()), 1);
  // A default that is merely read is not written, so a fresh message is empty on the wire even
  // though its getters return 21 and 1.
  EXPECT_EQ(mode.SerializeAsString(), "");
  // The names that travel to the camera app, through the enum descriptor.
  const auto* values =
      nlp_semantic_parsing::models::third_party_actions::CameraModeMsg_CameraModeValue_descriptor();
  // This lookup goes by position and the next two by number, so reordering the values breaks the
  // first check, while renaming or renumbering breaks the others.
  EXPECT_EQ(values->value(0)->name(), "AIRBRUSHED");
  EXPECT_EQ(values->FindValueByNumber(7)->name(), "GLOBESHOT");
  EXPECT_EQ(values->FindValueByNumber(17)->name(), "HDR_WITH_4K_RESOLUTION");
}

// Unset fields: what each reads, and whether the schema declares that default.
struct UnsetCase {
  // Full message name, package included. Cases are copied around by the test framework, but the
  // copies share this pointer, so the characters have to outlive every case.
  const char* message;
  const char* field;
  // Expected text in the form ReadUnset prints it: "FRONT" for an enum, "false" for a bool, "0"
  // for a number.
  const char* reads;
  // True only where the schema spells the default out. The value alone can't show this: open_only
  // and high_recall both read false, but only open_only declares it.
  bool declared;
};

// The test framework finds this overload by argument-dependent lookup, so it has to stay in the
// same namespace as the struct. Without it, a failing case would be shown as raw bytes rather than
// as message.field.
void PrintTo(const UnsetCase& c, std::ostream* out) { *out << c.message << "." << c.field; }

class UnsetFieldTest : public ::testing::TestWithParam<UnsetCase> {};

// Each row is checked through reflection on a newly made message. The null checks are ASSERTs
// because the lines after them dereference the pointers; a mistyped name in the table ends that
// case with the name in the output.
TEST_P(UnsetFieldTest, ReadsItsDefaultWhileAbsent) {
  const UnsetCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr) << c.message;
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
  ASSERT_NE(field, nullptr) << c.field;
  // Absence is checked separately from the value, since a field explicitly set to its default
  // would read the same text.
  EXPECT_FALSE(message->GetReflection()->HasField(*message, field));
  EXPECT_EQ(ReadUnset(*message, field), c.reads);
  // This is what tells an explicit default from an implied one. If the schema gained a default
  // equal to the implied value, the read above would still pass and only this line would fail.
  EXPECT_EQ(field->has_default_value(), c.declared);
  EXPECT_EQ(message->SerializeAsString(), "");
}

// Each prefix ends in a dot, so a message name can be appended directly. The arrays are wrapped in
// std::string at each use because two character arrays can't be joined with a plus. The local
// prefix has no "models" part, unlike its neighbours.
constexpr char kCamera[] = "nlp_semantic_parsing.models.third_party_actions.";
constexpr char kPlanning[] = "nlp_semantic_parsing.models.planning.";
constexpr char kMedia[] = "nlp_semantic_parsing.models.media.";
constexpr char kLocal[] = "nlp_semantic_parsing.local.";
constexpr char kContext[] = "nlp_semantic_parsing.models.context.";
constexpr char kCommunication[] = "nlp_semantic_parsing.models.communication.";
constexpr char kLogs[] = "orvun_hqp.";

// The rows keep c_str() pointers into these strings, so the vector is created once and
// deliberately never freed. A local, non-static vector would leave the pointers dangling as soon
// as the function returned.
std::vector<UnsetCase> UnsetCases() {
  static const std::vector<std::string>* const names = new std::vector<std::string>{
      std::string(kCamera) + "CameraLocationMsg", std::string(kCamera) + "PhotoCapture",
      std::string(kCamera) + "VideoCapture",      std::string(kCamera) + "App",
      std::string(kPlanning) + "Planning",        std::string(kPlanning) + "Anchor",
      std::string(kPlanning) + "Subject",         std::string(kMedia) + "Medium",
      std::string(kLocal) + "RouteConstraint",    std::string(kLocal) + "TravelActionNeedingContext",
      std::string(kContext) + "QueryClassification", std::string(kContext) + "TimeTypeInfo",
      std::string(kCommunication) + "SendMessageAction",
      std::string(kCommunication) + "SearchMessageAction",
      std::string(kCommunication) + "CallAction", std::string(kLogs) + "ActionDecisionInfo",
      std::string(kLogs) + "ActionSuppressionInfo",
      std::string(kLogs) + "CommunicationTriggeringInfo",
      "orvun.StringFactoryInputAction"};
  // Rows refer to names by position, for example n[12] is SendMessageAction and n[18] is
  // StringFactoryInputAction. Append new names at the end: inserting one earlier shifts the
  // indexes after it and silently points rows at other messages.
  const auto& n = *names;
  // The last column matters most where the default isn't the first declared value.
  // SendMessageAction.message_type reads AMBIGUOUS, which stands fourth in its enum, so it needs
  // an explicit default. Also, client_suppression_reason prints "0" in ActionDecisionInfo but
  // UNKNOWN_REASON in ActionSuppressionInfo, because only the latter is an enum field.
  return {
      {n[0].c_str(), "value", "FRONT", false},
      {n[1].c_str(), "flash", "OFF", false},
      {n[1].c_str(), "camera_mode", "SINGLE", false},
      {n[1].c_str(), "open_only", "false", true},
      {n[2].c_str(), "open_only", "false", true},
      {n[3].c_str(), "high_confidence_interpretation", "true", true},
      {n[4].c_str(), "intent", "UNKNOWN", false},
      {n[4].c_str(), "modality", "AMBIGUOUS", false},
      {n[4].c_str(), "high_recall", "false", false},
      {n[5].c_str(), "location_type", "ARRIVING", false},
      {n[6].c_str(), "is_annotated_from_text", "true", true},
      {n[7].c_str(), "is_brindle", "false", true},
      {n[8].c_str(), "route_option", "TOLLS", false},
      {n[9].c_str(), "route_point", "DESTINATION", false},
      {n[10].c_str(), "query_type", "DISTANCE", false},
      {n[11].c_str(), "time_type", "START", false},
      {n[11].c_str(), "ob_type", "FLIGHT", false},
      {n[12].c_str(), "message_type", "AMBIGUOUS", true},
      {n[13].c_str(), "max_message_count", "0", true},
      {n[14].c_str(), "medium", "PHONE", false},
      {n[14].c_str(), "redial_type", "NONE", false},
      {n[15].c_str(), "parsed_action_type", "UNKNOWN_ACTION_TYPE", true},
      {n[15].c_str(), "client_suppression_reason", "0", false},
      {n[16].c_str(), "reason", "UNKNOWN_REASON", false},
      {n[16].c_str(), "client_suppression_reason", "UNKNOWN_REASON", false},
      {n[17].c_str(), "is_cross_learning_triggered", "false", true},
      {n[18].c_str(), "should_always_prompt", "false", true},
      {n[18].c_str(), "server_prompt_position", "UNKNOWN_SERVER_PROMPT_POSITION", false},
  };
}

// ValuesIn copies the rows out of the temporary vector; the name pointers inside them stay valid
// because the strings they point to are never freed.
INSTANTIATE_TEST_SUITE_P(Models, UnsetFieldTest, ::testing::ValuesIn(UnsetCases()));

// An enum without a zero value: zero on the wire is no value of it, so the field stays
// absent, the number is kept as unknown data and written back.
struct UndeclaredZeroCase {
  // Owned by the case, unlike the pointer in UnsetCase, so the rows can be built from temporary
  // strings without a long-lived table of names.
  std::string message;
  // Used to build the wire bytes by hand, and checked against the descriptor first, so a wrong
  // number is reported as a table error.
  int number;
  const char* field;
};

void PrintTo(const UndeclaredZeroCase& c, std::ostream* out) {
  *out << c.message << "." << c.field;
}

class UndeclaredZeroTest : public ::testing::TestWithParam<UndeclaredZeroCase> {};

// Feeds the parser a hand-made zero for the enum field, then checks the three consequences: the
// field stays absent, the number lands in the unknown fields, and serializing gives back the same
// bytes. Losing that last property would drop data when a message passes through a binary that
// doesn't know a value.
TEST_P(UndeclaredZeroTest, ZeroIsKeptAsUnknownData) {
  const UndeclaredZeroCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr);
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
  ASSERT_NE(field, nullptr);
  // These three checks establish what the case rests on: the number belongs to this field, the
  // field is an enum, and the enum really has no zero. If a zero value were added to the schema,
  // the case would stop here rather than fail later for an unclear reason.
  ASSERT_EQ(field->number(), c.number);
  ASSERT_EQ(field->type(), FieldDescriptor::TYPE_ENUM);
  ASSERT_EQ(field->enum_type()->FindValueByNumber(0), nullptr);
  // For PhotoCapture.camera_mode, number 3, the key is 3 << 3 = 24, so the bytes are "18 00".
  const std::string bytes = VarintKey(c.number) + Bytes("00");
  ASSERT_TRUE(message->ParseFromString(bytes));
  const auto* reflection = message->GetReflection();
  EXPECT_FALSE(reflection->HasField(*message, field));
  // Exactly one unknown entry: the zero was neither dropped nor stored twice.
  EXPECT_EQ(reflection->GetUnknownFields(*message).field_count(), 1);
  // With the field absent, the getter falls back to the first declared value, so
  // CameraModeMsg.value reads 21 even though the input held 0.
  EXPECT_EQ(reflection->GetEnumValue(*message, field), field->enum_type()->value(0)->number());
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(bytes));
}

// Rows may produce identical bytes: both value rows use field 1 and so parse "08 00". What differs
// is the message type, and with it the number the absent field falls back to.
INSTANTIATE_TEST_SUITE_P(
    Models, UndeclaredZeroTest,
    ::testing::Values(UndeclaredZeroCase{std::string(kCamera) + "CameraLocationMsg", 1, "value"},
                      UndeclaredZeroCase{std::string(kCamera) + "CameraModeMsg", 1, "value"},
                      UndeclaredZeroCase{std::string(kCamera) + "PhotoCapture", 3, "camera_mode"},
                      UndeclaredZeroCase{std::string(kCamera) + "PhotoCapture", 4, "flash"},
                      UndeclaredZeroCase{std::string(kLocal) + "RouteConstraint", 2,
                                         "route_option"},
                      UndeclaredZeroCase{std::string(kLocal) + "TravelActionNeedingContext", 2,
                                         "route_point"},
                      UndeclaredZeroCase{std::string(kContext) + "QueryClassification", 1,
                                         "query_type"},
                      UndeclaredZeroCase{std::string(kContext) + "TimeTypeInfo", 3,
                                         "disp_type"}));

// Declaration orders that reflection, and so the builder's name printing, shows: the
// n-th declared field or value of each listed type.
TEST(VerticalModelTest, DeclarationOrdersFollowTheTables) {
  // Looking types up by name in the pool lets one loop cover unrelated messages and enums without
  // using their generated classes.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // The index is the zero-based position in the schema source, independent of the field number.
  struct FieldAt {
    std::string message;
    int index;
    int number;
  };
  // The rows sit where declaration order departs from number order. In Planning, field 18 is
  // declared just before field 4, and in TravelRequestType, field 13 comes just before field 6.
  // Moving a declaration leaves the wire format as it is but changes what reflection lists, and
  // this table catches that.
  const FieldAt fields[] = {
      {std::string(kPlanning) + "Planning", 2, 18},
      {std::string(kPlanning) + "Planning", 3, 4},
      {std::string(kMedia) + "MediaAction", 2, 42},
      {std::string(kMedia) + "MediaAction", 4, 43},
      {std::string(kLocal) + "TravelRequestType", 5, 13},
      {std::string(kLocal) + "TravelRequestType", 6, 6},
      {"assistant.api.history.ContactArgument", 8, 6},
  };
  for (const FieldAt& f : fields) {
    const auto* message = pool->FindMessageTypeByName(f.message);
    ASSERT_NE(message, nullptr) << f.message;
    // The index has to be below the message's field count, so a schema that loses fields needs its
    // rows adjusted too.
    EXPECT_EQ(message->field(f.index)->number(), f.number) << f.message << " " << f.index;
  }
  // Name and number are both kept, so a swap of two values and a renumbering in place are each
  // detected.
  struct ValueAt {
    std::string enum_type;
    int index;
    const char* name;
    int number;
  };
  // Neighbouring rows pin a pair in order: MORNING_BRIEF (10) stands before EXPERIMENTAL (9), and
  // CHAT_MESSAGE (4) before AMBIGUOUS (2). A value inserted ahead of a pair shifts its indexes,
  // which then have to be updated here.
  const ValueAt values[] = {
      {std::string(kPlanning) + "Planning.PlanIntent", 9, "MORNING_BRIEF", 10},
      {std::string(kPlanning) + "Planning.PlanIntent", 10, "EXPERIMENTAL", 9},
      {std::string(kContext) + "QueryType", 10, "CALL_MESSAGE_SENDER", 18},
      {std::string(kContext) + "QueryType", 11, "REMIND", 11},
      {std::string(kCommunication) + "SendMessageAction.MessageType", 2, "CHAT_MESSAGE", 4},
      {std::string(kCommunication) + "SendMessageAction.MessageType", 3, "AMBIGUOUS", 2},
      {std::string(kLogs) + "ActionSuppressionInfo.SuppressionReason", 7, "COGWEN_MODE", 11},
      {std::string(kLogs) + "ActionSuppressionInfo.SuppressionReason", 8, "AT_HOME_MODE", 22},
      {"orvun.StringFactoryInputAction.Operation", 1,
       "ADD_ONLY_TIMEOUT_PROMPTS_AS_SERVER_PROMPT", 10},
      {std::string(kCamera) + "CameraModeMsg.CameraModeValue", 0, "AIRBRUSHED", 21},
  };
  for (const ValueAt& v : values) {
    const auto* enum_type = pool->FindEnumTypeByName(v.enum_type);
    ASSERT_NE(enum_type, nullptr) << v.enum_type;
    EXPECT_EQ(enum_type->value(v.index)->name(), v.name) << v.enum_type;
    EXPECT_EQ(enum_type->value(v.index)->number(), v.number) << v.enum_type;
  }
}

// The two enums are separate types that agree in name and number from 0 to 8, and part at 9. A
// value added to one of them, or renamed in only one, fails here.
TEST(VerticalModelTest, PlanningAndCommunicationDeltasDifferOnlyAtNine) {
  const auto* planning = nlp_semantic_parsing::models::planning::PlanningDelta_DeltaType_descriptor();
  const auto* communication =
      nlp_semantic_parsing::models::communication::CommunicationDelta_DeltaType_descriptor();
  // With ten values in each enum and ten distinct numbers looked up below, 0 to 9 is the complete
  // set and no further value can go unnoticed.
  ASSERT_EQ(planning->value_count(), 10);
  ASSERT_EQ(communication->value_count(), 10);
  for (int number = 0; number < 9; ++number) {
    // FindValueByNumber returns null for an undeclared number, so the loop depends on 0 to 8 being
    // declared in both enums.
    EXPECT_EQ(planning->FindValueByNumber(number)->name(),
              communication->FindValueByNumber(number)->name());
  }
  EXPECT_EQ(planning->FindValueByNumber(9)->name(), "FINISH");
  EXPECT_EQ(communication->FindValueByNumber(9)->name(), "READ_ARGUMENT");
}

TEST(VerticalModelTest, DeprecatedMarksStayOnValidFieldsAndValues) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // The pool's field lookup wants the full name with package and message, spelled exactly as in
  // the schema.
  for (const char* name :
       {"nlp_semantic_parsing.models.third_party_actions.VideoCapture.camera_location",
        "nlp_semantic_parsing.models.third_party_actions.PhotoCapture.camera_mode",
        "nlp_semantic_parsing.models.third_party_actions.PhotoCapture.flash",
        "nlp_semantic_parsing.models.third_party_actions.PhotoCapture.timer_seconds",
        "nlp_semantic_parsing.models.communication.CallAction.app",
        "nlp_semantic_parsing.local.TravelActionNeedingContext.commute",
        "orvun_hqp.CommunicationTriggeringInfo.is_ambigiuous_navigation_query"}) {
    const FieldDescriptor* field = pool->FindFieldByName(name);
    ASSERT_NE(field, nullptr) << name;
    // The option is only metadata on the descriptor; the field keeps its number and type, which is
    // why the end of this test can still set one and see it on the wire.
    EXPECT_TRUE(field->options().deprecated()) << name;
  }
  const auto* operation = orvun::StringFactoryInputAction_Operation_descriptor();
  EXPECT_TRUE(operation->FindValueByName("INCLUDE_SERVER_SIDE_TIMEOUT_PROMPTS")->options().deprecated());
  // IsValid asks only whether the number is declared. Marking a value deprecated leaves it valid,
  // while removing it would make the parser treat the number as unknown data.
  EXPECT_TRUE(orvun::StringFactoryInputAction_Operation_IsValid(6));
  EXPECT_TRUE(pool->FindMessageTypeByName("quality.dialog_manager.ContactFrameLegacyState")
                  ->options()
                  .deprecated());
  // A deprecated field still reads and writes (through reflection: its generated
  // accessors carry the deprecation warning).
  nlp_semantic_parsing::models::third_party_actions::PhotoCapture photo;
  // SetInt32 demands a field of exactly that C++ type; changing timer_seconds to another integer
  // type would need a different setter here.
  photo.GetReflection()->SetInt32(&photo, photo.GetDescriptor()->FindFieldByName("timer_seconds"),
                                  3);
  // Field 5 as a varint has the key 5 << 3 = 40, or hex 28, followed by the value 3.
  EXPECT_EQ(Hex(photo.SerializeAsString()), "28 03");
}

// A message set keeps each record as an item under its own type id, and an item whose
// type id nothing declares survives unchanged.
TEST(DecisionLogTest, AMessageSetKeepsEachRecordUnderItsTypeId) {
  // The type id of an item is the number of the extension it was stored through, so the two calls
  // below yield items 81821433 and 94697323.
  proto2::bridge::MessageSet set;
  set.MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
      ->set_is_contextual_action_triggered(true);
  set.MutableExtension(orvun_hqp::CommunicationTriggeringInfo::message_set_extension)
      ->set_is_audio_messaging(true);
  // Item: group 1 (0b ... 0c) holding type_id (field 2) and message (field 3).
  const std::string decision =
      Bytes("0b 10") + Varint(81821433) + Bytes("1a 02 08 01 0c");
  // Inside the item, "50 01" is field 10 set to true, since 10 << 3 = 80 is hex 50. The "02"
  // before it is the length of those two bytes.
  const std::string communication =
      Bytes("0b 10") + Varint(94697323) + Bytes("1a 02 50 01 0c");
  // Type id 5 with a three-byte message, "0a 01 41", which is field 1 holding the one-character
  // string "A".
  const std::string unknown = Bytes("0b 10 05 1a 03 0a 01 41 0c");
  // Items come out in ascending type id, which is also the order they were set in, so the expected
  // bytes are a simple concatenation.
  EXPECT_EQ(Hex(set.SerializeAsString()), Hex(decision + communication));

  proto2::bridge::MessageSet parsed;
  ASSERT_TRUE(parsed.ParseFromString(decision + communication + unknown));
  ASSERT_TRUE(parsed.HasExtension(orvun_hqp::ActionDecisionInfo::message_set_extension));
  ASSERT_TRUE(parsed.HasExtension(orvun_hqp::CommunicationTriggeringInfo::message_set_extension));
  EXPECT_TRUE(parsed.GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
                  .is_contextual_action_triggered());
  EXPECT_TRUE(parsed.GetExtension(orvun_hqp::CommunicationTriggeringInfo::message_set_extension)
                  .is_audio_messaging());
  // Asking for a record that never arrived answers false. HasExtension has to be used for this,
  // because GetExtension would return a default instance and hide the absence.
  EXPECT_FALSE(parsed.HasExtension(orvun_hqp::ActionSuppressionInfo::message_set_extension));
  // The undeclared item is written after the declared ones although its id, 5, is the smallest.
  // The input already had it last, so the bytes match; with the item placed first in the input,
  // this comparison would not hold.
  EXPECT_EQ(Hex(parsed.SerializeAsString()), Hex(decision + communication + unknown));
}

// The same record types that a message set carries as extensions are ordinary fields here, so they
// appear with field keys and lengths and without the group framing.
TEST(DecisionLogTest, DecisionInfoCarriesItsRecordsAsFields) {
  orvun_hqp::ActionDecisionInfo info;
  info.add_suppression_info()->set_reason(
      orvun_hqp::ActionSuppressionInfo::AT_HOME_MODE);
  // A negative number in a plain varint field is sign-extended to 64 bits, giving nine ff bytes
  // and a final 01. With the one-byte key, that makes the inner length 11, the 0b in the expected
  // bytes. A zigzag-encoded type would need a single byte and break compatibility.
  info.mutable_communication_triggering_info()->set_randomized_tts_seed(-1);
  // suppression_info (6) {reason (3) = 22}; communication_triggering_info (14)
  // {randomized_tts_seed (8) = -1, a ten-byte varint}.
  EXPECT_EQ(Hex(info.SerializeAsString()),
            "32 02 18 16 72 0b 40 ff ff ff ff ff ff ff ff ff 01");
  orvun_hqp::ActionDecisionInfo back;
  ASSERT_TRUE(back.ParseFromString(info.SerializeAsString()));
  EXPECT_EQ(back.communication_triggering_info().randomized_tts_seed(), -1);
}

// The thirteen model extensions of an interpretation: each set alone is written under its
// own number and parses back into the same extension.
struct InterpretationExtensionCase {
  // Full name of the extension: the message it is declared in, then its own name, or the package
  // and its name when it is declared at file level.
  const char* name;
  int number;
};

void PrintTo(const InterpretationExtensionCase& c, std::ostream* out) { *out << c.name; }

class InterpretationExtensionTest
    : public ::testing::TestWithParam<InterpretationExtensionCase> {};

// Checks the registration from both directions, by name and by number, then the encoding. The
// model is filled through reflection, so a new extension normally needs just another row and no
// code of its own.
TEST_P(InterpretationExtensionTest, RoundTripsUnderItsNumber) {
  const InterpretationExtensionCase& c = GetParam();
  const FieldDescriptor* extension = DescriptorPool::generated_pool()->FindExtensionByName(c.name);
  ASSERT_NE(extension, nullptr) << c.name;
  EXPECT_EQ(extension->number(), c.number);
  // An extension number means something only together with the message it extends, so the extendee
  // is checked along with the number.
  EXPECT_EQ(extension->containing_type(), Interpretation::descriptor());
  // Comparing pointers is enough, because the pool holds one descriptor per extension.
  EXPECT_EQ(DescriptorPool::generated_pool()->FindExtensionByNumber(Interpretation::descriptor(),
                                                                    c.number),
            extension);
  Interpretation interpretation;
  // Asking for the mutable message already makes the extension present; the switch below only
  // gives it content.
  Message* model = interpretation.GetReflection()->MutableMessage(&interpretation, extension);
  // A first field set in the model, so the bytes carry content: the first declared
  // field, given a value of its kind.
  const FieldDescriptor* first = model->GetDescriptor()->field(0);
  std::string content;
  // Builds the expected bytes by hand next to each reflection call, so the serializer is compared
  // with something it didn't produce.
  switch (first->cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Reflection has separate calls for repeated and singular messages, and using the wrong one
      // is a fatal error. On the wire the two look alike here: one empty submessage is a key
      // followed by length zero.
      if (first->is_repeated()) {
        model->GetReflection()->AddMessage(model, first);
      } else {
        model->GetReflection()->MutableMessage(model, first);
      }
      content = Delimited(first->number(), "");
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Takes the second declared value, so the enum needs at least two. The first is what an
      // unset field reads when no default is declared, and would make a weaker test value.
      model->GetReflection()->SetEnumValue(model, first, first->enum_type()->value(1)->number());
      content = VarintKey(first->number()) + Varint(first->enum_type()->value(1)->number());
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      model->GetReflection()->SetBool(model, first, true);
      content = VarintKey(first->number()) + Bytes("01");
      break;
    default:
      // FAIL returns from the test, so content is never used empty. A model whose first field is a
      // string or a number ends up here and needs a case of its own above.
      FAIL() << "unexpected first field " << first->full_name();
  }
  const std::string bytes = Delimited(c.number, content);
  // The Partial calls skip the check for required fields, which matters because nothing except the
  // extension is set on the interpretation.
  EXPECT_EQ(Hex(interpretation.SerializePartialAsString()), Hex(bytes));
  Interpretation back;
  ASSERT_TRUE(back.ParsePartialFromString(bytes));
  EXPECT_TRUE(back.GetReflection()->HasField(back, extension));
  // Without this check, an unrecognized extension could still pass the byte comparison below,
  // since unknown data is written back unchanged. Zero unknown fields shows that the bytes were
  // parsed into the model.
  EXPECT_EQ(back.GetReflection()->GetUnknownFields(back).field_count(), 0);
  EXPECT_EQ(Hex(back.SerializePartialAsString()), Hex(bytes));
}

// The rows share one extendee, so their numbers have to differ from each other. The names show the
// nesting: most extensions sit inside the message they carry, while query_classification hangs
// directly on its package.
INSTANTIATE_TEST_SUITE_P(
    Models, InterpretationExtensionTest,
    ::testing::Values(
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.third_party_actions.PhotoCapture.photo_capture", 55804933},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.third_party_actions.VideoCapture.video_capture", 57813898},
        InterpretationExtensionCase{"nlp_semantic_parsing.models.planning.Planning.planning",
                                    57768077},
        InterpretationExtensionCase{"nlp_semantic_parsing.models.media.MediaAction.media_action",
                                    56889045},
        InterpretationExtensionCase{"nlp_semantic_parsing.local.LocalAction.local_action",
                                    50246186},
        InterpretationExtensionCase{"nlp_semantic_parsing.local.TravelAction.travel_action",
                                    50114969},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.local.MapSettingsAction.map_settings_action", 75938475},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.local.TravelActionNeedingContext.travel_action_needing_context",
            86097810},
        InterpretationExtensionCase{"nlp_semantic_parsing.models.context.query_classification",
                                    51784658},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.communication.CallAction.call_action", 54126012},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.communication.SendMessageAction.send_message_action",
            54126013},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.communication.SearchMessageAction.search_message_action",
            84801380},
        InterpretationExtensionCase{
            "nlp_semantic_parsing.models.communication.CommunicationDialog.communication_dialog",
            100523653}));

// A plain test, independent of the parameterized fixture: the table's cases run under a suite name
// that starts with "Models/", so the two don't mix.
TEST(InterpretationExtensionTest, QueryClassificationIsDeclaredAtFileLevel) {
  const FieldDescriptor* extension = DescriptorPool::generated_pool()->FindExtensionByName(
      "nlp_semantic_parsing.models.context.query_classification");
  ASSERT_NE(extension, nullptr);
  // The scope is the message an extension is declared inside, and null when it is declared at file
  // level. Moving the declaration into a message would change its full name and its generated C++
  // identifier.
  EXPECT_EQ(extension->extension_scope(), nullptr);
  Interpretation interpretation;
  // CALL_MESSAGE_SENDER is 18, hex 12, in field 1, which gives the "08 12" expected below; the
  // planning intent is field 4, hence "20 01".
  interpretation.MutableExtension(nlp_semantic_parsing::models::context::query_classification)
      ->set_query_type(nlp_semantic_parsing::models::context::CALL_MESSAGE_SENDER);
  interpretation.MutableExtension(nlp_semantic_parsing::models::planning::Planning::planning)
      ->set_intent(nlp_semantic_parsing::models::planning::Planning::ALARM);
  // Extensions are written in number order: 51784658 before 57768077.
  EXPECT_EQ(Hex(interpretation.SerializePartialAsString()),
            Hex(Delimited(51784658, Bytes("08 12")) + Delimited(57768077, Bytes("20 01"))));
}

// 109594883 serves on two extendees: the string-factory input on an ActionV2, and the
// input action on a string-factory input.
TEST(StringFactoryExtensionTest, OneNumberOnTwoExtendees) {
  // Extension numbers are unique per extendee, not globally, so reusing one is legal. The test
  // nests one use inside the other to show that parsing resolves the number by the enclosing
  // message.
  orvun::ActionV2 action;
  orvun::StringFactoryInput* input =
      action.MutableExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // The pointer refers into the action, so changes made through it are part of what the action
  // serializes later.
  input->set_feature("f");
  input->MutableExtension(orvun::StringFactoryInputAction::action_input)
      ->add_operation(orvun::StringFactoryInputAction::CLEAR_ALL_PROMPTS);
  // feature (6) = "f", then the input action (109594883) {operation (1) = 1}.
  const std::string input_bytes =
      Bytes("32 01 66") + Delimited(109594883, Bytes("08 01"));
  // The plain field comes first because its number, 6, is far below that of the extension.
  EXPECT_EQ(Hex(input->SerializeAsString()), Hex(input_bytes));
  const std::string action_bytes = action.SerializePartialAsString();
  // The number 109594883 now appears at two depths, with the outer payload being the whole of
  // input_bytes.
  EXPECT_EQ(Hex(action_bytes), Hex(Delimited(109594883, input_bytes)));

  orvun::ActionV2 action_back;
  ASSERT_TRUE(action_back.ParsePartialFromString(action_bytes));
  ASSERT_TRUE(action_back.HasExtension(orvun::StringFactoryExtension::string_factory_action_input));
  const orvun::StringFactoryInput& input_back =
      action_back.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  EXPECT_EQ(input_back.feature(), "f");
  // A wrong resolution at the inner level would leave this extension absent; the check on unknown
  // fields at the end looks only at the outer action.
  ASSERT_TRUE(input_back.HasExtension(orvun::StringFactoryInputAction::action_input));
  ASSERT_EQ(input_back.GetExtension(orvun::StringFactoryInputAction::action_input).operation_size(),
            1);
  EXPECT_EQ(input_back.GetExtension(orvun::StringFactoryInputAction::action_input).operation(0),
            orvun::StringFactoryInputAction::CLEAR_ALL_PROMPTS);
  EXPECT_EQ(action_back.GetReflection()->GetUnknownFields(action_back).field_count(), 0);
}

TEST(StringFactoryExtensionTest, AClientEntityCarriesItsStringTag) {
  orvun::ArdelQuery::ArdelClientEntity entity;
  entity.SetExtension(orvun::StringFactoryTag::client_entity, "tag");
  // A string extension is encoded like a message extension, as key, length and payload, so the
  // same helper builds the bytes. Here the length is 3 and the payload is the text itself.
  const std::string bytes = Delimited(114547872, "tag");
  EXPECT_EQ(Hex(entity.SerializeAsString()), Hex(bytes));
  orvun::ArdelQuery::ArdelClientEntity back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.GetExtension(orvun::StringFactoryTag::client_entity), "tag");
}

TEST(StringFactoryExtensionTest, DuplicateDynamicResourceSetKeysKeepTheLast) {
  // Two entries (field 6) for key "k": {key "k", value {number_of_attempts (4) = n}}.
  auto entry = [](int attempts) {
    // A map entry travels as a small message with the key in field 1 and the value in field 2. For
    // one attempt, the value is "20 01" and the full entry "32 07 0a 01 6b 12 02 20 01".
    return Delimited(6, Bytes("0a 01 6b") + Delimited(2, VarintKey(4) + Varint(attempts)));
  };
  orvun::StringFactoryInputAction action;
  // Two entries with the same key are valid input; the parser takes them in order and the later
  // one replaces the earlier.
  ASSERT_TRUE(action.ParseFromString(entry(1) + entry(2)));
  ASSERT_EQ(action.dynamic_resource_set_size(), 1);
  EXPECT_EQ(action.dynamic_resource_set().at("k").number_of_attempts(), 2);
  // Only the surviving entry is written, so the output is half as long as the input. Anything
  // comparing such messages byte by byte has to allow for this.
  EXPECT_EQ(Hex(action.SerializeAsString()), Hex(entry(2)));
}

TEST(ContactFrameTest, TheLegacyStateRidesOnTheFrameState) {
  quality::dialog_manager::FrameState state;
  auto* legacy =
      state.MutableExtension(quality::dialog_manager::ContactFrameLegacyState::contact_frame_state);
  legacy->set_has_device_contacts(true);
  legacy->add_dynamic_defaults_contact_lookup_names("Ann");
  // The flag is field 1 and the repeated name is field 2, each name being written as its own
  // length-prefixed entry.
  const std::string bytes = Delimited(85147047, Bytes("08 01") + Delimited(2, "Ann"));
  EXPECT_EQ(Hex(state.SerializePartialAsString()), Hex(bytes));
  quality::dialog_manager::FrameState back;
  ASSERT_TRUE(back.ParsePartialFromString(bytes));
  const auto& legacy_back =
      back.GetExtension(quality::dialog_manager::ContactFrameLegacyState::contact_frame_state);
  // This reads the value of a field that is itself named has_device_contacts; it isn't a presence
  // check for a field called device_contacts.
  EXPECT_TRUE(legacy_back.has_device_contacts());
  ASSERT_EQ(legacy_back.dynamic_defaults_contact_lookup_names_size(), 1);
  EXPECT_EQ(legacy_back.dynamic_defaults_contact_lookup_names(0), "Ann");
}

// Two messages named Medium: the call action's provider is the file's message, its
// medium the enum nested in the call action.
TEST(VerticalModelTest, TheCallProviderIsTheMediumMessage) {
  const auto* call = nlp_semantic_parsing::models::communication::CallAction::descriptor();
  // Types are compared by descriptor pointer, because the short name Medium doesn't identify one:
  // several packages and the call action itself declare it.
  EXPECT_EQ(call->FindFieldByName("provider")->message_type(),
            nlp_semantic_parsing::models::communication::Medium::descriptor());
  EXPECT_EQ(call->FindFieldByName("medium")->enum_type(),
            nlp_semantic_parsing::models::communication::CallAction_Medium_descriptor());
  // Equal short names in the media and planning packages are still two unrelated types, so a
  // message of one can't stand in for the other.
  EXPECT_NE(nlp_semantic_parsing::models::media::Medium::descriptor(),
            nlp_semantic_parsing::models::planning::Medium::descriptor());
  // The full name is compared here, which also pins the package that Rating is resolved in.
  EXPECT_EQ(nlp_semantic_parsing::models::media::MediaAction::descriptor()
                ->FindFieldByName("rating")
                ->message_type()
                ->full_name(),
            "nlp_semantic_parsing.models.media.Rating");
}

}  // namespace
