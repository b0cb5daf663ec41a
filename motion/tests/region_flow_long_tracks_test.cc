/*
 * Checks the bookkeeping behind long feature tracks: handing out ids that carry a tag and a
 * running value, and keeping a frame's per-feature lists in step with them. The list tests start
 * from a five-feature frame whose entries encode their own index, so a survivor shows where it
 * came from. Removal goes from a single index, through a mask, to dropping the features whose
 * track has ended, together with their track records. The last test cuts a patch around a
 * fractional position.
 */
#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

#include "motion/region_flow_computation.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;

// Ids count up from 0. Updating the value 0.4 with 0.8 gives 0.6, their mean, while a stored -1 or
// NaN stays as it was. An unknown id yields tag -1, but asking for its value aborts.
TEST(LongTrackDataTest, IdsRecordsAndValues) {
  LongTrackData tracks;
  EXPECT_EQ(tracks.CreateTrackId(5, 0.4f), 0);
  EXPECT_EQ(tracks.CreateTrackId(6, -1.0f), 1);
  EXPECT_EQ(tracks.CreateTrackId(7, NAN), 2);
  EXPECT_EQ(tracks.GetTrackTag(1), 6);
  EXPECT_EQ(tracks.GetTrackTag(99), -1);
  tracks.UpdateTrackValue(0, 0.8f);
  EXPECT_FLOAT_EQ(tracks.GetTrackValue(0), 0.6f);
  tracks.UpdateTrackValue(1, 0.8f);
  EXPECT_FLOAT_EQ(tracks.GetTrackValue(1), -1.0f);
  tracks.UpdateTrackValue(2, 0.8f);
  EXPECT_TRUE(std::isnan(tracks.GetTrackValue(2)));
  EXPECT_DEATH(tracks.GetTrackValue(99), "No record for track id 99");
}

TEST(LongTrackDataTest, ExhaustedIdsRestartWithoutOverflow) {
  LongTrackData tracks;
  tracks.set_next_track_id_for_testing(INT_MAX);
  platform_testing::ClearLogRecords();
  // INT_MAX is still handed out without an error; the request after it logs once and restarts at
  // 0. A signed increment past INT_MAX would be undefined behaviour.
  EXPECT_EQ(tracks.CreateTrackId(0, 0), INT_MAX);
  EXPECT_EQ(CountErrorLines("Exhausted maximum possible ids."), 0);
  EXPECT_EQ(tracks.CreateTrackId(0, 0), 0);
  EXPECT_EQ(CountErrorLines("Exhausted maximum possible ids. RegionFlowComputation instance "
                            "lifetime is likely to be too long. Consider chunking the input."),
            1);
  EXPECT_EQ(tracks.CreateTrackId(0, 0), 1);
}

FrameTrackingData FiveFeatures() {
  FrameTrackingData data(64, 48, 1, false);
  data.neighborhoods = std::make_shared<std::vector<cv::Mat>>();
  for (int i = 0; i < 5; ++i) {
    data.features.emplace_back(10.0f * i, 5.0f * i);
    data.corner_responses.push_back(0.1f * i);
    data.track_ids.push_back(100 + i);
    data.feature_source_ids.push_back(i);
    data.neighborhoods->push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(i)));
  }
  return data;
}

TEST(FeatureListMaintenanceTest, RemoveFeatureKeepsListsParallel) {
  FrameTrackingData data = FiveFeatures();
  RemoveFeature(&data, 2);
  ASSERT_EQ(data.features.size(), 4u);
  ASSERT_EQ(data.corner_responses.size(), 4u);
  ASSERT_EQ(data.track_ids.size(), 4u);
  ASSERT_EQ(data.feature_source_ids.size(), 4u);
  ASSERT_EQ(data.neighborhoods->size(), 4u);
  const int kept[] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(data.features[i].x, 10.0f * kept[i]);
    EXPECT_FLOAT_EQ(data.corner_responses[i], 0.1f * kept[i]);
    EXPECT_EQ(data.track_ids[i], 100 + kept[i]);
    EXPECT_EQ(data.feature_source_ids[i], kept[i]);
    EXPECT_EQ((*data.neighborhoods)[i].at<uint8_t>(0, 0), kept[i]);
  }
  // A shorter source-id list loses only the entries it holds.
  data.feature_source_ids.resize(2);
  RemoveFeature(&data, 3);
  EXPECT_EQ(data.features.size(), 3u);
  EXPECT_EQ(data.feature_source_ids.size(), 2u);
  // Three features remain, so index 3 is one past the end and must abort.
  EXPECT_DEATH(RemoveFeature(&data, 3), "index < static_cast<int>");
}

