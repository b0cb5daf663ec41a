// Text drawn with the real FreeType library and CJK face, loaded at run time.
#include <cstring>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/common/font.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "gtest/gtest.h"

namespace {

class TextTest : public ::testing::Test {
 protected:
  // Gives each test a blank 400 by 60 surface, 4 bytes a pixel and so 1600 bytes a row, and makes
  // it the draw target with white as the colour. The target and colour are set outside the
  // fixture, so no test may rely on what an earlier one left there.
  void SetUp() override {
    ASSERT_EQ(freetype_init(), 0);
    freetype_setsize(36);
    pixels_.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    surface_ = {kWidth, kHeight, kWidth * 4, 4, pixels_.data()};
    previous_ = gr_set_draw_surface(&surface_);
    gr_color(255, 255, 255, 255);
  }
  void TearDown() override {
    // The earlier target goes back before the fixture's members are destroyed; otherwise the
    // drawing layer would keep a pointer to a dead surface_.
    gr_set_draw_surface(previous_);
    set_render_mode(0);
    freetype_exit();
  }
  // Counts the pixels in columns x1 up to but not including x2, over the full height, whose first
  // byte is non-zero. White on a zeroed buffer makes that a measure of ink.
  int Lit(int x1, int x2) const {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = x1; x < x2; ++x) n += pixels_[(y * kWidth + x) * 4] != 0;
    return n;
  }

  static constexpr int kWidth = 400;
  static constexpr int kHeight = 60;
  // As a member it is built before SetUp loads the font and outlives the freetype_exit in
  // TearDown.
  factory_testing::FactoryRoot root_;
  std::vector<uint8_t> pixels_;
  GRSurface surface_{};
  GRSurface* previous_ = nullptr;
};

TEST_F(TextTest, CjkIdeographIsOneGlyph) {
  FontGlyph glyph;
  ASSERT_EQ(freetype(0x6D4B, &glyph), 0);
  EXPECT_FALSE(glyph.empty());
  EXPECT_GT(glyph.width, 20);
  EXPECT_LE(glyph.width, 40);
  EXPECT_EQ(glyph.buffer.size(), static_cast<size_t>(glyph.rows) * glyph.width);
  // These three bytes are the UTF-8 form of 0x6D4B: 0x6, 0x35 and 0x0B joined as 4, 6 and 6 bits.
  EXPECT_EQ(get_string_room_size("\xE6\xB5\x8B"), glyph.width);
  EXPECT_EQ(gr_text(0, 45, "\xE6\xB5\x8B"), nullptr);
  EXPECT_GT(Lit(0, kWidth), 100);
}

TEST_F(TextTest, SpacesAdvanceHalfTheCharHeight) {
  EXPECT_EQ(get_string_room_size("  "), 36);
  FontGlyph a;
  ASSERT_EQ(freetype('A', &a), 0);
  EXPECT_EQ(get_string_room_size(" A"), 18 + a.width);
}

TEST_F(TextTest, BadUtf8EndsTheLineWithoutLooping) {
  // The literal is split because B is a hex digit: written in one piece, the escape would swallow
  // the letters after 80.
  EXPECT_EQ(gr_text(0, 45, "A\x80" "BBBB"), nullptr);
  int first = Lit(0, kWidth);
  EXPECT_GT(first, 0);
  std::fill(pixels_.begin(), pixels_.end(), 0);
  EXPECT_EQ(gr_text(0, 45, "A"), nullptr);
  EXPECT_EQ(Lit(0, kWidth), first);  // only the A was drawn
  EXPECT_EQ(gr_text(0, 45, "\xE6\xB5"), nullptr);  // truncated
  // C0 80 decodes to 0, below the two-byte minimum of 0x80, so utf8towc rejects it and the xyz
  // behind it adds no width.
  EXPECT_EQ(get_string_room_size("\xC0\x80xyz"), 0);
}

TEST_F(TextTest, FullLineReturnsWhereItStopped) {
  std::string line(60, 'W');
  const char* rest = gr_text(0, 45, line.c_str());
  ASSERT_NE(rest, nullptr);
  EXPECT_GT(rest - line.c_str(), 5);
  EXPECT_LT(rest - line.c_str(), 60);
  // The last column stays blank, so the W that did not fit was left out whole, not cut at the
  // edge.
  EXPECT_EQ(Lit(kWidth - 1, kWidth), 0);
}

TEST_F(TextTest, GlyphsAboveTheTopAndBelowTheBottomAreClipped) {
  // Baselines that put the glyph partly outside; ASan catches any write past the buffer.
  EXPECT_EQ(gr_text(0, 5, "Hg\xE6\xB5\x8B"), nullptr);
  EXPECT_GT(Lit(0, kWidth), 0);
  EXPECT_EQ(gr_text(0, kHeight + 5, "Hg\xE6\xB5\x8B"), nullptr);
  EXPECT_EQ(gr_text(-10, 30, "Hg"), nullptr);
}

TEST_F(TextTest, BoldDrawsMoreInk) {
  gr_text(0, 45, "H");
  int normal = Lit(0, kWidth);
  std::fill(pixels_.begin(), pixels_.end(), 0);
  set_render_mode(1);
  gr_text(0, 45, "H");
  EXPECT_GT(Lit(0, kWidth), normal);
}

TEST(FontMissingTest, WithoutLibraryTextIsSilent) {
  factory_testing::FactoryRoot root(/*with_font=*/false);
  platform_testing::ClearLogRecords();
  EXPECT_EQ(freetype_init(), -1);
  bool logged = false;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    logged |= r.text.find("freetype_init: fail dlopen") == 0;
  }
  EXPECT_TRUE(logged);
  FontGlyph glyph;
  EXPECT_EQ(freetype('A', &glyph), -1);
  EXPECT_TRUE(glyph.empty());
  std::vector<uint8_t> pixels(40 * 40 * 4, 0);
  GRSurface s{40, 40, 160, 4, pixels.data()};
  GRSurface* previous = gr_set_draw_surface(&s);
  EXPECT_EQ(gr_text(0, 30, "AB"), nullptr);
  // Every byte is still zero, so nothing at all was drawn.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
  gr_set_draw_surface(previous);
}

}  // namespace
