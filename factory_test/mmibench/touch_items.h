// The touch panel items of mmibench: the multi-touch item (two fingers pinched together,
// in either multi-touch event protocol) and the area item (a ring of rectangles along the
// screen edge that the finger must reach). Each reads the panel in a reader thread that
// draws and posts the verdict; the item functions (items.h) run on the main thread.
#ifndef FACTORY_TEST_MMIBENCH_TOUCH_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_TOUCH_ITEMS_H_

#include <linux/input.h>

#include <cstdint>

// The touch panel of both items: its descriptor (read-only) with the maxima of its X and Y
// axes, or -1 (logged) when there is no panel, no axis information or a maximum of 0 or
// below, which no coordinate can be scaled by.
// Opens the touch panel and reads its X and Y maxima; the descriptor, or -1 (logged under
// `who`, a panel whose axes cannot be read with `absinfo_failure`, which takes the error
// number, its text and the line).
int touch_panel_open(const char* who, const char* absinfo_failure, int* max_x, int* max_y);
// Waits at most 1 s (scaled) for input on `fd`: 1 ready, 0 time-out, -1 error.
int touch_panel_wait(int fd);

// Multi-touch. Prepares a run on a `width` x `height` screen whose panel reports up to
// `max_x` x `max_y`: false (nothing prepared) when a maximum is 0 or below.
bool multitouch_prepare(int width, int height, int max_x, int max_y);
int multitouch_handle_event_typeA(const struct input_event* event);
int multitouch_handle_event_typeB(const struct input_event* event);
// True once the fingers came close enough in this run.
bool multitouch_passed();
// The largest finger distance of this run so far.
int multitouch_largest_distance();
void show_tips();
void show_box();

// Area test.
struct TpRect {
  int32_t x0, y0, x1, y1;
  uint8_t reached;
};
void area_rectangle_init();
void area_rectangle_check(int x, int y);
void draw_rectangle(int x0, int y0, int x1, int y1, int reached);
// The four tables of the layout: left and right columns (11 each), top and bottom rows (5).
const TpRect* tp_left_column();
const TpRect* tp_right_column();
const TpRect* tp_top_row();
const TpRect* tp_bottom_row();
int tp_reached_count();
// A panel value in screen units: v x screen / panel maximum in 64 bits; -1 when the
// maximum is 0 or below or the value lies outside 0 to the maximum.
int tp_scale(int value, int screen, int panel_max);

#endif  // FACTORY_TEST_MMIBENCH_TOUCH_ITEMS_H_
