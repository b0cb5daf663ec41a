// Each case runs in a fresh process (one test per process under CTest), so the first id
// handed out by each process-wide counter is visible.
#include <memory>

#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/executors.h"
#include "camera_graph/mauk/tesk/core/image.h"
#include "camera_graph/testing/test_images.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace {

TEST(FreshProcessCountersTest, FirstNodeIsOneAndNodesShareTheCounter) {
  auto component = std::make_shared<Component>();
  auto listener = std::make_shared<Listener>();
  EXPECT_EQ(component->GetId(), 1);
  // The default executor manager, made for the first component, took the next id.
  EXPECT_EQ(ExecutorManagerBehavior::Default()->GetId(), 2);
  EXPECT_EQ(listener->GetId(), 3);
}

TEST(FreshProcessCountersTest, FirstExecutorTypeIsOneWithSubtypeZero) {
  ExecutorType first;
  EXPECT_EQ(first.GetId(), 1);
  EXPECT_EQ(first.GetSubtypeId(), 0);
  ExecutorType subtype = first.CreateSubtype();
  EXPECT_EQ(subtype.GetId(), 1);
  EXPECT_EQ(subtype.GetSubtypeId(), 2);
  ExecutorType second;
  EXPECT_EQ(second.GetId(), 3);
}

TEST(FreshProcessCountersTest, FirstImageIsOne) {
  testing::BufferImage image("image");
  EXPECT_EQ(image.GetId(), 1);
}

TEST(FreshProcessCountersTest, FirstBoxIsOneAcrossBehaviours) {
  behaviors::BoxTrackingBehavior first;
  behaviors::BoxTrackingBehavior second;
  auto a = std::make_shared<behaviors::TrackableBox>(10, 10, 4, 4, 0);
  auto b = std::make_shared<behaviors::TrackableBox>(10, 10, 4, 4, 0);
  EXPECT_EQ(first.Register(a), 1);
  EXPECT_EQ(second.Register(b), 2);
}

}  // namespace
}  // namespace tesk
}  // namespace mauk
