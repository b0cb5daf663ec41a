// Wire bytes written by hand from the field tables, so that a wrong number, type, label or
// packing in a .proto file shows up here even though the generated code agrees with
// itself: one dump per message with every field set, the encodings of single fields, the
// packed and one-per-tag forms, extension-range and undeclared numbers, the required
// field and malformed input.

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "testing/wire_bytes.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/motion_estimation.pb.h"
#include "motion/proto/push_pull_filtering.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tests/every_field_dumps.h"
#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tone_models.pb.h"
#include "motion/proto/tracking.pb.h"

namespace motion_proto_test {
namespace {

using namespace ::video::stabilization;  // NOLINT: the tables name many messages.
using google::protobuf::MessageLite;
using ::proto_testing::Bytes;
using ::proto_testing::Hex;

// ---------------------------------------------------------------------------
// Every field of every message.
// ---------------------------------------------------------------------------

TEST(MotionGoldenBytesTest, EveryFieldDumpParsesIntoKnownFieldsAndIsWrittenBackUnchanged) {
  ASSERT_EQ(EveryFieldDumps().size(), 72u);
  for (const EveryFieldDump& dump : EveryFieldDumps()) {
    SCOPED_TRACE(dump.message);
    const std::string bytes = Bytes(dump.hex);
    std::unique_ptr<MessageLite> message = dump.make();
    ASSERT_TRUE(message->ParsePartialFromString(bytes));
    // A field with a wrong number or wire type would land among the unknown fields.
    EXPECT_EQ(dump.unknown_bytes(*message), 0u);
    EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(bytes));
    EXPECT_EQ(message->ByteSizeLong(), bytes.size());
    message->Clear();
    EXPECT_EQ(message->SerializePartialAsString(), "");
  }
}

// ---------------------------------------------------------------------------
// Single fields set through their accessors.
// ---------------------------------------------------------------------------

struct EncodingCase {
  const char* what;
  std::string (*serialize)();
  const char* expected;
};

const EncodingCase kEncodingCases[] = {
    {"a default TrackingOptions is empty", [] { return TrackingOptions().SerializeAsString(); }, ""},
    {"a field set to its default is written",
     [] {
       TrackingOptions options;
       options.set_multi_frames_to_track(1);
       return options.SerializeAsString();
     },
     "08 01"},
    {"field 17 takes a two-byte tag",
     [] {
       MotionEstimationOptions options;
       options.set_irls_rounds(5);
       return options.SerializeAsString();
     },
     "88 01 05"},
    {"float as four little-endian bytes",
     [] {
       GainBiasModel model;
       model.set_gain_c1(1.0f);
       return model.SerializeAsString();
     },
     "0d 00 00 80 3f"},
    {"double as eight bytes after tag 0x19",
     [] {
       ToneChange change;
       change.mutable_stability_stats()->set_inlier_weight(1.5);
       return change.SerializeAsString();
     },
     "7a 09 19 00 00 00 00 00 00 f8 3f"},
    {"fixed32 version and size",
     [] {
       TrackingContainer container;
       container.set_version(1);
       container.set_size(0xffffffffu);
       return container.SerializeAsString();
     },
     "15 01 00 00 00 1d ff ff ff ff"},
    {"fixed32 in MetaData and its offsets",
     [] {
       MetaData meta;
       meta.set_param_2(7);
       meta.add_track_offset()->set_param_1(0x01020304u);
       return meta.SerializeAsString();
     },
     "15 07 00 00 00 1a 05 0d 04 03 02 01"},
    {"int64 time stamp above 2^32",
     [] {
       CameraMotion motion;
       motion.set_timestamp_usec(4294967297LL);
       return motion.SerializeAsString();
     },
     "d8 01 81 80 80 80 10"},
    {"int64 time stamp above 2^31",
     [] {
       RegionFlowFeatureList list;
       list.set_timestamp(3000000000LL);
       return list.SerializeAsString();
     },
     "50 80 bc c1 96 0b"},
    {"negative int32 as a ten-byte varint",
     [] {
       RegionFlowFeature feature;
       feature.set_track_id(-1);
       return feature.SerializeAsString();
     },
     "68 ff ff ff ff ff ff ff ff ff 01"},
    {"negative default written when set, with a two-byte tag",
     [] {
       CameraMotion motion;
       motion.set_rolling_shutter_motion_index(-1);
       return motion.SerializeAsString();
     },
     "80 01 ff ff ff ff ff ff ff ff ff 01"},
    {"empty packed fields are not written",
     [] {
       TrackingData_MotionData data;
       data.set_num_vectors(3);
       data.mutable_vector_data();
       data.mutable_track_ids();
       return data.SerializeAsString();
     },
     "08 03"},
    {"packed uint32 with a two-byte tag",
     [] {
       MotionBoxState state;
       state.add_inlier_ids(5);
       state.add_inlier_ids(300);
       return state.SerializeAsString();
     },
     "d2 01 03 05 ac 02"},
    {"packed floats of the internal state",
     [] {
       MotionBoxInternalState internal;
       internal.add_pos_x(1.0f);
       internal.add_pos_x(2.0f);
       return internal.SerializeAsString();
     },
     "0a 08 00 00 80 3f 00 00 00 40"},
    {"mixture elements each as their own field 1",
     [] {
       MixtureGainBiasModel mixture;
       mixture.add_model();
       mixture.add_model()->set_bias_c1(1.0f);
       return mixture.SerializeAsString();
     },
     "0a 00 0a 05 15 00 00 80 3f"},
    {"empty mixtures are empty", [] { return MixtureAffineToneModel().SerializeAsString(); }, ""},
};

TEST(MotionGoldenBytesTest, FieldsSetThroughAccessorsHaveTheirWireForm) {
  for (const EncodingCase& c : kEncodingCases) {
    EXPECT_EQ(Hex(c.serialize()), Hex(Bytes(c.expected))) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Bytes in, bytes out.
// ---------------------------------------------------------------------------

struct ReserializeCase {
  const char* what;
  std::unique_ptr<MessageLite> (*make)();
  const char* input;
  const char* output;
};

const ReserializeCase kReserializeCases[] = {
    // Repeated scalars that are not packed read the packed form and write one per tag.
    {"PatchDescriptor.data packed in (tag 0x0a), one per tag out (0x0d)", Make<PatchDescriptor>,
     "0a 08 00 00 80 3f 00 00 00 40", "0d 00 00 80 3f 0d 00 00 00 40"},
    {"CameraMotion.mixture_inlier_mask packed in", Make<CameraMotion>,
     "6a 08 00 00 80 3f 00 00 00 40", "6d 00 00 80 3f 6d 00 00 00 40"},
    {"CameraMotion.overlay_indices packed in", Make<CameraMotion>, "8a 01 02 03 04",
     "88 01 03 88 01 04"},
    // Packed fields read one value per tag and write one block.
    {"MotionData.vector_data one per tag in (tag 0x15), packed out (0x12)",
     Make<TrackingData_MotionData>, "15 00 00 80 3f 15 00 00 00 40",
     "12 08 00 00 80 3f 00 00 00 40"},
    {"MotionBoxState.inlier_ids one per tag in", Make<MotionBoxState>, "d0 01 05 d0 01 06",
     "d2 01 02 05 06"},
    {"MotionBoxState.spatial_prior one per tag in", Make<MotionBoxState>, "65 00 00 80 3f",
     "62 04 00 00 80 3f"},
    {"MotionBoxInternalState.track_id negative, one per tag in", Make<MotionBoxInternalState>,
     "38 ff ff ff ff ff ff ff ff ff 01", "3a 0a ff ff ff ff ff ff ff ff ff 01"},
    {"two packed blocks become one", Make<TrackingData_MotionData>, "1a 01 05 1a 01 06",
     "1a 02 05 06"},
    // Numbers a message does not declare are kept and written after the known fields.
    {"MotionEstimationOptions field 4", Make<MotionEstimationOptions>, "20 01 08 00", "08 00 20 01"},
    {"MotionEstimationOptions fields 9, 10, 18, 19 and 21", Make<MotionEstimationOptions>,
     "48 01 50 02 90 01 03 98 01 04 a8 01 05 88 01 06",
     "88 01 06 48 01 50 02 90 01 03 98 01 04 a8 01 05"},
    {"an undeclared length-delimited field", Make<RegionFlowFeatureList>, "9a 06 02 ab cd 10 05",
     "10 05 9a 06 02 ab cd"},
    {"a declared field with another wire type stays unknown", Make<RegionFlowFeatureList>,
     "15 01 00 00 00 18 02", "18 02 15 01 00 00 00"},
    // Extension-range numbers, with no extension registered, are kept the same way: after
    // every known field, even those with higher numbers.
    {"TrackingOptions field 3", Make<TrackingOptions>, "18 05 08 02", "08 02 18 05"},
    {"RegionFlowFeature field 12 before field 13", Make<RegionFlowFeature>, "60 01 68 05",
     "68 05 60 01"},
    {"CameraMotion field 9", Make<CameraMotion>, "48 01 55 00 00 80 3f", "55 00 00 80 3f 48 01"},
    {"PushPullOptions field 2", Make<PushPullOptions>, "15 00 00 80 3f 0d 00 00 a0 41",
     "0d 00 00 a0 41 15 00 00 80 3f"},
    {"SalientPoint field 20000", Make<SalientPoint>, "80 e2 09 01 0d 00 00 80 3f",
     "0d 00 00 80 3f 80 e2 09 01"},
    {"RegionFlowComputationOptions field 43", Make<RegionFlowComputationOptions>,
     "d8 02 01 10 04", "10 04 d8 02 01"},
    {"IrlsMaskOptions field 1", Make<MotionEstimationOptions_IrlsMaskOptions>,
     "08 01 15 00 00 80 3f", "15 00 00 80 3f 08 01"},
    // A repeated field appearing twice appends; a singular one keeps the last value.
    {"the last of two singular values wins", Make<RegionFlowFeatureList>, "10 05 10 06", "10 06"},
};

TEST(MotionGoldenBytesTest, ParsedBytesAreWrittenBackInTheirCanonicalForm) {
  for (const ReserializeCase& c : kReserializeCases) {
    std::unique_ptr<MessageLite> message = c.make();
    ASSERT_TRUE(message->ParsePartialFromString(Bytes(c.input))) << c.what;
    EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(Bytes(c.output))) << c.what;
  }
}

TEST(MotionGoldenBytesTest, PackedAndUnpackedInputReadTheSameValues) {
  PatchDescriptor packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes("0a 08 00 00 80 3f 00 00 00 40")));
  ASSERT_EQ(packed.data_size(), 2);
  EXPECT_EQ(packed.data(0), 1.0f);
  EXPECT_EQ(packed.data(1), 2.0f);

