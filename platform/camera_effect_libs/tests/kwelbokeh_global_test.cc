// The bokeh stand-in's build with one engine inside the library.
#include <gtest/gtest.h>

#include <vector>

#include "effect_image.h"
#include "kwel_bokeh_global.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(KwelBokehGlobalTest, RefocusWritesTheCallersImage) {
  const int w = 4, h = 4;
  Bytes image(camera_effect_stub::Nv21Size(w, h));
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29);
  Bytes depth(camera_effect_stub::PlaneSize(w, h), 0);
  depth[0] = 200;
  EXPECT_EQ(kwel_bokeh_Close(), -1);
  EXPECT_EQ(kwel_bokeh_ReFocusPreProcess(image.data(), depth.data()), -3);
  ASSERT_EQ(kwel_bokeh_Init(w, h, 0), 0);
  EXPECT_EQ(kwel_bokeh_ReFocusGen(image.data(), 1, 3, 3), -2);
  ASSERT_EQ(kwel_bokeh_ReFocusPreProcess(image.data(), depth.data()), 0);
  Bytes want(image.size());
  const auto weights = camera_effect_stub::DistanceWeights(depth.data(), w, h, 3, 3, 1);
  camera_effect_stub::BlendWithMean(image.data(), w, h, weights.data(), want.data());
  ASSERT_EQ(kwel_bokeh_ReFocusGen(image.data(), 1, 3, 3), 0);
  EXPECT_EQ(image, want);
  EXPECT_EQ(kwel_bokeh_ReFocusGen(nullptr, 1, 0, 0), -1);
  EXPECT_EQ(kwel_bokeh_Close(), 0);
  EXPECT_EQ(kwel_bokeh_ReFocusGen(image.data(), 1, 0, 0), -3);
  EXPECT_EQ(kwel_bokeh_Init(-1, h, 0), -1);
}

}  // namespace
