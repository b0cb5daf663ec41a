// The depth, blur and two-frame stand-ins do what their headers promise and record it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "blurcap.h"
#include "camera_effect_calls.h"
#include "effect_image.h"
#include "kwel_depth.h"
#include "twoframeblur.h"

namespace {

using camera_effect_stub::EffectCall;
using camera_effect_stub::EffectCalls;
using Bytes = std::vector<uint8_t>;

Bytes Ramp(size_t n, int step, int start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + step * int(i));
  return b;
}

EffectCall LastCall() {
  auto calls = EffectCalls();
  EXPECT_FALSE(calls.empty());
  return calls.empty() ? EffectCall{} : calls.back();
}

TEST(EffectImageTest, WeightsAndBlend) {
  const Bytes map = {10, 20, 30, 40};
  EXPECT_EQ(camera_effect_stub::DistanceWeights(map.data(), 2, 2, 1, 0, 3), (Bytes{30, 0, 30, 60}));
  // The focus is clamped into the map; products saturate at 255.
  EXPECT_EQ(camera_effect_stub::DistanceWeights(map.data(), 2, 2, 9, 9, 100),
            (Bytes{255, 255, 255, 0}));
  EXPECT_EQ(camera_effect_stub::DifferenceWeights(map.data(), Bytes{12, 20, 0, 50}.data(), 2, 2, 2),
            (Bytes{4, 0, 60, 20}));

  const int w = 3, h = 2;
  const Bytes in = {0, 90, 0, 90, 0, 90, /*chroma*/ 7, 8, 9};
  Bytes out(in.size());
  camera_effect_stub::BlendWithMean(in.data(), w, h, Bytes(6, 0).data(), out.data());
  EXPECT_EQ(out, in);
  camera_effect_stub::BlendWithMean(in.data(), w, h, Bytes(6, 255).data(), out.data());
  // Means of the 3 x 3 neighbourhoods with repeated edges: (0,0) sees 0,0,90,0,0,90,90,90,0.
  EXPECT_EQ(out[0], (360 + 4) / 9);
  EXPECT_EQ(Bytes(out.begin() + 6, out.end()), (Bytes{7, 8, 9}));
}

TEST(CallRecordTest, ChecksumsAndLogFile) {
  const std::string digits = "123456789";
  EXPECT_EQ(camera_effect_stub::Crc32(digits.data(), digits.size()), 0xCBF43926u);
  char path[] = "/tmp/effect_calls_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("CAMERA_EFFECT_CALL_LOG", path, 1);
  EXPECT_EQ(kwel_depth_rotate(nullptr, 2, 2, 180), -1);
  unsetenv("CAMERA_EFFECT_CALL_LOG");
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "kwel_depth_rotate width=2 height=2 degrees=180 result=-1");
  unlink(path);
}

kwel_depth_init_input_t DepthInput(int w, int h, const Bytes& otp) {
  kwel_depth_init_input_t in{};
  in.image_width = w;
  in.image_height = h;
  in.disparity_width = w;
  in.disparity_height = h;
  in.work_width = 324;
  in.work_height = 243;
  in.otp_data = otp.data();
  in.otp_size = static_cast<int32_t>(otp.size());
  return in;
}

TEST(KwelDepthTest, InitRefusesBadBlocks) {
  const Bytes otp = {1, 2, 3};
  kwel_depth_init_output_t out{};
  struct Case {
    const char* what;
    void (*spoil)(kwel_depth_init_input_t&);
  };
  const Case cases[] = {
      {"zero image width", [](kwel_depth_init_input_t& in) { in.image_width = 0; }},
      {"negative disparity height", [](kwel_depth_init_input_t& in) { in.disparity_height = -4; }},
      {"negative otp size", [](kwel_depth_init_input_t& in) { in.otp_size = -1; }},
      {"otp bytes missing", [](kwel_depth_init_input_t& in) { in.otp_data = nullptr; }},
  };
  for (const Case& c : cases) {
    kwel_depth_init_input_t in = DepthInput(4, 4, otp);
    c.spoil(in);
    EXPECT_EQ(kwel_depth_Init(&in, &out, 1, 0), nullptr) << c.what;
  }
  kwel_depth_init_input_t in = DepthInput(4, 4, otp);
  EXPECT_EQ(kwel_depth_Init(nullptr, &out, 1, 0), nullptr);
  EXPECT_EQ(kwel_depth_Init(&in, nullptr, 1, 0), nullptr);
}

