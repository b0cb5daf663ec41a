// libblurcap stand-in (blurcap.h).
#include "blurcap.h"

#include <memory>
#include <vector>

#include "camera_effect_calls.h"
#include "effect_image.h"

namespace {

using camera_effect_stub::CallRecorder;

// State carried from NimbrelInit to the later calls, which receive it as an opaque void pointer.
// It supplies the image size, which those calls do not take as an argument.
struct BlurContext {
  nimbrel_init_params_t params;  // curve pointers point into the vectors below
  std::vector<int16_t> curve_x;
  std::vector<int16_t> curve_y;
  std::vector<uint8_t> weight_map;  // empty until NimbrelCreateWeightMap
};

// Shared by the weight-map and blur calls, so both record the parameters under the same names. A
// negative level_count is recorded as given, but the array length passed with it is then 0.
void RecordBlurParams(CallRecorder& call, const nimbrel_blur_params_t& p) {
  call.Add("p.version_major", p.version_major)
      .Add("p.version_minor", p.version_minor)
      .Add("p.weight_gain", p.weight_gain)
      .Add("p.focus_x", p.focus_x)
      .Add("p.focus_y", p.focus_y)
      .Add("p.level_count", p.level_count)
      .AddArray("p.levels", p.levels, p.level_count > 0 ? size_t(p.level_count) : 0)
      .Add("p.tuning_b", p.tuning_b)
      .Add("p.tuning_a", p.tuning_a);
  // The five tables are recorded as p.tables0 to p.tables4.
  for (int t = 0; t < 5; ++t) {
    call.AddArray("p.tables" + std::to_string(t), p.tables[t], NIMBREL_TABLE_SLOTS);
  }
  call.Add("p.tuning_c", p.tuning_c).Add("p.option", p.option);
}

}  // namespace

extern "C" int Nimbrel_VersionInfo_Get(char* buffer, int size) {
  return camera_effect_stub::RecordVersionQuery("Nimbrel_VersionInfo_Get", buffer, size,
                                                "blurcap stand-in 1.0");
}

extern "C" int NimbrelInit(void** context, const nimbrel_init_params_t* p) {
  CallRecorder call("NimbrelInit");
  if (context == nullptr || p == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  // Without the clamp a negative length would turn into a huge size_t. With -1, curve is 0 while
  // the record still shows -1, and the check below rejects the call.
  const size_t curve = p->curve_length > 0 ? size_t(p->curve_length) : 0;
  call.Add("p.width", p->width)
      .Add("p.height", p->height)
      .AddDouble("p.tuning_f0", p->tuning_f[0])
      .AddDouble("p.tuning_f1", p->tuning_f[1])
      .AddDouble("p.tuning_f2", p->tuning_f[2])
      .AddArray("p.tuning_i", p->tuning_i, 3)
      .AddArray("p.tuning_s", p->tuning_s, 2)
      .Add("p.reserved", p->reserved)
      .AddArray("p.tuning_b", p->tuning_b, 8)
      .Add("p.tuning_s2", p->tuning_s2)
      .AddArray("p.tuning_b2", p->tuning_b2, 2)
      .Add("p.curve_length", p->curve_length)
      .AddArray("p.curve_x", p->curve_x, curve)
      .AddArray("p.curve_y", p->curve_y, curve);
  // Checked after recording, so a rejected call still shows what it was given. Null curve pointers
  // are accepted when curve_length is 0.
  if (p->width <= 0 || p->height <= 0 || p->curve_length < 0 ||
      (curve > 0 && (p->curve_x == nullptr || p->curve_y == nullptr))) {
    call.Add("result", -1);
    return -1;
  }
  // The unique_ptr owns the context until release(), so it is freed if copying the curves throws.
  auto ctx = std::make_unique<BlurContext>();
  ctx->params = *p;
  if (curve > 0) {
    ctx->curve_x.assign(p->curve_x, p->curve_x + curve);
    ctx->curve_y.assign(p->curve_y, p->curve_y + curve);
  }
  // The struct copy above still points at the caller's arrays. Redirecting it to the vectors,
  // after they are filled because assign may reallocate, lets the caller free its arrays once this
  // returns.
  ctx->params.curve_x = ctx->curve_x.data();
  ctx->params.curve_y = ctx->curve_y.data();
  // The address has to be recorded before release(), which leaves ctx null.
  call.AddPointer("context.out", ctx.get()).Add("result", 0);
  *context = ctx.release();
  return 0;
}

extern "C" int NimbrelCreateWeightMap(void* context, const nimbrel_blur_params_t* params,
                                      const uint8_t* image, int flags) {
  CallRecorder call("NimbrelCreateWeightMap");
  call.AddPointer("context", context).Add("flags", flags);
  if (context == nullptr || params == nullptr || image == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  BlurContext* ctx = static_cast<BlurContext*>(context);
  RecordBlurParams(call, *params);
  // The image has to be an NV21 frame of the size given to NimbrelInit; nothing in this call
  // states its size.
  call.AddBuffer("image", image,
                 camera_effect_stub::Nv21Size(ctx->params.width, ctx->params.height));
  // Replaces the map of an earlier call, so a later blur without a second image uses the newest
  // one.
  ctx->weight_map =
      camera_effect_stub::DistanceWeights(image, ctx->params.width, ctx->params.height,
                                          params->focus_x, params->focus_y, params->weight_gain);
  call.AddBuffer("weights", ctx->weight_map.data(), ctx->weight_map.size()).Add("result", 0);
  return 0;
}

extern "C" int NimbrelBlurImage(void* context, const uint8_t* image, const uint8_t* second,
                                const nimbrel_blur_params_t* params, uint8_t* destination) {
  CallRecorder call("NimbrelBlurImage");
  call.AddPointer("context", context);
  if (context == nullptr || image == nullptr || params == nullptr || destination == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  BlurContext* ctx = static_cast<BlurContext*>(context);
  const int w = ctx->params.width, h = ctx->params.height;
  RecordBlurParams(call, *params);
  call.AddBuffer("image", image, camera_effect_stub::Nv21Size(w, h))
      .AddBuffer("second", second, camera_effect_stub::Nv21Size(w, h));
  // Declared outside the branch because weights points into it until the blend is done.
  std::vector<uint8_t> from_pair;
  const uint8_t* weights = nullptr;
  // A second image takes precedence over the stored map and leaves that map unchanged. With
  // neither, the result is -2, distinct from the -1 for null arguments, and nothing is blended.
  if (second != nullptr) {
    from_pair = camera_effect_stub::DifferenceWeights(image, second, w, h, params->weight_gain);
    weights = from_pair.data();
  } else if (!ctx->weight_map.empty()) {
    weights = ctx->weight_map.data();
  } else {
    call.Add("result", -2);
    return -2;
  }
  camera_effect_stub::BlendWithMean(image, w, h, weights, destination);
  call.AddBuffer("destination", destination, camera_effect_stub::Nv21Size(w, h)).Add("result", 0);
  return 0;
}

extern "C" int NimbrelDeinit(void* context) {
  // The template argument restores the type that NimbrelInit handed out as a void pointer.
  return camera_effect_stub::RecordRelease<BlurContext>("NimbrelDeinit", "context", context);
}
