// libkwelbokeh stand-in, the build with one engine inside the library
// (kwel_bokeh_global.h).
#include <memory>
#include <vector>

#include "bokeh_engine.h"
#include "camera_effect_calls.h"
#include "effect_image.h"
#include "kwel_bokeh_global.h"

namespace {

using camera_effect_stub::BokehEngine;
using camera_effect_stub::CallRecorder;

// The library's one engine, as the real build keeps it; callers use it from one thread.
std::unique_ptr<BokehEngine>& Engine() {
  static std::unique_ptr<BokehEngine>* engine = new std::unique_ptr<BokehEngine>;
  return *engine;
}

}  // namespace

extern "C" int kwel_bokeh_VersionInfo_Get(char* buffer, int size) {
  return camera_effect_stub::RecordVersionQuery("kwel_bokeh_VersionInfo_Get", buffer, size,
                                                "kwelbokeh stand-in (global) 1.0");
}

extern "C" int kwel_bokeh_Init(int width, int height, int flags) {
  CallRecorder call("kwel_bokeh_Init");
  call.Add("width", width).Add("height", height).Add("flags", flags);
  if (width <= 0 || height <= 0) {
    call.Add("result", -1);
    return -1;
  }
  Engine() = std::make_unique<BokehEngine>(width, height);
  call.Add("result", 0);
  return 0;
}

extern "C" int kwel_bokeh_Close(void) {
  CallRecorder call("kwel_bokeh_Close");
  const int result = Engine() ? 0 : -1;
  Engine().reset();
  call.Add("result", result);
  return result;
}

extern "C" int kwel_bokeh_ReFocusPreProcess(const uint8_t* image, const uint8_t* depth) {
  CallRecorder call("kwel_bokeh_ReFocusPreProcess");
  BokehEngine* engine = Engine().get();
  int result = 0;
  if (image == nullptr || depth == nullptr) {
    result = -1;
  } else if (engine == nullptr) {
    result = -3;
  } else {
    engine->RecordFrame(call, "image", image);
    engine->RecordMap(call, "depth", depth);
    engine->PreProcess(depth);
  }
  call.Add("result", result);
  return result;
}

extern "C" int kwel_bokeh_ReFocusGen(uint8_t* image, int blur_strength, int x, int y) {
  CallRecorder call("kwel_bokeh_ReFocusGen");
  call.Add("strength", blur_strength).Add("x", x).Add("y", y);
  BokehEngine* engine = Engine().get();
  int result = 0;
  if (image == nullptr) {
    result = -1;
  } else if (engine == nullptr) {
    result = -3;
  } else if (!engine->has_depth()) {
    result = -2;
  } else {
    engine->RecordFrame(call, "image", image);
    std::vector<uint8_t> out(camera_effect_stub::Nv21Size(engine->width(), engine->height()));
    engine->Refocus(image, blur_strength, x, y, out.data());
    std::copy(out.begin(), out.end(), image);
    engine->RecordFrame(call, "refocused", image);
  }
  call.Add("result", result);
  return result;
}
