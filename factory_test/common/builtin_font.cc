/*
 * Expands the run-length glyphs into one shared coverage buffer and serves lookups as pointers
 * into it. The first Unpack or Lookup builds the buffer in a function-local static, so threads
 * arriving together wait for a single build. IndexOf searches only the sorted code points and does
 * not trigger the build.
 */
#include "factory_test/common/builtin_font.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "factory_test/common/builtin_font_data.h"

namespace builtin_font {
namespace {

struct Unpacked {
  std::vector<uint8_t> coverage;
  std::vector<size_t> starts;  // per glyph
};

int WidthOf(int index) { return kCodePoints[index] < 0x80 ? kAsciiWidth : kWideWidth; }

const Unpacked& TheGlyphs() {
  static const Unpacked* glyphs = [] {
    auto* u = new Unpacked;  // lives for the whole process
    size_t total = 0;
    for (int i = 0; i < kGlyphCount; ++i) total += static_cast<size_t>(WidthOf(i)) * kCellHeight;
    u->coverage.assign(total, 0);
    u->starts.resize(kGlyphCount);
    size_t at = 0;
    for (int i = 0; i < kGlyphCount; ++i) {
      u->starts[i] = at;
      const size_t cell = static_cast<size_t>(WidthOf(i)) * kCellHeight;
      size_t filled = 0;
      for (uint32_t b = kGlyphOffsets[i]; b < kGlyphOffsets[i + 1] && filled < cell; ++b) {
        const uint8_t byte = kGlyphData[b];
        // Clipping the run to the rest of the cell keeps overlong data out of the next glyph. Byte
        // 0x85 sets 5 pixels to 255; 0x05 only steps over 5, which assign has already zeroed.
        const size_t run = std::min<size_t>(byte & 0x7f, cell - filled);
        if (byte & 0x80) std::memset(&u->coverage[at + filled], 255, run);
        filled += run;
      }
      at += cell;
    }
    return u;
  }();
  return *glyphs;
}

}  // namespace

void Unpack() { TheGlyphs(); }

int IndexOf(uint32_t code_point) {
  const uint32_t* end = kCodePoints + kGlyphCount;
  const uint32_t* it = std::lower_bound(kCodePoints, end, code_point);
  return it != end && *it == code_point ? static_cast<int>(it - kCodePoints) : -1;
}

Glyph Lookup(uint32_t code_point) {
  const Unpacked& glyphs = TheGlyphs();
  int index = IndexOf(code_point);
  if (index < 0) index = 0;
  return Glyph{glyphs.coverage.data() + glyphs.starts[index], WidthOf(index), kCellHeight};
}

}  // namespace builtin_font
