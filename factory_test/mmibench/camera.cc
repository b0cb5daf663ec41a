#include "factory_test/mmibench/camera.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/output_items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr int kBackCamera = 0;
constexpr int kFrontCamera = 1;
constexpr int kBackAuxCamera = 2;
constexpr int kFrontAuxCamera = 3;
constexpr size_t kPlatformChars = 59;
// Tiles of the turning loops: both the rows read and the rows written stay in cache.
constexpr int kTile = 32;

// The library, its entry points and the frame path's buffer. The frame callback runs on
// the library's thread: it reads the buffer under `frame_mu`, so the item can free it even
// if a library sent a frame late.
struct CameraState {
  void* library = nullptr;
  camera_init_entry init = nullptr;
  camera_void_entry deinit = nullptr;
  camera_void_entry close = nullptr;
  std::atomic<int> camera_id{kBackCamera};
  std::atomic<int> pixel_bytes{4};
  std::mutex frame_mu;
  std::vector<uint8_t> rotation;
};

CameraState& Camera() {
  static CameraState* state = new CameraState;
  return *state;
}

// Four 32-bit pixels; GCC and Clang lower the shuffles to the target's vector unit.
typedef uint32_t Quad __attribute__((vector_size(16)));

Quad LoadQuad(const uint32_t* p) {
  Quad q;
  memcpy(&q, p, sizeof(q));
  return q;
}

void StoreQuad(uint32_t* p, Quad q) { memcpy(p, &q, sizeof(q)); }

Quad Reversed(Quad q) { return __builtin_shufflevector(q, q, 3, 2, 1, 0); }

