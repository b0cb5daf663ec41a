// The built-in bitmap font that remotebench's screen draws its text with (no font library
// is loaded). Glyphs are unpacked from their run-length form once, on first use, into
// coverage bytes (0 or 255). Thread-safe.
#ifndef FACTORY_TEST_COMMON_BUILTIN_FONT_H_
#define FACTORY_TEST_COMMON_BUILTIN_FONT_H_

#include <cstdint>

namespace builtin_font {

struct Glyph {
  const uint8_t* coverage;  // width x height bytes, packed
  int width;
  int height;
};

// Unpacks every glyph (once); later calls return at once.
void Unpack();
// The glyph index of `code_point`, or -1 when the font lacks it.
int IndexOf(uint32_t code_point);
// The glyph of `code_point`; glyph 0 (the space) when the font lacks it. Unpacks first.
Glyph Lookup(uint32_t code_point);

}  // namespace builtin_font

#endif  // FACTORY_TEST_COMMON_BUILTIN_FONT_H_
