// Behaviour of the generated action messages that callers and peers rely on, with
// hand-written wire bytes: declared defaults, explicit values equal to a default,
// negative numbers, unknown numbers and undeclared enum values kept, packed input,
// default instances, extensions and the value-name vocabulary.

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "actions/proto/testing/generated_messages.h"
#include "testing/wire_bytes.h"
#include "net/proto2/bridge/proto/message_set.pb.h"
#include "logs/proto/orvun_hqp/media_action_triggering_info.pb.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/actions/common/configuration/feature_specification.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_date_time.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/calendar.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/execution_client.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/latlng.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/provider.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"
#include "quality/orvun/api/proto/vimbary_structured_response.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/proto/datetime.pb.h"
#include "nlp/semantic_parsing/proto/device.pb.h"
#include "nlp/semantic_parsing/proto/qref_annotation.pb.h"
#include "quality/actions/proto/app_info.pb.h"
#include "quality/dialog_manager/frames/legacy/list/list_frame.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/dialog_manager/proto/logging_state.pb.h"
#include "quality/dialog_manager/proto/media_dialog_turn_intent.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"
#include "telmark/tasks/datetime.pb.h"
#include "wireless/android/dulvex/cloudqueue/proto/cloud_queue_seed.pb.h"

namespace {

using actions_proto_testing::LengthKey;
using actions_proto_testing::NewMessage;
using proto_testing::Bytes;
using proto_testing::Hex;
using proto_testing::Varint;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;



// A declared default: unset, the field reads `value` (in text format), its presence
// test is false and it adds nothing to the bytes; clearing it after a set returns it.
struct DefaultCase {
  // The full protobuf name, dots included, as NewMessage() takes it. A nested type is written with
  // its parent, as in "telmark.tasks.Recurrence.MonthlyPattern".
  const char* message;
  const char* field;
  // Compared as printed text: an enum by its bare value name, a bool as true or false, a float of
  // zero as 0.
  const char* value;
};

void PrintTo(const DefaultCase& c, std::ostream* out) { *out << c.message << "." << c.field; }

class DeclaredDefaultTest : public ::testing::TestWithParam<DefaultCase> {};

// Works through reflection, so one body serves bool, enum and numeric fields of different
// messages. The first half checks a fresh message; the second sets the field to something else and
// clears it, which shows that clearing restores the declared default and does not merely zero the
// field.
TEST_P(DeclaredDefaultTest, UnsetReadsTheDefaultAndWritesNothing) {
  const DefaultCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr) << c.message;
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
  ASSERT_NE(field, nullptr) << c.field;
  const auto* reflection = message->GetReflection();
  std::string text;
  // Reading an unset singular field gives its declared default, so the printed text shows the
  // schema's value. TextFormat takes index -1 for a field that is not repeated.
  google::protobuf::TextFormat::Printer().PrintFieldValueToString(*message, field, -1, &text);
  EXPECT_EQ(text, c.value);
  EXPECT_FALSE(reflection->HasField(*message, field));
  // The default is supplied by the reader and not sent: a field that reads 30 still adds no bytes.
  EXPECT_EQ(message->ByteSizeLong(), 0u);
  // Partial: a required field left unset is written without it; the checked form
  // refuses such a message.
  EXPECT_EQ(message->SerializePartialAsString(), "");

  // Set to something else, then cleared: the default again.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFieldValueFromString(
      field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL ? (text == "true" ? "false" : "true")
      : field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM
          ? field->enum_type()->value(field->enum_type()->value_count() - 1)->name()
          : "7",
      field, message.get()));
  // The replacement depends on the type: a bool is flipped, an enum takes the last value it
  // declares, and a number takes 7, so a default of 30 or -1 becomes 7. Presence follows from the
  // act of setting, so this would hold even if the replacement equalled the default.
  EXPECT_TRUE(reflection->HasField(*message, field));
  // After this, selected_item_index for example has to read -1 again and not 0, and its presence
  // test has to be false.
  reflection->ClearField(message.get(), field);
  std::string after;
  google::protobuf::TextFormat::Printer().PrintFieldValueToString(*message, field, -1, &after);
  EXPECT_EQ(after, c.value);
  EXPECT_FALSE(reflection->HasField(*message, field));
}

