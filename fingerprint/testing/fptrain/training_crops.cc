#include "fingerprint/testing/fptrain/training_crops.h"

#include <memory>
#include <string>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/properties.h"
#include "testing/fpsynth/master_print.h"
#include "testing/fpsynth/rng.h"
#include "fingerprint/testing/fptrain/training_images.h"

namespace fptrain {

std::vector<Geometry> PresetGeometries(uint32_t size_code) {
  switch (size_code) {
    case 6:
      return {{88, 112}};
    case 7:
      return {{64, 80}, {56, 64}};
    case 9:
      return {{64, 150}};
    default:
      return {};
  }
}

uint32_t AlgorithmSizeCode(const kq_variant_entry& variant) {
  struct AlgorithmDeleter {
    void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
  };
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
  return alg == nullptr ? 0 : kq_setting_get_sensor_size(kq_algorithm_get_properties(alg.get()));
}

std::vector<Geometry> SensorGeometries(const kq_variant_entry& variant) {
  return PresetGeometries(AlgorithmSizeCode(variant));
}

bool RenderTouch(const fpsynth::MasterPrint& master, Geometry geometry, uint64_t seed, fpsynth::Impression* out) {
  fpsynth::ImpressionOptions options;
  options.width = geometry.width;
  options.height = geometry.height;
  options.placement = fpsynth::RandomPlacement(master, 0.3, 20, seed);
  options.noise_sigma = 4;
  std::string error;
  return fpsynth::MakeImpression(master, options, seed + 1, out, &error);
}

uint16_t TouchResolution() { return static_cast<uint16_t>(fpsynth::MasterOptions{}.dpi); }

std::vector<uint8_t> CropImage(const std::vector<uint8_t>& image, Geometry geometry, uint64_t seed) {
  if (image.size() != static_cast<size_t>(kTrainingSide) * kTrainingSide || geometry.width <= 0 ||
      geometry.height <= 0 || geometry.width > kTrainingSide || geometry.height > kTrainingSide) {
    return {};
  }
  fpsynth::Rng rng(seed);
  const int left = rng.UniformInt(0, kTrainingSide - geometry.width);
  const int top = rng.UniformInt(0, kTrainingSide - geometry.height);
  std::vector<uint8_t> crop;
  crop.reserve(static_cast<size_t>(geometry.width) * geometry.height);
  for (int r = top; r < top + geometry.height; ++r) {
    const uint8_t* row = image.data() + static_cast<size_t>(r) * kTrainingSide + left;
    crop.insert(crop.end(), row, row + geometry.width);
  }
  return crop;
}

std::vector<TrainingCrop> TrainingCrops(const kq_variant_entry& variant, uint64_t first_seed,
                                        uint32_t masters, uint32_t impressions) {
  const std::vector<Geometry> geometries = PresetGeometries(variant.size_code);
  std::vector<TrainingCrop> crops;
  for (uint64_t seed = first_seed; seed < first_seed + masters; ++seed) {
    for (uint32_t i = 0; i < impressions; ++i) {
      const std::vector<uint8_t> image = GeneratorImpression(seed, i);
      if (image.empty()) continue;
      for (size_t g = 0; g < geometries.size(); ++g) {
        // One crop offset per impression and geometry, independent of the other crops.
        const uint64_t crop_seed = (seed * 1000003u + i) * 16u + g;
        crops.push_back({seed, i, geometries[g], CropImage(image, geometries[g], crop_seed)});
      }
    }
  }
  return crops;
}

std::vector<TrainingCrop> TrainingTouches(const std::vector<Geometry>& geometries, uint64_t first_seed,
                                          uint32_t masters, uint32_t impressions) {
  std::vector<TrainingCrop> touches;
  for (uint64_t seed = first_seed; seed < first_seed + masters; ++seed) {
    const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::FingerMaster(seed);
    if (kept == nullptr) continue;
    const fpsynth::MasterPrint& master = *kept;
    for (uint32_t i = 0; i < impressions; ++i) {
      for (size_t g = 0; g < geometries.size(); ++g) {
        fpsynth::Impression touch;
        if (!RenderTouch(master, geometries[g], ((seed * 64 + i) * 16 + g) * 2, &touch)) continue;
        touches.push_back({seed, i, geometries[g], std::move(touch.pixels)});
      }
    }
  }
  return touches;
}

}  // namespace fptrain
