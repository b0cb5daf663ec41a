// The tables of the built-in bitmap font, generated at build time (tools/bitmap_font): glyphs
// sorted by code point from the space; the ASCII glyphs (code points below 0x80) in
// 24 x 47 cells, the others in 37 x 47 cells; glyph i's run-length bytes are
// kGlyphData[kGlyphOffsets[i] .. kGlyphOffsets[i + 1]), each byte a run of (byte & 0x7f)
// pixels of value (byte >> 7), row by row over the cell. Read-only; any thread.
#ifndef FACTORY_TEST_COMMON_BUILTIN_FONT_DATA_H_
#define FACTORY_TEST_COMMON_BUILTIN_FONT_DATA_H_

#include <cstdint>

namespace builtin_font {

inline constexpr int kCellHeight = 47;
inline constexpr int kAsciiWidth = 24;
inline constexpr int kWideWidth = 37;

extern const int kGlyphCount;
extern const uint32_t kCodePoints[];
extern const uint32_t kGlyphOffsets[];  // kGlyphCount + 1 entries
extern const uint8_t* const kGlyphData;
extern const uint32_t kGlyphDataBytes;

}  // namespace builtin_font

#endif  // FACTORY_TEST_COMMON_BUILTIN_FONT_DATA_H_
