#include "motion/util/streaming_buffer.h"

#include <android/log_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;
using motion_testing::CountWarningLines;
using testing::UnorderedElementsAre;

constexpr char kWrongType[] = "Stored item is not of requested type. Check data configuration.";

StreamingBuffer FeaturesAndMotion(int overlap) {
  return StreamingBuffer({TaggedType<RegionFlowFeatureList>("features"),
                          TaggedType<CameraMotion>("motion")},
                         overlap);
}

void Fill(StreamingBuffer* buffer, int features, int motions) {
  for (int i = 0; i < features; ++i) {
    auto list = std::make_unique<RegionFlowFeatureList>();
    list->set_frame_offset(i);
    buffer->AddItem("features", std::move(list));
  }
  for (int i = 0; i < motions; ++i) buffer->AddItem("motion", std::make_unique<CameraMotion>());
}

TEST(StreamingBufferTest, ConfigurationAndQueries) {
  StreamingBuffer buffer = FeaturesAndMotion(2);
  EXPECT_TRUE(buffer.HasTag("features"));
  EXPECT_FALSE(buffer.HasTag("saliency"));
  EXPECT_THAT(buffer.ListTags(), UnorderedElementsAre("features", "motion"));
  EXPECT_EQ(buffer.LargestItemCount(), 0);
  Fill(&buffer, 3, 1);
  EXPECT_EQ(buffer.ItemCount("features"), 3);
  EXPECT_EQ(buffer.LargestItemCount(), 3);
  EXPECT_FALSE(buffer.HaveEqualSize({"features", "motion"}));
  EXPECT_TRUE(buffer.HaveEqualSize({"unknown"}));  // fewer than two tags: not looked up
  EXPECT_TRUE(buffer.HaveEqualSize({}));
  buffer.DropOldest("features", 2);
  EXPECT_TRUE(buffer.HaveEqualSize({"features", "motion"}));
  EXPECT_EQ(buffer.GetItem<RegionFlowFeatureList>("features", 0)->frame_offset(), 2);
  buffer.DropOldestForTags({"features", "motion"}, 10);
  EXPECT_EQ(buffer.LargestItemCount(), 0);
  EXPECT_EQ(buffer.TruncatedCount(), 0);  // dropping does not move the stream index
  EXPECT_EQ(StreamingBuffer({}, 0).LargestItemCount(), 0);
}

TEST(StreamingBufferTest, FatalConfigurationAndUnknownTags) {
  EXPECT_DEATH(StreamingBuffer({TaggedType<CameraMotion>("features"),
                                TaggedType<CameraMotion>("features")},
                               0),
               "Check failed: data_config_.find\\(item.first\\) == data_config_.end\\(\\) "
               "Tag features already exists");
  EXPECT_DEATH(FeaturesAndMotion(-1), "Check failed: overlap >= 0");
  StreamingBuffer buffer = FeaturesAndMotion(0);
  EXPECT_DEATH(buffer.ItemCount("saliency"), "Check failed: HasTag\\(tag\\) ");
  EXPECT_DEATH(buffer.DropOldest("saliency", 1), "Check failed: HasTag\\(tag\\) ");
  EXPECT_DEATH(buffer.HaveEqualSize({"features", "saliency"}), "Check failed: HasTag\\(tag\\) ");
}