// Fields go by their schema names, so operator has no underscore here although its C++ accessor
// has one. Defaults equal to the natural zero of the type are listed as well; for those the test
// shows what a caller reads, not whether the schema spells the default out.
INSTANTIATE_TEST_SUITE_P(
    Schemas, DeclaredDefaultTest,
    ::testing::Values(
        DefaultCase{"orvun.LocalizableMessage", "id", "NONE"},
        DefaultCase{"orvun.ArgumentConstraint", "applicable_after_execute", "true"},
        DefaultCase{"orvun.MediaControlArgumentConstraint", "require_existing_media_session",
                    "true"},
        DefaultCase{"orvun.MediaControlArgumentConstraint", "require_valid_supported_command",
                    "true"},
        DefaultCase{"orvun.TimeOfDayRenderInfo", "editable_by_touch", "true"},
        DefaultCase{"orvun.TimeOfDayRenderInfo", "default_time_picker_minute_multiple", "30"},
        DefaultCase{"orvun.TimeOfDayRenderInfo", "size", "NORMAL"},
        DefaultCase{"orvun.TimeDurationRenderInfo", "style", "ABSOLUTE_TIME"},
        DefaultCase{"orvun.CogwenRenderInfo", "supports_demand_space_ui", "false"},
        DefaultCase{"orvun.DeviceSettingsRenderInfo", "is_harry_potter_spell", "false"},
        DefaultCase{"orvun.AppContextServerOnlyData", "is_explicit_app", "false"},
        DefaultCase{"orvun.AppContextServerOnlyData", "is_try_on_devices_request", "false"},
        DefaultCase{"orvun.AppContextServerOnlyData", "action_universal_ui_type", "NONE"},
        DefaultCase{"orvun.AndroidBundleKeyValue", "type", "UNSUPORTED_EXTRA_TYPE"},
        DefaultCase{"quality.actions.AssistedApp", "operator", "ALL_VERSIONS"},
        DefaultCase{"quality.actions.VersionCondition", "operator", "ALL_VERSIONS"},
        DefaultCase{"quality.actions.DeviceCapabilities", "assistant", "REQUIRED_PRESENT"},
        DefaultCase{"quality.actions.DeviceCapabilities", "screen", "ALL_ACCEPTED"},
        DefaultCase{"quality.actions.FeatureSpec", "enable_unconditionally", "false"},
        DefaultCase{"quality.actions.Config", "omit_rollout", "false"},
        DefaultCase{"quality.dialog_manager.ListFrameState", "selected_item_index", "-1"},
        DefaultCase{"quality.dialog_manager.ListFrameState", "operation", "UNKNOWN"},
        DefaultCase{"quality.dialog_manager.FormDialogState", "is_initial_turn", "true"},
        DefaultCase{"quality.dialog_manager.FrameState", "total_prompt_count", "0"},
        DefaultCase{"quality.dialog_manager.FrameState", "no_match_prompt_count", "0"},
        DefaultCase{"quality.dialog_manager.MediaDialogStateInfo", "current_state", "UNSET"},
        DefaultCase{"quality.dialog_manager.AddEventPromptIntent", "is_end_time_enabled",
                    "false"},
        DefaultCase{"quality.dialog_manager.FrameConfig", "is_required", "false"},
        DefaultCase{"telmark.tasks.Recurrence", "every", "1"},
        DefaultCase{"telmark.tasks.Recurrence", "frequency", "DAILY"},
        DefaultCase{"telmark.tasks.Recurrence.RecurrenceEnd", "auto_renew", "false"},
        DefaultCase{"telmark.tasks.Recurrence.MonthlyPattern", "last_day", "false"},
        DefaultCase{"telmark.tasks.Recurrence.MonthlyPattern", "week_day", "MONDAY"},
        DefaultCase{"assistant.api.core_types.SurfaceType", "type", "UNKNOWN"},
        DefaultCase{"nlp_semantic_parsing.models.media.MediaAnnotation", "content_type",
                    "MEDIA_CONTENT_TYPE_UNSPECIFIED"},
        DefaultCase{"orvun_hqp.MediaActionTriggeringInfo", "data_source", "UNKNOWN"},
        DefaultCase{"orvun.ResourceSetKey", "key", "UNSPECIFIED"},
        DefaultCase{"speech.sorbelt.ActionArgument", "type", "USER_DEFINED"},
        DefaultCase{"quality_qmend.PersonalContactData", "source", "FOCUS_CONTACT"},
        DefaultCase{"quality_qmend.PersonalContactData", "common_name_alias_confidence", "1"},
        DefaultCase{"quality_qmend.DiscourseContextParams", "max_context_age_seconds", "60"},
        DefaultCase{"quality_qmend.DiscourseContextParams", "use_entities_from_multiple_queries",
                    "true"},
        DefaultCase{"quality_qmend.DiscourseContextParams", "is_android_tv_request", "false"},
        DefaultCase{"quality_qmend.DateAnnotations", "start_weekday", "UNKNOWN_DAY"},
        DefaultCase{"quality_qmend.DateAnnotations", "date_type", "UNKNOWN_DATE_TYPE"},
        DefaultCase{"quality_qmend.TimeAnnotations", "time_type", "UNKNOWN_TIME_TYPE"},
        DefaultCase{"quality.actions.AppInfo.SourceData", "source", "UNKNOWN_SOURCE"},
        DefaultCase{"nlp_semantic_parsing.QRefAnnotation", "interpretation_number", "-1"},
        DefaultCase{"nlp_semantic_parsing.QRefAnnotation", "entity_number", "-1"},
        DefaultCase{"nlp_semantic_parsing.QRefAnnotation", "resolution_score", "0"},
        DefaultCase{"nlp_semantic_parsing.QRefAnnotation", "is_mdvc_dimension", "false"},
        DefaultCase{"nlp_semantic_parsing.InterpretationList.Interpretation",
                    "ignore_interpretation", "false"},
        DefaultCase{"nlp_semantic_parsing.AnalyzerResponse", "conflicting_reload", "false"},
        DefaultCase{"nlp_semantic_parsing.AnalyzerResponse.Parse", "has_outstanding_lookups",
                    "false"},
        DefaultCase{"nlp_semantic_parsing.models.Recurrence.WeeklyPattern",
                    "weekly_pattern_start", "MONDAY"},
        DefaultCase{"nlp_semantic_parsing.models.Recurrence.WeeklyPattern", "weekly_pattern_end",
                    "MONDAY"},
        DefaultCase{"nlp_semantic_parsing.models.Recurrence.MonthlyPattern", "week_day",
                    "MONDAY"},
        DefaultCase{"nlp_semantic_parsing.models.Recurrence", "frequency", "DAILY"},
        DefaultCase{"nlp_semantic_parsing.datetime.AbsoluteDateTime", "month", "NO_MONTH"},
        DefaultCase{"nlp_semantic_parsing.datetime.AbsoluteDateTime", "hour", "0"},
        DefaultCase{"nlp_semantic_parsing.datetime.AbsoluteDateTime", "partial_second", "0"},
        DefaultCase{"nlp_semantic_parsing.datetime.AbsoluteDateTime", "deleted_11", "NONE"},
        DefaultCase{"nlp_semantic_parsing.datetime.Range", "symbolic_value",
                    "NO_SYMBOLIC_DATETIME"},
        DefaultCase{"nlp_semantic_parsing.DateTimeAnnotation", "time_type", "UNKNOWN_TIME_TYPE"},
        DefaultCase{"nlp_semantic_parsing.DateTimeAnnotation", "date_type", "UNKNOWN_DATE_TYPE"},
        DefaultCase{"nlp_semantic_parsing.DateTimeAnnotation", "start_weekday", "UNKNOWN_DAY"},
        DefaultCase{"nlp_semantic_parsing.DateTimeAnnotation", "end_weekday", "UNKNOWN_DAY"},
        DefaultCase{"nlp_semantic_parsing.local.LocationElement", "source", "GRAMMAR"},
        DefaultCase{"nlp_semantic_parsing.local.LocationElement", "type", "PLACE_NAME"},
        DefaultCase{"nlp_semantic_parsing.local.LocationElement", "alias_location", "UNDEFINED"},
        DefaultCase{"nlp_semantic_parsing.models.device.ChangeDeviceSetting", "bluetooth_state",
                    "SEARCH_BLUETOOTH"},
        DefaultCase{"nlp_semantic_parsing.models.device.ChangeDeviceSetting",
                    "orientation_state", "PORTRAIT_ORIENTATION"},
        DefaultCase{"nlp_semantic_parsing.models.device.ChangeDeviceSetting", "brightness_state",
                    "UP_BRIGHTNESS"},
        DefaultCase{"nlp_semantic_parsing.models.device.ChangeDeviceSetting", "setting",
                    "SETTING_UNSPECIFIED"},
        DefaultCase{"nlp_semantic_parsing.models.device.ChangeDeviceSetting", "volume_state",
                    "VOLUME_STATE_UNSPECIFIED"},
        DefaultCase{"nlp_semantic_parsing.models.device.BootstrapNearbyDevice", "intent",
                    "SET_UP_MY_DEVICE"},
        DefaultCase{"nlp_semantic_parsing.models.device.ValueModification", "fixed_value",
                    "USE_NUMERIC_VALUE"},
        DefaultCase{"nlp_semantic_parsing.models.dialog_core.TextValue", "annotated_from_text",
                    "true"},
        DefaultCase{"nlp_semantic_parsing.models.dialog_core.DialogCore", "operation",
                    "SET_FIELD_VALUE"},
        DefaultCase{"nlp_semantic_parsing.models.message_search.MessageSearch",
                    "max_message_count", "0"},
        DefaultCase{"orvun.ContactType", "type", "HOME"},
        DefaultCase{"orvun.ActionV2", "eligible_for_no_matching_apps_ui", "true"},
        DefaultCase{"orvun.ActionV2Metadata", "high_confidence_interpretation", "true"},
        DefaultCase{"orvun.ActionV2Metadata", "ranked_query_interpretation_index", "-1"},
        DefaultCase{"orvun.ActionV2Metadata", "is_pre_streaming", "true"},
        DefaultCase{"orvun.ActionV2Metadata", "is_stream_parsing", "true"},
        DefaultCase{"orvun.ActionV2Metadata", "action_type", "UNKNOWN_ACTION_TYPE"},
        DefaultCase{"orvun.InteractionInfo", "has_back_state", "true"},
        DefaultCase{"orvun.InteractionInfo", "contains_personal_info", "true"},
        DefaultCase{"orvun.TranslationConsoleString", "set_id", "54"},
        DefaultCase{"orvun.IntentAction", "intent_type", "PHOTO_CAPTURE"},
        DefaultCase{"orvun.PlayMediaAction", "ownership_status", "OWNERSHIP_UNKNOWN"},
        DefaultCase{"orvun.PlayMediaAction", "DEPRECATED_high_confidence_interpretation",
                    "true"},
        DefaultCase{"orvun.OpenApplicationAction", "DEPRECATED_high_confidence_interpretation",
                    "true"},
        DefaultCase{"orvun.UserIntent", "is_undoable", "true"},
        DefaultCase{"orvun.ExecutionInfo", "eligible_for_auto_execution", "true"},
        DefaultCase{"orvun.AndroidIntentExecutionInfo", "expect_external_app_ui", "true"},
        DefaultCase{"orvun.HttpExecutionInfo", "expect_callback", "true"},
        DefaultCase{"orvun.Zemlo", "search_results_unnecessary", "true"},
        DefaultCase{"orvun.Zemlo", "primary_type", "0"},
        DefaultCase{"knowledge_context.AndroidApp", "is_foreground_app", "true"},
        DefaultCase{"knowledge_context.Display", "is_on_hold", "false"},
        DefaultCase{"knowledge_context.Display", "shows_full_chat_history", "false"},
        DefaultCase{"knowledge_context.Display", "shows_third_party_ui", "false"},
        DefaultCase{"knowledge_context.Display", "client_restarted", "false"}),
    [](const auto& info) {
      // Test names may hold letters, digits and underscores, so the dots are replaced:
      // "orvun.LocalizableMessage" with "id" gives orvun_LocalizableMessage_id. A pair of message
      // and field may appear once in the table, since gtest refuses duplicate names.
      std::string name = std::string(info.param.message) + "_" + info.param.field;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// Values set explicitly, defaults included, and the exact bytes they write.
struct WireCase {
  // Becomes the test name, so it has to be unique and free of spaces and punctuation.
  const char* name;
  // A builder keeps the table copyable: gtest copies its parameters, and a unique_ptr to a
  // finished message could not be copied. Each call makes a new message that the caller owns.
  std::function<std::unique_ptr<Message>()> build;
  // The expected bytes as pairs of hex digits, which Bytes() turns into raw bytes.
  const char* hex;
};

// Shows the case by name; a struct holding a std::function would otherwise be printed as raw
// bytes.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class WireTest : public ::testing::TestWithParam<WireCase> {};

// Tests both directions against the same literal: the built message must write it, and the literal
// must parse into an equal message. The parse starts from c.hex and not from the bytes just
// written, so a wrong output cannot confirm itself.
TEST_P(WireTest, WritesTheBytesAndReadsThemBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<Message> message = c.build();
  const std::string bytes = message->SerializeAsString();
  // Both sides pass through Hex(), so a mismatch prints as readable digits.
  EXPECT_EQ(Hex(bytes), Hex(Bytes(c.hex)));
  // New() makes an empty message of the same concrete type, although the test knows it by the base
  // class alone.
  std::unique_ptr<Message> parsed(message->New());
  ASSERT_TRUE(parsed->ParseFromString(Bytes(c.hex)));
  // The printed form shows fields and extensions by name, so a value that landed in another field
  // or extension makes the texts differ.
  EXPECT_EQ(parsed->DebugString(), message->DebugString());
  // Shows that the schema recognized the top-level content. An extension that is not linked in
  // would still survive a round trip, but as unknown data, and would be counted here.
  EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
}

// Turns a typed fill function into a builder that returns the base type, so one table can hold
// many message types. T has to be named at the call, because it cannot be deduced from a lambda
// that is converted to std::function.
template <typename T>
std::function<std::unique_ptr<Message>()> Build(std::function<void(T*)> fill) {
  // fill is captured by copy, since the builder is called long after this function has returned
  // and its parameter is gone.
  return [fill]() {
    auto message = std::make_unique<T>();
    fill(message.get());
    // Moves ownership from the typed pointer to one of the base type. T has to derive from
    // Message, the base with reflection, which the test needs for its unknown-field check.
    return std::unique_ptr<Message>(std::move(message));
  };
}

// A field starts with a varint key, its number times 8 plus the wire type: 0 for a varint, 1 for
// eight bytes, 2 for length-prefixed data, 5 for four bytes. So 08 is field 1 as a varint, 0d
// field 1 as a float and 29 field 5 as a double. A negative int32 is sign-extended to 64 bits,
// which needs ten varint bytes.
INSTANTIATE_TEST_SUITE_P(
    Schemas, WireTest,
    ::testing::Values(
        WireCase{"EditableByTouchEqualToItsDefault",
                 Build<orvun::TimeOfDayRenderInfo>(
                     [](auto* m) { m->set_editable_by_touch(true); }),
                 "08 01"},
        WireCase{"EveryTimeOfDayDefaultWrittenExplicitly",
                 Build<orvun::TimeOfDayRenderInfo>([](auto* m) {
                   // This and the two values after it equal their defaults, yet each is written
                   // once it is set: 08 01 for field 1, 10 1e for field 2 with 30, and 18 00 for
                   // field 3 with NORMAL, which is 0.
                   m->set_editable_by_touch(true);
                   m->set_default_time_picker_minute_multiple(30);
                   m->set_size(orvun::NORMAL);
                 }),
                 "08 01 10 1e 18 00"},
        WireCase{"DurationStyleEqualToItsDefault",
                 Build<orvun::TimeDurationRenderInfo>(
                     [](auto* m) { m->set_style(orvun::TimeDurationRenderInfo::ABSOLUTE_TIME); }),
                 "08 01"},
        WireCase{"AssistantEqualToItsDefault",
                 Build<quality::actions::DeviceCapabilities>(
                     [](auto* m) { m->set_assistant(quality::actions::REQUIRED_PRESENT); }),
                 "08 01"},
        WireCase{"OperatorAccessorIsOperatorUnderscore",
                 Build<quality::actions::VersionCondition>([](auto* m) {
                   // 0a 03 announces three bytes of text in field 1, and 34 2e 31 spells "4.1".
                   m->set_version_name("4.1");
                   // operator is a C++ keyword, so the generated setter has a trailing underscore,
                   // while descriptors and text format keep the plain name. GREATER_OR_EQUAL is 7,
                   // so field 2 is written as 10 07.
                   m->set_operator_(quality::actions::GREATER_OR_EQUAL);
                 }),
                 "0a 03 34 2e 31 10 07"},
        WireCase{"NegativeArgumentIdTakesTenBytes",
                 Build<orvun::ArgumentConstraint>([](auto* m) { m->set_argument_id(-1); }),
                 "08 ff ff ff ff ff ff ff ff ff 01"},
        WireCase{"NegativeIntValueTakesTenBytes",
                 Build<orvun::FormattedValue>([](auto* m) { m->set_int_value(-2); }),
                 "30 fe ff ff ff ff ff ff ff ff 01"},
        WireCase{"NegativeHour",
                 Build<orvun::ActionTime>([](auto* m) { m->set_hour(-1); }),
                 "08 ff ff ff ff ff ff ff ff ff 01"},
        WireCase{"LatLngDegreesAreFloat",
                 Build<orvun::LatLng>([](auto* m) { m->set_lat_degrees(1.5f); }),
                 "0d 00 00 c0 3f"},
        WireCase{"LatLngTimestampIsInt64",
                 Build<orvun::LatLng>(
                     [](auto* m) { m->set_timestamp_microsecs(int64_t{1} << 40); }),
                 "28 80 80 80 80 80 20"},
        WireCase{"LocalResultDegreesAreDouble",
                 Build<orvun::VimbaryLocalResult>([](auto* m) { m->set_lat_degrees(1.5); }),
                 "29 00 00 00 00 00 00 f8 3f"},
        WireCase{"DeprecatedFieldIsAnOrdinaryField",
                 Build<orvun::VimbaryLocalResult>([](auto* m) {
                   // Through reflection: the generated accessors carry the deprecated mark.
                   m->GetReflection()->SetString(
                       m, m->GetDescriptor()->FindFieldByName("deprecated_hours"), "9");
                 }),
                 "6a 01 39"},
        WireCase{"DeprecatedIdValueIsAnOrdinaryValue",
                 Build<orvun::LocalizableMessage>(
                     [](auto* m) { m->set_id(static_cast<orvun::LocalizableMessage::Id>(940)); }),
                 "08 ac 07"},
        WireCase{"RepeatedEnumWrittenOneElementPerKey",
                 Build<orvun::ExecutionClient>([](auto* m) {
                   // Each element repeats the key 08: PRIMARY is 1 and CLOUD_SERVICE is 3, which
                   // gives 08 01 08 03. The packed form would be 0a 02 01 03; it is accepted on
                   // input but not written for this field.
                   m->add_device(orvun::ExecutionClient::PRIMARY);
                   m->add_device(orvun::ExecutionClient::CLOUD_SERVICE);
                 }),
                 "08 01 08 03"},
        WireCase{"RepeatedInt32WrittenOneElementPerKey",
                 Build<orvun::FormattedValue>([](auto* m) {
                   m->add_int_array_value(5);
                   // A varint holds the low seven bits first: 300 is 2 * 128 + 44, so 44 with the
                   // continuation bit set gives ac, and 02 follows. The key 60 is field 12 as a
                   // varint.
                   m->add_int_array_value(300);
                 }),
                 "60 05 60 ac 02"},
        WireCase{"BundleKeysInFieldOrder",
                 Build<orvun::AndroidBundleKeyValue>([](auto* m) {
                   m->set_key("k");
                   // BOOLEAN is 5, so field 2 is 10 05. It follows the string because of its field
                   // number and not because it is set second.
                   m->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
                 }),
                 "0a 01 6b 10 05"},
        WireCase{"SelectedItemIndexEqualToItsDefaultTakesTenBytes",
                 Build<quality::dialog_manager::ListFrameState>(
                     [](auto* m) { m->set_selected_item_index(-1); }),
                 "10 ff ff ff ff ff ff ff ff ff 01"},
        WireCase{"RequiredStateSetToZeroIsPresent",
                 Build<quality::dialog_manager::MediaDialogStateInfo>([](auto* m) {
                   // Presence is stored apart from the value, so an explicit zero is written as 08
                   // 00, where an unset field would write nothing.
                   m->set_current_state(quality::dialog_manager::MediaDialogStateInfo::UNSET);
                 }),
                 "08 00"},
        WireCase{"LoggingStateKeepsAnUnnamedStateNumber",
                 Build<quality::dialog_manager::LoggingState>([](auto* m) { m->set_state(13); }),
                 "18 0d"},
        WireCase{"DeprecatedFrameIdWrittenBeforeFrameIdThoughDeclaredLast",
                 Build<quality::dialog_manager::FrameState>([](auto* m) {
                   // Set first but written last: frame_id is field 15 with key 7a, and wraps the
                   // three bytes 0a 01 66. The string set after it is field 1 and goes ahead as 0a
                   // 01 64.
                   m->mutable_frame_id()->set_frame_name("f");
                   // Through reflection: the generated accessor is marked deprecated.
                   m->GetReflection()->SetString(
                       m, m->GetDescriptor()->FindFieldByName("DEPRECATED_frame_id"), "d");
                 }),
                 "0a 01 64 7a 03 0a 01 66"},
        WireCase{"AbsoluteTimeZeroTakesEightBytes",
                 Build<telmark::tasks::DateTime>([](auto* m) { m->set_absolute_time_ms(0); }),
                 "39 00 00 00 00 00 00 00 00"},
        WireCase{"AbsoluteTimeLargestTakesEightBytes",
                 Build<telmark::tasks::DateTime>(
                     [](auto* m) { m->set_absolute_time_ms(~uint64_t{0}); }),
                 "39 ff ff ff ff ff ff ff ff"},
        WireCase{"MessageSetItemCarriesTheTriggeringInfo",
                 Build<proto2::bridge::MessageSet>([](auto* m) {
                   // In a message set the extension number travels as a type id: bd ff dd 21 is 61
                   // + 127 * 128 + 93 * 16384 + 33 * 2097152 = 70746045. Bytes 0b and 0c open and
                   // close the group, and 1a 02 announces the two payload bytes, in which
                   // STORE_CATALOG is 1.
                   m->MutableExtension(orvun_hqp::MediaActionTriggeringInfo::message_set_extension)
                       ->set_data_source(orvun_hqp::MediaActionTriggeringInfo::STORE_CATALOG);
                 }),
                 // Group 1 { type_id (2) = 70746045, message (3) = "08 01" }.
                 "0b 10 bd ff dd 21 1a 02 08 01 0c"},
        WireCase{"UserDefinedArgumentTypeTakesTenBytes",
                 Build<speech::sorbelt::ActionArgument>([](auto* m) {
                   m->set_name("a");
                   // USER_DEFINED is -1. An enum number is sign-extended like an int32, so ten
                   // bytes follow the key 10.
                   m->set_type(speech::sorbelt::USER_DEFINED);
                 }),
                 "0a 01 61 10 ff ff ff ff ff ff ff ff ff 01"},
        WireCase{"AppInfoWrittenByNumberThoughDisplayNameIsDeclaredSecond",
                 Build<quality::actions::AppInfo>([](auto* m) {
                   // display_name is field 6 with key 32. It is set first yet written after
                   // app_name in field 1 and package_name in field 2, since the output follows
                   // field numbers and not the order of the setters.
                   m->set_display_name("d");
                   m->set_package_name("p");
                   m->set_app_name("a");
                 }),
                 "0a 01 61 12 01 70 32 01 64"},
        WireCase{"FeelingLuckyIsAZeroLengthField",
                 Build<wireless_android_dulvex_cloudqueue::CloudQueueSeed>(
                     [](auto* m) { m->mutable_ifl_radio(); }),
                 "62 00"},
        WireCase{"ContainerNameBesideAOneofMember",
                 Build<wireless_android_dulvex_cloudqueue::CloudQueueSeed>([](auto* m) {
                   m->set_localized_container_name("n");
                   // Key 22 * 8 + 2 is 178, above 127, so it takes two bytes, b2 01. The container
                   // name in field 13, key 6a, keeps its value because it lies outside the oneof
                   // that this setter switches.
                   m->set_album_locker_radio_trobalin_compact_key("k");
                 }),
                 "6a 01 6e b2 01 01 6b"},
        WireCase{"EntityIdAboveTwoToTheSixtyThird",
                 Build<nlp_semantic_parsing::QRefAnnotation>(
                     [](auto* m) { m->set_keldra_id((uint64_t{1} << 63) + 1); }),
                 "50 81 80 80 80 80 80 80 80 80 01"},
        WireCase{"LargestProductClusterIds",
                 Build<nlp_semantic_parsing::QRefAnnotation>([](auto* m) {
                   // With all 64 bits set, nine ff bytes carry seven bits each for 63 bits, and
                   // the final 01 carries the last one. A reader that took the field as signed
                   // would see -1.
                   m->add_global_product_cluster_id(~uint64_t{0});
                   // Just the top bit is set, so nine bytes of 80 carry empty groups before the
                   // final 01. The key is 16 * 8 = 128 and needs two bytes of its own, 80 01.
                   m->add_product_line_id(uint64_t{1} << 63);
                 }),
                 "70 ff ff ff ff ff ff ff ff ff 01 80 01 80 80 80 80 80 80 80 80 80 01"},
        WireCase{"EntityNumbersEqualToTheirDefaultsAreWritten",
                 Build<nlp_semantic_parsing::QRefAnnotation>([](auto* m) {
                   // -1 is the default of this field, but setting it makes it present and costs
                   // eleven bytes: the key 28 and ten for the value.
                   m->set_interpretation_number(-1);
                   // A float takes four bytes even for zero. Its key is 29 * 8 + 5 = 237, written
                   // as ed 01.
                   m->set_resolution_score(0);
                 }),
                 "28 ff ff ff ff ff ff ff ff ff 01 ed 01 00 00 00 00"},
        WireCase{"ParseIdentifiersWrittenByNumber",
                 Build<nlp_semantic_parsing::AnalyzerResponse>([](auto* m) {
                   // add_parse() appends an element and mutable_identifiers() makes the submessage
                   // present, so the lengths nest: 0a 08 for the parse, 0a 06 for the identifiers,
                   // then the six bytes of the two strings.
                   auto* ids = m->add_parse()->mutable_identifiers();
                   // experiment_tag is field 4 and config field 3, so although this one is set
                   // first, 1a 01 63 is written ahead of 22 01 65.
                   ids->set_experiment_tag("e");
                   ids->set_config("c");
                 }),
                 "0a 08 0a 06 1a 01 63 22 01 65"},
        WireCase{"MidnightIsAPresentHour",
                 Build<nlp_semantic_parsing::datetime::AbsoluteDateTime>([](auto* m) {
                   // 2024 is 15 * 128 + 104, so the varint is e8 0f.
                   m->set_year(2024);
                   // An unset hour also reads 0, so has_hour() is what tells midnight from no hour
                   // given. The bytes 28 00 carry that difference to the reader.
                   m->set_hour(0);
                 }),
                 "08 e8 0f 28 00"},
        WireCase{"DeprecatedHandsfreeModeIsAnOrdinaryValue",
                 Build<nlp_semantic_parsing::models::device::ChangeDeviceSetting>([](auto* m) {
                   // By number: the generated constant is marked deprecated.
                   m->set_setting(
                       static_cast<nlp_semantic_parsing::models::device::ChangeDeviceSetting_Setting>(
                           10));
                 }),
                 "08 0a"},
        WireCase{"FixedValueUnknownIsWrittenAsZero",
                 Build<nlp_semantic_parsing::models::device::ValueModification>([](auto* m) {
                   // UNKNOWN is 0, but an unset field reads USE_NUMERIC_VALUE, so leaving zero out
                   // would change the meaning. Field 10 is written as 50 00.
                   m->set_fixed_value(
                       nlp_semantic_parsing::models::device::ValueModification::UNKNOWN);
                 }),
                 "50 00"},
        WireCase{"EmptyDeviceCapabilitiesIsZeroBytes",
                 Build<quality::actions::DeviceCapabilities>([](auto*) {}), ""},
        // The one unsigned field of the contact and query schemas: five bytes, where an
        // int32 of the same bits would take ten.
        WireCase{"MaxRemindersPerReadIsUnsigned",
                 Build<orvun::ReminderSearchParam>(
                     [](auto* m) { m->set_max_num_reminders_per_read(4294967295u); }),
                 "20 ff ff ff ff 0f"},
        // A field-less query kind: its extension key and a zero length are the whole of it.
        WireCase{"LastAudioQueryIsItsKeyAlone",
                 Build<orvun::ClientQuery>([](auto* m) {
                   // Called for its effect: asking for the mutable extension makes it present, and
                   // the returned pointer is not needed. The first five bytes encode the key
                   // 94224838 * 8 + 2, and the final 00 is the length.
                   m->MutableExtension(orvun::LastAudioQuery::last_audio_query);
                 }),
                 "b2 9c b8 e7 02 00"},
        WireCase{"ContactTypeHomeWrittenExplicitly",
                 Build<orvun::ContactType>(
                     [](auto* m) { m->set_type(orvun::ContactType::HOME); }),
                 "08 01"},
        // Equal to its default, set explicitly: on the wire as field 12.
        WireCase{"NoMatchingAppsUiSetExplicitly",
                 Build<orvun::ActionV2>(
                     [](auto* m) { m->set_eligible_for_no_matching_apps_ui(true); }),
                 "60 01"},
        WireCase{"EmptyActionIsZeroBytes", Build<orvun::ActionV2>([](auto*) {}), ""},
        WireCase{"RankedInterpretationIndexMinusOneInTenBytes",
                 Build<orvun::ActionV2Metadata>(
                     [](auto* m) { m->set_ranked_query_interpretation_index(-1); }),
                 "40 ff ff ff ff ff ff ff ff ff 01"},
        WireCase{"ActionTypeOutsideTheDenseRange",
                 Build<orvun::ActionV2Metadata>([](auto* m) {
                   // This value is 1005, which is 7 * 128 + 109, hence ed 07.
                   m->set_action_type(orvun::UPDATE_SOCIAL_NETWORK_DEMO);
                 }),
                 "08 ed 07"},
        WireCase{"FieldlessActionFieldIsZeroBytes", Build<orvun::ActionField>([](auto*) {}),
                 ""},
        WireCase{"HelpActionAtItsExtensionNumber",
                 Build<orvun::ActionV2>([](auto* m) {
                   // ba bf 8a 6c is the key of extension 28333047 with wire type 2. The two
                   // payload bytes 20 01 set field 4 to true.
                   m->MutableExtension(orvun::HelpAction::help_action)->set_is_implicit(true);
                 }),
                 "ba bf 8a 6c 02 20 01"},
        WireCase{"QuerySegmentIsUnsigned",
                 Build<orvun::QuerySegment>([](auto* m) {
                   // The largest uint32 fits in five bytes: four ff bytes carry 28 bits, and 0f
                   // carries the upper four.
                   m->set_start_byte(4294967295u);
                   m->set_num_bytes(3);
                 }),
                 "08 ff ff ff ff 0f 10 03"},
        // Equal extension numbers on different extendees: the parse back compares the
        // printed form, which names the extension, so each lands as its own extension.
        WireCase{"StringArgumentAt1000OnArgument",
                 Build<orvun::Argument>([](auto* m) {
                   // 1000 * 8 + 2 = 8002 = 62 * 128 + 66, which gives the key c2 3e. The next two
                   // cases begin with the same two bytes, and the enclosing message type decides
                   // which extension they name. The value is field 2 of the argument, hence 12.
                   m->MutableExtension(orvun::StringArgument::string_argument)->set_value("a");
                 }),
                 "c2 3e 03 12 01 61"},
        WireCase{"AndroidIntentInfoAt1000OnExecutionInfo",
                 Build<orvun::ExecutionInfo>([](auto* m) {
                   // action is field 1, so this payload begins with 0a where the string argument's
                   // begins with 12.
                   m->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                       ->set_action("a");
                 }),
                 "c2 3e 03 0a 01 61"},
        WireCase{"UndefinedPromptAt1000OnArgumentPrompt",
                 Build<orvun::ArgumentPrompt>([](auto* m) {
                   // The added element is an empty message, written as 0a 00. It still counts as
                   // one element of the list.
                   m->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
                       ->add_resource_set();
                 }),
                 "c2 3e 02 0a 00"},
        WireCase{"DeviceSettingsAt68007661OnArgument",
                 Build<orvun::Argument>([](auto* m) {
                   // 68007661 * 8 + 2 needs a key of five bytes, ea ee b6 83 02. enable is field
                   // 2, so true is written as 10 01.
                   m->MutableExtension(
                        orvun::DeviceSettingsArgument::device_settings_argument)
                       ->set_enable(true);
                 }),
                 "ea ee b6 83 02 02 10 01"},
        WireCase{"ExecuteArgumentAt68007661OnExecutionInfo",
                 Build<orvun::ExecutionInfo>([](auto* m) {
                   // The key is the same five bytes as in the case before, here resolved against
                   // ExecutionInfo. argument_id is field 1, so 3 is written as 08 03.
                   m->MutableExtension(
                        orvun::ExecuteArgumentExecutionInfo::execute_argument_info)
                       ->set_argument_id(3);
                 }),
                 "ea ee b6 83 02 02 08 03"},
        // One type, two extensions: both present at once, each with its own content.
        WireCase{"IntentAndProberIntentInfoIndependent",
                 Build<orvun::ExecutionInfo>([](auto* m) {
                   m->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                       ->set_action("a");
                   // Extension 62274642, written after number 1000 because extensions go out in
                   // numeric order. Both extensions hold the same message type, so it is the
                   // identifier, and not the type, that selects one of them.
                   m->MutableExtension(
                        orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                       ->set_action("b");
                 }),
                 "c2 3e 03 0a 01 61 92 c5 c7 ed 01 03 0a 01 62"},
        WireCase{"RepeatedActivityMetadataConstraint",
                 Build<orvun::AndroidIntentExecutionInfo>([](auto* m) {
                   using orvun::ActivityMetadataConstraint;
                   // Each call appends an element, and each element is written with the full
                   // five-byte key of extension 105713908. The order a, b is kept on the wire.
                   m->AddExtension(ActivityMetadataConstraint::activity_metadata_constraint)
                       ->set_name("a");
                   m->AddExtension(ActivityMetadataConstraint::activity_metadata_constraint)
                       ->set_name("b");
                 }),
                 "a2 8f a2 93 03 03 0a 01 61 a2 8f a2 93 03 03 0a 01 62"},
        WireCase{"VolumeSettingAboveTheDeviceSettingsRangeStart",
                 Build<orvun::DeviceSettingsArgument>([](auto* m) {
                   // volume_setting is extension 111839143. MEDIA is 3, so the two payload bytes
                   // are 08 03.
                   m->MutableExtension(orvun::VolumeSetting::volume_setting)
                       ->add_volume_stream(orvun::VolumeSetting::MEDIA);
                 }),
                 "ba fa d0 aa 03 02 08 03"},
        // The oneof's one member beside command_type, which lies outside it.
        WireCase{"SingleMemberOneofBesideCommandType",
                 Build<orvun::AndroidMediaControlExecutionInfo>([](auto* m) {
                   // Written as 18 01 in field 3. Filling the oneof on the next line leaves this
                   // field as it is.
                   m->set_command_type(orvun::AndroidMediaControlExecutionInfo::PLAY_FROM_SEARCH);
                   // Field 4 becomes present through the mutable accessor. Its content 0a 01 71 is
                   // three bytes long, hence 22 03.
                   m->mutable_play_from_search_command()->set_query("q");
                 }),
                 "18 01 22 03 0a 01 71"},
        WireCase{"FieldlessBackToEditIsItsKeyAlone",
                 Build<orvun::ExecutionInfo>([](auto* m) {
                   // As extension 119419381 has no fields, its length is 00 and its presence is
                   // all that it says; the returned pointer is not used.
                   m->MutableExtension(
                       orvun::BackToEditExecutionInfo::back_to_edit_execution_info);
                 }),
                 "aa 9f c6 c7 03 00"},
        WireCase{"FieldlessRatingIsZeroBytes", Build<orvun::Rating>([](auto*) {}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that carry numbers the schema does not know, or values a closed enum does not
// declare: kept as unknown fields and written back, after the known fields.
struct UnknownCase {
  const char* name;
  const char* message;
  // Known and unknown parts may come in mixed order here.
  const char* input;
  // Differs from the input where an unknown part came before a known one, and where packed input
  // is written unpacked.
  const char* written;
  const char* debug;  // Known content after parsing, in text format.
};

void PrintTo(const UnknownCase& c, std::ostream* out) { *out << c.name; }

class UnknownKeptTest : public ::testing::TestWithParam<UnknownCase> {};

// Parses the input, compares the known content with the expected text, and then serializes the
// original. Both halves are needed: the text shows what a caller can read, the bytes what a later
// reader receives.
TEST_P(UnknownKeptTest, SurvivesParseAndSerialize) {
  const UnknownCase& c = GetParam();
  std::unique_ptr<Message> message = NewMessage(c.message);
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  // If a later schema declared the number of a case, nothing unknown would be left in it. This
  // check fails then, instead of letting the case pass without testing its subject.
  EXPECT_GT(message->GetReflection()->GetUnknownFields(*message).field_count(), 0);
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  // The unknown fields are stripped from a copy, because the original still has to write them
  // below. DiscardUnknownFields() descends into submessages as well.
  std::unique_ptr<Message> known_only(message->New());
  known_only->CopyFrom(*message);
  known_only->DiscardUnknownFields();
  std::string known;
  // Single-line mode ends a field with a space and not a line break, which is why the expected
  // texts end in one, as in "id: 5 ".
  printer.PrintToString(*known_only, &known);
  EXPECT_EQ(known, c.debug);
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.written)));
}

// Two things lead to the unknown set: an undeclared field number, and a number that a closed enum
// lacks. In 10 05 08 2a field 2 is undeclared while 42 is a declared id, so 08 2a is written first
// and 10 05 after it. In the packed 0a 02 01 09, 1 is stored as a device and 9 becomes a separate
// unknown varint, which gives 08 01 08 09.
INSTANTIATE_TEST_SUITE_P(
    Schemas, UnknownKeptTest,
    ::testing::Values(
        UnknownCase{"IdOne", "orvun.LocalizableMessage", "08 01", "08 01", ""},
        // ContactMethod starts at 1: a 0 among the repeated methods is kept apart.
        // 184 and the unassigned 59 and 72 are no ActionType: kept, the field unset.
        UnknownCase{"ActionTypePastTheLast", "orvun.ActionV2Metadata", "08 b8 01", "08 b8 01",
                    ""},
        UnknownCase{"UnassignedActionType59", "orvun.ActionV2Metadata", "10 3b", "10 3b", ""},
        UnknownCase{"UnassignedActionType72", "orvun.ActionV2Metadata", "08 48", "08 48", ""},
        // DeviceSettingsArgument takes extensions from 10000 only.
        UnknownCase{"DeviceSettingsNumber1000", "orvun.DeviceSettingsArgument", "c0 3e 01",
                    "c0 3e 01", ""},
        UnknownCase{"DeviceSettingsNumber9999", "orvun.DeviceSettingsArgument", "f8 f0 04 01",
                    "f8 f0 04 01", ""},
        UnknownCase{"UnregisteredExtensionOfExecutionInfo", "orvun.ExecutionInfo",
                    "c0 b8 02 01", "c0 b8 02 01", ""},
        // Gaps of the modular action's tables.
        UnknownCase{"ModularActionGap7", "orvun.ModularAction", "38 01", "38 01", ""},
        UnknownCase{"ModularActionGap8", "orvun.ModularAction", "40 01", "40 01", ""},
        UnknownCase{"ArgumentGap4", "orvun.Argument", "20 01 08 05", "08 05 20 01", "id: 5 "},
        UnknownCase{"ArgumentGap7", "orvun.Argument", "38 01", "38 01", ""},
        UnknownCase{"UserIntentGap9", "orvun.UserIntent", "48 01", "48 01", ""},
        UnknownCase{"UserIntentGap20", "orvun.UserIntent", "a0 01 01", "a0 01 01", ""},
        UnknownCase{"UserIntentGap23", "orvun.UserIntent", "b8 01 01", "b8 01 01", ""},
        UnknownCase{"ExecutionInfoGap3", "orvun.ExecutionInfo", "18 01", "18 01", ""},
        UnknownCase{"ExecutionInfoGap4", "orvun.ExecutionInfo", "20 01", "20 01", ""},
        UnknownCase{"ZeroContactMethod", "orvun.ContactQuery", "18 00 18 02", "18 02 18 00",
                    "contact_method: EMAIL_ADDRESS "},
        UnknownCase{"IdFortyOne", "orvun.LocalizableMessage", "08 29", "08 29", ""},
        UnknownCase{"IdPastTheLast", "orvun.LocalizableMessage", "08 af 0a", "08 af 0a", ""},
        UnknownCase{"UnknownNumberAfterKnown", "orvun.LocalizableMessage", "10 05 08 2a",
                    "08 2a 10 05", "id: MEDIA_OPEN_APP_TTS "},
        UnknownCase{"UndeclaredDeviceAmongDeclared", "orvun.ExecutionClient",
                    "08 01 08 07 08 02", "08 01 08 02 08 07",
                    "device: PRIMARY device: COMPANION "},
        UnknownCase{"UndeclaredDeviceInPackedInput", "orvun.ExecutionClient", "0a 02 01 09",
                    "08 01 08 09", "device: PRIMARY "},
        UnknownCase{"UnregisteredExtensionOfServerState", "orvun.ServerStateData",
                    "c2 3e 01 61", "c2 3e 01 61", ""},
        UnknownCase{"UndeclaredOperator", "quality.actions.VersionCondition", "10 08", "10 08",
                    ""},
        UnknownCase{"ZeroWeekdayHasNoValue", "telmark.tasks.Recurrence.MonthlyPattern", "18 00",
                    "18 00", ""},
        UnknownCase{"ZeroMonthAmongMonths", "telmark.tasks.Recurrence.YearlyPattern",
                    "10 01 10 00 10 0c", "10 01 10 0c 10 00",
                    "year_month: JANUARY year_month: DECEMBER "},
        UnknownCase{"ZeroWeekdayInARepeatedField", "telmark.tasks.Recurrence.WeeklyPattern",
                    "08 00 08 07", "08 07 08 00", "week_day: SUNDAY "},
        UnknownCase{"MessageSetItemOfAnUnregisteredTypeId", "proto2.bridge.MessageSet",
                    "0b 10 05 1a 02 08 01 0c", "0b 10 05 1a 02 08 01 0c", ""},
        UnknownCase{"UndeclaredResourceSetKey", "orvun.ResourceSetKey", "08 43 10 02",
                    "10 02 08 43", "number_of_attempts: 2 "},
        UnknownCase{"UnregisteredExtensionOfStringFactoryInput", "orvun.StringFactoryInput",
                    "c2 3e 01 61", "c2 3e 01 61", ""},
        // The deep-link range runs to the largest field number; nothing is declared in it.
        UnknownCase{"UnregisteredExtensionOfDeeplinkInfo",
                    "nlp_semantic_parsing.models.media.DeeplinkInfo", "c0 3e 01 f8 ff ff ff 0f 02",
                    "c0 3e 01 f8 ff ff ff 0f 02", ""},
        UnknownCase{"UnregisteredExtensionOfFrameState", "quality.dialog_manager.FrameState",
                    "c2 3e 00", "c2 3e 00", ""},
        UnknownCase{"UndeclaredModelExtensionOfAnInterpretation",
                    "nlp_semantic_parsing.InterpretationList.Interpretation",
                    "8a a4 e8 03 02 08 01 11 00 00 00 00 00 00 f0 3f",
                    "11 00 00 00 00 00 00 f0 3f 8a a4 e8 03 02 08 01", "score: 1 "},
        UnknownCase{"UndeclaredNumberInTheAnalyzerRange", "nlp_semantic_parsing.AnalyzerResponse",
                    "d8 cc 8f 88 03 01", "d8 cc 8f 88 03 01", ""},
        UnknownCase{"ZeroWeeklyPatternStartHasNoValue",
                    "nlp_semantic_parsing.models.Recurrence.WeeklyPattern", "10 00 18 07",
                    "18 07 10 00", "weekly_pattern_end: SUNDAY "},
        UnknownCase{"UndeclaredFieldInTheRangeExtensions", "nlp_semantic_parsing.datetime.Range",
                    "80 f1 04 01 18 01", "18 01 80 f1 04 01",
                    "symbolic_value: SYMBOLIC_MORNING "},
        UnknownCase{"UndeclaredFieldInTheDateTimeExtensions",
                    "nlp_semantic_parsing.datetime.DateTime", "80 f1 04 2a", "80 f1 04 2a", ""},
        UnknownCase{"ZeroLocationSourceAndTypeHaveNoValue",
                    "nlp_semantic_parsing.local.LocationElement", "08 00 10 00 3a 01 61",
                    "3a 01 61 08 00 10 00", "text: \"a\" "},
        UnknownCase{"ZeroBluetoothStateHasNoValue",
                    "nlp_semantic_parsing.models.device.ChangeDeviceSetting", "18 00 08 02",
                    "08 02 18 00", "setting: BLUETOOTH "},
        UnknownCase{"ZeroOrientationAndBrightnessHaveNoValue",
                    "nlp_semantic_parsing.models.device.ChangeDeviceSetting", "20 00 28 00",
                    "20 00 28 00", ""},
        UnknownCase{"ZeroBootstrapIntentHasNoValue",
                    "nlp_semantic_parsing.models.device.BootstrapNearbyDevice", "08 00", "08 00",
                    ""},
        UnknownCase{"UndeclaredFieldInTheLocationExtensions", "nlp_semantic_parsing.local.Location",
                    "80 f1 04 01 22 01 61", "22 01 61 80 f1 04 01", "text: \"a\" "},
        UnknownCase{"CategoryHasNoFieldOne", "quality.actions.app_understanding.Category",
                    "08 01 15 00 00 80 3f", "15 00 00 80 3f 08 01", "confidence: 1 "},
        UnknownCase{"ZeroContactSourceHasNoValue", "quality_qmend.PersonalContactData",
                    "08 00 18 05", "18 05 08 00", "keldra_id: 5 "},
        UnknownCase{"UndeclaredNegativeArgumentType", "speech.sorbelt.ActionArgument",
                    "0a 01 61 10 fe ff ff ff ff ff ff ff ff 01",
                    "0a 01 61 10 fe ff ff ff ff ff ff ff ff 01", "name: \"a\" "}),
    [](const auto& info) { return std::string(info.param.name); });

// af 0a is 10 * 128 + 47 = 1327, one past the highest declared id. The parse still succeeds, so
// success alone does not tell a caller that the id was understood.
TEST(UnknownKeptTest, UndeclaredIdLeavesTheFieldUnset) {
  orvun::LocalizableMessage message;
  ASSERT_TRUE(message.ParseFromString(Bytes("08 af 0a")));
  EXPECT_FALSE(message.has_id());
  // The getter falls back to the default because the field holds no value. has_id() is what
  // separates this from a message that names NONE.
  EXPECT_EQ(message.id(), orvun::LocalizableMessage::NONE);
}

// A parser takes a repeated enum in either form, while the writer follows the schema. Here 0a is
// field 1 with wire type 2, and its length 03 covers three one-byte elements; written back, the
// same list takes six bytes because the key is repeated.
TEST(PackedInputTest, PackedDevicesParseAsUnpackedAndAreWrittenUnpacked) {
  orvun::ExecutionClient client;
  ASSERT_TRUE(client.ParseFromString(Bytes("0a 03 01 02 03")));
  // Fatal on a mismatch, because the indexed reads below need the elements to exist.
  ASSERT_EQ(client.device_size(), 3);
  EXPECT_EQ(client.device(0), orvun::ExecutionClient::PRIMARY);
  EXPECT_EQ(client.device(2), orvun::ExecutionClient::CLOUD_SERVICE);
  EXPECT_EQ(Hex(client.SerializeAsString()), "08 01 08 02 08 03");
}

// 62 is field 12 with wire type 2. The length 03 counts bytes and not elements: 05 is the first
// element, and ac 02 is 300 as the second.
TEST(PackedInputTest, PackedInt32ArrayParses) {
  orvun::FormattedValue value;
  ASSERT_TRUE(value.ParseFromString(Bytes("62 03 05 ac 02")));
  ASSERT_EQ(value.int_array_value_size(), 2);
  EXPECT_EQ(value.int_array_value(1), 300);
  EXPECT_EQ(Hex(value.SerializeAsString()), "60 05 60 ac 02");
}

// Compares addresses and not contents: the getter of an unset message field returns a reference to
// the type's shared instance and allocates nothing. This is what lets callers chain getters
// through absent messages without presence tests.
TEST(DefaultInstanceTest, UnsetMessageFieldsReadTheSharedDefaultInstance) {
  orvun::FormattedValue value;
  EXPECT_EQ(&value.string_value_l10n(), &orvun::LocalizableMessage::default_instance());
  orvun::CalendarEvent event;
  EXPECT_EQ(&event.start_time(), &orvun::CalendarDateTime::default_instance());
  // Two levels of absence: the default CalendarDateTime has no date of its own, so the read ends
  // at the default ActionDate.
  EXPECT_EQ(&event.start_time().date(), &orvun::ActionDate::default_instance());

  // The mutable accessor, unlike the getter, creates a message that belongs to value and makes the
  // field present, even though nothing is set in it. Using it just to look at a field would
  // therefore change what is written.
  orvun::LocalizableMessage* created = value.mutable_string_value_l10n();
  EXPECT_NE(created, &orvun::LocalizableMessage::default_instance());
  EXPECT_TRUE(value.has_string_value_l10n());
  // An empty submessage is not the same as none: field 4 is written with length zero.
  EXPECT_EQ(Hex(value.SerializeAsString()), "22 00");
}

// GetExtension() on an absent extension behaves like the getter of an ordinary message field, so
// it needs no HasExtension() test before it.
TEST(DefaultInstanceTest, AbsentExtensionsReadTheirDefaultInstance) {
  orvun::Provider provider;
  EXPECT_EQ(&provider.GetExtension(orvun::AndroidIntentProvider::android_intent_provider),
            &orvun::AndroidIntentProvider::default_instance());
  orvun::ServerStateData state;
  // Bound to the shared instance and not to something inside state, as the address check below
  // confirms. The getters that follow therefore read declared defaults.
  const auto& data =
      state.GetExtension(orvun::AppContextServerOnlyData::app_context_server_only_data);
  EXPECT_EQ(&data, &orvun::AppContextServerOnlyData::default_instance());
  EXPECT_FALSE(data.is_notification_action());
  EXPECT_EQ(data.action_universal_ui_type(), orvun::AppContextServerOnlyData::NONE);
  orvun::ActionRenderInfo render;
  EXPECT_EQ(&render.GetExtension(orvun::CogwenRenderInfo::cogwen_render_info),
            &orvun::CogwenRenderInfo::default_instance());
}

// The expected bytes are put together from the innermost message outwards, because a length prefix
// needs the finished size of what it encloses.
TEST(ExtensionTest, ProviderCarriesNestedAndroidExtensions) {
  orvun::Provider provider;
  provider.set_name("p");
  // The message stays owned by provider. The same pointer then takes a plain field and, as this
  // type is itself extendable, a further extension.
  auto* intent = provider.MutableExtension(orvun::AndroidIntentProvider::android_intent_provider);
  intent->set_pkg("q");
  intent->MutableExtension(orvun::AndroidContactProviderData::android_contact_provider_data)
      ->set_data_mimetype("m");

  // Three bytes: field 1, length one and the letter m.
  const std::string contact = Bytes("0a 01 6d");
  // pkg takes 3 bytes, the extension key 5, its length 1 and the contact 3, so the intent is 12
  // bytes long. The plain field comes first because its number is below that of the extension.
  const std::string intent_bytes =
      Bytes("0a 01 71") + LengthKey(79401896) + Varint(contact.size()) + contact;
  // Here the sum is 3 + 5 + 1 + 12 = 21 bytes.
  const std::string want =
      Bytes("0a 01 70") + LengthKey(74866383) + Varint(intent_bytes.size()) + intent_bytes;
  EXPECT_EQ(Hex(provider.SerializeAsString()), Hex(want));

  orvun::Provider parsed;
  ASSERT_TRUE(parsed.ParseFromString(want));
  // Fatal on failure, because reading an absent extension would quietly give defaults and the
  // checks after it would point at the wrong cause.
  ASSERT_TRUE(parsed.HasExtension(orvun::AndroidIntentProvider::android_intent_provider));
  const auto& parsed_intent =
      parsed.GetExtension(orvun::AndroidIntentProvider::android_intent_provider);
  EXPECT_EQ(parsed_intent.pkg(), "q");
  EXPECT_EQ(parsed_intent
                .GetExtension(orvun::AndroidContactProviderData::android_contact_provider_data)
                .data_mimetype(),
            "m");
  // Looks at the outer message; that the nested extension was recognized as well follows from the
  // mimetype read just above.
  EXPECT_EQ(parsed.unknown_fields().field_count(), 0);
}

TEST(ExtensionTest, FieldlessIsSetConstraintIsPresentByItsKeyAlone) {
  orvun::ArgumentConstraint constraint;
  constraint.set_argument_id(3);
  // The type has no fields, so presence is the whole of its meaning, and this call is enough to
  // record it.
  constraint.MutableExtension(orvun::IsSetArgumentConstraint::is_set_argument_constraint);
  // The last byte is the length of the empty payload. Without it the key would be incomplete and
  // the parse would fail.
  const std::string want = Bytes("08 03") + LengthKey(95309692) + Bytes("00");
  EXPECT_EQ(Hex(constraint.SerializeAsString()), Hex(want));
  orvun::ArgumentConstraint parsed;
  ASSERT_TRUE(parsed.ParseFromString(want));
  EXPECT_TRUE(parsed.HasExtension(orvun::IsSetArgumentConstraint::is_set_argument_constraint));
  // Not among the parsed bytes, so it reads its declared default of true.
  EXPECT_TRUE(parsed.applicable_after_execute());
}

TEST(ExtensionTest, AppContextRidesInServerStateData) {
  // The length 04 covers two bools set to true: 08 01 for field 1 and 48 01 for field 9.
  const std::string want = LengthKey(78589212) + Bytes("04 08 01 48 01");
  orvun::ServerStateData state;
  ASSERT_TRUE(state.ParseFromString(want));
  const auto& data =
      state.GetExtension(orvun::AppContextServerOnlyData::app_context_server_only_data);
  EXPECT_TRUE(data.is_explicit_app());
  EXPECT_TRUE(data.is_notification_action());
  // The payload does not carry this one, so the two flags beside it do not make it present.
  EXPECT_FALSE(data.has_in_app_conversation());
  EXPECT_EQ(state.unknown_fields().field_count(), 0);
  EXPECT_EQ(Hex(state.SerializeAsString()), Hex(want));
}

// The members of a oneof share one place, so a parser that meets a second member drops the first.
// 22 00 is client_versions in field 4, and 4a 00 is device_capabilities in field 9, both empty.
TEST(FeatureConfigurationTest, TheLastClientConditionOnTheWireWins) {
  quality::actions::Config config;
  ASSERT_TRUE(config.ParseFromString(Bytes("22 00 4a 00")));
  EXPECT_EQ(config.client_conditions_case(), quality::actions::Config::kDeviceCapabilities);
  EXPECT_FALSE(config.has_client_versions());
  // The replaced member leaves no trace in the output, not even as unknown data.
  EXPECT_EQ(Hex(config.SerializeAsString()), "4a 00");

  // ParseFromString() clears the message first, so the outcome depends on these bytes and not on
  // the earlier parse. The order is now reversed, and c0 01 01 inside client_versions is field 24
  // set to true.
  ASSERT_TRUE(config.ParseFromString(Bytes("4a 00 22 03 c0 01 01")));
  EXPECT_EQ(config.client_conditions_case(), quality::actions::Config::kClientVersions);
  EXPECT_TRUE(config.client_versions().is_fennick());
  EXPECT_FALSE(config.has_device_capabilities());
}

TEST(FeatureConfigurationTest, SettingOneClientConditionClearsTheOther) {
  quality::actions::Config config;
  config.mutable_client_versions()->set_is_fennick(true);
  // Access alone switches the oneof and destroys the client versions together with the flag just
  // set, so a pointer taken from mutable_client_versions() must not be used after this line.
  config.mutable_device_capabilities();
  EXPECT_FALSE(config.has_client_versions());
  // Clears the oneof as a whole, without the caller having to know which member is set.
  config.clear_client_conditions();
  EXPECT_EQ(config.client_conditions_case(),
            quality::actions::Config::CLIENT_CONDITIONS_NOT_SET);
}

// A map travels as repeated entries with the key in field 1 and the value in field 2. Both entries
// here are seven bytes long with key 3; their values hold name in field 2, first a and then b. The
// later entry replaces the earlier one, which leaves a single element.
TEST(FeatureConfigurationTest, ADuplicateMapKeyKeepsTheLastValue) {
  quality::actions::FeatureSetMap map;
  ASSERT_TRUE(map.ParseFromString(
      Bytes("0a 07 08 03 12 03 12 01 61 0a 07 08 03 12 03 12 01 62")));
  ASSERT_EQ(map.feature_set_map_size(), 1);
  EXPECT_EQ(map.feature_set_map().at(3).name(), "b");
}

// Map keys cannot be enums in protobuf, so the key is a plain integer. 63 is 99 and is stored like
// other keys, whereas an undeclared number in a closed enum field would go to the unknown fields.
TEST(FeatureConfigurationTest, AKeyThatIsNoVerticalStays) {
  quality::actions::FeatureSetMap map;
  const std::string bytes = Bytes("0a 07 08 63 12 03 12 01 61");
  ASSERT_TRUE(map.ParseFromString(bytes));
  ASSERT_EQ(map.feature_set_map().count(99), 1u);
  // Code that turns a key into a VerticalName has to make this test first, since the map accepts
  // numbers outside the enum.
  EXPECT_FALSE(quality::actions::FeatureSetMap::VerticalName_IsValid(99));
  EXPECT_EQ(Hex(map.SerializeAsString()), Hex(bytes));
}

TEST(FeatureConfigurationTest, AFeatureSetWritesItsFlagsFirst) {
  // name is field 2 and feature_spec field 1, so setting the name first does not put it first on
  // the wire: 0a 03 wraps the spec's three bytes 0a 01 66, and 12 01 6e follows.
  quality::actions::FeatureSet set;
  set.set_name("n");
  set.add_feature_spec()->set_name("f");
  // Declared last, field 1 is still written first.
  EXPECT_EQ(Hex(set.SerializeAsString()), "0a 03 0a 01 66 12 01 6e");
}

// Text-format names are exact; a name that differs in one letter finds nothing.
TEST(ValueNameTest, NamesAndNumbersMapOneToOne) {
  // Walking the descriptor covers the declared values one by one, whatever gaps their numbers
  // have. The way back from number to name works because no two values share a number; an alias
  // would come back under another name.
  const auto* id = orvun::LocalizableMessage::Id_descriptor();
  for (int i = 0; i < id->value_count(); ++i) {
    const auto* value = id->value(i);
    // Initialized because Id_Parse() leaves its output alone when it finds no such name.
    orvun::LocalizableMessage::Id parsed = orvun::LocalizableMessage::NONE;
    ASSERT_TRUE(orvun::LocalizableMessage::Id_Parse(value->name(), &parsed)) << value->name();
    EXPECT_EQ(parsed, value->number());
    EXPECT_EQ(orvun::LocalizableMessage::Id_Name(parsed), value->name());
  }
}

// The misspelt names are part of the vocabulary, and text written with them has to stay readable.
// Correcting the spelling in a schema would therefore break its readers, so the test also demands
// that the correct form be refused.
TEST(ValueNameTest, TyposAreKept) {
  orvun::LocalizableMessage::Id id = orvun::LocalizableMessage::NONE;
  ASSERT_TRUE(orvun::LocalizableMessage::Id_Parse(
      "MEDIA_DIALOG_PLAY_MUSIC_ARTIST_CONFIRAMTION_PROMPT_TTS", &id));
  EXPECT_EQ(id, 1281);
  EXPECT_FALSE(orvun::LocalizableMessage::Id_Parse(
      "MEDIA_DIALOG_PLAY_MUSIC_ARTIST_CONFIRMATION_PROMPT_TTS", &id));

  // Starts from a value other than the expected one, so the 0 read afterwards shows that the parse
  // wrote it.
  orvun::AndroidBundleKeyValue::Type type = orvun::AndroidBundleKeyValue::INTENT;
  ASSERT_TRUE(orvun::AndroidBundleKeyValue::Type_Parse("UNSUPORTED_EXTRA_TYPE", &type));
  EXPECT_EQ(type, 0);

  quality::actions::WarbexVersion warbex;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "OBSOLETE_android_version: \"1\" warbex_version: \"all\"", &warbex));
  // The C++ accessor is in lower case although the field is declared with capitals; text format
  // goes by the declared spelling.
  EXPECT_EQ(warbex.obsolete_android_version(), "1");
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    // The same spelling as the accessor, but text format knows no such field, so the parse fails
    // instead of skipping it.
    EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString(
        "obsolete_android_version: \"1\"", &warbex));
  }
}

