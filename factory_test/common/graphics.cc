/*
 * Draws rectangles, points, images and text into one current surface and hands that surface to a
 * display back end for presenting. Colour, draw surface, back end and flags live in one
 * process-wide state, and the calls that use it take its recursive lock. Starting up reads the
 * rotation, then opens a back end, whose first surface becomes the draw surface; each flip may
 * replace it. Translucent fills and text meet in the same integer pixel blend, while opaque fills
 * store pixels directly. Text takes its glyph bitmaps from the font code, or from a built-in font
 * when FACTORY_BUILTIN_FONT is defined.
 */
#include "factory_test/common/graphics.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/font.h"
#include "factory_test/common/utf8.h"
#ifdef FACTORY_BUILTIN_FONT
#include "factory_test/common/builtin_font.h"
#endif

namespace {

// Every public drawing call holds `lock` for its whole run: an item's display thread draws
// while the main thread draws its buttons and flips, so each call sees one whole colour and
// one draw surface. Recursive, as some calls make others (gr_text blends, gr_init rotates).
struct DrawingState {
  std::recursive_mutex lock;
  unsigned char r = 255, g = 255, b = 255, a = 255;
  int bold = 0;
  // Nonzero keeps gr_flip from copying the picture onward and makes the ADF back end stay on one
  // buffer.
  int tp_flag = 0;
  // -1 until gr_initRotate has run, or when it met an unknown value; 2 means 180 degrees.
  int rotate_type = -1;
  std::unique_ptr<GraphicsBackend> backend;
  // Not owned: it points into the back end, or at a surface passed to gr_set_draw_surface.
  GRSurface* draw = nullptr;
};

DrawingState& State() {
  static DrawingState state;
  return state;
}

using DrawingLock = std::lock_guard<std::recursive_mutex>;

// Exact x / 255 for 0 <= x <= 65535.
inline unsigned Div255(unsigned x) { return (x + 1 + (x >> 8)) >> 8; }

// Blends colour (red and blue in the low bytes of two 16-bit lanes of `c_rb`, green in
// `c_g`), premultiplied by its weight, into pixel `old` with weight `inv` = 255 - weight: each
// channel (colour x weight + old x inv) / 255 exactly. Red and blue share one 32-bit word
// (each lane stays below 65536, so no carry crosses lanes); byte 3 is kept.
inline uint32_t BlendPixel(uint32_t old, uint32_t c_rb, uint32_t c_g, uint32_t inv) {
  // One multiplication scales both lanes. For one channel with colour 200, weight 128 and old
  // value 100 the sum is 200 x 128 + 100 x 127 = 38300.
  uint32_t rb = c_rb + (old & 0x00ff00ffu) * inv;
  uint32_t g = c_g + ((old >> 8) & 0xffu) * inv;
  // The steps of Div255, done in both lanes at once: 38300 becomes (38300 + 1 + 149) >> 8 = 150.
  // The largest lane, 65025, grows to 65280 and still fits 16 bits.
  rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  g = ((g + 1 + (g >> 8)) >> 8) & 0xffu;
  return (old & 0xff000000u) | rb | (g << 8);
}

// Accepts only a non-empty rectangle lying wholly on the surface, with x2 and y2 exclusive.
// Nothing is clipped: on a surface 480 wide, x2 = 480 passes and x2 = 481 rejects the whole
// rectangle.
bool Fits(const GRSurface* s, int x1, int y1, int x2, int y2) {
  return s != nullptr && x1 >= 0 && x1 < s->width && y1 >= 0 && y1 < s->height && x2 > 0 &&
         x2 <= s->width && y2 > 0 && y2 <= s->height && x1 < x2 && y1 < y2;
}

// Writes whole pixels of a solid colour: the unused fourth byte is written as 0xff, as the
// display ignores it, so rows are stored without being read.
void SolidRow(uint8_t* p, int count, uint32_t rgbx) {
  // Relies on wchar_t being 4 bytes, as it is on Android, so that `count` is in pixels.
  wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(rgbx), static_cast<size_t>(count));
}

// `cr`, `cg` and `cb` are already multiplied by the weight, so they reach 65025 rather than 255;
// `inv` must be 255 minus that same weight.
void BlendRow(uint8_t* p, int count, unsigned cr, unsigned cg, unsigned cb, unsigned inv) {
  uint32_t* px = reinterpret_cast<uint32_t*>(p);
  uint32_t c_rb = cr | (cb << 16);
  for (int i = 0; i < count; ++i) px[i] = BlendPixel(px[i], c_rb, cg, inv);
}

