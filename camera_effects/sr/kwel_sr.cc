// kwel_sr_init, kwel_sr_process and kwel_sr_deinit: the handle's life, the three filter
// passes on the worker pool, and the debug dumps.
#include "camera_effects/sr/kwel_sr.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/system_properties.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "camera_effects/sr/sr_filter.h"
#include "camera_effects/sr/sr_handle.h"
#include "camera_effects/sr/thread_pool.h"

// Every line names its source line and function; the library logs with a null tag.
#define SR_LOG_AS(function, prio, fmt, ...) \
  __android_log_print(prio, nullptr, "%d, %s: " fmt, __LINE__, function, ##__VA_ARGS__)
#define SR_LOG(prio, fmt, ...) SR_LOG_AS(__func__, prio, fmt, ##__VA_ARGS__)

namespace kwelsr {
namespace {

constexpr char kInitName[] = "kwel_sr_init";
constexpr int kLog2Window = 3;
constexpr int kCoefBits = 8;
constexpr int kBorderMode = 2;
constexpr int kPassEps[3] = {26, 650, 1301};
// Smallest frame the band scheme covers: windows of 8 across the width with a 7-pixel
// frame on both sides, and a last band that holds its own 16 rows.
constexpr int kMinWidth = 15;
constexpr int kMinLastRows = 16;

// Numbers the dump files; shared by all handles, restarted by each successful init.
std::atomic<int> sr_dump_index{0};

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

int BandRows(int height, int index) {
  const int rows = height / kSrSliceNum;
  return index == kSrSliceNum - 1 ? rows + height % kSrSliceNum : rows;
}

size_t BandCells(int width, int height, int index) {
  return size_t(BandRows(height, index) + 16) * size_t(width + 16);
}

// Copies the `frame` pixels along each border of a width x height plane (the rest is
// written by the filter, so copying it too would only cost time on the calling thread).
void CopyFrame(const uint8_t* from, int width, int height, int frame, uint8_t* to) {
  const size_t w = size_t(width);
  memcpy(to, from, w * size_t(frame));
  for (size_t y = size_t(frame); y + size_t(frame) < size_t(height); ++y) {
    memcpy(to + y * w, from + y * w, size_t(frame));
    memcpy(to + y * w + w - size_t(frame), from + y * w + w - size_t(frame), size_t(frame));
  }
  const size_t bottom = (size_t(height) - size_t(frame)) * w;
  memcpy(to + bottom, from + bottom, w * size_t(frame));
}

void free_sr_handle(sr_handle_t* handle) {
  if (handle == nullptr) {
    SR_LOG(ANDROID_LOG_WARN, "NULL pointer input");
    return;
  }
  free(handle->layer1);
  free(handle->layer2);
  free(handle->layer3);
  free(handle->temp_block);
  free(handle);
}

void sr_dump_frame(const char* path, const uint8_t* data, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return;
  fwrite(data, 1, size_t(width) * size_t(height) * 3 / 2, f);
  fclose(f);
}

void DumpPath(const sr_handle_t* handle, const char* kind, int index, char* out, size_t size) {
  snprintf(out, size, "%s/%dx%d_sr%s_index%d.yuv", handle->dump_dir, handle->width, handle->height,
           kind, index);
}

}  // namespace

size_t sr_temp_block_size(int width, int height) {
  size_t total = 0;
  for (int k = 0; k < kSrSliceNum; ++k) {
    const size_t cells = BandCells(width, height, k);
    total += 8 * cells + Align4(2 * cells);
  }
  return total;
}

int sr_current_dump_index() { return sr_dump_index.load(); }

sr_handle_t* sr_init_with_options(int width, int height, const SrOptions& options) {
  SR_LOG_AS(kInitName, ANDROID_LOG_INFO, "sr lib version is v1.3 , build time:%s-%s", __DATE__,
            __TIME__);
  // Java hands the frame over as one array, so no frame is larger than INT32_MAX bytes.
  if (width < kMinWidth || height <= 0 || BandRows(height, kSrSliceNum - 1) < kMinLastRows ||
      int64_t{width} * height * 3 / 2 > INT32_MAX) {
    SR_LOG_AS(kInitName, ANDROID_LOG_ERROR, "kwel_sr_init error unsupported size %dx%d", width,
              height);
    return nullptr;
  }
  sr_handle_t* handle = static_cast<sr_handle_t*>(calloc(1, sizeof(sr_handle_t)));
  if (handle == nullptr) {
    SR_LOG_AS(kInitName, ANDROID_LOG_ERROR, "kwel_sr_init error malloc phandle failed");
    return nullptr;
  }
  const size_t plane = size_t(width) * size_t(height);
  handle->layer1 = static_cast<uint8_t*>(malloc(plane));
  if (handle->layer1 != nullptr) handle->layer2 = static_cast<uint8_t*>(malloc(plane));
  if (handle->layer2 != nullptr) handle->layer3 = static_cast<uint8_t*>(malloc(plane));
  if (handle->layer3 == nullptr) {
    free(handle->layer1);
    free(handle->layer2);
    free(handle);
    SR_LOG_AS(kInitName, ANDROID_LOG_ERROR, "kwel_sr_init error malloc temp buffer failed");
    return nullptr;
  }
  if (thread_pool_create_with(&handle->pool, options.worker_count, options.start_thread) != 0) {
    free_sr_handle(handle);
    return nullptr;
  }

  const int rows = height / kSrSliceNum;
  const int last_rows = rows + height % kSrSliceNum;
  for (int k = 0; k < kSrSliceNum; ++k) {
    sr_slice_t& s = handle->slices[k];
    s.width = width;
    s.window = 1 << kLog2Window;
    s.stride = width;
    s.rows = rows;
    s.slice_num = kSrSliceNum;
    s.index = k;
    s.last_rows = last_rows;
    s.log2_window = kLog2Window;
    s.eps = kPassEps[0];
    s.coef_bits = kCoefBits;
    s.border_mode = kBorderMode;
    s.position = k == 0 ? 0 : (k == kSrSliceNum - 1 ? 2 : 1);
    s.src = nullptr;
    s.dst = nullptr;
    s.pool = handle->pool;
  }

  for (int k = 0; k < kSrSliceNum; ++k) {
    sr_combine_band_t& band = handle->combine[k];
    band.first_row = k * rows;
    band.rows = BandRows(height, k);
    band.width = width;
    band.pool = handle->pool;
  }

  const size_t block_size = sr_temp_block_size(width, height);
  handle->temp_block = malloc(block_size);
  SR_LOG_AS(kInitName, ANDROID_LOG_INFO,
            "init malloc tempbuffer size:%zx , slice_num:%d , width:%d , height:%d , wanted "
            "slicerow:%d ,last slicerow:%d",
            block_size, kSrSliceNum, width, height, rows, last_rows);
  if (handle->temp_block == nullptr) {
    thread_pool_destroy(handle->pool);
    free_sr_handle(handle);
    return nullptr;
  }
  handle->temp_block_size = block_size;
  // Band after band: running sums, then the 16-bit plane, then the 32-bit plane. All sizes
  // are multiples of 4 bytes, so each plane is aligned for its cells.
  uint8_t* cursor = static_cast<uint8_t*>(handle->temp_block);
  for (int k = 0; k < kSrSliceNum; ++k) {
    const size_t cells = BandCells(width, height, k);
    sr_slice_t& s = handle->slices[k];
    s.tmp_rows = reinterpret_cast<uint32_t*>(cursor);
    cursor += 4 * cells;
    s.plane16 = reinterpret_cast<uint16_t*>(cursor);
    cursor += Align4(2 * cells);
    s.plane32 = reinterpret_cast<uint32_t*>(cursor);
    cursor += 4 * cells;
  }
  snprintf(handle->dump_dir, sizeof(handle->dump_dir), "%s", options.dump_dir);
  handle->width = width;
  handle->height = height;
  handle->slice_num = kSrSliceNum;
  sr_dump_index = 0;
  return handle;
}

}  // namespace kwelsr

extern "C" {

sr_handle_t* kwel_sr_init(int width, int height) {
  return kwelsr::sr_init_with_options(width, height, kwelsr::SrOptions());
}

int kwel_sr_process(sr_handle_t* handle, unsigned char* image) {
  using namespace kwelsr;
  if (handle == nullptr || image == nullptr) {
    SR_LOG(ANDROID_LOG_ERROR, "input param error handle:%p , input:%p", static_cast<void*>(handle),
           static_cast<void*>(image));
    return -1;
  }
  char dump[PROP_VALUE_MAX];
  __system_property_get("save.sr.img", dump);
  const bool dumping = strcmp(dump, "yes") == 0;
  const int index = sr_dump_index.load();
  char path[512];
  if (dumping) {
    DumpPath(handle, "input", index, path, sizeof(path));
    sr_dump_frame(path, image, handle->width, handle->height);
  }
  const int64_t start = MonotonicNanos();
  SR_LOG(ANDROID_LOG_DEBUG, "sr process start slice_num:%d , width:%d , height:%d",
         handle->slice_num, handle->width, handle->height);

  uint8_t* layers[3] = {handle->layer1, handle->layer2, handle->layer3};
  for (int pass = 0; pass < 3; ++pass) {
    // The filter writes every pixel but a frame along the borders; the frame keeps the input.
    CopyFrame(image, handle->width, handle->height, (1 << kLog2Window) - 1, layers[pass]);
    thread_pool_reset_done(handle->pool);
    for (int k = 0; k < handle->slice_num; ++k) {
      sr_slice_t& s = handle->slices[k];
      s.log2_window = kLog2Window;
      s.eps = kPassEps[pass];
      s.coef_bits = kCoefBits;
      s.src = image;
      s.dst = layers[pass];
      // Without a job node the band runs here; it still counts as done.
      if (thread_pool_add_job(handle->pool, sr_slice_job, &s) != 0) sr_slice_job(&s);
    }
    thread_pool_wait_done(handle->pool, handle->slice_num);
  }
  // Every pixel combines on its own, so the combination runs in the same four bands; it
  // starts only when all passes are done reading the input.
  thread_pool_reset_done(handle->pool);
  for (int k = 0; k < handle->slice_num; ++k) {
    sr_combine_band_t& band = handle->combine[k];
    band.image = image;
    band.layer1 = handle->layer1;
    band.layer2 = handle->layer2;
    band.layer3 = handle->layer3;
    if (thread_pool_add_job(handle->pool, sr_combine_job, &band) != 0) sr_combine_job(&band);
  }
  thread_pool_wait_done(handle->pool, handle->slice_num);

  if (dumping) {
    DumpPath(handle, "output", index, path, sizeof(path));
    sr_dump_frame(path, image, handle->width, handle->height);
    sr_dump_index.fetch_add(1);
  }
  SR_LOG(ANDROID_LOG_INFO, "sr process end, cost time:%lld ms",
         static_cast<long long>((MonotonicNanos() - start) / 1000000));
  return 0;
}

int kwel_sr_deinit(sr_handle_t* handle) {
  if (handle == nullptr) {
    SR_LOG(ANDROID_LOG_ERROR, "input handle is NULL");
    return -1;
  }
  // A failed join is reported by the pool itself; the handle is released all the same.
  kwelsr::thread_pool_destroy(handle->pool);
  kwelsr::free_sr_handle(handle);
  return 0;
}

}  // extern "C"

#undef SR_LOG_AS
#undef SR_LOG
