/*
 * Checks three image preprocessors by rebuilding their output independently and comparing whole
 * pixel planes. Expected pixels come from calling the lower-level image operations in the order
 * the preprocessor must apply them, while the enhancement mask is recomputed from plain window
 * sums. Each preprocessor takes optional properties and an input image, returns a status and hands
 * its result back through an out pointer, which the tests pass to an ImagePtr on success. Refused
 * resolutions and failed allocations must give a specific status and leave that pointer null.
 */
#include "fingerprint/matcher/image/preprocessors.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Copies the pixels out so that planes compare by content. Widening rows to size_t first keeps the
// product from wrapping in 32 bits.
Plane PixelsOf(const kq_image* img) {
  return Plane(img->pixels, img->pixels + size_t{img->rows} * img->columns);
}

TEST_F(PreprocessorsTest, RuqFilterNormalisesOrCopies) {
  const Plane pixels = RandomPlane(40, 30, 1);
  // The two resolutions differ, so an output that swapped them or used one for both would fail the
  // checks below.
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
  // 383 - 256 = 127, so the plane computed for the default settings still serves as the expected
  // result.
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
  // Starts as a non-null junk value, so the call has to overwrite it before ImagePtr takes it
  // over.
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
  // The resolution matters here: 363 is passed on to the band-pass step, which accepts it, whereas
  // 400 further down is refused.
  ImagePtr img(kq_image_create(80, 90, 363, 363, pixels.data(), 0));
  kq_image* out = nullptr;
  ASSERT_EQ(kq_vessa_enhance(nullptr, img.get(), &out), 0u);
  ImagePtr enhanced(out);
  Plane work = pixels;
  // Each step works in place on the previous result, so the order of the three calls is part of
  // what is checked.
  kq_img_stretch_below(work.data(), 80, 90, 1, 250, work.data());
  ASSERT_EQ(kq_img_bandpass_enhance(work.data(), 80, 90, 363, work.data()), 0u);
  kq_img_stretch_percentile(work.data(), 80, 90, 1, work.data());
  EXPECT_EQ(PixelsOf(enhanced.get()), work);
  // The 9 x 9 and 17 x 17 windows together reach 4 + 8 = 12 columns. Column 10 therefore depends
  // on columns up to 22, all textured, and column 85 on columns from 73, all flat.
  EXPECT_EQ(enhanced->second_plane[40 * 90 + 10], 255);
  EXPECT_EQ(enhanced->second_plane[40 * 90 + 85], 0);
  // Unsupported resolution: the translated band-pass status and no output.
  ImagePtr odd(kq_image_create(80, 90, 400, 400, pixels.data(), 0));
  // A junk start value proves that the failing call itself clears the pointer.
  out = reinterpret_cast<kq_image*>(0x1);
  EXPECT_EQ(kq_vessa_enhance(nullptr, odd.get(), &out), kq_status_from_internal(13));
  EXPECT_EQ(out, nullptr);
}

