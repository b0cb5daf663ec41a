// Merge, copy and swap of the motion messages: repeated fields append, set scalars
// overwrite, sub-messages merge recursively, unknown fields follow, and a copy of a
// message onto itself changes nothing.

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "testing/wire_bytes.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tests/every_field_dumps.h"
#include "motion/proto/tracking.pb.h"

namespace motion_proto_test {
namespace {

using namespace ::video::stabilization;  // NOLINT: the tests name several messages.
using google::protobuf::MessageLite;
using ::proto_testing::Bytes;
using ::proto_testing::Hex;

TEST(MotionMessageOperationsTest, MergeAppendsRepeatedFieldsAndOverwritesSetScalars) {
  RegionFlowFeatureList target;
  target.add_feature()->set_x(1.0f);
  target.set_frame_width(640);
  target.set_frame_height(480);

  RegionFlowFeatureList source;
  source.add_feature()->set_x(2.0f);
  source.set_frame_width(320);  // Set: overwrites.
  // frame_height unset: keeps the target's value.
  source.set_visual_consistency(-1.0f);  // Set to its default: still copied.

  target.MergeFrom(source);
  ASSERT_EQ(target.feature_size(), 2);
  EXPECT_EQ(target.feature(0).x(), 1.0f);
  EXPECT_EQ(target.feature(1).x(), 2.0f);
  EXPECT_EQ(target.frame_width(), 320);
  EXPECT_EQ(target.frame_height(), 480);
  EXPECT_TRUE(target.has_visual_consistency());
}

TEST(MotionMessageOperationsTest, MergeMergesSubMessagesRecursivelyAndAppendsPackedFields) {
  TrackingData target;
  target.mutable_camera_homography()->set_h_02(3.0f);
  target.mutable_motion_data()->add_vector_data(1.0f);

  TrackingData source;
  source.mutable_camera_homography()->set_h_12(4.0f);
  source.mutable_motion_data()->add_vector_data(2.0f);
  source.mutable_motion_data()->set_num_vectors(1);

  target.MergeFrom(source);
  EXPECT_EQ(target.camera_homography().h_02(), 3.0f);
  EXPECT_EQ(target.camera_homography().h_12(), 4.0f);
  EXPECT_EQ(target.camera_homography().h_00(), 1.0f);
  ASSERT_EQ(target.motion_data().vector_data_size(), 2);
  EXPECT_EQ(target.motion_data().vector_data(1), 2.0f);
  EXPECT_EQ(target.motion_data().num_vectors(), 1);

  // A sub-message present only in the source is created in the target.
  TrackingData empty;
  empty.MergeFrom(source);
  EXPECT_TRUE(empty.has_camera_homography());
  EXPECT_EQ(empty.camera_homography().h_12(), 4.0f);
}

TEST(MotionMessageOperationsTest, MergeAppendsUnknownFields) {
  TrackingOptions target;
  ASSERT_TRUE(target.ParseFromString(Bytes("18 01")));
  TrackingOptions source;
  ASSERT_TRUE(source.ParseFromString(Bytes("08 02 18 02")));
  target.MergeFrom(source);
  EXPECT_EQ(Hex(target.SerializeAsString()), "08 02 18 01 18 02");
}

// Merging a dump into a message parsed from the same dump is what parsing the dump twice
// gives; through the type-checked merge of the base class, too.
TEST(MotionMessageOperationsTest, MergingEveryFieldDumpEqualsParsingItTwice) {
  for (const EveryFieldDump& dump : EveryFieldDumps()) {
    SCOPED_TRACE(dump.message);
    const std::string bytes = Bytes(dump.hex);
    std::unique_ptr<MessageLite> once = dump.make();
    ASSERT_TRUE(once->ParsePartialFromString(bytes));
    std::unique_ptr<MessageLite> twice = dump.make();
    ASSERT_TRUE(twice->ParsePartialFromString(bytes + bytes));

    std::unique_ptr<MessageLite> merged = dump.make();
    merged->CheckTypeAndMergeFrom(*once);
    merged->CheckTypeAndMergeFrom(*once);
    EXPECT_EQ(Hex(merged->SerializePartialAsString()), Hex(twice->SerializePartialAsString()));
  }
}

TEST(MotionMessageOperationsTest, CopyFromReplacesEverythingAndOfItselfChangesNothing) {
  const EveryFieldDump* dump = FindEveryFieldDump("video.stabilization.MotionBoxState");
  ASSERT_NE(dump, nullptr);
  MotionBoxState full;
  ASSERT_TRUE(full.ParseFromString(Bytes(dump->hex)));
  ASSERT_TRUE(full.has_internal());

  MotionBoxState target;
  target.set_width(0.25f);
  target.add_inlier_ids(99);
  target.CopyFrom(full);
  EXPECT_EQ(Hex(target.SerializeAsString()), Hex(full.SerializeAsString()));

  target.CopyFrom(target);
  EXPECT_EQ(Hex(target.SerializeAsString()), Hex(full.SerializeAsString()));

  // Copy construction and assignment, as the camera framework keeps states by value.
  MotionBoxState copy(full);
  MotionBoxState assigned;
  assigned = full;
  EXPECT_EQ(copy.SerializeAsString(), full.SerializeAsString());
  EXPECT_EQ(assigned.SerializeAsString(), full.SerializeAsString());
}

TEST(MotionMessageOperationsTest, SwapExchangesFieldsPresenceAndUnknownFields) {
  TrackStepOptions a;
  ASSERT_TRUE(a.ParseFromString(Bytes("08 07 28 01")));  // irls_iterations 7; field 5 unknown.
  TrackStepOptions b;
  b.set_record_inlier_scores(false);
  b.mutable_irls_initialization()->set_rounds(3);

  a.Swap(&b);
  EXPECT_FALSE(a.has_irls_iterations());
  EXPECT_EQ(a.irls_iterations(), 5);
  EXPECT_FALSE(a.record_inlier_scores());
  EXPECT_EQ(a.irls_initialization().rounds(), 3);
  EXPECT_TRUE(a.unknown_fields().empty());
  EXPECT_EQ(b.irls_iterations(), 7);
  EXPECT_TRUE(b.record_inlier_scores());
  EXPECT_FALSE(b.has_irls_initialization());
  EXPECT_EQ(Hex(b.SerializeAsString()), "08 07 28 01");
}

}  // namespace
}  // namespace motion_proto_test
