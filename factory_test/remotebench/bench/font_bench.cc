// Text drawing of remotebench's screen: gr_text of a 30-character Chinese line with the
// built-in bitmap font against the baseline of rendering the same glyphs with FreeType from
// the CJK face and blending them the same way. Also the font's one-time unpack.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "factory_test/common/builtin_font.h"
#include "factory_test/common/graphics.h"

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 80;
// 30 characters of the interactive screens' texts.
constexpr char kLine[] = "请观察三色灯是否交替被点亮请观察按键灯是否闪烁测试结束是否看";

std::vector<uint32_t> CodePoints() {
  std::vector<uint32_t> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(kLine);
  int remaining = static_cast<int>(std::strlen(kLine));
  while (remaining > 0) {
    uint32_t cp = 0;
    const int n = utf8towc(&cp, p, remaining);
    if (n <= 0) break;
    out.push_back(cp);
    p += n;
    remaining -= n;
  }
  return out;
}

struct Surface {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);
  GRSurface surface{kWidth, kHeight, kWidth * 4, 4, nullptr};
  Surface() { surface.data = pixels.data(); }
};

void BM_BuiltinFontUnpackOnce(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    builtin_font::Unpack();
    state.counters["unpack_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_BuiltinFontUnpackOnce)->Iterations(1);

void BM_GrTextBuiltinFont(benchmark::State& state) {
  Surface s;
  gr_set_draw_surface(&s.surface);
  gr_color(255, 255, 255, 255);
  builtin_font::Unpack();
  state.counters["characters"] = static_cast<double>(CodePoints().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(gr_text(0, 60, kLine));
    benchmark::ClobberMemory();
  }
  gr_set_draw_surface(nullptr);
}
BENCHMARK(BM_GrTextBuiltinFont);

void BM_FreeTypeRenderAndBlend(benchmark::State& state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, &face) != 0) {
    state.SkipWithError("no CJK face");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 36);
  Surface s;
  gr_set_draw_surface(&s.surface);
  gr_color(255, 255, 255, 255);
  const std::vector<uint32_t> code_points = CodePoints();
  for (auto _ : state) {
    int x = 0;
    for (uint32_t cp : code_points) {
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      const int left = x + face->glyph->bitmap_left;
      const int top = 60 - face->glyph->bitmap_top;
      if (left >= 0 && top >= 0 && left + static_cast<int>(bm.width) <= kWidth &&
          top + static_cast<int>(bm.rows) <= kHeight && bm.pitch > 0) {
        text_blend(bm.buffer, bm.pitch, s.pixels.data() + static_cast<size_t>(top) * kWidth * 4 + left * 4, kWidth * 4,
                   static_cast<int>(bm.width), static_cast<int>(bm.rows));
      }
      x += static_cast<int>(face->glyph->advance.x >> 6);
    }
    benchmark::ClobberMemory();
  }
  gr_set_draw_surface(nullptr);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeRenderAndBlend);

}  // namespace

BENCHMARK_MAIN();
