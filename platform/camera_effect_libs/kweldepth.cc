// libkweldepth stand-in (kwel_depth.h).
#include <algorithm>
#include <memory>
#include <vector>

#include "camera_effect_calls.h"
#include "effect_image.h"
#include "kwel_depth.h"

namespace {

using camera_effect_stub::CallRecorder;

struct DepthEngine {
  kwel_depth_init_input_t input;  // otp_data points into `otp`
  std::vector<uint8_t> otp;
};

}  // namespace

extern "C" void* kwel_depth_Init(const kwel_depth_init_input_t* in, kwel_depth_init_output_t* out,
                                 int mode, int flags) {
  CallRecorder call("kwel_depth_Init");
  call.Add("mode", mode).Add("flags", flags);
  if (in == nullptr || out == nullptr) {
    call.AddText("input", in == nullptr ? "null" : "set").AddPointer("engine.out", nullptr);
    return nullptr;
  }
  call.Add("in.image_width", in->image_width)
      .Add("in.image_height", in->image_height)
      .Add("in.disparity_width", in->disparity_width)
      .Add("in.disparity_height", in->disparity_height)
      .Add("in.work_width", in->work_width)
      .Add("in.work_height", in->work_height)
      .AddArray("in.reserved", in->reserved, 3)
      .Add("in.otp_size", in->otp_size)
      .Add("in.reserved_end", in->reserved_end);
  const bool valid = in->image_width > 0 && in->image_height > 0 && in->disparity_width > 0 &&
                     in->disparity_height > 0 && in->otp_size >= 0 &&
                     (in->otp_size == 0 || in->otp_data != nullptr);
  if (!valid) {
    call.AddPointer("engine.out", nullptr);
    return nullptr;
  }
  call.AddBuffer("otp", in->otp_data, size_t(in->otp_size));
  auto engine = std::make_unique<DepthEngine>();
  engine->input = *in;
  engine->otp.assign(in->otp_data, in->otp_data + in->otp_size);
  engine->input.otp_data = engine->otp.data();
  out->depth_width = in->disparity_width;
  out->depth_height = in->disparity_height;
  out->depth_size = 2 * in->disparity_width * in->disparity_height;
  call.Add("out.depth_size", out->depth_size).AddPointer("engine.out", engine.get());
  return engine.release();
}

extern "C" int kwel_depth_Run(void* raw, uint8_t* depth, const uint8_t* sub,
                              const uint8_t* main_image, int flags) {
  CallRecorder call("kwel_depth_Run");
  call.AddPointer("engine", raw).Add("flags", flags);
  if (raw == nullptr || depth == nullptr || sub == nullptr || main_image == nullptr) {
    call.Add("result", -1);
    return -1;
  }
  const DepthEngine* engine = static_cast<const DepthEngine*>(raw);
  const kwel_depth_init_input_t& in = engine->input;
  const size_t frame = camera_effect_stub::Nv21Size(in.image_width, in.image_height);
  call.AddBuffer("sub", sub, frame).AddBuffer("main", main_image, frame);
  for (int y = 0; y < in.disparity_height; ++y) {
    const size_t row = size_t(int64_t{y} * in.image_height / in.disparity_height);
    for (int x = 0; x < in.disparity_width; ++x) {
      const size_t column = size_t(int64_t{x} * in.image_width / in.disparity_width);
      const size_t p = row * size_t(in.image_width) + column;
      const size_t q = 2 * (size_t(y) * size_t(in.disparity_width) + size_t(x));
      depth[q] = sub[p];
      depth[q + 1] = main_image[p];
    }
  }
  call.AddBuffer("depth", depth,
                 2 * camera_effect_stub::PlaneSize(in.disparity_width, in.disparity_height));
  call.Add("result", 0);
  return 0;
}

extern "C" int kwel_depth_Close(void* raw) {
  return camera_effect_stub::RecordRelease<DepthEngine>("kwel_depth_Close", "engine", raw);
}

extern "C" int kwel_depth_rotate(uint8_t* data, int width, int height, int degrees) {
  CallRecorder call("kwel_depth_rotate");
  call.Add("width", width).Add("height", height).Add("degrees", degrees);
  if (data == nullptr || width <= 0 || height <= 0 || (degrees != 0 && degrees != 180)) {
    call.Add("result", -1);
    return -1;
  }
  const size_t samples = camera_effect_stub::PlaneSize(width, height);
  call.AddBuffer("data", data, 2 * samples);
  if (degrees == 180) {
    for (size_t i = 0, j = samples - 1; i < j; ++i, --j) {
      std::swap_ranges(data + 2 * i, data + 2 * i + 2, data + 2 * j);
    }
  }
  call.Add("result", 0);
  return 0;
}