  TrackingData_MotionData unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(Bytes("15 00 00 80 3f 15 00 00 00 40 20 07")));
  ASSERT_EQ(unpacked.vector_data_size(), 2);
  EXPECT_EQ(unpacked.vector_data(1), 2.0f);
  ASSERT_EQ(unpacked.row_indices_size(), 1);
  EXPECT_EQ(unpacked.row_indices(0), 7);
}

// Undeclared and extension-range numbers are invisible to the accessors.
TEST(MotionGoldenBytesTest, KeptNumbersDoNotReachTheAccessors) {
  TrackingOptions options;
  ASSERT_TRUE(options.ParseFromString(Bytes("18 05")));
  EXPECT_FALSE(options.has_multi_frames_to_track());
  EXPECT_EQ(options.multi_frames_to_track(), 1);
  EXPECT_EQ(Hex(options.unknown_fields()), "18 05");

  MotionEstimationOptions estimation;
  ASSERT_TRUE(estimation.ParseFromString(Bytes("20 01")));
  EXPECT_EQ(Hex(estimation.unknown_fields()), "20 01");
}

// ---------------------------------------------------------------------------
// The required field.
// ---------------------------------------------------------------------------

TEST(MotionGoldenBytesTest, ARegionWithoutItsIdFailsTheInitializationCheck) {
  // RegionFlowFrame { region_flow { centroid_x: 1 } }
  const std::string missing = Bytes("0a 05 15 00 00 80 3f");
  RegionFlowFrame frame;
  {
    // The runtime logs every refused parse on standard error; the result is what counts.
    google::protobuf::LogSilencer quiet;
    EXPECT_FALSE(frame.ParseFromString(missing));
  }
  ASSERT_TRUE(frame.ParsePartialFromString(missing));
  EXPECT_FALSE(frame.IsInitialized());
  EXPECT_EQ(frame.InitializationErrorString(), "(cannot determine missing fields for lite message)");
  EXPECT_EQ(Hex(frame.SerializePartialAsString()), Hex(missing));

  // The same region with region_id 0, which is its default: present, so the frame passes.
  const std::string complete = Bytes("0a 07 08 00 15 00 00 80 3f");
  RegionFlowFrame good;
  ASSERT_TRUE(good.ParseFromString(complete));
  EXPECT_TRUE(good.IsInitialized());
  EXPECT_TRUE(good.region_flow(0).has_region_id());
  EXPECT_EQ(Hex(good.SerializeAsString()), Hex(complete));

  // Messages without required fields of their own are always initialized.
  EXPECT_TRUE(RegionFlowFeatureList().IsInitialized());
  EXPECT_TRUE(CameraMotion().IsInitialized());
}