// The name exists in the text alone; in memory and on the wire the field is the number 1249.
// Printing therefore depends on the enum's descriptor to find the name again.
TEST(ValueNameTest, TextFormatReadsAndWritesValueNames) {
  orvun::LocalizableMessage message;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "id: SEND_MESSAGE_CONFIRM_NO_MATCH_1_EYES_FREE_TTS_EXPERIMENT_2", &message));
  EXPECT_EQ(message.id(), 1249);
  std::string text;
  google::protobuf::TextFormat::PrintToString(message, &text);
  // The default printer ends a field with a line break, where single-line mode would put a space.
  EXPECT_EQ(text, "id: SEND_MESSAGE_CONFIRM_NO_MATCH_1_EYES_FREE_TTS_EXPERIMENT_2\n");
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    // An undeclared name in text is an error, while an undeclared number in binary input is kept
    // and the parse succeeds.
    EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString("id: NOT_A_MESSAGE_ID", &message));
  }
}

// FindValueByNumber() returns null for an undeclared number, and the results are used here without
// a test, so 5 and 14 have to stay declared in their enums.
TEST(ValueNameTest, SymbolicTimeNamesComeFromItsDescriptor) {
  EXPECT_EQ(orvun::SymbolicTime_descriptor()->FindValueByNumber(5)->name(), "WEEKEND");
  EXPECT_EQ(quality::actions::FeatureSetMap::VerticalName_descriptor()
                ->FindValueByNumber(14)
                ->name(),
            "SHOPPING");
}

}  // namespace
