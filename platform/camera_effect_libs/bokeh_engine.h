// The refocusing both builds of the bokeh stand-in share (see kwel_bokeh_session.h): one
// engine of a fixed frame size holding the depth map of its last pre-processing.
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_BOKEH_ENGINE_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_BOKEH_ENGINE_H_

#include <stdint.h>

#include <vector>

#include "camera_effect_calls.h"

namespace camera_effect_stub {

class BokehEngine {
 public:
  BokehEngine(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool has_depth() const { return !depth_.empty(); }

  // Keeps a copy of the width x height depth map.
  void PreProcess(const uint8_t* depth);

  // Writes the refocused NV21 frame of `image` into `out`; needs has_depth().
  void Refocus(const uint8_t* image, int blur_strength, int x, int y, uint8_t* out) const;

  // Fields both builds record for their calls: image and depth checksums of this size.
  void RecordFrame(CallRecorder& call, const char* key, const uint8_t* image) const;
  void RecordMap(CallRecorder& call, const char* key, const uint8_t* map) const;

 private:
  int width_;
  int height_;
  std::vector<uint8_t> depth_;
};

}  // namespace camera_effect_stub

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_BOKEH_ENGINE_H_
