// The messages that cross the offline builder's JNI boundary and their support schemas:
// the result's bytes per outcome, unpacked repeated fields that also read packed input,
// the hypotheses' required fields, the error codes and ranks in declaration order, and
// the single-number extension range of a punt card.

#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include "testing/wire_bytes.h"
#include "quality/actions/builder/get_action_v2_extension.pb.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "quality/actions/offline/parsing/sorbelt_semantics.pb.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"
#include "quality/actions/proto/punt_info.pb.h"

namespace {

using proto_testing::Bytes;
using proto_testing::Hex;
using quality::actions::offline::OfflineActionBuildingResult;
using quality::actions::offline::OfflineActionConverterParams;

// An unset error code reads as OK but writes nothing, while one explicitly set to OK writes 10 00.
// A reader can thus tell a reported success from an empty result through has_error_code().
TEST(BuildingResultTest, BytesPerOutcome) {
  OfflineActionBuildingResult result;
  EXPECT_EQ(result.SerializeAsString(), "");
  EXPECT_EQ(result.error_code(), quality::actions::offline::OK);

  result.set_error_code(quality::actions::offline::OK);
  EXPECT_EQ(Hex(result.SerializeAsString()), Hex(Bytes("10 00")));
  // Merely asking for the mutable submessage makes it present. It is written as 0a 00, ahead of
  // the error code because its number is lower, although it was set later.
  result.mutable_action_v2();
  EXPECT_EQ(Hex(result.SerializeAsString()), Hex(Bytes("0a 00 10 00")));

  OfflineActionBuildingResult corrupted;
  corrupted.set_error_code(quality::actions::offline::HYPOTHESIS_CORRUPTED);
  // A two-byte varint: c9 01 is 73 + 1 * 128 = 201.
  EXPECT_EQ(Hex(corrupted.SerializeAsString()), Hex(Bytes("10 c9 01")));

  OfflineActionBuildingResult parsed;
  ASSERT_TRUE(parsed.ParseFromString(Bytes("0a 00 10 00")));
  // Presence comes from the key alone; a submessage of length zero still counts as present.
  EXPECT_TRUE(parsed.has_action_v2());
  EXPECT_TRUE(parsed.has_error_code());
}

TEST(ConverterParamsTest, RepeatedEnumAndInt32AreWrittenUnpackedAndReadPacked) {
  OfflineActionConverterParams params;
  // Packed input: a2 01 is the key 162 = 20 * 8 + 2, length-delimited, followed by two bytes
  // holding 1 and 2. b2 01 is the same form for field 22, holding 5 and 7.
  ASSERT_TRUE(params.ParseFromString(Bytes("a2 01 02 01 02 b2 01 02 05 07")));
  ASSERT_EQ(params.offline_suppressed_action_types_size(), 2);
  EXPECT_EQ(params.offline_suppressed_action_types(1), 2);
  ASSERT_EQ(params.offline_suppressed_voice_tips_size(), 2);
  EXPECT_EQ(params.offline_suppressed_voice_tips(1), 7);
  // Written back unpacked, one key per element: a0 01 is 160 = 20 * 8 + 0, a varint key. The
  // output is longer than the input, so the bytes do not round-trip even though the values do.
  EXPECT_EQ(Hex(params.SerializeAsString()), Hex(Bytes("a0 01 01 a0 01 02 b0 01 05 b0 01 07")));
  EXPECT_FALSE(OfflineActionConverterParams::descriptor()->FindFieldByNumber(20)->is_packed());
  EXPECT_FALSE(OfflineActionConverterParams::descriptor()->FindFieldByNumber(22)->is_packed());
}

TEST(ConverterParamsTest, AHypothesisWithoutItsActionNameFailsTheWholeRequest) {
  OfflineActionConverterParams params;
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    // 0a 01 71 is a valid field 1; 32 00 adds an empty hypothesis in field 6. The one missing
    // required field makes the parse of the outer message fail.
    EXPECT_FALSE(params.ParseFromString(Bytes("0a 01 71 32 00")));
  }
  // The partial parse skips the required-field check and accepts the same bytes. IsInitialized
  // then looks into the submessages and reports the gap.
  EXPECT_TRUE(params.ParsePartialFromString(Bytes("0a 01 71 32 00")));
  EXPECT_FALSE(params.IsInitialized());
  // With the name, it parses.
  EXPECT_TRUE(params.ParseFromString(Bytes("0a 01 71 32 03 12 01 61")));
  // In the accepted input, 32 03 opens the hypothesis with three bytes, and 12 01 61 is
  // action_name, field 2.
  EXPECT_EQ(params.dialog_core_hypothesis(0).action_name(), "a");
}

