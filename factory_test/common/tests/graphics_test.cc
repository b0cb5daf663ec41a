// Fills, points, blits, blending and rotation on a plain memory surface.
#include <cstring>
#include <thread>
#include <vector>

#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/printed_by.h"
#include "gtest/gtest.h"

namespace {

// Installs a small memory surface, filled with 0x11, as the global draw surface. The surface and
// the colour outlive a test, so TearDown puts back the previous surface and sets white. surface_
// points into pixels_, so tests refill the vector in place and must not resize it.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pixels_.assign(kRowBytes * kHeight, 0x11);
    surface_ = {kWidth, kHeight, kRowBytes, 4, pixels_.data()};
    previous_ = gr_set_draw_surface(&surface_);
  }
  void TearDown() override {
    gr_set_draw_surface(previous_);
    gr_color(255, 255, 255, 255);
  }
  // Rows are kRowBytes apart, so pixel (2, 1) starts at byte 48 + 8 = 56.
  const uint8_t* Pixel(int x, int y) const { return &pixels_[y * kRowBytes + x * 4]; }
  // Counts bytes, not pixels, and includes the row padding. A byte drawn as 0x11 would count as
  // unchanged, so colours used with it must avoid that value.
  int CountChanged() const {
    int n = 0;
    for (uint8_t b : pixels_) n += b != 0x11;
    return n;
  }

  static constexpr int kWidth = 10;
  static constexpr int kHeight = 6;
  // 48 bytes per row against 40 of pixels: code that confuses the width with the stride lands in
  // the wrong place.
  static constexpr int kRowBytes = kWidth * 4 + 8;  // padded rows
  std::vector<uint8_t> pixels_;
  GRSurface surface_{};
  GRSurface* previous_ = nullptr;
};

// The right and bottom edges are exclusive. A rectangle that leaves the surface is dropped whole,
// not clipped, and so is one that is empty or reversed.
TEST_F(SurfaceTest, FillDrawsOnlyRectanglesOnTheSurface) {
  struct Case {
    int x1, y1, x2, y2;
    bool drawn;
  } cases[] = {
      {0, 0, kWidth, kHeight, true},      {2, 1, 3, 2, true},
      {0, 0, kWidth + 1, kHeight, false},  // right edge one past the width
      {0, 0, kWidth, kHeight + 1, false}, {-1, 0, 3, 3, false},
      {0, -1, 3, 3, false},               {kWidth, 0, kWidth, 3, false},
      {3, 3, 3, 4, false},                {4, 4, 2, 5, false},
  };
  for (const Case& c : cases) {
    std::fill(pixels_.begin(), pixels_.end(), 0x11);
    gr_color(200, 100, 50, 255);
    gr_fill(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(CountChanged() > 0, c.drawn) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
  }
  std::fill(pixels_.begin(), pixels_.end(), 0x11);
  gr_fill(2, 1, 4, 3);
  // Columns 2 and 3 of rows 1 and 2, four bytes each, make 16.
  EXPECT_EQ(CountChanged(), 2 * 2 * 4);  // four whole pixels
  EXPECT_EQ(Pixel(2, 1)[0], 200);
  EXPECT_EQ(Pixel(3, 2)[2], 50);
  EXPECT_EQ(Pixel(4, 2)[0], 0x11);
  // The row padding is never written.
  EXPECT_EQ(pixels_[kWidth * 4], 0x11);
}

TEST_F(SurfaceTest, FillBlendsEveryAlphaExactly) {
  for (int a = 0; a < 256; ++a) {
    for (int old : {0, 1, 0x11, 128, 254, 255}) {
      std::fill(pixels_.begin(), pixels_.end(), static_cast<uint8_t>(old));
      gr_color(255, 7, 0, static_cast<unsigned char>(a));
      gr_fill(0, 0, 1, 1);
      if (a == 0) {
        EXPECT_EQ(Pixel(0, 0)[0], old);
        continue;
      }
      // The division truncates: 255 at alpha 128 over 0x11 gives (32640 + 2159) / 255 = 136.
      EXPECT_EQ(Pixel(0, 0)[0], (255 * a + old * (255 - a)) / 255) << a << " " << old;
      EXPECT_EQ(Pixel(0, 0)[1], (7 * a + old * (255 - a)) / 255) << a << " " << old;
      EXPECT_EQ(Pixel(0, 0)[2], (old * (255 - a)) / 255) << a << " " << old;
      // An opaque fill replaces byte 3 too, as the 16 changed bytes in the fill test show, so the
      // check applies only to blends.
      if (a != 255) {
        EXPECT_EQ(Pixel(0, 0)[3], old);  // a blend keeps byte 3
      }
    }
  }
}

TEST_F(SurfaceTest, PointsOutsideAreIgnoredAndClearFillsEverything) {
  gr_color(1, 2, 3, 255);
  gr_draw_point(-1, 0);
  // Column 10 would fall into the row padding, which CountChanged also covers.
  gr_draw_point(kWidth, 0);
  gr_draw_point(0, kHeight);
  EXPECT_EQ(CountChanged(), 0);
  gr_draw_point(kWidth - 1, kHeight - 1);
  EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1)[2], 3);
  gr_color(9, 9, 9, 0);  // alpha is ignored by a clear
  gr_clear();
  EXPECT_EQ(Pixel(5, 5)[1], 9);
  // Three different channels, so a clear that set all bytes alike would show.
  gr_color(9, 8, 7, 0);
  gr_clear();
  EXPECT_EQ(Pixel(5, 5)[0], 9);
  EXPECT_EQ(Pixel(5, 5)[2], 7);
}