// Does no bounds or null check: callers hold the lock and have checked the rectangle. Alpha 0 and
// pixels that are not 4 bytes draw nothing.
void FillRect(GRSurface* s, int x1, int y1, int x2, int y2) {
  DrawingState& st = State();
  if (st.a == 0 || s->pixel_bytes != 4) return;
  uint8_t* row = s->data + static_cast<size_t>(y1) * s->row_bytes + x1 * 4;
  int count = x2 - x1;
  if (st.a == 255) {
    // Little-endian storage puts red in byte 0: r = 0x11, g = 0x22, b = 0x33 make 0xff332211.
    uint32_t rgbx = st.r | (st.g << 8) | (static_cast<uint32_t>(st.b) << 16) | 0xff000000u;
    // A full-width fill of 480 pixels meets this when row_bytes is 1920; with 2048 the rows have
    // padding and are filled one at a time.
    if (count * 4 == s->row_bytes) {  // whole rows without padding: one run
      SolidRow(row, count * (y2 - y1), rgbx);
      return;
    }
    for (int y = y1; y < y2; ++y, row += s->row_bytes) SolidRow(row, count, rgbx);
    return;
  }
  unsigned a = st.a;
  for (int y = y1; y < y2; ++y, row += s->row_bytes) {
    BlendRow(row, count, st.r * a, st.g * a, st.b * a, 255 - a);
  }
}

}  // namespace

int gr_fb_width() {
  DrawingLock hold(State().lock);
  return State().draw != nullptr ? State().draw->width : 0;
}
int gr_fb_height() {
  DrawingLock hold(State().lock);
  return State().draw != nullptr ? State().draw->height : 0;
}
int gr_get_width(const GRSurface* surface) { return surface != nullptr ? surface->width : 0; }
int gr_get_height(const GRSurface* surface) { return surface != nullptr ? surface->height : 0; }

void gr_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  st.r = r;
  st.g = g;
  st.b = b;
  st.a = a;
}

// Ignores the current alpha. When red, green and blue are equal, one memset covers everything, row
// padding and byte 3 included. Other colours go through FillRect with alpha forced to 255 for the
// moment; the lock hides that change from other threads.
void gr_clear() {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  GRSurface* s = st.draw;
  if (s == nullptr) return;
  if (st.r == st.g && st.g == st.b) {
    memset(s->data, st.r, static_cast<size_t>(s->height) * s->row_bytes);
    return;
  }
  unsigned char saved = st.a;
  st.a = 255;
  FillRect(s, 0, 0, s->width, s->height);
  st.a = saved;
}

void gr_fill(int x1, int y1, int x2, int y2) {
  DrawingLock hold(State().lock);
  GRSurface* s = State().draw;
  if (!Fits(s, x1, y1, x2, y2)) return;
  FillRect(s, x1, y1, x2, y2);
}

void gr_draw_point(int x, int y) {
  DrawingLock hold(State().lock);
  GRSurface* s = State().draw;
  if (s == nullptr || x < 0 || y < 0 || x >= s->width || y >= s->height) return;
  FillRect(s, x, y, x + 1, y + 1);
}

// Copies pixels as they are, without colour or alpha. A request that reaches past either surface
// is dropped whole: 100 columns at dx = 400 on a surface 480 wide copy nothing.
void gr_blit(const GRSurface* source, int sx, int sy, int w, int h, int dx, int dy) {
  DrawingLock hold(State().lock);
  GRSurface* d = State().draw;
  if (source == nullptr || d == nullptr) return;
  if (source->pixel_bytes != d->pixel_bytes) {
    printf("gr_blit: source has wrong format\n");
    return;
  }
  if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx + w > source->width ||
      sy + h > source->height || dx + w > d->width || dy + h > d->height) {
    return;
  }
  const uint8_t* src = source->data + static_cast<size_t>(sy) * source->row_bytes +
                       sx * source->pixel_bytes;
  uint8_t* dst = d->data + static_cast<size_t>(dy) * d->row_bytes + dx * d->pixel_bytes;
  for (int y = 0; y < h; ++y) {
    memcpy(dst, src, static_cast<size_t>(w) * d->pixel_bytes);
    src += source->row_bytes;
    dst += d->row_bytes;
  }
}

// Does no clipping and assumes 4-byte pixels: the caller passes a glyph part and a destination
// that already lie inside their buffers.
void text_blend(const unsigned char* glyph, int glyph_pitch, unsigned char* destination,
                int row_bytes, int width, int height) {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  unsigned alpha = st.a;
  for (int j = 0; j < height; ++j) {
    const unsigned char* src = glyph + static_cast<ptrdiff_t>(j) * glyph_pitch;
    uint32_t* px = reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(j) * row_bytes);
    // Without branches: coverage 0 keeps the pixel and 255 writes the colour exactly, as the
    // exact division by 255 gives.
    for (int i = 0; i < width; ++i) {
      // The glyph's coverage scaled by the colour's alpha: alpha 128 and coverage 200 give 25600 /
      // 255 = 100, so the old pixel keeps weight 155.
      uint32_t e = alpha == 255 ? src[i] : Div255(alpha * src[i]);
      px[i] = BlendPixel(px[i], (st.r | (static_cast<uint32_t>(st.b) << 16)) * e, st.g * e, 255 - e);
    }
  }
}

