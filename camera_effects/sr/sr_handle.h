// The inside of a super-resolution handle: the band records the workers run on, the three
// base layers and the worker pool. Only the library and its tests include this.
#ifndef CAMERA_EFFECTS_SR_SR_HANDLE_H_
#define CAMERA_EFFECTS_SR_SR_HANDLE_H_

#include <stddef.h>
#include <stdint.h>

#include "camera_effects/sr/kwel_sr.h"
#include "camera_effects/sr/thread_pool.h"

// Every handle cuts each filter pass into this many horizontal bands.
constexpr int kSrSliceNum = 4;

// One band of one filter pass. Fields marked "init" are set once by kwel_sr_init; those
// marked "pass" are rewritten before every pass while no job of the handle is pending.
struct sr_slice_t {
  uint32_t* tmp_rows;           // init: the band's rows of running column and window sums
  uint16_t* plane16;            // init: ring of the last window rows of the coefficient a
  uint32_t* plane32;            // init: ring of the last window rows of the offset b
  int32_t width;                // init
  int32_t window;               // init: box window side, 1 << log2_window
  int32_t stride;               // init: row stride of the image and of every plane
  int32_t rows;                 // init: rows of a normal band, height / 4
  int32_t slice_num;            // init
  int32_t index;                // init: band number, 0 at the top
  int32_t last_rows;            // init: rows of the last band, height / 4 + height % 4
  int32_t log2_window;          // init, pass
  int32_t eps;                  // init, pass: regularisation of the coefficient a
  int32_t coef_bits;            // init, pass: fractional bits of a
  int32_t border_mode;          // init: 2, windows lie wholly inside the image
  int32_t position;             // init: 0 top band, 1 inner bands, 2 bottom band
  const uint8_t* src;           // pass: the caller's image, guide and input of the filter
  uint8_t* dst;                 // pass: the layer the pass writes
  kwelsr::thread_pool_t* pool;  // init
};

// One band of the final combination (rows first_row .. first_row + rows - 1), rewritten
// before every combination while no job of the handle is pending.
struct sr_combine_band_t {
  uint8_t* image;
  const uint8_t* layer1;
  const uint8_t* layer2;
  const uint8_t* layer3;
  int32_t first_row;
  int32_t rows;
  int32_t width;
  kwelsr::thread_pool_t* pool;
};

struct sr_handle {
  int32_t width;
  int32_t height;
  int32_t slice_num;
  sr_slice_t slices[kSrSliceNum];
  uint8_t* layer1;
  uint8_t* layer2;
  uint8_t* layer3;
  kwelsr::thread_pool_t* pool;
  // The combination runs in the same bands as the filter passes.
  sr_combine_band_t combine[kSrSliceNum];
  // The one temporary block the band pointers are carved from.
  void* temp_block;
  size_t temp_block_size;
  // Directory of the debug dumps ("save.sr.img" = "yes").
  char dump_dir[256];
};

namespace kwelsr {

// What kwel_sr_init fixes and tests vary.
struct SrOptions {
  int worker_count = 4;
  const char* dump_dir = "/data/misc/cameraserver";
  thread_start_fn start_thread = pthread_create;
};

sr_handle_t* sr_init_with_options(int width, int height, const SrOptions& options);

// Bytes of the temporary block of a width x height handle.
size_t sr_temp_block_size(int width, int height);

// The number of the next dump files (library-wide, restarted by every successful init).
int sr_current_dump_index();

}  // namespace kwelsr

#endif  // CAMERA_EFFECTS_SR_SR_HANDLE_H_
