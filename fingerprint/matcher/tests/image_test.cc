/*
 * Pins down who owns an image's buffers: created images hold their own, wrapped ones borrow the
 * caller's, and a consumable image can give its pixels away. The tests change flags, references or
 * callbacks step by step and check status and fields after each step.
 */
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::ImagePtr;
using matcher_testing::MatcherTest;

class ImageTest : public MatcherTest {};

// The callback only counts and frees nothing, so it can act as release function for stack buffers.
// The counter outlives a test, hence the reset at the start of those that read it.
int g_released = 0;
void CountRelease(void*) { ++g_released; }

TEST_F(ImageTest, CreateWithoutPixelsIsWhite) {
  ImagePtr img(kq_image_create(3, 4, 500, 500, nullptr, 7));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(kq_image_get_pixel_count(img.get()), 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(img->pixels[i], 0xFF);
  EXPECT_EQ(img->marker, 0xFFFF);
  EXPECT_EQ(kq_image_is_own_copy(img.get()), 1u);
  EXPECT_EQ(kq_image_get_user_word(img.get()), 7u);
}

TEST_F(ImageTest, WrappedImageNeverFreesTheCallersBuffer) {
  g_released = 0;
  uint8_t pixels[4] = {1, 2, 3, 4};
  kq_image* img = kq_image_wrap(2, 2, 500, 500, pixels, 0);
  img->release_callback = CountRelease;
  EXPECT_EQ(kq_image_is_own_copy(img), 0u);
  uint8_t plane[4] = {};
  EXPECT_EQ(kq_image_set_second_plane(img, plane), 0u);
  EXPECT_EQ(img->second_plane, plane);
  kq_image_delete(img);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(pixels[3], 4);
}

TEST_F(ImageTest, SecondPlaneOfOwnedImage) {
  ImagePtr img(kq_image_create(1, 2, 500, 500, nullptr, 0));
  const uint8_t plane[2] = {5, 6};
  EXPECT_EQ(kq_image_set_second_plane(nullptr, plane), KQ_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(kq_image_set_second_plane(img.get(), plane), 0u);
  // An owned image copies the plane, where the wrapped image above kept the caller's pointer.
  EXPECT_NE(img->second_plane, plane);
  EXPECT_EQ(img->second_plane[1], 6);
  ASSERT_EQ(kq_image_set_second_plane(img.get(), nullptr), 0u);
  EXPECT_EQ(img->second_plane[0], 0xFF);
  kq_alloc_fail_nth(1);
  EXPECT_EQ(kq_image_set_second_plane(img.get(), plane), KQ_STATUS_OUT_OF_MEMORY);
  // The failed call must leave the former plane in place: still 0xFF, not the 5 it was asked to
  // store.
  EXPECT_EQ(img->second_plane[0], 0xFF);
}

TEST_F(ImageTest, ReleasePixelsRulesOfConsumableImages) {
  ImagePtr img(kq_image_create(2, 2, 500, 500, nullptr, 0));
  EXPECT_EQ(kq_image_release_pixels(img.get(), nullptr), 0u);  // not consumable
  kq_image_mark_consumable(img.get());
  EXPECT_EQ(kq_image_is_consumable(img.get()), 1u);
  kq_image_retain(img.get());
  EXPECT_EQ(kq_image_release_pixels(img.get(), nullptr), 0u);  // two references
  // Drops only the reference added by retain, so img stays valid with one left.
  kq_image_delete(img.get());
  EXPECT_EQ(kq_image_release_pixels(img.get(), free), 0u);  // not the heap's free
  // Saved first, since a successful release clears the field.
  uint8_t* pixels = img->pixels;
  EXPECT_EQ(kq_image_release_pixels(img.get(), kq_free), 1u);
  EXPECT_EQ(img->pixels, nullptr);
  kq_free(pixels);  // handed over to the caller
  EXPECT_EQ(kq_image_release_pixels(img.get(), nullptr), 0u);  // nothing left
}

TEST_F(ImageTest, ReleasePixelsOfWrappedImages) {
  g_released = 0;
  uint8_t pixels[4] = {};
  ImagePtr plain(kq_image_wrap(2, 2, 500, 500, pixels, 0));
  kq_image_mark_consumable(plain.get());
  EXPECT_EQ(kq_image_release_pixels(plain.get(), nullptr), 0u);  // no callback: cannot drop
  plain->release_callback = CountRelease;
  // A null function asks for the pixels to be dropped: the callback runs now and is cleared, so
  // deletion cannot run it a second time.
  EXPECT_EQ(kq_image_release_pixels(plain.get(), nullptr), 1u);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(plain->release_callback, nullptr);

  ImagePtr handed(kq_image_wrap(2, 2, 500, 500, pixels, 0));
  kq_image_mark_consumable(handed.get());
  handed->release_callback = CountRelease;
  handed->release_context = nullptr;
  EXPECT_EQ(kq_image_release_pixels(handed.get(), CountRelease), 0u);  // context is not the buffer
  handed->release_context = pixels;
  // Handing over needs the same function and a context equal to the buffer, because the new owner
  // will call that function on the pixels.
  EXPECT_EQ(kq_image_release_pixels(handed.get(), CountRelease), 1u);
  EXPECT_EQ(g_released, 1);  // handed over, not called
}

TEST_F(ImageTest, CloneCarriesAnEqualButDistinctQuality) {
  ImagePtr img(kq_image_create(2, 3, 500, 400, nullptr, 9));
  img->marker = 0x1234;
  kq_quality* q = kq_quality_create(80, 120, 3);
  kq_image_set_quality(img.get(), q);
  // The image must keep its own hold on the quality, which is read again after this delete.
  kq_quality_delete(q);
  ASSERT_EQ(kq_image_set_second_plane(img.get(), nullptr), 0u);
  ImagePtr clone(kq_image_clone(img.get()));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->marker, 0x1234);
  EXPECT_EQ(clone->column_resolution, 400);
  ASSERT_NE(clone->quality, nullptr);
  EXPECT_NE(clone->quality, img->quality);
  EXPECT_EQ(kq_quality_get_quality(clone->quality), 80);
  EXPECT_EQ(kq_quality_get_area(clone->quality), 120);
  EXPECT_EQ(kq_quality_get_condition(clone->quality), 3);
  EXPECT_NE(clone->second_plane, nullptr);
  // The result goes straight to delete, so whatever clone returns after a failed allocation must
  // be acceptable there.
  matcher_testing::ForEachAllocationFailure([&] { kq_image_delete(kq_image_clone(img.get())); });
}

}  // namespace
