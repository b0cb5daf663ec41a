// libkwelbokeh stand-in, the build with engine handles (kwel_bokeh_session.h).
#include <memory>
#include <vector>

#include "bokeh_engine.h"
#include "camera_effect_calls.h"
#include "effect_image.h"
#include "kwel_bokeh_session.h"

namespace {

using camera_effect_stub::BokehEngine;
using camera_effect_stub::CallRecorder;

struct SessionEngine {
  BokehEngine engine;
  std::vector<uint8_t> refocused;  // where Gen leaves its frame
};

}  // namespace

extern "C" int kwel_bokeh_VersionInfo_Get(char* buffer, int size) {
  return camera_effect_stub::RecordVersionQuery("kwel_bokeh_VersionInfo_Get", buffer, size,
                                                "kwelbokeh stand-in (session) 1.0");
}

extern "C" int kwel_bokeh_Init(void** engine, int width, int height, int flags) {
  CallRecorder call("kwel_bokeh_Init");
  call.Add("width", width).Add("height", height).Add("flags", flags);
  if (engine == nullptr || width <= 0 || height <= 0) {
    call.Add("result", -1);
    return -1;
  }
  auto session = std::make_unique<SessionEngine>(SessionEngine{BokehEngine(width, height), {}});
  call.AddPointer("engine.out", session.get()).Add("result", 0);
  *engine = session.release();
  return 0;
}

extern "C" int kwel_bokeh_Close(void* engine) {
  return camera_effect_stub::RecordRelease<SessionEngine>("kwel_bokeh_Close", "engine", engine);
}

extern "C" int kwel_bokeh_ReFocusPreProcess(void* engine, const uint8_t* image,
                                            const uint8_t* depth) {
  CallRecorder call("kwel_bokeh_ReFocusPreProcess");
  call.AddPointer("engine", engine);
  if (engine == nullptr || image == nullptr || depth == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  SessionEngine* s = static_cast<SessionEngine*>(engine);
  s->engine.RecordFrame(call, "image", image);
  s->engine.RecordMap(call, "depth", depth);
  s->engine.PreProcess(depth);
  call.Add("result", 0);
  return 0;
}

extern "C" int kwel_bokeh_ReFocusGen(void* engine, const uint8_t* image, int blur_strength, int x,
                                     int y) {
  CallRecorder call("kwel_bokeh_ReFocusGen");
  call.AddPointer("engine", engine).Add("strength", blur_strength).Add("x", x).Add("y", y);
  if (engine == nullptr || image == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  SessionEngine* s = static_cast<SessionEngine*>(engine);
  s->engine.RecordFrame(call, "image", image);
  if (!s->engine.has_depth()) {
    call.Add("result", -2);
    return -2;
  }
  s->refocused.resize(camera_effect_stub::Nv21Size(s->engine.width(), s->engine.height()));
  s->engine.Refocus(image, blur_strength, x, y, s->refocused.data());
  s->engine.RecordFrame(call, "refocused", s->refocused.data());
  call.Add("result", 0);
  return 0;
}
