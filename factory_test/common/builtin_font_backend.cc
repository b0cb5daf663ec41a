// The text calls of font.h answered from the built-in bitmap font, for the build of the
// graphics back end that loads no font library (remotebench's). Sizes and bold are fixed.
#include <cstring>

#include "factory_test/common/builtin_font.h"
#include "factory_test/common/builtin_font_data.h"
#include "factory_test/common/font.h"
#include "factory_test/common/graphics.h"

int freetype_init() {
  builtin_font::Unpack();
  return 0;
}

void freetype_exit() {}
void freetype_setsize(int) {}
int freetype_size() { return builtin_font::kCellHeight; }
void freetype_set_bold(int) {}

int freetype(uint32_t code_point, FontGlyph* glyph) {
  const builtin_font::Glyph g = builtin_font::Lookup(code_point);
  glyph->top = g.height;
  glyph->rows = g.height;
  glyph->left = 0;
  glyph->width = g.width;
  glyph->buffer.assign(g.coverage, g.coverage + static_cast<size_t>(g.width) * g.height);
  return builtin_font::IndexOf(code_point) >= 0 ? 0 : -1;
}

int get_string_room_size(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int remaining = static_cast<int>(std::strlen(text));
  int width = 0;
  while (remaining > 0) {
    uint32_t code = 0;
    const int n = utf8towc(&code, p, remaining);
    if (n <= 0) break;
    if (code >= 32) width += builtin_font::Lookup(code).width;
    p += n;
    remaining -= n;
  }
  return width;
}
