#include "fingerprint/matcher/image/preprocessors.h"

#include <gtest/gtest.h>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/tile_filter.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/image_operations.h"

namespace matcher_testing {
namespace {

class PreprocessorsTest : public MatcherTest {};

Plane PixelsOf(const kq_image* img) {
  return Plane(img->pixels, img->pixels + size_t{img->rows} * img->columns);
}

TEST_F(PreprocessorsTest, RuqFilterNormalisesOrCopies) {
  const Plane pixels = RandomPlane(40, 30, 1);
  ImagePtr img(kq_image_create(40, 30, 500, 490, pixels.data(), 9));
  PropertiesPtr props(kq_properties_create());
  kq_image* out = nullptr;
  ASSERT_EQ(kq_ruq_filter(props.get(), img.get(), &out), 0u);
  ImagePtr normalised(out);
  Plane expected(pixels.size());
  kq_img_normalise_global(pixels.data(), 40, 30, 127, 70, expected.data());
  EXPECT_EQ(PixelsOf(normalised.get()), expected);
  EXPECT_EQ(normalised->column_resolution, 490);
  EXPECT_EQ(normalised->user_word, 9u);
  // Mean 383 acts as 127.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.ruq.filter.mean", 383), 0u);
  ASSERT_EQ(kq_ruq_filter(props.get(), img.get(), &out), 0u);
  ImagePtr wrapped(out);
  EXPECT_EQ(PixelsOf(wrapped.get()), expected);
  // Disabled: a copy.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.ruq.filter.enable", 0), 0u);
  ASSERT_EQ(kq_ruq_filter(props.get(), img.get(), &out), 0u);
  ImagePtr copy(out);
  EXPECT_EQ(PixelsOf(copy.get()), pixels);
  EXPECT_EQ(copy->row_resolution, 500);
  EXPECT_EQ(copy->column_resolution, 490);
  EXPECT_EQ(kq_ruq_filter(props.get(), img.get(), nullptr), 2u);
}

TEST_F(PreprocessorsTest, VessaEnhancementOfAUniformImageMasksEverything) {
  const Plane flat(80 * 80, 120);
  ImagePtr img(kq_image_create(80, 80, 500, 500, flat.data(), 3));
  kq_image* out = reinterpret_cast<kq_image*>(0x1);
  ASSERT_EQ(kq_vessa_enhance(nullptr, img.get(), &out), 0u);
  ImagePtr enhanced(out);
  ASSERT_NE(enhanced->second_plane, nullptr);
  EXPECT_EQ(Plane(enhanced->second_plane, enhanced->second_plane + 6400), Plane(6400, 0));
  EXPECT_EQ(enhanced->user_word, 3u);
}

TEST_F(PreprocessorsTest, VessaEnhancementFollowsItsSteps) {
  // Textured left half, flat right half: the mask opens only where the texture is.
  Plane pixels = RandomPlane(80, 90, 2, 40, 200);
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 45; x < 90; ++x) pixels[y * 90 + x] = 128;
  ImagePtr img(kq_image_create(80, 90, 363, 363, pixels.data(), 0));
  kq_image* out = nullptr;
  ASSERT_EQ(kq_vessa_enhance(nullptr, img.get(), &out), 0u);
  ImagePtr enhanced(out);
  Plane work = pixels;
  kq_img_stretch_below(work.data(), 80, 90, 1, 250, work.data());
  ASSERT_EQ(kq_img_bandpass_enhance(work.data(), 80, 90, 363, work.data()), 0u);
  kq_img_stretch_percentile(work.data(), 80, 90, 1, work.data());
  EXPECT_EQ(PixelsOf(enhanced.get()), work);
  EXPECT_EQ(enhanced->second_plane[40 * 90 + 10], 255);
  EXPECT_EQ(enhanced->second_plane[40 * 90 + 85], 0);
  // Unsupported resolution: the translated band-pass status and no output.
  ImagePtr odd(kq_image_create(80, 90, 400, 400, pixels.data(), 0));
  out = reinterpret_cast<kq_image*>(0x1);
  EXPECT_EQ(kq_vessa_enhance(nullptr, odd.get(), &out), kq_status_from_internal(13));
  EXPECT_EQ(out, nullptr);
}

TEST_F(PreprocessorsTest, GenericPreprocessorRunsBandingThenFilterAndNormalisation) {
  const Plane pixels = RandomPlane(64, 70, 4);
  ImagePtr img(kq_image_create(64, 70, 500, 480, pixels.data(), 1));
  kq_image* out = nullptr;
  ASSERT_EQ(kq_generic_preprocess(nullptr, img.get(), &out), 0u);
  ImagePtr done(out);
  Plane work(pixels.size());
  ASSERT_EQ(kq_image_apply_operations(pixels.data(), 64, 70, 500, 0x300, work.data()), 0u);
  ASSERT_EQ(kq_image_apply_operations(work.data(), 64, 70, 500, 0x480, work.data()), 0u);
  EXPECT_EQ(PixelsOf(done.get()), work);
  EXPECT_EQ(done->column_resolution, 500);
  ImagePtr odd(kq_image_create(64, 70, 450, 450, pixels.data(), 1));
  out = nullptr;
  EXPECT_EQ(kq_generic_preprocess(nullptr, odd.get(), &out), kq_status_from_internal(14));
  EXPECT_EQ(out, nullptr);
}

TEST_F(PreprocessorsTest, AllocationFailuresGiveNineAndNoImage) {
  const Plane pixels = RandomPlane(70, 70, 5);
  ImagePtr img(kq_image_create(70, 70, 500, 500, pixels.data(), 0));
  for (kq_preprocess_fn fn : {kq_ruq_filter, kq_vessa_enhance, kq_generic_preprocess}) {
    ForEachAllocationFailure([&] {
      kq_image* out = nullptr;
      const kq_status s = fn(nullptr, img.get(), &out);
      if (kq_alloc_failure_hit()) {
        EXPECT_EQ(s, 9u);
        EXPECT_EQ(out, nullptr);
      } else {
        EXPECT_EQ(s, 0u);
      }
      kq_image_delete(out);
    });
  }
}

}  // namespace
}  // namespace matcher_testing
