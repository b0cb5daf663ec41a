// The text font of the factory test screen: FreeType loaded at run time from
// "/system/lib/libft2.so", face 2 of "/system/fonts/NotoSansCJK-Regular.ttc". Without the
// library or the face every glyph comes back empty and text drawing is silent.
//
// Threads: glyph loading is serialised by one mutex; any thread may render glyphs.
#ifndef FACTORY_TEST_COMMON_FONT_H_
#define FACTORY_TEST_COMMON_FONT_H_

#include <cstdint>
#include <vector>

// One rendered glyph: rows x width coverage bytes, packed; empty when width is 0.
struct FontGlyph {
  int top = 0;    // top bearing: rows above the baseline
  int rows = 0;
  int left = 0;   // left bearing
  int width = 0;
  std::vector<uint8_t> buffer;

  bool empty() const { return width == 0 || rows == 0; }
};

// Loads the library and the face; 0, or -1 (logged) when either is missing.
int freetype_init();
// Releases the face and the library.
void freetype_exit();
void freetype_setsize(int pixel_size);
int freetype_size();
void freetype_set_bold(int bold);
// Renders one code point; 0 with the glyph, -1 with an empty glyph.
int freetype(uint32_t code_point, FontGlyph* glyph);
// Width of the text in pixels with the current font.
int get_string_room_size(const char* text);

#endif  // FACTORY_TEST_COMMON_FONT_H_