TEST_F(SurfaceTest, TextBlendMatchesTheReferenceFormula) {
  const uint8_t glyph[2][4] = {{0, 255, 128, 1}, {17, 200, 0, 254}};  // pitch 4, width 3
  for (int alpha : {255, 128, 1}) {
    std::fill(pixels_.begin(), pixels_.end(), 0x40);
    gr_color(250, 10, 100, static_cast<unsigned char>(alpha));
    // The target starts one row and one pixel in, at (1, 1), which is why the checks below add 1
    // to both coordinates.
    text_blend(&glyph[0][0], 4, pixels_.data() + kRowBytes + 4, kRowBytes, 3, 2);
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 3; ++i) {
        int v = glyph[j][i];
        // The colour's alpha scales the glyph's coverage, rounding down: 200 at alpha 128 gives
        // 100. At alpha 1 only coverage 255 is left, as 1, and the other pixels keep 0x40.
        int e = alpha == 255 ? v : alpha * v / 255;
        const uint8_t colour[3] = {250, 10, 100};
        for (int ch = 0; ch < 3; ++ch) {
          int want = e == 0 ? 0x40 : e == 255 ? colour[ch] : (colour[ch] * e + 0x40 * (255 - e)) / 255;
          EXPECT_EQ(Pixel(1 + i, 1 + j)[ch], want) << alpha << " " << i << "," << j;
        }
      }
      EXPECT_EQ(Pixel(4, 1 + j)[0], 0x40);  // the fourth column of the pitch is not drawn
    }
  }
}

TEST_F(SurfaceTest, BlitCopiesSameFormatOnlyAndOnlyWhenItFits) {
  std::vector<uint8_t> src(4 * 2 * 4, 0xAB);
  GRSurface source{4, 2, 16, 4, src.data()};
  // The exact fit: 6 + 4 reaches the width of 10 and 4 + 2 the height of 6. One column further
  // right, the whole blit is refused.
  gr_blit(&source, 0, 0, 4, 2, 6, 4);
  EXPECT_EQ(Pixel(6, 4)[0], 0xAB);
  EXPECT_EQ(Pixel(9, 5)[3], 0xAB);
  std::fill(pixels_.begin(), pixels_.end(), 0x11);
  gr_blit(&source, 0, 0, 4, 2, 7, 4);  // does not fit
  gr_blit(&source, 1, 0, 4, 2, 0, 0);  // reads past the source
  // Two bytes per pixel against the surface's four. Of the refusals here, the format is the one
  // whose message is checked.
  GRSurface wrong{4, 2, 8, 2, src.data()};
  EXPECT_EQ(factory_testing::PrintedBy([&] { gr_blit(&wrong, 0, 0, 4, 2, 0, 0); }),
            "gr_blit: source has wrong format\n");
  EXPECT_EQ(CountChanged(), 0);
}

