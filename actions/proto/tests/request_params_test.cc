// The parameter block of an action-building request: the defaults an empty block reads,
// counted by reflection, the native action statuses, the rendering-list enum with its
// gaps, and the per-action-type map.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "testing/wire_bytes.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace {

using google::protobuf::FieldDescriptor;
using proto_testing::Bytes;
using proto_testing::Hex;

TEST(ActionInputTest, EmptyBytesReadTheDeclaredDefaultsAndNothingIsPresent) {
  volumbrex::ActionInput input;
  // No bytes at all are a valid encoding of a message without required fields, so this succeeds
  // and leaves everything unset.
  ASSERT_TRUE(input.ParseFromString(""));
  std::vector<const FieldDescriptor*> present;
  // ListFields reports present fields alone, so an empty result means that the values read below
  // are declared defaults.
  input.GetReflection()->ListFields(input, &present);
  EXPECT_TRUE(present.empty());

  const auto* descriptor = input.GetDescriptor();
  int bools = 0;
  int trues = 0;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->type() != FieldDescriptor::TYPE_BOOL) continue;
    ++bools;
    // GetBool returns the default of an unset field, so this counts the booleans declared as true.
    // It is meant for singular fields: a repeated bool in the schema would need to be skipped
    // before this call.
    if (input.GetReflection()->GetBool(input, field)) ++trues;
  }
  // Both totals are tied to the schema. Adding a boolean or changing a default has to be followed
  // here.
  EXPECT_EQ(bools, 188);
  EXPECT_EQ(trues, 14);

  EXPECT_EQ(input.action_delay_ms(), 3000);
  EXPECT_EQ(input.dynamic_defaults_num_actions_to_check(), 3);
  EXPECT_EQ(input.dynamic_defaults_high_confidence_threshold(), 1.0f);
  EXPECT_EQ(input.dynamic_defaults_medium_confidence_threshold(), 0.5f);
  EXPECT_EQ(input.action_history_drelmoss_time_range_ms(), -1);
  EXPECT_EQ(input.dynamic_defaults_close_adjacent_calls_time_range_ms(), 10000);
  EXPECT_EQ(input.dynamic_defaults_recent_call_time_range_ms(), 10000);
  EXPECT_EQ(input.num_action_history_drelmoss_in_ulvane(), 1000);
  EXPECT_EQ(input.qref_collection_boost_for_play_music(), 100.0f);
  // Exact comparison works because the default and the literal are rounded to the same float.
  EXPECT_EQ(input.low_conf_qref_annotation_threshold(), 0.01f);
  EXPECT_EQ(input.unified_media_tvm_cotrigger_margin(), 10.0f);
  EXPECT_EQ(input.media_sorlite_top_range(), 3);
  EXPECT_EQ(input.media_sorlite_support_range(), 6);
  EXPECT_EQ(input.device_type(), assistant::api::core_types::SurfaceType::UNKNOWN);
  EXPECT_EQ(&input.android_native_action_status(),
            &volumbrex::AndroidNativeActionStatus::default_instance());
}

TEST(ActionInputTest, MinusOneSetExplicitlyTakesTenBytes) {
  volumbrex::ActionInput input;
  input.set_action_history_drelmoss_time_range_ms(-1);
  EXPECT_TRUE(input.has_action_history_drelmoss_time_range_ms());
  // 88 08 is 8 + 8 * 128 = 1032 = 129 * 8, field 129 as a varint. A negative integer is
  // sign-extended to 64 bits, which takes nine ff bytes and a final 01. The value equals the
  // default, but setting it made it present, so it is written.
  const std::string want = Bytes("88 08 ff ff ff ff ff ff ff ff ff 01");
  EXPECT_EQ(Hex(input.SerializeAsString()), Hex(want));
  volumbrex::ActionInput parsed;
  ASSERT_TRUE(parsed.ParseFromString(want));
  EXPECT_TRUE(parsed.has_action_history_drelmoss_time_range_ms());
  EXPECT_EQ(parsed.action_history_drelmoss_time_range_ms(), -1);
}

