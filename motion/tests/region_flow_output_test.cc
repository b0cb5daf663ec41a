/*
 * Checks how tracked features become the output list and how colour patch descriptors are attached
 * to it. Descriptors are compared with a double-precision reference, then across the parallel
 * invoker modes, where the serialized lists must match byte for byte. Filling a list covers the
 * border limits, the weight conversion and the flag for a duplicated frame. The death tests fix
 * which mismatched frames and radii are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "motion/region_flow_computation.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using Options = RegionFlowComputationOptions;

// A descriptor holds nine numbers: three channel means, then the upper triangle of the 3 x 3
// covariance, row by row. A constant patch therefore gives its colour followed by six zeros.
TEST(PatchDescriptorTest, ConstantPatchAndCovarianceAgainstReference) {
  cv::Mat frame(40, 40, CV_8UC3, cv::Scalar(10, 20, 30));
  PatchDescriptor descriptor;
  ComputePatchDescriptor(frame, cv::Point(20, 20), 3, &descriptor);
  ASSERT_EQ(descriptor.data_size(), 9);
  const float expected[9] = {10, 20, 30, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(descriptor.data(i), expected[i]);

  // Radius 7 of bright noise: the sums' products exceed 32 bits.
  cv::Mat noise(40, 40, CV_8UC3);
  cv::RNG rng(3);
  // The upper bound is exclusive, so values run from 200 to 255. A channel sum over 225 pixels is
  // about 51,000 and its square about 2.6e9, above the signed 32-bit maximum of 2,147,483,647.
  rng.fill(noise, cv::RNG::UNIFORM, 200, 256);
  ComputePatchDescriptor(noise, cv::Point(20, 20), 7, &descriptor);
  double sum[3] = {0, 0, 0};
  double prod[3][3] = {};
  const int n = 15 * 15;
  for (int y = 13; y <= 27; ++y) {
    for (int x = 13; x <= 27; ++x) {
      const cv::Vec3b p = noise.at<cv::Vec3b>(y, x);
      for (int a = 0; a < 3; ++a) {
        sum[a] += p[a];
        for (int b = 0; b < 3; ++b) prod[a][b] += p[a] * p[b];
      }
    }
  }
  // Slots 0 to 2 are the means, so the covariances start at 3; b starts at a because the matrix is
  // symmetric.
  int k = 3;
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(descriptor.data(a), sum[a] / n, 1e-3);
    for (int b = a; b < 3; ++b) {
      const double covariance = (prod[a][b] - sum[a] * sum[b] / n) / n;
      // The fixed part of the tolerance matters off the diagonal, where independent noise has a
      // covariance near zero and a purely relative bound would leave almost no room.
      EXPECT_NEAR(descriptor.data(k++), covariance, 0.05 * std::fabs(covariance) + 2);
    }
  }
  EXPECT_GT(descriptor.data(3), 0);  // a variance, not an overflowed product

  // Near the edge the patch is clipped to the frame instead of read outside it.
  ComputePatchDescriptor(frame, cv::Point(0, 0), 3, &descriptor);
  // Clipping leaves fewer pixels, so the means stay at 10, 20, 30 only if the sums are divided by
  // the number of pixels really read.
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(descriptor.data(i), expected[i]);
  EXPECT_DEATH(ComputePatchDescriptor(frame, cv::Point(20, 20), 3, nullptr),
               "Check failed: descriptor \n");
}

TEST(FillFeatureListTest, BorderWeightsAndDuplicates) {
  Options options;
  RegionFlowComputation flow(options, 640, 480);
  struct Case {
    float x;
    bool kept;
  };
  // Both limits are inclusive and lie 3.5 pixels from the outermost pixel centres: 0 + 3.5 = 3.5
  // and 639 - 3.5 = 635.5. The feature has zero flow, so a list that keeps it counts as
  // duplicated, while an empty list does not.
  const Case cases[] = {{3.4f, false}, {3.5f, true}, {635.5f, true}, {636.0f, false}};
  for (const Case& c : cases) {
    TrackedFeature f;
    f.point = {c.x, 100};
    RegionFlowFeatureList list;
    list.set_distance_from_border(3);
    EXPECT_EQ(flow.FillFeatureList({&f}, nullptr, &list), 0.0f);
    EXPECT_EQ(list.feature_size(), c.kept ? 1 : 0) << c.x;
    EXPECT_EQ(list.is_duplicated(), c.kept);
  }

  TrackedFeature moving;
  moving.point = {100, 100};
  moving.flow = {3, 4};
  moving.irls_weight = 3;  // inlier votes
  moving.vote_count = 4;
  moving.tracking_error = 0.5f;
  moving.corner_response = 0.25f;
  moving.flags = 1;
  TrackedFeatureList copies;
  RegionFlowFeatureList list;
  list.set_distance_from_border(3);
  // The returned value is the flow length, here |(3, 4)| = 5. Weight 3 with 4 votes is written as
  // 1.5 in the default mode, and as 1 in the constant mode further down.
  EXPECT_FLOAT_EQ(flow.FillFeatureList({&moving}, &copies, &list), 5.0f);
  ASSERT_EQ(list.feature_size(), 1);
  EXPECT_FALSE(list.is_duplicated());
  EXPECT_FLOAT_EQ(list.feature(0).irls_weight(), 1.5f);
  EXPECT_FLOAT_EQ(list.feature(0).tracking_error(), 0.5f);
  EXPECT_FLOAT_EQ(list.feature(0).corner_response(), 0.25f);
  EXPECT_EQ(list.feature(0).flags(), 1);
  EXPECT_FALSE(list.feature(0).has_track_id());
  EXPECT_EQ(copies.size(), 1u);

  options.set_irls_weight_mode(Options::IRLS_WEIGHT_CONSTANT);
  RegionFlowComputation constant(options, 640, 480);
  RegionFlowFeatureList constant_list;
  constant.FillFeatureList({&moving}, nullptr, &constant_list);
  EXPECT_FLOAT_EQ(constant_list.feature(0).irls_weight(), 1.0f);
}

TEST(PatchDescriptorTest, SameDescriptorsInEveryInvokerMode) {
  cv::Mat curr(120, 160, CV_8UC3);
  cv::Mat prev(120, 160, CV_8UC3);
  cv::RNG rng(9);
  rng.fill(curr, cv::RNG::UNIFORM, 0, 256);
  rng.fill(prev, cv::RNG::UNIFORM, 0, 256);
  RegionFlowFeatureList reference;
  for (int mode : {0, 1, 2}) {
    FLAGS_parallel_invoker_mode = mode;
    RegionFlowFeatureList list;
    list.set_distance_from_border(3);
    for (int i = 0; i < 200; ++i) {
      RegionFlowFeature* f = list.add_feature();
      // x covers 5 to 154 and y covers 5 to 114, so radius-3 patches fit into the 160 x 120 frame,
      // also after moving by (1.4, -0.6).
      f->set_x(5 + (i * 7) % 150);
      f->set_y(5 + (i * 13) % 110);
      f->set_dx(1.4f);
      f->set_dy(-0.6f);
    }
    ComputePatchDescriptors(curr, &prev, 3, &list);
    ASSERT_EQ(list.feature(0).second_descriptor().data_size(), 9);
    if (mode == 0) {
      reference = list;
    } else {
      EXPECT_EQ(list.SerializeAsString(), reference.SerializeAsString()) << mode;
    }
  }
  // The flag is global and outlives this test, so it must not stay at the loop's last value.
  FLAGS_parallel_invoker_mode = 3;
  RegionFlowFeatureList wide;
  wide.set_distance_from_border(2);
  EXPECT_DEATH(ComputePatchDescriptors(curr, nullptr, 3, &wide),
               "Check failed: patch_descriptor_radius <= "
               "flow_feature_list->distance_from_border\\(\\) \\(3 vs. 2\\)");
  // The previous frame must match the current one in depth, channels and size.
  const cv::Mat narrow(curr.rows, curr.cols - 2, CV_8UC3, cv::Scalar(0));
  const cv::Mat short_frame(curr.rows - 2, curr.cols, CV_8UC3, cv::Scalar(0));
  const cv::Mat grey(curr.rows, curr.cols, CV_8UC1, cv::Scalar(0));
  const cv::Mat wide_depth(curr.rows, curr.cols, CV_16UC3, cv::Scalar(0));
  // The list's border of 2 is still too small for radius 3, yet the frame message is the one
  // expected. These cases therefore also pin the order: frame checks come before the radius check.
  EXPECT_DEATH(ComputePatchDescriptors(curr, &short_frame, 3, &wide),
               "Check failed: prev_rgb_frame->rows == rows ");
  EXPECT_DEATH(ComputePatchDescriptors(curr, &narrow, 3, &wide),
               "Check failed: prev_rgb_frame->cols == cols ");
  EXPECT_DEATH(ComputePatchDescriptors(curr, &grey, 3, &wide),
               "Check failed: prev_rgb_frame->channels\\(\\) == 3 ");
  EXPECT_DEATH(ComputePatchDescriptors(curr, &wide_depth, 3, &wide),
               "Check failed: prev_rgb_frame->depth\\(\\) == 0 ");
  EXPECT_DEATH(ComputePatchDescriptors(grey, nullptr, 3, &wide),
               "Check failed: rgb_frame.channels\\(\\) == 3 ");
  EXPECT_DEATH(ComputePatchDescriptors(wide_depth, nullptr, 3, &wide),
               "Check failed: rgb_frame.depth\\(\\) == 0 ");
}

TEST(PatchDescriptorTest, RetrievalFillsDescriptors) {
  Options options;
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 64, 48);
  // A single black frame yields no features, so retrieval with descriptors requested must cope
  // with an empty list. The colour frames are passed separately because the tracked image has one
  // channel.
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 0));
  const cv::Mat color(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  auto list = flow.RetrieveRegionFlowFeatureList(true, true, &color, &color);
  EXPECT_EQ(list->feature_size(), 0);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
