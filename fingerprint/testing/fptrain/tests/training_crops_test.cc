// The training run's geometries and crops: every catalogue variant trains on its own size
// class, crops are windows of the impression, and the same seeds give the same bytes.
#include "fingerprint/testing/fptrain/training_crops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "fingerprint/testing/fptrain/training_images.h"

namespace fptrain {
namespace {

TEST(TrainingCropsTest, EveryVariantHasTheGeometriesOfItsSizeCode) {
  EXPECT_EQ(PresetGeometries(6), (std::vector<Geometry>{{88, 112}}));
  EXPECT_EQ(PresetGeometries(7), (std::vector<Geometry>{{64, 80}, {56, 64}}));
  EXPECT_EQ(PresetGeometries(9), (std::vector<Geometry>{{64, 150}}));
  EXPECT_TRUE(PresetGeometries(3).empty());
  EXPECT_TRUE(PresetGeometries(8).empty());
  for (uint32_t v = 0; v < KQ_VARIANT_COUNT; ++v) {
    EXPECT_FALSE(PresetGeometries(kq_variant_catalogue[v].size_code).empty()) << kq_variant_catalogue[v].name;
  }
}

// Pixel (r, c) of the source holds a value from which the crop's offset can be read back.
std::vector<uint8_t> Gradient() {
  std::vector<uint8_t> image(kTrainingSide * kTrainingSide);
  for (int r = 0; r < kTrainingSide; ++r) {
    for (int c = 0; c < kTrainingSide; ++c) image[r * kTrainingSide + c] = static_cast<uint8_t>((r * 7 + c) & 0xFF);
  }
  return image;
}

TEST(TrainingCropsTest, ACropIsAWindowOfTheImageAtASeededOffset) {
  const std::vector<uint8_t> image = Gradient();
  std::set<std::pair<int, int>> offsets;
  for (const Geometry g : {Geometry{88, 112}, Geometry{64, 150}, Geometry{160, 160}, Geometry{1, 1}}) {
    for (uint64_t seed = 0; seed < 20; ++seed) {
      const std::vector<uint8_t> crop = CropImage(image, g, seed);
      ASSERT_EQ(crop.size(), static_cast<size_t>(g.width * g.height));
      EXPECT_EQ(CropImage(image, g, seed), crop);
      // Find the offset whose window this is.
      int found = 0;
      for (int top = 0; top + g.height <= kTrainingSide; ++top) {
        for (int left = 0; left + g.width <= kTrainingSide; ++left) {
          bool same = true;
          for (int r = 0; r < g.height && same; ++r) {
            for (int c = 0; c < g.width && same; ++c) {
              same = crop[r * g.width + c] == image[(top + r) * kTrainingSide + left + c];
            }
          }
          if (same) {
            ++found;
            if (g.width == 88) offsets.insert({top, left});
          }
        }
        if (found > 0 && g.width > 1) break;
      }
      EXPECT_GE(found, 1) << g.width << "x" << g.height << " seed " << seed;
    }
  }
  EXPECT_GT(offsets.size(), 10u);  // the offsets really vary with the seed
}

TEST(TrainingCropsTest, CropsThatCannotBeMadeAreEmpty) {
  const std::vector<uint8_t> image = Gradient();
  EXPECT_TRUE(CropImage(image, {161, 10}, 1).empty());
  EXPECT_TRUE(CropImage(image, {10, 0}, 1).empty());
  EXPECT_TRUE(CropImage(std::vector<uint8_t>(100, 0), {10, 10}, 1).empty());
}

TEST(TrainingCropsTest, ARunIsDeterministicAndImpressionsOfOneFingerDiffer) {
  const kq_variant_entry& xxs = kq_variant_catalogue[3];  // size code 7
  ASSERT_EQ(xxs.size_code, 7u);
  const std::vector<TrainingCrop> run = TrainingCrops(xxs, 4500, 2, 2);
  ASSERT_EQ(run.size(), 8u);
  const std::vector<TrainingCrop> again = TrainingCrops(xxs, 4500, 2, 2);
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(run[i].master_seed, again[i].master_seed);
    EXPECT_EQ(run[i].pixels, again[i].pixels);
    EXPECT_EQ(run[i].pixels.size(), static_cast<size_t>(run[i].geometry.width * run[i].geometry.height));
  }
  EXPECT_EQ(run[0].master_seed, 4500u);
  EXPECT_EQ(run[0].impression, 0u);
  EXPECT_EQ(run[0].geometry, (Geometry{64, 80}));
  EXPECT_EQ(run[1].geometry, (Geometry{56, 64}));
  EXPECT_EQ(run[2].impression, 1u);
  EXPECT_EQ(run[4].master_seed, 4501u);
  // Impression 0 is the print the skin models were fitted on; impression 1 is pressed anew.
  EXPECT_EQ(GeneratorImpression(4500, 0), GeneratorPrint(4500));
  EXPECT_NE(GeneratorImpression(4500, 1), GeneratorImpression(4500, 0));
  EXPECT_NE(run[0].pixels, run[2].pixels);
}

// The score models are trained at the sensors an algorithm is built for, which the catalogue's
// size code does not always name: vessa_square_xxs is listed under the 88 x 112 class and
// built for the small square sensors, two velcora variants under 88 x 112 and built for the
// 64 x 150 sensor.
TEST(TrainingCropsTest, SensorGeometriesAreThoseOfTheAlgorithmsOwnSizeCode) {
  const struct {
    const char* name;
    std::vector<Geometry> geometries;
  } kCases[] = {
      {"qoxsq_xs", {{88, 112}}},
      {"ruqsq_xs", {{88, 112}}},
      {"ruqsq_xxs", {{64, 80}, {56, 64}}},
      {"vessa_square_xs", {{88, 112}}},
      {"vessa_square_xxs", {{64, 80}, {56, 64}}},
      {"vessa_rectangular_s", {{64, 150}}},
      {"ruqsq_xs_velcora", {{64, 150}}},
      {"vessa_square_xs_velcora", {{64, 150}}},
      {"vessa_56x64_velcora", {{64, 80}, {56, 64}}},
  };
  for (const auto& c : kCases) {
    const kq_variant_entry* v = kq_variant_catalogue;
    while (v->name != nullptr && std::string(v->name) != c.name) ++v;
    ASSERT_NE(v->name, nullptr) << c.name;
    EXPECT_EQ(SensorGeometries(*v), c.geometries) << c.name;
  }
}

TEST(TrainingCropsTest, TouchesAreRenderedAtTheSensorsGeometry) {
  const std::vector<Geometry> geometries = {{64, 80}, {56, 64}};
  const std::vector<TrainingCrop> run = TrainingTouches(geometries, 4500, 2, 2);
  ASSERT_EQ(run.size(), 8u);
  EXPECT_EQ(TrainingTouches(geometries, 4500, 2, 2)[5].pixels, run[5].pixels) << "same seeds, same touches";
  for (size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run[i].master_seed, 4500u + i / 4);
    EXPECT_EQ(run[i].impression, (i / 2) % 2);
    EXPECT_EQ(run[i].geometry, geometries[i % 2]);
    ASSERT_EQ(run[i].pixels.size(), static_cast<size_t>(run[i].geometry.width * run[i].geometry.height));
    // The finger covers most of a small sensor's window, as on the chips.
    const auto ridges = std::count_if(run[i].pixels.begin(), run[i].pixels.end(), [](uint8_t p) { return p < 128; });
    EXPECT_GT(ridges, static_cast<long>(run[i].pixels.size() / 5));
  }
  EXPECT_NE(run[0].pixels, run[2].pixels) << "two touches of one finger differ";
}

}  // namespace
}  // namespace fptrain
