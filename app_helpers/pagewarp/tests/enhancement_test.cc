// The enhancement modes and the classifier behind AUTO.

#include "app_helpers/pagewarp/enhancement.h"

#include <gtest/gtest.h>

#include "app_helpers/pagewarp/tests/test_images.h"

namespace pagewarp {
namespace {

using pagewarp_testing::MakeColourfulImage;
using pagewarp_testing::MakeTextPage;

// Red and green run over 100..150 while blue runs the opposite way, 150..100, so apart from v =
// 125 the pixels are not gray, yet each channel spans the same 51 levels.
TEST(EnhancementTest, ColourStretchSpreadsANarrowRange) {
  RgbImage image;
  image.resize(64, 64);
  for (int64_t i = 0; i < image.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(100 + i % 51);
    image.data()[i] = {v, v, static_cast<uint8_t>(250 - v)};
  }
  RgbImage out;
  ASSERT_TRUE(optimizeForColor(image, &out));
  int lo = 255, hi = 0;
  for (int64_t i = 0; i < out.size(); ++i) {
    lo = std::min<int>(lo, out.data()[i].r);
    hi = std::max<int>(hi, out.data()[i].r);
  }
  // The dark end has some slack and the bright end none: the 51 red levels must come out covering
  // at least 10..255.
  EXPECT_LE(lo, 10);
  EXPECT_EQ(hi, 255);
}

TEST(EnhancementTest, AutoChoosesByContent) {
  struct Case {
    const char* name;
    RgbImage image;
    EnhancementMode expected;
  };
  // The two text pages have the same size and differ in the last argument, so the classifier has
  // to tell them apart by the strokes' colour.
  Case cases[] = {
      {"text page", MakeTextPage(400, 560), EnhancementMode::kOptimizeForBw},
      {"coloured objects", MakeColourfulImage(400, 300), EnhancementMode::kOptimizeForColor},
      {"page with coloured strokes", MakeTextPage(400, 560, true),
       EnhancementMode::kOptimizeForColorDrawing},
  };
  for (auto& c : cases) {
    RgbImage rgb;
    GrayImage gray;
    const auto applied = enhancePage(c.image, "AUTO", &rgb, &gray);
    ASSERT_TRUE(applied) << c.name;
    EXPECT_EQ(*applied, c.expected) << c.name;
    // Black and white is the one expected mode here that answers in `gray`; the other two answer
    // in `rgb`. The unused output must stay empty, so a caller can tell from the buffers which one
    // to read.
    const bool gray_result = c.expected == EnhancementMode::kOptimizeForBw;
    EXPECT_EQ(gray.empty(), !gray_result) << c.name;
    EXPECT_EQ(rgb.empty(), gray_result) << c.name;
  }
}

TEST(EnhancementTest, BlackAndWhiteWhitensThePageAndKeepsStrokesDark) {
  const RgbImage page = MakeTextPage(400, 560);
  GrayImage out;
  ASSERT_TRUE(optimizeForBw(page, &out));
  EXPECT_EQ(out.at(5, 5), 255);  // margin
  int64_t dark_strokes = 0, strokes = 0;
  for (int64_t i = 0; i < page.size(); ++i) {
    // A stroke pixel is one whose red is below 100 in the source; the same index in `out` is the
    // same position.
    if (page.data()[i].r < 100) {
      ++strokes;
      if (out.data()[i] < 128) ++dark_strokes;
    }
  }
  // Without this, a page with no strokes would pass the next check as 0 == 0.
  ASSERT_GT(strokes, 0);
  EXPECT_EQ(dark_strokes, strokes);
}

TEST(EnhancementTest, NoneCopiesAndUnknownFillsNothing) {
  const RgbImage page = MakeColourfulImage(40, 30);
  RgbImage rgb;
  GrayImage gray;
  ASSERT_EQ(enhancePage(page, "NONE", &rgb, &gray), EnhancementMode::kNone);
  ASSERT_EQ(rgb.size(), page.size());
  for (int64_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(rgb.data()[i].r, page.data()[i].r);
    EXPECT_EQ(rgb.data()[i].b, page.data()[i].b);
  }
  EXPECT_TRUE(gray.empty());
  // Mode names are matched exactly, case included: "auto" is as unknown as "SHARPEN".
  EXPECT_FALSE(enhancePage(page, "SHARPEN", &rgb, &gray));
  EXPECT_FALSE(enhancePage(page, "auto", &rgb, &gray));
  // `rgb` still held the 40 x 30 copy from the NONE call, so this shows that an unknown mode
  // empties the outputs as well as failing.
  EXPECT_TRUE(rgb.empty());
  EXPECT_TRUE(gray.empty());
}

// Flat pages have equal darkest and brightest values, leaving no range to stretch, and the 2 x 3
// and 1 x 1 pages cannot hold a 5 x 5 neighbourhood. Every mode must still succeed on them.
TEST(EnhancementTest, BlackFlatAndTinyPagesStayDefined) {
  for (auto [w, h, v] : {std::tuple{50, 40, 0}, std::tuple{50, 40, 255}, std::tuple{2, 3, 0},
                         std::tuple{1, 1, 128}}) {
    RgbImage page;
    page.resize(w, h);
    const uint8_t value = static_cast<uint8_t>(v);
    std::fill(page.data(), page.data() + page.size(), Rgb{value, value, value});
    for (const char* mode : {"AUTO", "OPTIMIZE_FOR_COLOR", "OPTIMIZE_FOR_BW",
                             "OPTIMIZE_FOR_COLOR_DRAWING"}) {
      RgbImage rgb;
      GrayImage gray;
      EXPECT_TRUE(enhancePage(page, mode, &rgb, &gray)) << mode << " " << w << "x" << h;
      // Which buffer is filled depends on the mode, and for AUTO on its choice, which is left open
      // here. The larger of the two sizes is that of the filled one, e.g. 6 for the 2 x 3 page.
      EXPECT_EQ(std::max(rgb.size(), gray.size()), page.size());
    }
  }
}

}  // namespace
}  // namespace pagewarp
