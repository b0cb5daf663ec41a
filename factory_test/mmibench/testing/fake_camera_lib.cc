// A camera test library for tests, loaded by the camera items from
// $FT_ROOT/vendor/lib/hw/camera.<ro.board.platform>.so. Every call appends a line to
// $FT_ROOT/fake_camera/calls ("init <id> <w> <h> <pixel bytes>", "sent <n>", "deinit",
// "close"). After init, the library's own thread sends frames to the callback, as
// $FT_ROOT/fake_camera/script (read at init) says:
//   fail <n>          init returns n and sends nothing
//   frame <w> <h>     the frames' size (default: the preview turned, <h> x <w>)
//   frames <n>        how many frames each preview sends (default 1)
//   null_frame        the first frame comes without pixels
// Pixel (x, y) of a 4-byte frame holds x & 255, y & 255, 0x80 + camera id, 0xff; of a
// 2-byte frame, (x & 255) | (y & 255) << 8. With FAKE_CAMERA_WITHOUT_DEINIT the library
// lacks its deinit entry.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "factory_test/mmibench/testing/reporter.h"

namespace {

typedef int (*FrameCallback)(int width, int height, void* pixels);

std::string Dir() { return mmibench_testing::FakeDir("fake_camera"); }

void Record(const std::string& line) { mmibench_testing::RecordCall("fake_camera", line); }

struct Script {
  int fail = 0;
  bool sized = false;
  int width = 0;
  int height = 0;
  int frames = 1;
  bool null_frame = false;
};

Script ReadScript() {
  Script script;
  std::ifstream in(Dir() + "/script");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fail") words >> script.fail;
    if (key == "frame") script.sized = static_cast<bool>(words >> script.width >> script.height);
    if (key == "frames") words >> script.frames;
    if (key == "null_frame") script.null_frame = true;
  }
  return script;
}

std::vector<uint8_t> Frame(int id, int width, int height, int pixel_bytes) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * pixel_bytes);
  uint8_t* p = frame.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixel_bytes == 2) {
        *p++ = static_cast<uint8_t>(x);
        *p++ = static_cast<uint8_t>(y);
      } else {
        *p++ = static_cast<uint8_t>(x);
        *p++ = static_cast<uint8_t>(y);
        *p++ = static_cast<uint8_t>(0x80 + id);
        *p++ = 0xff;
      }
    }
  }
  return frame;
}

std::thread preview;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int eng_tst_camera_init(int id, int width, int height, int pixel_bytes,
                                                                FrameCallback callback) {
  Script script = ReadScript();
  Record("init " + std::to_string(id) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
         std::to_string(pixel_bytes));
  if (script.fail != 0) return script.fail;
  const int w = script.sized ? script.width : height;
  const int h = script.sized ? script.height : width;
  preview = std::thread([=] {
    std::vector<uint8_t> frame = Frame(id, std::max(w, 0), std::max(h, 0), pixel_bytes);
    for (int k = 0; k < script.frames; ++k) {
      callback(w, h, script.null_frame && k == 0 ? nullptr : frame.data());
    }
    Record("sent " + std::to_string(script.frames));
  });
  return 0;
}

#ifndef FAKE_CAMERA_WITHOUT_DEINIT
__attribute__((visibility("default"))) int eng_tst_camera_deinit() {
  if (preview.joinable()) preview.join();
  Record("deinit");
  return 0;
}
#endif

__attribute__((visibility("default"))) int eng_test_camera_close() {
  if (preview.joinable()) preview.join();
  Record("close");
  return 0;
}

}  // extern "C"