TEST(KwelDepthTest, RunEncodesBothImagesAndRecordsTheBlock) {
  camera_effect_stub::ClearEffectCalls();
  const int w = 4, h = 2;
  Bytes otp = {9, 8, 7, 6};
  kwel_depth_init_input_t in = DepthInput(w, h, otp);
  kwel_depth_init_output_t out{};
  void* engine = kwel_depth_Init(&in, &out, 1, 0);
  ASSERT_NE(engine, nullptr);
  otp.assign(4, 0);  // the engine keeps its own copy
  EXPECT_EQ(out.depth_size, 2 * w * h);
  EXPECT_EQ(out.depth_width, w);
  EXPECT_EQ(out.depth_height, h);
  const EffectCall init = LastCall();
  EXPECT_EQ(init.Field("in.work_width"), "324");
  EXPECT_EQ(init.Field("in.work_height"), "243");
  EXPECT_EQ(init.Field("in.otp_size"), "4");
  const Bytes original_otp = {9, 8, 7, 6};
  EXPECT_EQ(init.Field("otp.crc"),
            std::to_string(camera_effect_stub::Crc32(original_otp.data(), 4)));
  EXPECT_EQ(init.Field("mode"), "1");

  const Bytes sub = Ramp(camera_effect_stub::Nv21Size(w, h), 1);
  const Bytes main_image = Ramp(camera_effect_stub::Nv21Size(w, h), 3, 100);
  Bytes depth(out.depth_size, 0xEE);
  ASSERT_EQ(kwel_depth_Run(engine, depth.data(), sub.data(), main_image.data(), 0), 0);
  for (int p = 0; p < w * h; ++p) {
    EXPECT_EQ(depth[2 * p], sub[p]);
    EXPECT_EQ(depth[2 * p + 1], main_image[p]);
  }
  EXPECT_EQ(kwel_depth_Run(nullptr, depth.data(), sub.data(), main_image.data(), 0), -1);
  EXPECT_EQ(kwel_depth_Close(engine), 0);
  EXPECT_EQ(kwel_depth_Close(nullptr), -1);
}