TEST(ConverterParamsTest, TwentyFiveFieldsWithSixDeclaredAfterSixteen) {
  const auto* descriptor = OfflineActionConverterParams::descriptor();
  EXPECT_EQ(descriptor->field_count(), 25);
  // Numbers 11 and 23 are gaps, so a field's number cannot be worked out from its position.
  EXPECT_EQ(descriptor->FindFieldByNumber(11), nullptr);
  EXPECT_EQ(descriptor->FindFieldByNumber(23), nullptr);
  // index() is the position in the declaration, which is why field 6 can come straight after field
  // 16.
  EXPECT_EQ(descriptor->FindFieldByNumber(6)->index(),
            descriptor->FindFieldByNumber(16)->index() + 1);
  OfflineActionConverterParams params;
  // Unset enum fields must read as these values, so a change of default would alter what an empty
  // request means.
  EXPECT_EQ(params.language(), i18n::languages::ENGLISH);
  EXPECT_EQ(params.tts_modality(), volumbrex::TextToSpeechModality::DEFAULT);
  EXPECT_EQ(params.device_type(), assistant::api::core_types::SurfaceType::UNKNOWN);
}

TEST(EnumOrderTest, ErrorCodesDeclare998Between902And903) {
  const auto* codes = quality::actions::offline::OfflineActionErrorCode_descriptor();
  EXPECT_EQ(codes->value_count(), 43);
  // value() takes the zero-based declaration position, not the number: 902, 998 and 903 stand at
  // 35, 36 and 37. Sorting the enum by number would break these checks.
  EXPECT_EQ(codes->value(36)->number(), 998);
  EXPECT_EQ(codes->value(35)->number(), 902);
  EXPECT_EQ(codes->value(37)->number(), 903);
  EXPECT_TRUE(quality::actions::offline::OfflineActionErrorCode_IsValid(1001));
  // Validity follows the declared values, not a range, so 2 is refused although it lies between
  // the smallest and largest codes.
  EXPECT_FALSE(quality::actions::offline::OfflineActionErrorCode_IsValid(2));
}

// With no zero value, a Rank field without an explicit default reads as the first declared value,
// number 1. Positions 10 and 11 hold 115 and then 104, so declaration order is not numeric here
// either.
TEST(EnumOrderTest, RankHasNoZeroAndDefaultsToItsFirstValue) {
  const auto* rank = quality::actions::GetActionV2ExtensionRank::Rank_descriptor();
  EXPECT_EQ(rank->FindValueByNumber(0), nullptr);
  EXPECT_EQ(rank->value(0)->name(), "DEFAULT_SHOULD_NEVER_BE_USED");
  EXPECT_EQ(rank->value(0)->number(), 1);
  EXPECT_EQ(rank->value(10)->number(), 115);
  EXPECT_EQ(rank->value(11)->number(), 104);
  EXPECT_EQ(rank->value_count(), 19);
  EXPECT_EQ(quality::actions::GetActionV2ExtensionRank::Rank_MIN, 1);
}

TEST(PuntInfoTest, AcceptsAnExtensionAtExactly1000) {
  const auto* punt = quality::actions::PuntInfo::descriptor();
  EXPECT_TRUE(punt->IsExtensionNumber(1000));
  EXPECT_FALSE(punt->IsExtensionNumber(999));
  // Both neighbours are refused, which shows that the range is exactly one number wide.
  EXPECT_FALSE(punt->IsExtensionNumber(1001));
  quality::actions::PuntInfo info;
  EXPECT_EQ(info.punt_reason(), volumbrex::ActionTypeParams::UNKNOWN_REASON);
  // c0 3e is the varint key 8000 = 1000 * 8 + 0. The number is in the extension range but has no
  // registered extension, so the value is kept as an unknown field and written back.
  ASSERT_TRUE(info.ParseFromString(Bytes("c0 3e 01")));
  EXPECT_EQ(info.GetReflection()->GetUnknownFields(info).field_count(), 1);
  EXPECT_EQ(Hex(info.SerializeAsString()), Hex(Bytes("c0 3e 01")));
}

TEST(RegisteredFilesTest, EmptyFilesAndSameNamesInOtherPackages) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name :
       {"personalization/drelmoss/rpc/client.proto", "production/rpc/stubs/proto/aggregation.proto"}) {
    const auto* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    // A file that declares no messages or enums must still be registered, since other files can
    // import it by name.
    EXPECT_EQ(file->message_type_count() + file->enum_type_count(), 0) << name;
  }
  // The pool is keyed by full name, so types with the same short name can coexist in different
  // packages.
  EXPECT_NE(pool->FindMessageTypeByName("quality.actions.offline.ProgramTree"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("quality.actions.offline.ContextFeature"), nullptr);
  EXPECT_NE(pool->FindEnumTypeByName("personalization.ActionState"), nullptr);
}

}  // namespace