TEST(AndroidNativeActionStatusTest, EmptyBytesReadEachFieldsOwnDefault) {
  volumbrex::AndroidNativeActionStatus status;
  ASSERT_TRUE(status.ParseFromString(""));
  std::map<std::string, int> by_value;
  const auto* descriptor = status.GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    EXPECT_FALSE(status.GetReflection()->HasField(status, field)) << field->name();
    // An unset enum field yields its own default, so the map tallies how many fields start out
    // with which status.
    ++by_value[status.GetReflection()->GetEnum(status, field)->name()];
  }
  EXPECT_EQ(descriptor->field_count(), 194);
  EXPECT_EQ(by_value["SUPPORTED"], 31);
  EXPECT_EQ(by_value["DISABLED"], 152);
  EXPECT_EQ(by_value["UNSUPPORTED_VERSION"], 11);
  // The lookups above insert a key when it is absent, but those are the three names counted here,
  // so a size of 3 means that no field defaults to a fourth status. The counts agree: 31 + 152 +
  // 11 = 194.
  EXPECT_EQ(by_value.size(), 3u);

  const FieldDescriptor* recurrence = descriptor->FindFieldByName("add_reminder_recurrence_status");
  ASSERT_NE(recurrence, nullptr);
  // Without a declared default, a proto2 enum field reads the first value listed in its enum, here
  // SUPPORTED.
  EXPECT_FALSE(recurrence->has_default_value());
  EXPECT_EQ(status.add_reminder_recurrence_status(), volumbrex::AndroidNativeActionStatus::SUPPORTED);
  const FieldDescriptor* kelvast = descriptor->FindFieldByNumber(160);
  ASSERT_NE(kelvast, nullptr);
  EXPECT_EQ(kelvast->name(), "view_reminders_kelvast_button_status");
}

TEST(VimbaryActionTypeTest, NinetyFourValuesWithTheirGaps) {
  const auto* type = volumbrex::VimbaryActionType::Type_descriptor();
  EXPECT_EQ(type->value_count(), 94);
  EXPECT_EQ(type->FindValueByNumber(8), nullptr);
  EXPECT_EQ(type->FindValueByNumber(87), nullptr);
  // Covers the whole gap between the dense low numbers and 1000, so a value added there is
  // noticed.
  for (int number = 95; number < 1000; ++number) {
    EXPECT_EQ(type->FindValueByNumber(number), nullptr) << number;
  }
  // The same name has different numbers in the two enums, 1000 here and 1005 in orvun, so a value
  // cannot be carried from one to the other by a cast.
  EXPECT_EQ(volumbrex::VimbaryActionType::UPDATE_SOCIAL_NETWORK_DEMO, 1000);
  EXPECT_EQ(orvun::UPDATE_SOCIAL_NETWORK_DEMO, 1005);
  EXPECT_EQ(volumbrex::VimbaryActionType::descriptor()->field_count(), 0);
  EXPECT_EQ(type->file()->name(), "volumbrex/rpc/action-params.proto");
}

TEST(VimbaryActionTypeTest, UndeclaredNumbersInARenderingListAreKeptApart) {
  // a0 02 is 32 + 2 * 128 = 288 = 36 * 8, field 36 as a varint. The values are 8, 87, 95 and 999
  // (e7 07 is 103 + 7 * 128), one from each gap and both ends of the long one.
  for (const char* hex : {"a0 02 08", "a0 02 57", "a0 02 5f", "a0 02 e7 07"}) {
    volumbrex::ActionInput input;
    ASSERT_TRUE(input.ParseFromString(Bytes(hex))) << hex;
    EXPECT_EQ(input.native_rendered_action_type_size(), 0) << hex;
    // An undeclared number goes to the unknown fields, so code that walks the list does not see
    // it, yet serializing writes it back.
    EXPECT_EQ(input.GetReflection()->GetUnknownFields(input).field_count(), 1) << hex;
    EXPECT_EQ(Hex(input.SerializeAsString()), Hex(Bytes(hex)));
  }
  volumbrex::ActionInput input;
  ASSERT_TRUE(input.ParseFromString(Bytes("a0 02 09 a0 02 e8 07")));
  ASSERT_EQ(input.native_rendered_action_type_size(), 2);
  EXPECT_EQ(input.native_rendered_action_type(1),
            volumbrex::VimbaryActionType::UPDATE_SOCIAL_NETWORK_DEMO);
}

