// libtwoframeblur stand-in (twoframeblur.h).
#include "twoframeblur.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "camera_effect_calls.h"
#include "effect_image.h"

namespace {

using camera_effect_stub::CallRecorder;

struct TwinContext {
  int width;
  int height;
  bool has_params;
  twinblur_params_t params;
};

constexpr int kParallaxGain = 4;

}  // namespace

extern "C" int Twinblur_VersionInfo_Get(char* buffer, int size) {
  return camera_effect_stub::RecordVersionQuery("Twinblur_VersionInfo_Get", buffer, size,
                                                "twoframeblur stand-in 1.0");
}

extern "C" int Twinblur_Init(void** context, int width, int height,
                             const twinblur_params_t* params) {
  CallRecorder call("Twinblur_Init");
  call.Add("width", width).Add("height", height);
  if (params == nullptr) {
    call.AddText("params", "null");
  } else {
    call.AddArray("p.head", params->head, 3)
        .AddArray("p.curve_a", params->curve_a, 7)
        .AddArray("p.curve_b", params->curve_b, 7)
        .AddArray("p.tuning", params->tuning, 10)
        .AddArray("p.curve_c", params->curve_c, 3)
        .Add("p.gain", params->gain)
        .AddArray("p.curve_d", params->curve_d, 8)
        .Add("p.tail", params->tail);
  }
  if (context == nullptr || width <= 0 || height <= 0) {
    call.Add("result", -1);
    return -1;
  }
  auto ctx = std::make_unique<TwinContext>(TwinContext{width, height, params != nullptr, {}});
  if (params != nullptr) ctx->params = *params;
  call.AddPointer("context.out", ctx.get()).Add("result", 0);
  *context = ctx.release();
  return 0;
}

extern "C" int Twinblur_WeightMap(const uint8_t* a, const uint8_t* b, uint8_t* map, void* context) {
  CallRecorder call("Twinblur_WeightMap");
  call.AddPointer("context", context);
  if (a == nullptr || b == nullptr || map == nullptr || context == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  const TwinContext* ctx = static_cast<const TwinContext*>(context);
  const size_t frame = camera_effect_stub::Nv21Size(ctx->width, ctx->height);
  call.AddBuffer("a", a, frame).AddBuffer("b", b, frame);
  const std::vector<uint8_t> weights =
      camera_effect_stub::DifferenceWeights(a, b, ctx->width, ctx->height, kParallaxGain);
  std::copy(weights.begin(), weights.end(), map);
  const bool flat = std::all_of(weights.begin(), weights.end(), [](uint8_t v) { return v == 0; });
  const int result = flat ? 1 : 0;
  call.AddBuffer("map", map, weights.size()).Add("result", result);
  return result;
}

extern "C" int Duoblur_Process(const uint8_t* image, uint8_t* destination, const uint8_t* map,
                               void* context, const twinblur_bokeh_params_t* params) {
  CallRecorder call("Duoblur_Process");
  call.AddPointer("context", context);
  if (image == nullptr || destination == nullptr || map == nullptr || context == nullptr ||
      params == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  const TwinContext* ctx = static_cast<const TwinContext*>(context);
  const size_t plane = camera_effect_stub::PlaneSize(ctx->width, ctx->height);
  call.Add("p.aperture", params->aperture)
      .Add("p.x", params->x)
      .Add("p.y", params->y)
      .AddBuffer("image", image, camera_effect_stub::Nv21Size(ctx->width, ctx->height))
      .AddBuffer("map", map, plane);
  const std::vector<uint8_t> weights = camera_effect_stub::DistanceWeights(
      map, ctx->width, ctx->height, params->x, params->y, params->aperture);
  camera_effect_stub::BlendWithMean(image, ctx->width, ctx->height, weights.data(), destination);
  call.AddBuffer("destination", destination, camera_effect_stub::Nv21Size(ctx->width, ctx->height))
      .Add("result", 0);
  return 0;
}

extern "C" int Twinblur_Deinit(void* context) {
  return camera_effect_stub::RecordRelease<TwinContext>("Twinblur_Deinit", "context", context);
}