// Turns the 4 x 4 block at `in` (rows `stride` pixels apart) into its columns.
void Columns(const uint32_t* in, size_t stride, Quad columns[4]) {
  Quad r0 = LoadQuad(in), r1 = LoadQuad(in + stride), r2 = LoadQuad(in + 2 * stride), r3 = LoadQuad(in + 3 * stride);
  Quad t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  Quad t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
  columns[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  columns[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  columns[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  columns[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// One pixel of a turn: destination row i, column j of a w x h source, as pic_rotate says.
template <typename Pixel>
Pixel Turned90(const Pixel* in, int w, int i, int j) { return in[static_cast<size_t>(j) * w + (w - 1 - i)]; }
template <typename Pixel>
Pixel Turned270(const Pixel* in, int w, int h, int r, int c) { return in[static_cast<size_t>(h - 1 - c) * w + r]; }

template <typename Pixel>
void Rotate90(Pixel* destination, const Pixel* source, int w, int h) {
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) destination[static_cast<size_t>(i) * h + j] = Turned90(source, w, i, j);
  }
}

template <typename Pixel>
void Rotate270(Pixel* destination, const Pixel* source, int w, int h) {
  for (int r = 0; r < w; ++r) {
    for (int c = 0; c < h; ++c) destination[static_cast<size_t>(r) * h + c] = Turned270(source, w, h, r, c);
  }
}

// Calls block(x, y, columns) for each 4 x 4 block of a w x h 32-bit source below (w4, h4),
// tile by tile so that the rows read and written stay in cache, with the block's columns
// turned in vector registers.
template <typename Block>
void ForEachBlock(const uint32_t* source, int w, int w4, int h4, Block block) {
  for (int x0 = 0; x0 < w4; x0 += kTile) {
    for (int y0 = 0; y0 < h4; y0 += kTile) {
      for (int x = x0; x < std::min(x0 + kTile, w4); x += 4) {
        for (int y = y0; y < std::min(y0 + kTile, h4); y += 4) {
          Quad columns[4];
          Columns(source + static_cast<size_t>(y) * w + x, static_cast<size_t>(w), columns);
          block(x, y, columns);
        }
      }
    }
  }
}

// 32-bit pixels: whole blocks in vector registers, the edges a pixel at a time.
template <>
void Rotate90(uint32_t* destination, const uint32_t* source, int w, int h) {
  const int w4 = w & ~3, h4 = h & ~3;
  ForEachBlock(source, w, w4, h4, [&](int x, int y, const Quad* columns) {
    // Source column x + k becomes destination row w - 1 - x - k.
    for (int k = 0; k < 4; ++k) StoreQuad(destination + static_cast<size_t>(w - 1 - x - k) * h + y, columns[k]);
  });
  for (int i = 0; i < w; ++i) {
    const bool edge_row = w - 1 - i >= w4;
    for (int j = edge_row ? 0 : h4; j < h; ++j) destination[static_cast<size_t>(i) * h + j] = Turned90(source, w, i, j);
  }
}

template <>
void Rotate270(uint32_t* destination, const uint32_t* source, int w, int h) {
  const int w4 = w & ~3, h4 = h & ~3;
  ForEachBlock(source, w, w4, h4, [&](int x, int y, const Quad* columns) {
    // Source column x + k becomes destination row x + k, its rows y..y+3 the columns
    // h-1-y down to h-4-y.
    for (int k = 0; k < 4; ++k) {
      StoreQuad(destination + static_cast<size_t>(x + k) * h + (h - 4 - y), Reversed(columns[k]));
    }
  });
  for (int r = 0; r < w; ++r) {
    // Destination column c takes source row h-1-c: the blocks covered the rows below h4,
    // that is the columns from h-h4 on, of the rows below w4.
    const int end = r < w4 ? h - h4 : h;
    for (int c = 0; c < end; ++c) destination[static_cast<size_t>(r) * h + c] = Turned270(source, w, h, r, c);
  }
}

template <typename Pixel>
void Turn(void* destination, const void* source, int w, int h, int degree) {
  auto* out = static_cast<Pixel*>(destination);
  const auto* in = static_cast<const Pixel*>(source);
  const size_t count = static_cast<size_t>(w) * h;
  if (degree == 90) {
    Rotate90(out, in, w, h);
  } else if (degree == 270) {
    Rotate270(out, in, w, h);
  } else if (degree == 180) {
    std::reverse_copy(in, in + count, out);
  } else {
    std::copy(in, in + count, out);
  }
}

template <typename Pixel>
void MirrorRows(void* pixels, int w, int h) {
  auto* row = static_cast<Pixel*>(pixels);
  for (int y = 0; y < h; ++y, row += w) std::reverse(row, row + w);
}

// 32-bit rows: four pixels from each end swap at a time.
template <>
void MirrorRows<uint32_t>(void* pixels, int w, int h) {
  auto* row = static_cast<uint32_t*>(pixels);
  for (int y = 0; y < h; ++y, row += w) {
    int left = 0, right = w - 4;
    for (; left + 4 <= right; left += 4, right -= 4) {
      Quad a = LoadQuad(row + left), b = LoadQuad(row + right);
      StoreQuad(row + left, Reversed(b));
      StoreQuad(row + right, Reversed(a));
    }
    std::reverse(row + left, row + right + 4);
  }
}

void ShowFailure(const char* text) {
  ui_set_color(CL_RED);
  ui_show_text(3, 0, text);
  gr_flip();
  android_platform::SleepMs(1000);
}

// Runs a shell command, then its fall-back when it fails: 0, or -1 when both fail.
int CommandWithFallback(const char* command, const char* fallback) {
  if (android_platform::RunShell(command) == 0) return 0;
  return android_platform::RunShell(fallback) == 0 ? 0 : -1;
}

struct CameraItem {
  int id;
  const char* function;  // the item's name, for its log line
  const char* enter_log;
  const char* title;
};

int RunCameraItem(const CameraItem& item) {
  CameraState& c = Camera();
  c.camera_id = item.id;
  __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, item.enter_log, item.function, item.id);
  ui_fill_locked();
  ui_show_title(item.title);
  if (item.id == kFrontCamera) open_flash_light_front();
  int verdict = RL_FAIL;
  if (camera_test_init() != 0) {
    LOGE("%s: camera test fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  } else {
    {
      std::lock_guard<std::mutex> lock(c.frame_mu);
      c.rotation.assign(static_cast<size_t>(gr_fb_width()) * gr_fb_height() * c.pixel_bytes, 0);
    }
    verdict = test_camera_start();
    std::lock_guard<std::mutex> lock(c.frame_mu);
    c.rotation.clear();
    c.rotation.shrink_to_fit();
  }
  if (item.id == kFrontCamera) close_flash_light_front();
  if (c.library != nullptr) {
    dlclose(c.library);
    c.library = nullptr;
  }
  return verdict;
}

}  // namespace

int camera_pixel_bytes() { return Camera().pixel_bytes; }
void camera_set_pixel_bytes(int bytes) { Camera().pixel_bytes = bytes; }

void pic_rotate(void* destination, const void* source, int* width, int* height, int degree) {
  if (destination == nullptr || source == nullptr) {
    LOGE("%s: pic rotate error, data is NULL[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return;
  }
  LOGD("%s: RGBRotate %d degree\n", degree);
  if (camera_pixel_bytes() == 2) {
    Turn<uint16_t>(destination, source, *width, *height, degree);
  } else {
    Turn<uint32_t>(destination, source, *width, *height, degree);
  }
  if (degree == 90 || degree == 270) std::swap(*width, *height);
}

void pic_mirror(void* pixels, int width, int height) {
  LOGD("%s: picture mirror\n");
  if (pixels == nullptr) {
    LOGE("%s: pic mirror error, data is NULL[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return;
  }
  if (camera_pixel_bytes() == 2) {
    MirrorRows<uint16_t>(pixels, width, height);
  } else {
    MirrorRows<uint32_t>(pixels, width, height);
  }
}

void pic_copy(void* surface, int screen_width, const void* frame, int frame_width, int frame_height) {
  const UiLayout& l = ui_layout();
  const size_t pixel = static_cast<size_t>(camera_pixel_bytes());
  const int rows = std::min(frame_height, l.height - l.button_height - l.title_height);
  auto* out = static_cast<uint8_t*>(surface) + static_cast<size_t>(l.title_height) * screen_width * pixel;
  const auto* in = static_cast<const uint8_t*>(frame);
  for (int y = 0; y < rows; ++y) {
    memcpy(out, in, static_cast<size_t>(frame_width) * pixel);
    out += static_cast<size_t>(screen_width) * pixel;
    in += static_cast<size_t>(frame_width) * pixel;
  }
}

int open_flash_light_front() {
  return CommandWithFallback("echo 0x50 > /sys/class/misc/kwel_flash/test",
                             "echo 1001 > /sys/devices/virtual/flash_test/flash_test/flash_value");
}

int close_flash_light_front() {
  return CommandWithFallback("echo 0x51 > /sys/class/misc/kwel_flash/test",
                             "echo 1000 > /sys/devices/virtual/flash_test/flash_test/flash_value");
}

int camera_test_init() {
  CameraState& c = Camera();
  c.library = nullptr;
  GRSurface* draw = gr_draw_get();
  c.pixel_bytes = draw != nullptr ? draw->pixel_bytes : 4;
  char platform[PROPERTY_VALUE_MAX] = {};
  property_get("ro.board.platform", platform, "");
  platform[kPlatformChars] = '\0';
  char path[128];
  snprintf(path, sizeof(path), "%scamera.%s.so", "/vendor/lib/hw/", platform);
  LOGD("%s: camera lib:%s\n", path);
  void* library = dlopen(android_platform::MapPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    LOGE("%s: %s, lib dlopen fail[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    ShowFailure("camera lib load fail");
    return -1;
  }
  c.library = library;
  c.init = reinterpret_cast<camera_init_entry>(dlsym(library, "eng_tst_camera_init"));
  c.deinit = reinterpret_cast<camera_void_entry>(dlsym(library, "eng_tst_camera_deinit"));
  c.close = reinterpret_cast<camera_void_entry>(dlsym(library, "eng_test_camera_close"));
  const char* missing = nullptr;
  if (c.init == nullptr) {
    missing = "%s: not found eng_tst_camera_init in camera lib[%d][%s][%d]\n";
  } else if (c.deinit == nullptr) {
    missing = "%s: not found eng_tst_camera_deinit in camera lib[%d][%s][%d]\n";
  } else if (c.close == nullptr) {
    missing = "%s: not found eng_camera_close in camera lib[%d][%s][%d]\n";
  }
  if (missing != nullptr) {
    LOGE(missing, errno, strerror(errno), __LINE__);
    ShowFailure("symbol not found");
    return -2;
  }
  return 0;
}

int test_camera_start() {
  CameraState& c = Camera();
  const UiLayout& l = ui_layout();
  const int width = gr_fb_width();
  const int height = gr_fb_height() - l.title_height - l.button_height;
  const int id = c.camera_id;
  for (;;) {
    LOGD("%s: camera id:%d, preview size:(%d,%d)\n", id, width, height);
    // The buttons are drawn before the preview starts: from then on only frames are drawn.
    ui_show_button("PASS", "capture", "FAIL");
    gr_flip();
    ui_clear_key_queue();
    if (c.init(id, width, height, c.pixel_bytes, camera_draw_cb) != 0) {
      LOGE("%s: fail to call eng_test_camera_init[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
      ShowFailure("preview fail");
      c.close();
      return RL_FAIL;
    }
    std::thread flash;
    if (id == kBackCamera) {
      LOGD("%s: open flash success.\n");
      if (test_case_support(kFlashCase)) {
        flashthread_run.store(1);
        flash = std::thread(flash_thread);
      }
    }
    int answer = ui_handle_shown_button("PASS", "capture", "FAIL");
    if (flash.joinable()) {
      flashthread_run.store(0);
      flash.join();
    }
    c.deinit();
    if (answer == 4) {
      LOGD("%s: switch to capture\n");
      android_platform::SleepMs(1000);
      continue;
    }
    c.close();
    return answer == RL_PASS || answer == RL_FAIL ? answer : RL_FAIL;
  }
}

int camera_draw_cb(int width, int height, void* pixels) {
  auto start = std::chrono::steady_clock::now();
  CameraState& c = Camera();
  std::lock_guard<std::mutex> lock(c.frame_mu);
  const bool fits = width <= gr_fb_height() && height <= gr_fb_width() && !c.rotation.empty();
  if (width < 1 || height < 1 || !fits) {
    LOGE("%s: fram size error, size=(%d, %d)[%d][%s][%d]\n", width, height, errno, strerror(errno), __LINE__);
    return 0;
  }
  LOGD("%s: fram size=(%d, %d)\n", width, height);
  if (pixels == nullptr) {
    pic_rotate(c.rotation.data(), pixels, &width, &height, 0);  // logs the missing data
    return 0;
  }
  const int id = c.camera_id;
  int w = width;
  int h = height;
  pic_rotate(c.rotation.data(), pixels, &w, &h, id == kFrontCamera || id == kFrontAuxCamera ? 90 : 270);
  if (id == kFrontCamera) pic_mirror(c.rotation.data(), w, h);
  GRSurface* draw = gr_draw_get();
  if (draw != nullptr) {
    pic_copy(draw->data, draw->row_bytes / draw->pixel_bytes, c.rotation.data(), w, h);
    gr_tp_flag(1);
    gr_backend_get()->Flip();
    gr_tp_flag(0);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  __android_log_print(ANDROID_LOG_INFO, FACTORY_LOG_TAG, "camera_draw_cb use %3.1f ms", ms);
  return 0;
}

int test_bcamera_start() {
  int verdict = RunCameraItem({kBackCamera, __func__, "%s: enter back camera test, cameraID= %d\n", "> Test Back Camera"});
  save_result(7, static_cast<uint8_t>(verdict));
  if (test_case_support(kFlashCase)) save_result(kFlashCase, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_fcamera_start() {
  int verdict = RunCameraItem({kFrontCamera, __func__, "%s: enter front camera test, cameraID= %d\n", "> Test Front Camera"});
  save_result(6, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_acamera_start() {
  int verdict =
      RunCameraItem({kBackAuxCamera, __func__, "%s: enter rear auxiliary camera test, cameraID= %d\n", "> Test Back Aux Camera"});
  save_result(50, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_facamera_start() {
  int verdict = RunCameraItem(
      {kFrontAuxCamera, __func__, "%s: enter front auxiliary camera test, cameraID= %d\n", "> Test Front Aux Camera"});
  save_result(49, static_cast<uint8_t>(verdict));
  return verdict;
}