TEST(StreamingBufferTest, TruncationCases) {
  struct Case {
    int features;
    int motions;
    bool flush;
    bool result;
    int truncated;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {5, 5, false, true, 3, {}},
      {5, 3, false, false, 3, {"After trunctation, for tag motiongot 0 elements, expected 2"}},
      {5, 2, false, false, 3,
       {"For tag motion got 1fewer elements than buffer can hold.",
        "After trunctation, for tag motiongot 0 elements, expected 2"}},
      {1, 1, false, true, 0, {}},
      {4, 4, true, true, 4, {}},
      {4, 1, true, false, 4, {"For tag motion got 3fewer elements than buffer can hold."}},
  };
  for (const Case& c : cases) {
    StreamingBuffer buffer = FeaturesAndMotion(2);
    Fill(&buffer, c.features, c.motions);
    platform_testing::ClearLogRecords();
    EXPECT_EQ(buffer.TruncateBuffer(c.flush), c.result) << c.features << "/" << c.motions;
    EXPECT_EQ(buffer.TruncatedCount(), c.truncated);
    const int kept = c.truncated == 0 ? c.features : (c.flush ? 0 : 2);
    EXPECT_EQ(buffer.ItemCount("features"), kept);
    int total_warnings = 0;
    for (const std::string& warning : c.warnings) {
      EXPECT_EQ(CountWarningLines(warning), 1) << warning;
      ++total_warnings;
    }
    EXPECT_EQ(CountWarningLines("tag"), total_warnings);
    if (kept > 0 && c.truncated > 0) {
      // The most recent frames are kept.
      EXPECT_EQ(buffer.GetItem<RegionFlowFeatureList>("features", 0)->frame_offset(),
                c.features - 2);
    }
  }
}

TEST(StreamingBufferTest, TypedAccess) {
  StreamingBuffer buffer = FeaturesAndMotion(0);
  Fill(&buffer, 2, 0);
  platform_testing::ClearLogRecords();
  EXPECT_EQ(buffer.GetItem<RegionFlowFeatureList>("features", 2), nullptr);  // at the size
  EXPECT_EQ(platform_testing::LogRecords().size(), 0u);
  EXPECT_EQ(buffer.GetMutableItem<RegionFlowFeatureList>("features", 1)->frame_offset(), 1);

  std::unique_ptr<RegionFlowFeatureList> released =
      buffer.ReleaseItem<RegionFlowFeatureList>("features", 0);
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->frame_offset(), 0);
  EXPECT_EQ(buffer.ReleaseItem<RegionFlowFeatureList>("features", 0), nullptr);
  EXPECT_EQ(buffer.ItemCount("features"), 2);  // the empty slot stays
  EXPECT_EQ(buffer.GetItem<RegionFlowFeatureList>("features", 0), nullptr);
  const std::vector<RegionFlowFeatureList*> items =
      buffer.GetMutableItemVector<RegionFlowFeatureList>("features");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], nullptr);
  EXPECT_EQ(items[1]->frame_offset(), 1);

  // Reading with another type logs and reads as missing.
  EXPECT_EQ(buffer.GetItem<CameraMotion>("features", 1), nullptr);
  EXPECT_EQ(buffer.ReleaseItem<CameraMotion>("features", 1), nullptr);
  EXPECT_THAT(buffer.GetMutableItemVector<CameraMotion>("features"),
              testing::ElementsAre(nullptr, nullptr));
  EXPECT_EQ(CountErrorLines(kWrongType), 4);
  EXPECT_NE(buffer.GetItem<RegionFlowFeatureList>("features", 1), nullptr);  // untouched
}

TEST(StreamingBufferTest, TypedAccessDeaths) {
  StreamingBuffer buffer = FeaturesAndMotion(0);
  EXPECT_DEATH(buffer.AddItem("features", std::make_unique<CameraMotion>()),
               "Check failed: data_config_\\[tag\\] == FastTypeId<PointerType<T>>\\(\\)");
  EXPECT_DEATH(buffer.AddItem("saliency", std::make_unique<CameraMotion>()),
               "Check failed: HasTag\\(tag\\) ");
  EXPECT_DEATH(buffer.GetItem<CameraMotion>("motion", -1), "Check failed: frame_index >= 0");
  EXPECT_DEATH(buffer.GetItem<CameraMotion>("saliency", 0), "Check failed: HasTag\\(tag\\) ");
  // ReleaseItem checks the tag first.
  EXPECT_DEATH(buffer.ReleaseItem<CameraMotion>("saliency", -1), "Check failed: HasTag\\(tag\\) ");
  EXPECT_DEATH(buffer.ReleaseItem<CameraMotion>("motion", -1), "Check failed: frame_index >= 0");
  EXPECT_DEATH(buffer.GetMutableItemVector<CameraMotion>("saliency"),
               "Check failed: HasTag\\(tag\\) ");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