// The mask against its definition worked in 64 bits: per pixel the clipped 9 x 9 variance
// trunc(trunc(16 Q + trunc(-16 S / n) S) / n) / 16 (at most 255) of the stretched pixels, then
// 0 where more than 5/255 of the clipped 17 x 17 window has a variance of at most 4. The
// image holds the largest sums (a 0 / 255 checkerboard), texture, and a ramp of small
// variances about the threshold, each reaching the borders.
TEST_F(PreprocessorsTest, VessaMaskFollowsTheWindowedVarianceEverywhere) {
  const uint32_t rows = 61, columns = 75;
  Plane pixels = RandomPlane(rows, columns, 5, 40, 200);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < 25; ++x) pixels[y * columns + x] = ((x + y) & 1) != 0 ? 255 : 0;
    // The modulus grows by one every ten rows: rows 0 to 9 stay at 128, while rows 50 to 59 take
    // values from 128 to 133.
    for (uint32_t x = 50; x < columns; ++x) {
      pixels[y * columns + x] = static_cast<uint8_t>(128 + ((x * 7 + y * 3) % (1 + y / 10)));
    }
  }
  ImagePtr img(kq_image_create(rows, columns, 500, 500, pixels.data(), 0));
  kq_image* out = nullptr;
  ASSERT_EQ(kq_vessa_enhance(nullptr, img.get(), &out), 0u);
  ImagePtr enhanced(out);
  ASSERT_NE(enhanced->second_plane, nullptr);

  Plane work = pixels;
  kq_img_stretch_below(work.data(), rows, columns, 1, 250, work.data());
  // Signed 64-bit bounds let y - r go negative before clipping; unsigned arithmetic would wrap at
  // the top and left borders. At a corner, r = 4 leaves 5 x 5 = 25 pixels, which is why the
  // callers count n themselves.
  auto window = [&](uint32_t y, uint32_t x, int64_t r, auto&& visit) {
    for (int64_t yy = std::max<int64_t>(0, int64_t{y} - r); yy <= std::min<int64_t>(rows - 1, int64_t{y} + r); ++yy)
      for (int64_t xx = std::max<int64_t>(0, int64_t{x} - r); xx <= std::min<int64_t>(columns - 1, int64_t{x} + r); ++xx)
        visit(static_cast<size_t>(yy * columns + xx));
  };
  Plane variance(work.size()), expected(work.size());
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      int64_t n = 0, s = 0, q = 0;
      window(y, x, 4, [&](size_t i) { ++n, s += work[i], q += int64_t{work[i]} * work[i]; });
      // Division truncates towards zero, so a is never below the exact -16 S / n and the variance
      // cannot turn negative before the cast. With 41 pixels of 255 and 40 of 0, S = 10455 gives a
      // = -2065 and a variance of 16255, stored as 255.
      const int64_t a = -16 * s / n;
      variance[y * columns + x] = static_cast<uint8_t>(std::min<int64_t>((16 * q + a * s) / n / 16, 255));
    }
  }
  uint32_t flat = 0, open = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      int64_t n = 0, k = 0;
      window(y, x, 8, [&](size_t i) { ++n, k += variance[i] <= 4; });
      // The quotient is truncated, so it must reach 6. In a full window of 289 pixels, 6
      // low-variance pixels give 5 and stay open, while 7 give 6 and are masked; in a corner
      // window of 81, 2 are enough.
      expected[y * columns + x] = 255 * k / n > 5 ? 0 : 255;
      (expected[y * columns + x] == 0 ? flat : open) += 1;
    }
  }
  // Both outcomes occur, and a variance of 255 (the cap) occurs.
  EXPECT_GT(flat, 0u);
  EXPECT_GT(open, 0u);
  EXPECT_NE(std::find(variance.begin(), variance.end(), 255), variance.end());
  EXPECT_EQ(Plane(enhanced->second_plane, enhanced->second_plane + work.size()), expected);
}

TEST_F(PreprocessorsTest, GenericPreprocessorRunsBandingThenFilterAndNormalisation) {
  const Plane pixels = RandomPlane(64, 70, 4);
  ImagePtr img(kq_image_create(64, 70, 500, 480, pixels.data(), 1));
  kq_image* out = nullptr;
  ASSERT_EQ(kq_generic_preprocess(nullptr, img.get(), &out), 0u);
  ImagePtr done(out);
  Plane work(pixels.size());
  ASSERT_EQ(kq_image_apply_operations(pixels.data(), 64, 70, 500, 0x300, work.data()), 0u);
  // The second pass reads and writes the same buffer, continuing from the first pass's result.
  ASSERT_EQ(kq_image_apply_operations(work.data(), 64, 70, 500, 0x480, work.data()), 0u);
  EXPECT_EQ(PixelsOf(done.get()), work);
  // The input has 480 here, yet the output reports 500, the resolution given to both operations
  // above.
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
      // Null properties are accepted by all three functions, so one loop covers them.
      const kq_status s = fn(nullptr, img.get(), &out);
      if (kq_alloc_failure_hit()) {
        EXPECT_EQ(s, 9u);
        EXPECT_EQ(out, nullptr);
      } else {
        EXPECT_EQ(s, 0u);
      }
      // Runs on every pass, with a null pointer after a failure, so no image from a successful
      // pass is left behind.
      kq_image_delete(out);
    });
  }
}

}  // namespace
}  // namespace matcher_testing