#ifdef FACTORY_BUILTIN_FONT
// The built-in font's text: each cell's bottom on `y`, characters below 32 skipped, code
// points the font lacks drawn as glyph 0, every glyph blended in the current colour and
// clipped to the surface. A cell that would pass the right edge ends the line: the rest of
// the text is returned.
const char* gr_text(int x, int y, const char* s) {
  DrawingLock hold(State().lock);
  GRSurface* surface = State().draw;
  if (surface == nullptr || s == nullptr || surface->pixel_bytes != 4) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  int remaining = static_cast<int>(strlen(s));
  while (remaining > 0) {
    uint32_t code = 0;
    const int n = utf8towc(&code, p, remaining);
    if (n <= 0) return nullptr;
    if (code < 32) {
      p += n;
      remaining -= n;
      continue;
    }
    const builtin_font::Glyph g = builtin_font::Lookup(code);
    // `p` still points at the character that did not fit, so a caller can go on from there on a
    // new line. A cell ending exactly at the edge is drawn.
    if (x + g.width > surface->width) return reinterpret_cast<const char*>(p);
    const int top = y - g.height;
    // Columns and rows cut off at the left and top: x = -3 with a cell 16 wide skips 3 columns and
    // leaves 13.
    const int gx = x < 0 ? -x : 0;
    const int gy = top < 0 ? -top : 0;
    const int w = g.width - gx;
    // Cuts at the bottom: with height 800, y = 810 and a cell 32 high, top is 778 and 22 rows
    // remain.
    const int h = std::min(g.height, surface->height - top) - gy;
    if (w > 0 && h > 0) {
      text_blend(g.coverage + static_cast<size_t>(gy) * g.width + gx, g.width,
                 surface->data + static_cast<size_t>(top + gy) * surface->row_bytes + (x + gx) * 4,
                 surface->row_bytes, w, h);
    }
    x += g.width;
    p += n;
    remaining -= n;
  }
  return nullptr;
}
#else
// Takes the font's mutex, inside freetype and freetype_size, while holding the drawing lock. Code
// that takes both must keep this order, or two threads could block each other.
const char* gr_text(int x, int y, const char* s) {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  GRSurface* surface = st.draw;
  if (surface == nullptr || s == nullptr) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  int remaining = static_cast<int>(strlen(s));
  int half = freetype_size() / 2;
  while (remaining > 0) {
    // Tested before decoding, so spaces and control bytes, line breaks included, move x by half
    // the font size and never reach the font.
    if (*p < '!') {
      x += half;
      ++p;
      --remaining;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, p, remaining);
    if (n <= 0) return nullptr;
    FontGlyph glyph;
    // A character that cannot be rendered is skipped and leaves x where it was.
    if (freetype(code, &glyph) != 0 || glyph.empty()) {
      LOGD("%s: s=%s, (%d, %d, %d, %d)[%d][%s][%d]\n", s, glyph.top, glyph.rows, glyph.left,
           glyph.width, 0, "empty glyph", __LINE__);
      p += n;
      remaining -= n;
      continue;
    }
    int left = x + glyph.left;
    int top = y - glyph.top;
    // Reaching the edge already counts as full: left = 460 with a glyph 20 wide on a surface 480
    // wide returns here. The character is not consumed, so the next line can start with it.
    if (left + glyph.width >= surface->width) return reinterpret_cast<const char*>(p);
    // Clip on every edge, so glyphs that reach past the surface touch only its pixels.
    int gx = left < 0 ? -left : 0;
    int gy = top < 0 ? -top : 0;
    int w = glyph.width - gx;
    int h = std::min(glyph.rows, surface->height - top) - gy;
    if (w > 0 && h > 0 && surface->pixel_bytes == 4) {
      text_blend(glyph.buffer.data() + static_cast<size_t>(gy) * glyph.width + gx, glyph.width,
                 surface->data + static_cast<size_t>(top + gy) * surface->row_bytes +
                     (left + gx) * 4,
                 surface->row_bytes, w, h);
    }
    // The next glyph starts at the right edge of this bitmap, not at the font's own advance: x =
    // 100, bearing 2 and width 18 give 120.
    x = left + glyph.width;
    p += n;
    remaining -= n;
  }
  return nullptr;
}
#endif  // FACTORY_BUILTIN_FONT

