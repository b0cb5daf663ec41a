// The bokeh stand-in's build with engine handles.
#include <gtest/gtest.h>

#include <vector>

#include "camera_effect_calls.h"
#include "effect_image.h"
#include "kwel_bokeh_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(KwelBokehSessionTest, RefocusStaysInsideTheEngine) {
  const int w = 4, h = 4;
  void* engine = nullptr;
  EXPECT_EQ(kwel_bokeh_Init(&engine, 0, h, 0), -1);
  EXPECT_EQ(engine, nullptr);
  ASSERT_EQ(kwel_bokeh_Init(&engine, w, h, 0), 0);
  ASSERT_NE(engine, nullptr);
  Bytes image(camera_effect_stub::Nv21Size(w, h));
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  Bytes depth(camera_effect_stub::PlaneSize(w, h), 10);
  depth[15] = 90;
  EXPECT_EQ(kwel_bokeh_ReFocusGen(engine, image.data(), 2, 0, 0), -2);  // no depth yet
  ASSERT_EQ(kwel_bokeh_ReFocusPreProcess(engine, image.data(), depth.data()), 0);
  const Bytes before = image;
  ASSERT_EQ(kwel_bokeh_ReFocusGen(engine, image.data(), 2, 0, 0), 0);
  EXPECT_EQ(image, before);  // only read

  Bytes want(image.size());
  const auto weights = camera_effect_stub::DistanceWeights(depth.data(), w, h, 0, 0, 2);
  camera_effect_stub::BlendWithMean(image.data(), w, h, weights.data(), want.data());
  const auto call = camera_effect_stub::EffectCalls().back();
  EXPECT_EQ(call.Field("refocused.crc"),
            std::to_string(camera_effect_stub::Crc32(want.data(), want.size())));
  EXPECT_EQ(call.Field("strength"), "2");
  EXPECT_EQ(kwel_bokeh_ReFocusPreProcess(nullptr, image.data(), depth.data()), -1);
  EXPECT_EQ(kwel_bokeh_Close(engine), 0);
  EXPECT_EQ(kwel_bokeh_Close(nullptr), -1);
  char version[8];
  EXPECT_EQ(kwel_bokeh_VersionInfo_Get(version, sizeof(version)), 0);
  EXPECT_STREQ(version, "kwelbok");
}

}  // namespace
