// The training run's geometries and crops: every catalogue variant trains on its own size
// class, crops are windows of the impression, and the same seeds give the same bytes.
#include "fingerprint/testing/fptrain/training_crops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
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

// The template a variant extracts from `pixels` declared at `dpi`; empty when it makes none.
std::vector<uint8_t> Extracted(const char* variant, const std::vector<uint8_t>& pixels, Geometry g, uint16_t dpi) {
  const kq_variant_entry* v = kq_variant_catalogue;
  while (v->name != nullptr && std::string(v->name) != variant) ++v;
  if (v->name == nullptr) return {};
  kq_algorithm* alg = v->descriptor->create(nullptr);
  kq_image* image = kq_image_create(static_cast<uint16_t>(g.height), static_cast<uint16_t>(g.width), dpi, dpi,
                                    pixels.data(), 0);
  kq_template* t = nullptr;
  std::vector<uint8_t> bytes;
  if (alg != nullptr && image != nullptr && kq_algorithm_extract_template(alg, image, nullptr, &t) == KQ_STATUS_OK &&
      t != nullptr) {
    const uint8_t* data = kq_template_get_data(t);
    bytes.assign(data, data + kq_template_get_size(t));
  }
  kq_template_delete(t);
  kq_image_delete(image);
  kq_algorithm_delete(alg);
  return bytes;
}

// The trainer and the held-out report tell the library their touches' resolution. It must be
// the generator's, which is the 508 dpi the TA declares for every chip's frames: the links
// that work at 650 dpi size a 56 x 64 touch declared at 500 dpi to 84 x 96 pixels, a chip's
// frame to 72 x 82, so models fitted on the former score other templates than the chips'.
// At the other sensor sizes the two resolutions give the same working sizes.
TEST(TrainingCropsTest, TouchesAreDeclaredAtTheResolutionTheChipsFramesCarry) {
  constexpr uint16_t kChipFrameDpi = 508;
  EXPECT_EQ(TouchResolution(), fpsynth::MasterOptions{}.dpi);
  const struct {
    const char* variant;
    Geometry geometry;
    bool differs_at_500;
  } kCases[] = {
      {"vessa_square_xxs", {56, 64}, true},
      {"ruqsq_xxs", {56, 64}, true},
      {"vessa_square_xxs", {64, 80}, false},
      {"ruqsq_xs", {88, 112}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.geometry.width) + "x" +
                 std::to_string(c.geometry.height));
    const std::vector<TrainingCrop> touch = TrainingTouches({c.geometry}, 4600, 1, 1);
    ASSERT_EQ(touch.size(), 1u);
    const std::vector<uint8_t> as_trained = Extracted(c.variant, touch[0].pixels, c.geometry, TouchResolution());
    ASSERT_FALSE(as_trained.empty());
    EXPECT_TRUE(as_trained == Extracted(c.variant, touch[0].pixels, c.geometry, kChipFrameDpi))
        << "the trainer's template is not the one a chip's frame gives";
    EXPECT_EQ(as_trained != Extracted(c.variant, touch[0].pixels, c.geometry, 500), c.differs_at_500);
  }
}

}  // namespace
}  // namespace fptrain