// Reverses the rows and the pixels within each row: in a 4 x 2 image, pixel (0, 0) lands at (3,
// 1). The two surfaces may differ in row_bytes but must not share memory, since source pixels
// would be overwritten before being read. Takes no lock.
void gr_rotate_180(GRSurface* destination, const GRSurface* source) {
  if (destination == nullptr || source == nullptr || destination->width != source->width ||
      destination->height != source->height || destination->pixel_bytes != source->pixel_bytes) {
    return;
  }
  int bytes = source->pixel_bytes;
  for (int y = 0; y < source->height; ++y) {
    const uint8_t* src = source->data + static_cast<size_t>(y) * source->row_bytes;
    uint8_t* dst = destination->data +
                   static_cast<size_t>(source->height - 1 - y) * destination->row_bytes;
    for (int x = 0; x < source->width; ++x) {
      memcpy(dst + (source->width - 1 - x) * bytes, src + x * bytes, static_cast<size_t>(bytes));
    }
  }
}

// An unset property reads as "0". Values 1 and 3 are recorded, but the ADF back end turns the
// picture only for 2.
int gr_initRotate() {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  char value[PROPERTY_VALUE_MAX];
  property_get("ro.sf.hwrotation", value, "0");
  st.rotate_type = -1;
  if (strcmp(value, "0") == 0) {
    st.rotate_type = 0;
  } else if (strcmp(value, "90") == 0) {
    st.rotate_type = 1;
    printf("warning: rotate 90 not support\n");
  } else if (strcmp(value, "180") == 0) {
    st.rotate_type = 2;
    printf("rotate: rotate 180 support\n");
  } else if (strcmp(value, "270") == 0) {
    st.rotate_type = 3;
    printf("rotate: rotate 270 not support\n");
  }
  return st.rotate_type;
}

int gr_rotate_type() {
  DrawingLock hold(State().lock);
  return State().rotate_type;
}

// The effect comes from the font code, which thickens glyphs as it renders them.
void set_render_mode(int bold) {
  DrawingLock hold(State().lock);
  State().bold = bold;
  freetype_set_bold(bold);
}

void gr_tp_flag(int flag) {
  DrawingLock hold(State().lock);
  State().tp_flag = flag;
}
int gr_get_tp_flag() {
  DrawingLock hold(State().lock);
  return State().tp_flag;
}
// The pointer stays owned by the drawing state and dangles after gr_exit.
GraphicsBackend* gr_backend_get() {
  DrawingLock hold(State().lock);
  return State().backend.get();
}

// The surface is not copied or owned, so it must outlive its use here. With a back end running,
// the next gr_flip replaces it.
GRSurface* gr_set_draw_surface(GRSurface* surface) {
  DrawingLock hold(State().lock);
  GRSurface* previous = State().draw;
  State().draw = surface;
  return previous;
}
GRSurface* gr_draw_get() {
  DrawingLock hold(State().lock);
  return State().draw;
}

// The ADF back end's Flip asks for the rotation and the tp flag, which lock again on this thread;
// this needs the recursive lock.
void gr_flip() {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  if (st.backend == nullptr) return;
  GRSurface* previous = st.draw;
  st.draw = st.backend->Flip();
  // Carries the shown picture into the next buffer, so callers can redraw only what changes. With
  // a single buffer both pointers are equal and nothing is copied. The length comes from the new
  // surface, so both need the same layout.
  if (!st.tp_flag && previous != nullptr && st.draw != nullptr && st.draw != previous) {
    size_t len = static_cast<size_t>(st.draw->height) * st.draw->row_bytes;
    memcpy(st.draw->data, previous->data, len);
    LOGD("%s: gr_flip gr_draw->data len: %d, %d IN\n", static_cast<int>(len), __LINE__);
  }
}

int gr_init() {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  // The result is ignored: the display starts without a font as well.
  freetype_init();
#ifdef FACTORY_BUILTIN_FONT
  st.rotate_type = 0;  // this build draws unrotated only
#else
  // Must come before the back end's Init, which picks the surface it returns by the rotation type.
  gr_initRotate();
#endif
  std::unique_ptr<GraphicsBackend> adf = open_adf_backend();
  st.draw = adf->Init();
  if (st.draw != nullptr) {
    st.backend = std::move(adf);
    return 0;
  }
  // The failed back end never reaches the state, so it is shut down here before the next one is
  // tried.
  adf->Exit();
  std::unique_ptr<GraphicsBackend> fb = open_fbdev_backend();
  st.draw = fb->Init();
  if (st.draw == nullptr) {
    fb->Exit();
    return -1;
  }
  st.backend = std::move(fb);
  return 0;
}

// `draw` is cleared with the back end because it may point into it. Colour, bold and rotation type
// are kept.
void gr_exit() {
  DrawingLock hold(State().lock);
  DrawingState& st = State();
  if (st.backend != nullptr) st.backend->Exit();
  st.backend = nullptr;
  st.draw = nullptr;
  st.tp_flag = 0;
  freetype_exit();
}
