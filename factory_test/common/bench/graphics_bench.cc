// Fills and glyph blending of the screen layer against pixman, and text drawing against
// rendering with FreeType directly and blitting, in one binary.
#include <pixman.h>

#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "benchmark/benchmark.h"
#include "factory_test/common/font.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

// The order of the members matters: surface takes pixels.data() in its initialiser, so pixels must
// be declared, and so built, first. A copied Screen would have a surface that still points into
// the original's pixels.
struct Screen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4, 0x30);
  GRSurface surface{kWidth, kHeight, kWidth * 4, 4, pixels.data()};
};

void BM_GrFillSolid(benchmark::State& state) {
  Screen screen;
  GRSurface* previous = gr_set_draw_surface(&screen.surface);
  gr_color(201, 143, 182, 255);
  for (auto _ : state) {
    gr_fill(0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  // Puts the earlier surface back before screen, a local, is destroyed; otherwise the drawing code
  // would keep a pointer to freed pixels.
  gr_set_draw_surface(previous);
}
BENCHMARK(BM_GrFillSolid);

void BM_PixmanFillSolid(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    // pixman_fill counts its stride in 32-bit words, hence kWidth and not kWidth * 4. The colour
    // is the one of BM_GrFillSolid with red in the low byte: 201 is 0xc9, 143 is 0x8f, 182 is
    // 0xb6.
    pixman_fill(reinterpret_cast<uint32_t*>(screen.pixels.data()), kWidth, 32, 0, 0, kWidth,
                kHeight, 0x00b68fc9);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PixmanFillSolid);

void BM_GrFillBlend(benchmark::State& state) {
  Screen screen;
  GRSurface* previous = gr_set_draw_surface(&screen.surface);
  // Differs from BM_GrFillSolid only in the alpha, 128 of 255.
  gr_color(201, 143, 182, 128);
  for (auto _ : state) {
    gr_fill(0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  gr_set_draw_surface(previous);
}
BENCHMARK(BM_GrFillBlend);

void BM_PixmanFillBlend(benchmark::State& state) {
  Screen screen;
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_x8b8g8r8, kWidth, kHeight, reinterpret_cast<uint32_t*>(screen.pixels.data()),
      kWidth * 4);
  // Pixman takes 16-bit channels already multiplied by alpha. The factor 257 stretches 0..255 to
  // 0..65535, so red is 201 * 128 * 257 / 255 = 25929 against an alpha of 32896, the same ratio as
  // 201 to 255.
  pixman_color_t colour = {static_cast<uint16_t>(201 * 128 * 257 / 255),
                           static_cast<uint16_t>(143 * 128 * 257 / 255),
                           static_cast<uint16_t>(182 * 128 * 257 / 255), 128 * 257};
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth,
                             kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanFillBlend);

// A 36-pixel glyph's coverage, with soft edges like a rendered one.
std::vector<uint8_t> GlyphMask() {
  // The pattern is fixed, so both glyph benchmarks blend identical bytes. It covers the whole
  // range: 0 at x 0, y 0; 255 at x 29, y 4; and 700 % 256 = 188 in the last corner.
  std::vector<uint8_t> mask(36 * 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 36; ++x) mask[y * 36 + x] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
  return mask;
}

void BM_TextBlend(benchmark::State& state) {
  Screen screen;
  std::vector<uint8_t> mask = GlyphMask();
  gr_color(235, 214, 228, 255);
  for (auto _ : state) {
    // The offset is 100 rows plus 400 bytes, which at 4 bytes a pixel is column 100: the same spot
    // that BM_PixmanGlyphComposite draws to.
    text_blend(mask.data(), 36, screen.pixels.data() + 100 * kWidth * 4 + 400, kWidth * 4, 36, 36);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TextBlend);

void BM_PixmanGlyphComposite(benchmark::State& state) {
  Screen screen;
  std::vector<uint8_t> mask = GlyphMask();
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_x8b8g8r8, kWidth, kHeight, reinterpret_cast<uint32_t*>(screen.pixels.data()),
      kWidth * 4);
  // Pixman wants a row stride that is a multiple of 4 bytes; 36 is one, so the packed mask needs
  // no padding.
  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, 36, 36,
                                                reinterpret_cast<uint32_t*>(mask.data()), 36);
  // With full alpha the premultiplied channels equal the plain ones, so scaling by 257 is enough.
  pixman_color_t colour = {235 * 257, 214 * 257, 228 * 257, 0xffff};
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, a8, dst, 0, 0, 0, 0, 100, 100, 36, 36);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(a8);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanGlyphComposite);

const char kLine[] = "Factory test line, forty characters wide";  // 40 characters

void BM_GrText(benchmark::State& state) {
  factory_testing::FactoryRoot root;
  if (freetype_init() != 0) {
    state.SkipWithError("no font");
    return;
  }
  freetype_setsize(18);
  // Even at a full 18 pixels each, the 40 characters take 720 of the 1400 columns.
  std::vector<uint8_t> pixels(static_cast<size_t>(1400) * 60 * 4, 0);
  GRSurface surface{1400, 60, 1400 * 4, 4, pixels.data()};
  GRSurface* previous = gr_set_draw_surface(&surface);
  gr_color(255, 255, 255, 255);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gr_text(0, 40, kLine));
    benchmark::ClobberMemory();
  }
  gr_set_draw_surface(previous);
  freetype_exit();
}
BENCHMARK(BM_GrText);

// The same line rendered by FreeType directly (load and render each glyph) and copied into
// the surface with the same blend.
void BM_FreeTypeDirectText(benchmark::State& state) {
  factory_testing::FactoryRoot root;
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, root.Host("/system/fonts/NotoSansCJK-Regular.ttc").c_str(), 2,
                  &face) != 0) {
    state.SkipWithError("no font");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 18);
  std::vector<uint8_t> pixels(static_cast<size_t>(1400) * 60 * 4, 0);
  // text_blend has no colour parameter, so the colour is set beforehand; its destination is passed
  // as a pointer, so no draw surface is set here.
  gr_color(255, 255, 255, 255);
  for (auto _ : state) {
    int x = 0;
    for (const char* p = kLine; *p; ++p) {
      if (*p == ' ') {
        // A space has no pixels to blend, so the pen just moves 9, half the pixel size.
        x += 9;
        continue;
      }
      FT_Load_Char(face, static_cast<FT_ULong>(*p), FT_LOAD_RENDER);
      const FT_Bitmap& bm = face->glyph->bitmap;
      int left = x + face->glyph->bitmap_left;
      // bitmap_top counts upwards from the baseline, here row 40: a glyph with bitmap_top 14
      // starts at row 26.
      int top = 40 - face->glyph->bitmap_top;
      // Skips empty bitmaps, and offsets left of or above the buffer, which would make the
      // destination pointer land outside the row or the buffer.
      if (bm.width > 0 && bm.rows > 0 && left >= 0 && top >= 0) {
        text_blend(bm.buffer, bm.pitch, pixels.data() + (static_cast<size_t>(top) * 1400 + left) * 4,
                   1400 * 4, static_cast<int>(bm.width), static_cast<int>(bm.rows));
      }
      // The pen goes to the bitmap's right edge, not by the glyph's advance: from 20, with
      // bitmap_left 1 and width 9, it moves to 30.
      x = left + static_cast<int>(bm.width);
    }
    benchmark::ClobberMemory();
  }
  // The face belongs to the library, so it is released first.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeDirectText);

}  // namespace

BENCHMARK_MAIN();