// An item's display thread draws while the main thread draws its buttons: each call sees
// one whole colour, never the channels of one colour mixed with those of another.
TEST_F(SurfaceTest, DrawingFromTwoThreadsUsesWholeColours) {
  struct Painter {
    unsigned char r, g, b;
  };
  const Painter painters[] = {{200, 10, 90}, {30, 220, 140}};
  auto paint = [](const Painter& p) {
    for (int i = 0; i < 2000; ++i) {
      gr_color(p.r, p.g, p.b, 255);
      gr_fill(0, 0, gr_fb_width(), gr_fb_height());
    }
  };
  std::thread first(paint, painters[0]);
  std::thread second(paint, painters[1]);
  // Both threads must be finished before the pixels are read, since Pixel takes no lock.
  first.join();
  second.join();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* px = Pixel(x, y);
      // Setting the colour and filling are separate calls, so one thread may fill with the other's
      // colour, and either may fill last. Both colours are therefore accepted, but no mixture.
      const bool whole = (px[0] == 200 && px[1] == 10 && px[2] == 90) ||
                         (px[0] == 30 && px[1] == 220 && px[2] == 140);
      EXPECT_TRUE(whole) << x << "," << y << ": " << int(px[0]) << " " << int(px[1]) << " "
                         << int(px[2]);
    }
  }
}

// Pixel 0 of the result must be pixel 5 of the source, bytes 20 to 23 in their old order.
TEST(RotateTest, ReversesPixelOrderAndKeepsBytesInsidePixels) {
  const int w = 3, h = 2;
  std::vector<uint8_t> a(w * h * 4), b(w * h * 4, 0);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  GRSurface src{w, h, w * 4, 4, a.data()};
  GRSurface dst{w, h, w * 4, 4, b.data()};
  gr_rotate_180(&dst, &src);
  for (int p = 0; p < w * h; ++p) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[p * 4 + k], a[(w * h - 1 - p) * 4 + k]);
  }
  // This surface lies over b, so any write through it would show in the comparison.
  GRSurface other{2, 2, 8, 4, b.data()};
  std::vector<uint8_t> before = b;
  gr_rotate_180(&other, &src);  // sizes differ: nothing is copied
  EXPECT_EQ(b, before);
}

// A positive result is the length of the sequence, 0 means the text ends too early and a negative
// one is a refusal. For E6 B5 8B the payload bits 6, 35 and 0B (hex) join to 6D4B. The old five-
// and six-byte forms are decoded as well.
TEST(Utf8Test, DecodesAndRefusesSequences) {
  struct Case {
    std::vector<uint8_t> bytes;
    int result;
    uint32_t code;
  } cases[] = {
      {{'A'}, 1, 'A'},
      {{0xC3, 0xA9}, 2, 0xE9},
      {{0xE6, 0xB5, 0x8B}, 3, 0x6D4B},  // a CJK ideograph
      {{0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 0x200000},
      {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, 0x4000000},
      {{0xE6, 0xB5}, 0, 0},          // the text ends inside the sequence
      {{0x80}, -1, 0},               // a lone continuation byte
      {{0xFE}, -1, 0},
      {{0xE6, 0x41, 0x8B}, -1, 0},   // a non-continuation inside
      {{0xC0, 0x80}, -2, 0},         // over-long NUL
      {{0xE0, 0x80, 0xAF}, -2, 0},   // over-long '/'
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    int n = utf8towc(&code, c.bytes.data(), static_cast<int>(c.bytes.size()));
    // Refusals are compared by sign alone, so the table's -1 and -2 both stand for any negative
    // result.
    if (c.result < 0) {
      EXPECT_LT(n, 0) << std::hex << int(c.bytes[0]);
    } else {
      EXPECT_EQ(n, c.result) << std::hex << int(c.bytes[0]);
    }
    if (c.result > 0) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
