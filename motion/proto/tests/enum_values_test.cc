// Closed enums of the motion schemas, probed over the wire: a declared value is taken into
// its field, any other value reads as the field's default with the has-bit clear, and its
// bytes are kept and written after the known fields. A value list transcribed wrongly into
// a schema fails here.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wire_bytes.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/motion_analysis.pb.h"
#include "motion/proto/motion_estimation.pb.h"
#include "motion/proto/motion_models.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tests/every_field_dumps.h"
#include "motion/proto/tracking.pb.h"

namespace motion_proto_test {
namespace {

using namespace ::video::stabilization;  // NOLINT: the tables name many messages.
using google::protobuf::MessageLite;
using ::proto_testing::Bytes;
using ::proto_testing::Hex;
using ::proto_testing::Varint;

// Describes one enum field by what is needed to probe it over the wire: a factory for its message,
// the encoded tag and the values its enum declares. The first test below combines the tag with
// probed values from Probes, parses the bytes and compares what is written back. No accessor is
// called, so a single loop handles all the message types. The declared set must not be empty, as
// its lowest and highest values are read without a check.
struct EnumFieldCase {
  const char* field;
  std::unique_ptr<MessageLite> (*make)();
  const char* tag;  // The field's varint tag, as hex.
  std::set<int> declared;
};

// A tag is the field number times 8 plus the wire type, which is 0 for a varint, itself written as
// a varint. For param_65 that is 65 * 8 = 520, or 88 04 in hex. A field that is renumbered needs a
// new tag here, and a value added to an enum has to be added to the set as well.
const EnumFieldCase kEnumFields[] = {
    {"SalientPoint.point_type", Make<SalientPoint>, "58", {1, 2, 3}},
    {"MixtureHomography.dof", Make<MixtureHomography>, "10", {0, 1, 2, 3}},
    {"CameraMotion.type", Make<CameraMotion>, "30", {0, 1, 2, 3, 4}},
    {"CameraMotion.overridden_type", Make<CameraMotion>, "78", {0, 1, 2, 3, 4}},
    {"MotionBoxState.track_status", Make<MotionBoxState>, "50", {0, 1, 2, 3, 4, 5}},
    {"TrackStepOptions.tracking_degrees", Make<TrackStepOptions>, "e0 01", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"TrackingOptions.internal_tracking_direction", Make<TrackingOptions>, "98 01", {1, 2, 3}},
    {"TrackingOptions.output_flow_direction", Make<TrackingOptions>, "a0 01", {1, 2, 3}},
    {"TrackingOptions.tracking_policy", Make<TrackingOptions>, "c8 01", {1, 2, 3}},
    {"TrackingOptions.corner_extraction_method", Make<TrackingOptions>, "d8 01", {1, 2, 3}},
    {"TrackingOptions.klt_tracker_implementation", Make<TrackingOptions>, "80 02", {0, 1, 2}},
    {"RegionFlowComputationOptions.downsample_mode", Make<RegionFlowComputationOptions>, "58", {1, 2, 3, 4, 5, 6}},
    {"RegionFlowComputationOptions.gain_bounds_preset", Make<RegionFlowComputationOptions>, "c8 02", {1, 2, 3, 4}},
    {"RegionFlowComputationOptions.irls_weight_mode", Make<RegionFlowComputationOptions>, "88 03", {1, 2}},
    {"RegionFlowComputationOptions.image_format", Make<RegionFlowComputationOptions>, "d0 03", {1, 2, 3, 4, 5}},
    {"RegionFlowComputationOptions.param_65", Make<RegionFlowComputationOptions>, "88 04", {0}},
    {"MotionEstimationOptions.linear_similarity_estimation", Make<MotionEstimationOptions>, "18", {0, 1, 2, 3, 4}},
    {"MotionEstimationOptions.homography_estimation", Make<MotionEstimationOptions>, "28", {0, 1, 2}},
    {"MotionEstimationOptions.mixture_homography_estimation", Make<MotionEstimationOptions>, "60", {0, 1, 2}},
    {"MotionEstimationOptions.mixture_model_mode", Make<MotionEstimationOptions>, "b8 01", {0, 1, 2}},
    {"MotionEstimationOptions.affine_estimation", Make<MotionEstimationOptions>, "f0 01", {0, 1, 2}},
    {"MotionEstimationOptions.irls_weight_filter", Make<MotionEstimationOptions>, "98 02", {0, 1, 2}},
    {"MotionEstimationOptions.homography_irls_weight_initialization", Make<MotionEstimationOptions>, "e8 02", {1, 2, 3}},
    {"MotionEstimationOptions.estimation_policy", Make<MotionEstimationOptions>, "d0 03", {1, 2, 3, 4}},
    {"ToneEstimationOptions.param_10", Make<ToneEstimationOptions>, "50", {1, 2, 3, 4}},
    {"ToneChange.type", Make<ToneChange>, "70", {0, 10}},
    {"MotionAnalysisOptions.analysis_preset", Make<MotionAnalysisOptions>, "70", {0, 1, 2, 3, 4}},
};

// A little around the declared values, and 0, -1 and the 32-bit extremes.
std::set<int> Probes(const std::set<int>& declared) {
  // The minimum is written as a subtraction because 2147483648 does not fit an int, so negating it
  // would not give an int literal.
  std::set<int> probes = {-2147483647 - 1, -1, 0, 1, 2147483647};
  // Runs from three below the lowest value to three above the highest, gaps included. For {0, 10}
  // that is -3 to 13, so 1 to 9 are probed too. The set drops values already present.
  for (int v = *declared.begin() - 3; v <= *declared.rbegin() + 3; ++v) probes.insert(v);
  return probes;
}

// Fails in both directions for the values probed: a listed value unknown to the schema is written
// back after the known one, and a schema value missing from the list replaces the known one.
TEST(MotionEnumTest, EveryEnumFieldTakesExactlyItsDeclaredValues) {
  for (const EnumFieldCase& c : kEnumFields) {
    const std::string tag = Bytes(c.tag);
    // The lowest declared value serves as the field's earlier content, so that it can be seen
    // whether the probed value displaced it.
    const std::string known = tag + Varint(*c.declared.begin());
    for (int v : Probes(c.declared)) {
      // A declared value first; the probed value replaces it only when it is declared too,
      // and is otherwise kept after it.
      const std::string probed = tag + Varint(v);
      std::unique_ptr<MessageLite> message = c.make();
      ASSERT_TRUE(message->ParseFromString(known + probed)) << c.field << " " << v;
      const bool declared = c.declared.count(v) != 0;
      // For a singular field the last declared value wins and is written once. With
      // ToneChange.type, 70 00 70 0a comes back as 70 0a, while 70 00 70 05 comes back whole,
      // because 5 is not declared and is kept as an unknown field.
      EXPECT_EQ(Hex(message->SerializeAsString()), Hex(declared ? probed : known + probed))
          << c.field << " value " << v;
    }
  }
}

// The out-of-range values that matter to the readers of these fields read the default,
// with the has-bit clear, and their bytes come back on serialization.
struct OutOfRangeCase {
  const char* field;
  std::unique_ptr<MessageLite> (*make)();
  const char* tag;
  // Must not be declared by the field's enum, or the has-bit would be set and the check would
  // fail.
  int value;
  void (*expect_default)(const MessageLite& message);
};

// The value is also turned into text, so a failure reads "CameraMotion.type = 7" and rows for the
// same field stay distinguishable. As the lambda becomes a function pointer, it cannot capture,
// and the expected enumerator is pasted into its body.
#define OUT_OF_RANGE(M, f, tag, value, expected)                                           \
  OutOfRangeCase {                                                                         \
    #M "." #f, Make<M>, tag, value, [](const MessageLite& m) {                             \
      EXPECT_FALSE(static_cast<const M&>(m).has_##f()) << #M "." #f " = " #value;          \
      EXPECT_EQ(static_cast<const M&>(m).f(), expected) << #M "." #f " = " #value;         \
    }                                                                                      \
  }

// Where an enum starts at 1, a 0 on the wire is as foreign as a value past the end:
// SalientPoint.point_type reads POINT_TYPE_1 for both 0 and 4. The ToneChange rows sit in the gap
// and on either side of 10.
const OutOfRangeCase kOutOfRangeCases[] = {
    OUT_OF_RANGE(SalientPoint, point_type, "58", 0, SalientPoint::POINT_TYPE_1),
    OUT_OF_RANGE(SalientPoint, point_type, "58", 4, SalientPoint::POINT_TYPE_1),
    OUT_OF_RANGE(CameraMotion, type, "30", 7, CameraMotion::VALID),
    OUT_OF_RANGE(CameraMotion, overridden_type, "78", 5, CameraMotion::VALID),
    OUT_OF_RANGE(MotionBoxState, track_status, "50", 6, MotionBoxState::BOX_UNTRACKED),
    OUT_OF_RANGE(TrackingOptions, tracking_policy, "c8 01", 4, TrackingOptions::POLICY_SINGLE_FRAME),
    OUT_OF_RANGE(RegionFlowComputationOptions, image_format, "d0 03", 0,
                 RegionFlowComputationOptions::FORMAT_RGB),
    OUT_OF_RANGE(RegionFlowComputationOptions, image_format, "d0 03", 6,
                 RegionFlowComputationOptions::FORMAT_RGB),
    OUT_OF_RANGE(MotionEstimationOptions, linear_similarity_estimation, "18", 5,
                 MotionEstimationOptions::ESTIMATION_LS_IRLS),
    OUT_OF_RANGE(MotionEstimationOptions, estimation_policy, "d0 03", 0,
                 MotionEstimationOptions::INDEPENDENT_PARALLEL),
    OUT_OF_RANGE(MotionAnalysisOptions, analysis_preset, "70", 5, MotionAnalysisOptions::PRESET_NONE),
    OUT_OF_RANGE(ToneChange, type, "70", 1, ToneChange::TONE_TYPE_0),
    OUT_OF_RANGE(ToneChange, type, "70", 9, ToneChange::TONE_TYPE_0),
    OUT_OF_RANGE(ToneChange, type, "70", 11, ToneChange::TONE_TYPE_0),
    OUT_OF_RANGE(MixtureHomography, dof, "10", 4, MixtureHomography::DOF_ALL_PER_MODEL),
    OUT_OF_RANGE(TrackStepOptions, tracking_degrees, "e0 01", 9,
                 TrackStepOptions::TRACKING_DEGREE_TRANSLATION),
};

TEST(MotionEnumTest, AnOutOfRangeValueReadsTheDefaultWithTheHasBitClear) {
  for (const OutOfRangeCase& c : kOutOfRangeCases) {
    // Only the undeclared value is sent, with no declared one before it. That leaves the field
    // unset, so the has-bit and the default can be observed.
    const std::string bytes = Bytes(c.tag) + Varint(c.value);
    std::unique_ptr<MessageLite> message = c.make();
    // An undeclared enum value is not a parse error, so success here does not tell a caller that
    // the field was filled.
    ASSERT_TRUE(message->ParseFromString(bytes)) << c.field;
    c.expect_default(*message);
    // With the field unset, the retained unknown bytes are the whole output and must equal the
    // input.
    EXPECT_EQ(Hex(message->SerializeAsString()), Hex(bytes)) << c.field;
  }
}

// Value 10 of ToneChange.type is declared even though 1 to 9 are not.
TEST(MotionEnumTest, ADeclaredValueIsTakenAndReadBack) {
  ToneChange change;
  // 70 is field 14 as a varint, since 14 * 8 = 112, and 0a is the value 10.
  ASSERT_TRUE(change.ParseFromString(Bytes("70 0a")));
  EXPECT_TRUE(change.has_type());
  EXPECT_EQ(change.type(), ToneChange::TONE_TYPE_10);

  TrackStepOptions options;
  // The tag e0 01 decodes to 224, which is field 28, and 08 is the highest value declared for it.
  ASSERT_TRUE(options.ParseFromString(Bytes("e0 01 08")));
  EXPECT_EQ(options.tracking_degrees(), TrackStepOptions::TRACKING_DEGREE_OBJECT_RESERVED);
  // These three checks pin enumerator numbers and involve no message. Each is a single bit, so the
  // flags can be combined in one integer without overlapping.
  EXPECT_EQ(static_cast<int>(CameraMotion::FLAG_SINGULAR_ESTIMATION), 16);
  EXPECT_EQ(static_cast<int>(CameraMotion::FLAG_DUPLICATED), 64);
  EXPECT_EQ(static_cast<int>(CameraMotion::FLAG_SHOT_BOUNDARY), 1);
}

}  // namespace
}  // namespace motion_proto_test

#undef OUT_OF_RANGE
