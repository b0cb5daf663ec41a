// The lowest drawing layer of the factory test programs: it finds the display (the Atomic
// Display Framework first, then the classic framebuffer), keeps one draw surface, fills
// rectangles and points, draws anti-aliased UTF-8 text with a FreeType library loaded at run
// time, and presents the surface with gr_flip. It also reads the raw input events
// (input_events.h).
//
// Threads: every call may be made from any thread. The drawing state (colour, render mode,
// draw surface, back end) is one for the process, and each call runs whole under its lock,
// so a display thread may draw while another thread draws or flips; the lock does not span
// calls, so a thread that sets a colour and then draws orders itself with the others. Glyph
// loading is serialised as well. A surface pointer handed out (gr_draw_get) is the caller's
// to order with flips.
#ifndef FACTORY_TEST_COMMON_GRAPHICS_H_
#define FACTORY_TEST_COMMON_GRAPHICS_H_

#include <cstdint>
#include <memory>

#include "factory_test/common/utf8.h"  // utf8towc, which the text drawing uses

// A drawable image: `pixel_bytes` bytes per pixel (4: red in byte 0, green in byte 1, blue
// in byte 2, byte 3 untouched), `row_bytes` bytes per row.
struct GRSurface {
  int width;
  int height;
  int row_bytes;
  int pixel_bytes;
  uint8_t* data;
};

// A display back end. Init returns the first draw surface or null; Flip presents the draw
// surface and returns the next one; Blank turns the display off or on; Exit releases it.
class GraphicsBackend {
 public:
  virtual ~GraphicsBackend() = default;
  virtual GRSurface* Init() = 0;
  virtual GRSurface* Flip() = 0;
  virtual void Blank(bool blank) = 0;
  virtual void Exit() = 0;
};

// 0, or -1 when no back end starts.
int gr_init();
// Releases the back end (for tests and orderly exit).
void gr_exit();

int gr_fb_width();
int gr_fb_height();
int gr_get_width(const GRSurface* surface);
int gr_get_height(const GRSurface* surface);

void gr_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void gr_clear();
// Fills columns x1..x2-1 of rows y1..y2-1; nothing unless the rectangle lies on the surface.
void gr_fill(int x1, int y1, int x2, int y2);
void gr_draw_point(int x, int y);
void gr_blit(const GRSurface* source, int sx, int sy, int w, int h, int dx, int dy);
// Draws UTF-8 text from x at baseline y; null when all was drawn (or the text was bad),
// otherwise the position where the line was full.
const char* gr_text(int x, int y, const char* s);
void gr_flip();
void gr_tp_flag(int flag);
int gr_get_tp_flag();
GraphicsBackend* gr_backend_get();
GRSurface* gr_draw_get();

// Copies `source` into `destination` (same size) turned by 180 degrees.
void gr_rotate_180(GRSurface* destination, const GRSurface* source);
// The rotation from "ro.sf.hwrotation": 0, 1, 2 or 3; -1 when the value is not one of
// "0", "90", "180", "270".
int gr_initRotate();
int gr_rotate_type();

void set_render_mode(int bold);

// Blends one glyph's coverage bitmap (row pitch `glyph_pitch`) into `width` x `height`
// pixels at `destination` (row bytes `row_bytes`) in the current colour.
void text_blend(const unsigned char* glyph, int glyph_pitch, unsigned char* destination,
                int row_bytes, int width, int height);

// Makes `surface` the draw surface (for tests, and benchmarks that draw without a display);
// returns the previous one.
GRSurface* gr_set_draw_surface(GRSurface* surface);

// The back ends, for tests that start one directly.
std::unique_ptr<GraphicsBackend> open_adf_backend();
std::unique_ptr<GraphicsBackend> open_fbdev_backend();

#endif  // FACTORY_TEST_COMMON_GRAPHICS_H_