// A key-only entry: protobuf 3.21's checked parse refuses it ("missing required fields",
// none named), since the value type can hold MessageSet extensions and the absent value
// counts as uninitialized. Read partially, it gives all-unset params.
TEST(ActionTypeParamsTest, AKeyWithoutAValueGivesUnsetParamsThatArePuntable) {
  // Carries over from the first parse to the merge below: the entry for key 5 has to be there
  // already for the second one to replace it.
  volumbrex::ActionInput input;
  // Key 5 with action_builder_enabled, then key 5 again without a value: the last wins.
  ASSERT_TRUE(input.ParseFromString(Bytes("d2 07 06 08 05 12 02 10 01")));
  EXPECT_TRUE(input.action_type_params().at(5).action_builder_enabled());
  const std::string key_only = Bytes("d2 07 02 08 05");
  // The stream reads directly from key_only, which therefore has to outlive it.
  google::protobuf::io::CodedInputStream stream(
      reinterpret_cast<const uint8_t*>(key_only.data()), static_cast<int>(key_only.size()));
  // Merging does not clear the message first, unlike the parse methods, and the partial form skips
  // the required check that would refuse this entry.
  ASSERT_TRUE(input.MergePartialFromCodedStream(&stream));
  ASSERT_EQ(input.action_type_params_size(), 1);
  const volumbrex::ActionTypeParams& params = input.action_type_params().at(5);
  // The earlier true is gone, so the entry without a value replaced the old params instead of
  // leaving them as they were.
  EXPECT_FALSE(params.has_action_builder_enabled());
  EXPECT_FALSE(params.has_puntable());
  // Unset, but the declared default is true, so has_puntable and puntable disagree here.
  EXPECT_TRUE(params.puntable());
  EXPECT_EQ(params.ByteSizeLong(), 0u);

  volumbrex::ActionInput checked;
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    EXPECT_FALSE(checked.ParseFromString(Bytes("d2 07 02 08 05")));
  }
  // An entry with an empty value is accepted either way; it is written back in full.
  ASSERT_TRUE(checked.ParseFromString(Bytes("d2 07 04 08 05 12 00")));
  EXPECT_EQ(Hex(checked.SerializeAsString()), Hex(Bytes("d2 07 04 08 05 12 00")));
}

TEST(ActionTypeParamsTest, DisabledReasonsKeepOrderAndDuplicates) {
  volumbrex::ActionTypeParams params;
  // 18 is field 3 as a varint, once per element: 2, 1, 2. A repeated field is a list and not a
  // set, so the second 2 stays.
  ASSERT_TRUE(params.ParseFromString(Bytes("18 02 18 01 18 02")));
  ASSERT_EQ(params.disabled_reason_size(), 3);
  EXPECT_EQ(params.disabled_reason(0), volumbrex::ActionTypeParams::COUNTRY);
  EXPECT_EQ(params.disabled_reason(1), volumbrex::ActionTypeParams::ANDROID_VERSION);
  EXPECT_EQ(params.disabled_reason(2), volumbrex::ActionTypeParams::COUNTRY);
  EXPECT_EQ(Hex(params.SerializeAsString()), Hex(Bytes("18 02 18 01 18 02")));
  // Marks the upper end of the enum: 17 is declared and 18 is not.
  EXPECT_TRUE(volumbrex::ActionTypeParams::DisabledReason_IsValid(17));
  EXPECT_FALSE(volumbrex::ActionTypeParams::DisabledReason_IsValid(18));
}

}  // namespace
