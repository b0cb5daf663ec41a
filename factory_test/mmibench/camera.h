// The camera items of mmibench: a live preview of one camera under the title bar, judged by
// the operator. The platform's camera test library (loaded at run time from
// /vendor/lib/hw/camera.<ro.board.platform>.so) delivers frames to camera_draw_cb on its own
// thread; each frame is turned to screen orientation, copied into the draw surface and
// shown. The items (items.h) run on the main thread, which draws only before the preview
// starts; the frame path below runs on the library's thread.
#ifndef FACTORY_TEST_MMIBENCH_CAMERA_H_
#define FACTORY_TEST_MMIBENCH_CAMERA_H_

#include <cstdint>

// The camera test library's frame callback and entry points.
typedef int (*camera_frame_callback)(int width, int height, void* pixels);
typedef int (*camera_init_entry)(int camera_id, int preview_width, int preview_height, int pixel_bytes,
                                 camera_frame_callback callback);
typedef int (*camera_void_entry)();

// Loads the library and its three entry points: 0, -1 (library not loaded) or -2 (an entry
// point missing); shows the failure.
int camera_test_init();
// Preview and verdict for the current camera: 1 or 2.
int test_camera_start();
// Turns, copies and shows one frame. 0.
int camera_draw_cb(int width, int height, void* pixels);

// Turns a w x h frame of the current pixel size (4 or 2 bytes) into packed rows at
// `destination`: by 90 (destination row i, column j = source row j, column w-1-i), 270
// (destination row r, column c = source row h-1-c, column r) or 180 degrees; any other
// angle copies. For 90 and 270 *width and *height are exchanged.
void pic_rotate(void* destination, const void* source, int* width, int* height, int degree);
// Reverses each row of a width x height frame in place.
void pic_mirror(void* pixels, int width, int height);
// Copies frame rows to the draw surface `surface` (rows `screen_width` pixels apart) from
// the title's height down, at most screen height - button height - title height rows.
void pic_copy(void* surface, int screen_width, const void* frame, int frame_width, int frame_height);

// Front flash on and off through its control attribute (with a fall-back): 0, or -1 when
// both commands fail.
int open_flash_light_front();
int close_flash_light_front();

// The pixel size the frame path works in (set by camera_test_init from the draw surface;
// tests and benchmarks set it directly).
int camera_pixel_bytes();
void camera_set_pixel_bytes(int bytes);

#endif  // FACTORY_TEST_MMIBENCH_CAMERA_H_