TEST(KwelDepthTest, RotateTurnsSamplesInPlace) {
  Bytes map = {1, 2, 3, 4, 5, 6};  // three 16-bit samples
  EXPECT_EQ(kwel_depth_rotate(map.data(), 3, 1, 180), 0);
  EXPECT_EQ(map, (Bytes{5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(kwel_depth_rotate(map.data(), 3, 1, 0), 0);
  EXPECT_EQ(map, (Bytes{5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(kwel_depth_rotate(map.data(), 3, 1, 90), -1);
  EXPECT_EQ(kwel_depth_rotate(map.data(), 0, 1, 180), -1);
}

TEST(BlurcapTest, WeightMapAndSecondImagePaths) {
  camera_effect_stub::ClearEffectCalls();
  const int w = 6, h = 4;
  const int16_t curve_x[] = {1, -2, 300};
  const int16_t curve_y[] = {4, 5, 6};
  nimbrel_init_params_t init{};
  init.width = w;
  init.height = h;
  init.curve_x = curve_x;
  init.curve_y = curve_y;
  init.curve_length = 3;
  void* ctx = nullptr;
  ASSERT_EQ(NimbrelInit(&ctx, &init), 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(LastCall().Field("p.curve_x"), "1,-2,300");
  EXPECT_EQ(LastCall().Field("p.curve_y"), "4,5,6");

  const Bytes image = Ramp(camera_effect_stub::Nv21Size(w, h), 7);
  const Bytes second = Ramp(camera_effect_stub::Nv21Size(w, h), 5);
  nimbrel_blur_params_t p{};
  p.version_major = 1;
  p.version_minor = 0;
  p.weight_gain = 2;
  p.focus_x = 1;
  p.focus_y = 1;
  Bytes dst(image.size());
  EXPECT_EQ(NimbrelBlurImage(ctx, image.data(), nullptr, &p, dst.data()), -2);  // no map yet

  Bytes want(image.size());
  ASSERT_EQ(NimbrelCreateWeightMap(ctx, &p, image.data(), 0), 0);
  ASSERT_EQ(NimbrelBlurImage(ctx, image.data(), nullptr, &p, dst.data()), 0);
  auto weights = camera_effect_stub::DistanceWeights(image.data(), w, h, 1, 1, 2);
  camera_effect_stub::BlendWithMean(image.data(), w, h, weights.data(), want.data());
  EXPECT_EQ(dst, want);

  ASSERT_EQ(NimbrelBlurImage(ctx, image.data(), second.data(), &p, dst.data()), 0);
  weights = camera_effect_stub::DifferenceWeights(image.data(), second.data(), w, h, 2);
  camera_effect_stub::BlendWithMean(image.data(), w, h, weights.data(), want.data());
  EXPECT_EQ(dst, want);
  EXPECT_EQ(NimbrelDeinit(ctx), 0);

  init.curve_x = nullptr;
  EXPECT_EQ(NimbrelInit(&ctx, &init), -1);
  init.curve_length = 0;
  init.width = 0;
  EXPECT_EQ(NimbrelInit(&ctx, &init), -1);
}

TEST(TwoFrameBlurTest, WeightMapAndBokeh) {
  const int w = 4, h = 4;
  void* ctx = nullptr;
  ASSERT_EQ(Twinblur_Init(&ctx, w, h, nullptr), 0);
  EXPECT_EQ(LastCall().Field("params"), "null");
  const Bytes a = Ramp(camera_effect_stub::Nv21Size(w, h), 3);
  Bytes b = a;
  Bytes map(camera_effect_stub::PlaneSize(w, h), 0xAA);
  EXPECT_EQ(Twinblur_WeightMap(a.data(), b.data(), map.data(), ctx), 1);  // no parallax
  EXPECT_EQ(map, Bytes(map.size(), 0));
  b[5] = static_cast<uint8_t>(b[5] + 10);
  EXPECT_EQ(Twinblur_WeightMap(a.data(), b.data(), map.data(), ctx), 0);
  EXPECT_EQ(map[5], 40);
  EXPECT_EQ(map[4], 0);

  const twinblur_bokeh_params_t params{3, 0, 0};
  Bytes dst(a.size());
  ASSERT_EQ(Duoblur_Process(a.data(), dst.data(), map.data(), ctx, &params), 0);
  Bytes want(a.size());
  const auto weights = camera_effect_stub::DistanceWeights(map.data(), w, h, 0, 0, 3);
  camera_effect_stub::BlendWithMean(a.data(), w, h, weights.data(), want.data());
  EXPECT_EQ(dst, want);
  EXPECT_EQ(LastCall().Field("p.aperture"), "3");
  EXPECT_EQ(Twinblur_Deinit(ctx), 0);

  twinblur_params_t tuning{};
  std::iota(&tuning.head[0], &tuning.head[0] + 40, 1);
  ASSERT_EQ(Twinblur_Init(&ctx, w, h, &tuning), 0);
  EXPECT_EQ(LastCall().Field("p.curve_d"), "32,33,34,35,36,37,38,39");
  EXPECT_EQ(LastCall().Field("p.tail"), "40");
  EXPECT_EQ(Twinblur_Deinit(ctx), 0);
  EXPECT_EQ(Twinblur_Init(&ctx, 0, h, nullptr), -1);
}

}  // namespace
