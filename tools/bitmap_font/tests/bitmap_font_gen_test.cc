// Checks the generated built-in font: its glyph count and order, the run-length form of
// every glyph, and that every text the interactive test screens show is in it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "factory_test/common/builtin_font.h"
#include "factory_test/common/builtin_font_data.h"

namespace {

// Decodes one UTF-8 character of `s` at `*i`.
uint32_t NextCodePoint(const std::string& s, size_t* i) {
  const unsigned char lead = static_cast<unsigned char>(s[*i]);
  // The lead byte alone decides the length: 0xE4, which starts U+4E2D, is below 0xF0 and so takes
  // two more bytes. Nothing is validated, so `s` must be well-formed UTF-8 and `*i` must stand on
  // a lead byte.
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  // The mask drops the length bits of the lead byte. For the bytes E4 B8 AD, 0xE4 & 0x0F gives 4,
  // then 0x138, then 0x4E2D.
  uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
  *i += static_cast<size_t>(extra) + 1;
  return cp;
}

TEST(BitmapFontTest, AsciiThenGb2312SortedFromTheSpace) {
  EXPECT_EQ(builtin_font::kGlyphCount, 95 + 7445);
  EXPECT_EQ(builtin_font::kCodePoints[0], 0x20u);
  EXPECT_EQ(builtin_font::kCodePoints[94], 0x7Eu);
  // Strict ascent also rules out duplicates. With 0x20 at index 0 and 0x7E at index 94, it leaves
  // no gap in the ASCII part, so index i there holds 0x20 + i.
  for (int i = 1; i < builtin_font::kGlyphCount; ++i) {
    ASSERT_LT(builtin_font::kCodePoints[i - 1], builtin_font::kCodePoints[i]) << i;
  }
  EXPECT_GE(builtin_font::IndexOf(0x4E2D), 95);  // a common hanzi
  EXPECT_EQ(builtin_font::IndexOf(0x1F600), -1);
}

TEST(BitmapFontTest, EveryGlyphsRunsFillItsCellExactly) {
  for (int i = 0; i < builtin_font::kGlyphCount; ++i) {
    const int width = builtin_font::kCodePoints[i] < 0x80 ? builtin_font::kAsciiWidth : builtin_font::kWideWidth;
    uint32_t pixels = 0;
    // Two neighbouring offsets bound a glyph's bytes, so the offset table needs one entry more
    // than there are glyphs.
    for (uint32_t b = builtin_font::kGlyphOffsets[i]; b < builtin_font::kGlyphOffsets[i + 1]; ++b) {
      // The low seven bits are the run length; the top bit adds nothing to the pixel count. A
      // zero-length run would leave the sum unchanged, hence its own check.
      const uint8_t run = builtin_font::kGlyphData[b] & 0x7F;
      ASSERT_GT(run, 0) << "glyph " << i;
      pixels += run;
    }
    ASSERT_EQ(pixels, static_cast<uint32_t>(width * builtin_font::kCellHeight)) << "glyph " << i;
  }
  EXPECT_EQ(builtin_font::kGlyphOffsets[builtin_font::kGlyphCount], builtin_font::kGlyphDataBytes);
}

TEST(BitmapFontTest, TheScreensTextsAreCoveredAndInked) {
  const char* const texts[] = {
      "- 三色灯", "- 屏幕", "- 按键灯", "- 触摸屏", "- 震动", "三色灯测试结束！！", "失败", "成功",
      "是否看到了白黑红绿蓝5种颜色？", "未测", "测试失败!", "测试成功!", "测试结束!!!",
      "请观察三色灯是否交替被点亮！", "请观察按键灯是否闪烁！", "重试", "闪烁结束！！", "震动开始", "震动结束",
      "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"};
  for (const char* text : texts) {
    const std::string s = text;
    // NextCodePoint moves `i` past the whole character, so the loop header has no increment.
    for (size_t i = 0; i < s.size();) {
      const uint32_t cp = NextCodePoint(s, &i);
      ASSERT_GE(builtin_font::IndexOf(cp), 0) << text << " U+" << std::hex << cp;
      // A space must be in the font but has no ink to look for.
      if (cp == ' ') continue;
      const builtin_font::Glyph g = builtin_font::Lookup(cp);
      int inked = 0;
      for (int p = 0; p < g.width * g.height; ++p) inked += g.coverage[p] != 0;
      EXPECT_GT(inked, 0) << text << " U+" << std::hex << cp;
    }
  }
}

TEST(BitmapFontTest, MissingCodePointsUseGlyphZero) {
  const builtin_font::Glyph space = builtin_font::Lookup(' ');
  const builtin_font::Glyph missing = builtin_font::Lookup(0x1F600);
  // Glyph zero is the space, as the first code point is 0x20, so an absent character takes the
  // space's coverage and narrow width.
  EXPECT_EQ(missing.coverage, space.coverage);
  EXPECT_EQ(missing.width, builtin_font::kAsciiWidth);
  EXPECT_EQ(builtin_font::Lookup(0x4E2D).width, builtin_font::kWideWidth);
}

}  // namespace
