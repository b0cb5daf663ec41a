/*
 * Checks how images get ids and timestamps, how a listener's role string is split, and which
 * listeners a pushed image reaches. The provider tests share a fixture with the provider on a
 * child component under a root. Each test attaches listeners, starts the root and then pushes; the
 * image is offered to the child's listeners first and then to the root's. Listeners keep the ids
 * of what they received, so the expectations compare ids rather than image contents.
 */
#include <memory>
#include <string>
#include <vector>

#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/image.h"
#include "camera_graph/testing/test_images.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::BufferImage;

class CollectingListener : public ImageProviderListener {
 public:
  CollectingListener() = default;
  // The base class does the splitting; listeners made without a string receive images of the role
  // "image", as the provider tests show.
  explicit CollectingListener(const std::string& roles) : ImageProviderListener(roles) {}
  void OnImageAvailable(const std::shared_ptr<Image>& image) override {
    received.push_back(image->GetId());
  }
  // Ids in order of arrival, so the tests can check order as well as membership.
  std::vector<int> received;
};

struct RoleListCase {
  const char* roles;
  std::vector<std::string> parsed;
};

class RoleListTest : public ::testing::TestWithParam<RoleListCase> {};

TEST_P(RoleListTest, RolesAreSplitAtCommasAsTheyStand) {
  CollectingListener listener(GetParam().roles);
  EXPECT_THAT(listener.image_roles(), ElementsAreArray(GetParam().parsed));
}

// Splitting keeps blanks and empty parts, so n commas give n + 1 roles: "a,,b" has two commas and
// gives three roles, the middle one empty.
INSTANTIATE_TEST_SUITE_P(
    Roles, RoleListTest,
    ::testing::Values(RoleListCase{"a,b", {"a", "b"}}, RoleListCase{" a", {" a"}},
                      RoleListCase{"a,,b", {"a", "", "b"}}, RoleListCase{"", {""}},
                      RoleListCase{",", {"", ""}}, RoleListCase{"yuv, rgb", {"yuv", " rgb"}}));

TEST(ImageTest, TimestampIsOptional) {
  BufferImage plain("image");
  EXPECT_EQ(plain.GetTimestampMs(), -1);
  EXPECT_FALSE(plain.HasTimestampMs());
  class Stamped : public Image {
   public:
    explicit Stamped(int64_t ms) : Image(ms) {}
    bool DeliverImageTo(const std::shared_ptr<ImageCallback>&) override { return false; }
  };
  // Zero is a real timestamp; only -1 stands for none, so a check for a nonzero value would be
  // wrong here.
  EXPECT_TRUE(Stamped(0).HasTimestampMs());
  EXPECT_EQ(Stamped(1234).GetTimestampMs(), 1234);
  EXPECT_STREQ(Image::DefaultRole(), "image");
}

TEST(ImageTest, ResetIdRestartsTheCounter) {
  BufferImage a("image");
  BufferImage b("image");
  // Compared relative to a, because images made by earlier tests in the same process have already
  // moved the counter.
  EXPECT_EQ(b.GetId(), a.GetId() + 1);
  // The counter is shared by all images, so after a reset new ids can repeat those of images still
  // alive, such as a and b.
  Image::ResetId();
  BufferImage c("image");
  EXPECT_EQ(c.GetId(), 1);
}

class ImageProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Behaviours go on before any start, since a started component refuses them.
    ASSERT_TRUE(child_->AttachBehavior(provider_));
    ASSERT_TRUE(root_->AttachComponent(child_));
  }
  void Attach(const std::shared_ptr<Component>& where, const std::shared_ptr<Listener>& l) {
    // A failed ASSERT only returns from this helper; the calling test carries on.
    ASSERT_TRUE(where->AttachListener(l));
  }

  std::shared_ptr<Component> root_ = std::make_shared<Component>();
  std::shared_ptr<Component> child_ = std::make_shared<Component>();
  std::shared_ptr<ImageProviderBehavior> provider_ = std::make_shared<ImageProviderBehavior>();
};

TEST_F(ImageProviderTest, AcceptingListenersOnEveryLevelReceiveTheImage) {
  auto plain = std::make_shared<CollectingListener>();
  auto two_roles = std::make_shared<CollectingListener>("yuv,rgb");
  // The leading blank is part of the role, so " yuv" does not match an image of role "yuv".
  auto blank_role = std::make_shared<CollectingListener>(" yuv");
  auto upstairs = std::make_shared<CollectingListener>();
  Attach(child_, plain);
  Attach(child_, two_roles);
  Attach(child_, blank_role);
  Attach(root_, upstairs);
  root_->Start();

  auto image = std::make_shared<BufferImage>("image");
  auto yuv = std::make_shared<BufferImage>("yuv");
  auto rgb = std::make_shared<BufferImage>("rgb");
  provider_->Push(image);
  provider_->Push(yuv);
  provider_->Push(rgb);
  EXPECT_THAT(plain->received, ElementsAre(image->GetId()));
  // The child's listener accepted the image too, so accepting does not consume it and the event
  // still climbs to the root.
  EXPECT_THAT(upstairs->received, ElementsAre(image->GetId()));
  EXPECT_THAT(two_roles->received, ElementsAre(yuv->GetId(), rgb->GetId()));
  EXPECT_THAT(blank_role->received, IsEmpty());
  // The lookup does not search downwards: the provider sits on the child, so the root finds none.
  EXPECT_EQ(ImageProviderBehavior::FindFor(root_.get()), nullptr);
  EXPECT_EQ(ImageProviderBehavior::FindFor(child_.get()), provider_);
}

TEST_F(ImageProviderTest, PlainAndOtherRoleListenersLetTheEventPass) {
  class WantingPlainListener : public Listener {
   public:
    bool WantsEvent(const Event&) override {
      ++asked;
      return false;
    }
    int asked = 0;
  };
  auto plain = std::make_shared<Listener>();
  auto asker = std::make_shared<WantingPlainListener>();
  auto other_role = std::make_shared<CollectingListener>("depth");
  auto upstairs = std::make_shared<CollectingListener>();
  Attach(child_, asker);
  Attach(child_, other_role);
  Attach(root_, upstairs);
  root_->Start();
  // A plain Listener wants nothing.
  Attach(child_, plain);
  auto image = std::make_shared<BufferImage>("image");
  provider_->Push(image);
  // One push asks the listener once, and its refusal does not keep the image from the root.
  EXPECT_EQ(asker->asked, 1);
  EXPECT_THAT(other_role->received, IsEmpty());
  EXPECT_THAT(upstairs->received, ElementsAre(image->GetId()));
}

TEST_F(ImageProviderTest, EmptyPushDoesNothing) {
  auto plain = std::make_shared<CollectingListener>();
  Attach(child_, plain);
  root_->Start();
  // A null image is ignored rather than delivered or treated as fatal.
  provider_->Push(nullptr);
  EXPECT_THAT(plain->received, IsEmpty());
}

}  // namespace
}  // namespace tesk
}  // namespace mauk