// ---------------------------------------------------------------------------
// Malformed input.
// ---------------------------------------------------------------------------

std::string NestedGroups(int depth) {
  // Field 15 of TrackingData is not declared: its groups go to the unknown fields, which
  // parse them nested.
  return std::string(depth, '\x7b') + std::string(depth, '\x7c');
}

TEST(MotionGoldenBytesTest, MalformedInputIsRefused) {
  struct Case {
    const char* what;
    std::string input;
  };
  const Case kCases[] = {
      {"an eleven-byte varint", Bytes("08 ff ff ff ff ff ff ff ff ff ff 01")},
      {"a length past the end", Bytes("2a 05 08 01")},
      {"an unknown length-delimited field past the end", Bytes("12 08 00 00 80 3f")},
      {"a truncated float", Bytes("35 00 00 80")},
      {"a truncated tag", Bytes("80")},
      {"an end-group tag without its start", Bytes("0c")},
      {"groups nested past the recursion limit", NestedGroups(150)},
  };
  for (const Case& c : kCases) {
    TrackingData data;
    EXPECT_FALSE(data.ParseFromString(c.input)) << c.what;
  }
  // Within the limit, nested groups are kept like any unknown field.
  TrackingData data;
  ASSERT_TRUE(data.ParseFromString(NestedGroups(50)));
  EXPECT_EQ(data.SerializeAsString(), NestedGroups(50));
}

}  // namespace
}  // namespace motion_proto_test
