#include "bokeh_engine.h"

#include "effect_image.h"

namespace camera_effect_stub {

void BokehEngine::PreProcess(const uint8_t* depth) {
  depth_.assign(depth, depth + PlaneSize(width_, height_));
}

void BokehEngine::Refocus(const uint8_t* image, int blur_strength, int x, int y,
                          uint8_t* out) const {
  const std::vector<uint8_t> weights =
      DistanceWeights(depth_.data(), width_, height_, x, y, blur_strength);
  BlendWithMean(image, width_, height_, weights.data(), out);
}

void BokehEngine::RecordFrame(CallRecorder& call, const char* key, const uint8_t* image) const {
  call.AddBuffer(key, image, Nv21Size(width_, height_));
}

void BokehEngine::RecordMap(CallRecorder& call, const char* key, const uint8_t* map) const {
  call.AddBuffer(key, map, PlaneSize(width_, height_));
}

}  // namespace camera_effect_stub