// Point (10, 5) is looked up at row 5, column 10, where the mask is zero, so id 101 goes. The
// point at (500, -3) has no mask pixel to read and is dropped as well, which removes id 104.
TEST(FeatureListMaintenanceTest, RemoveFeaturesOutsideMask) {
  FrameTrackingData data = FiveFeatures();  // (0,0) (10,5) (20,10) (30,15) (40,20)
  data.features[4] = cv::Point2f(500, -3);  // off the mask
  data.mask = cv::Mat(48, 64, CV_8UC1, cv::Scalar(255));
  data.mask.at<uint8_t>(5, 10) = 0;
  data.mask.at<uint8_t>(16, 31) = 0;  // (30, 15) reads pixel (15, 30): kept
  RemoveFeaturesOutsideMask(&data);
  ASSERT_EQ(data.features.size(), 3u);
  EXPECT_EQ(data.track_ids[0], 100);
  EXPECT_EQ(data.track_ids[1], 102);
  EXPECT_EQ(data.track_ids[2], 103);
}

TEST(FeatureListMaintenanceTest, RetainTrackedFeatures) {
  RegionFlowComputationOptions options;
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(TrackingOptions::FORWARD);
  RegionFlowComputation flow(options, 64, 48);
  LongTrackData* tracks = flow.long_track_data();
  ASSERT_NE(tracks, nullptr);
  for (int i = 0; i < 5; ++i) tracks->CreateTrackId(i, 0);
  FrameTrackingData data = FiveFeatures();
  // Swap the ids 100 to 104 for the ones just created, because retaining matches features to track
  // records by id.
  for (int i = 0; i < 5; ++i) data.track_ids[i] = i;
  TrackedFeatureList tracked(2);
  tracked[0].track_id = 1;
  tracked[1].track_id = 3;
  flow.RetainTrackedFeatures(tracked, &data);
  EXPECT_EQ(tracks->num_records(), 2u);
  EXPECT_EQ(tracks->GetTrackTag(0), -1);
  EXPECT_EQ(tracks->GetTrackTag(3), 3);
  ASSERT_EQ(data.track_ids.size(), 2u);
  EXPECT_EQ(data.track_ids[0], 1);
  EXPECT_EQ(data.track_ids[1], 3);
  EXPECT_EQ(data.neighborhoods->size(), 2u);
  flow.RetainTrackedFeatures({}, &data);
  EXPECT_EQ(tracks->num_records(), 0u);
  EXPECT_TRUE(data.features.empty());

  // Default options create no long-track data, so retaining has nothing to work on and aborts.
  RegionFlowComputation single(RegionFlowComputationOptions(), 64, 48);
  EXPECT_DEATH(single.RetainTrackedFeatures({}, &data), "long_track_data_ != nullptr");
}

TEST(FeatureListMaintenanceTest, ExtractFeaturePatch) {
  cv::Mat image(20, 20, CV_8UC1);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) image.at<uint8_t>(r, c) = static_cast<uint8_t>(10 * c);
  }
  cv::Mat patch;
  ExtractFeaturePatch(image, cv::Point2f(5.5f, 7.0f), 3, &patch);
  ASSERT_EQ(patch.size(), cv::Size(3, 3));
  EXPECT_EQ(patch.type(), CV_8UC1);
  // Columns rise by 10, so x = 5.5 lies between 50 and 60 and interpolates to 55. One column to
  // the left, at 4.5, gives 45.
  EXPECT_EQ(patch.at<uint8_t>(1, 1), 55);
  EXPECT_EQ(patch.at<uint8_t>(0, 0), 45);
  EXPECT_DEATH(ExtractFeaturePatch(image, cv::Point2f(1, 1), 3, nullptr),
               "Check failed: patch != nullptr ");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
