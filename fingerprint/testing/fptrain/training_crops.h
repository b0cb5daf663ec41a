// The first stage of a calibration training run: the sensor geometries each variant is
// trained on (the adapter's presets whose size class is the variant's catalogue size code)
// and seeded crops of generator impressions to those geometries. Test and calibration
// tooling only; deterministic for given seeds; any thread.
#ifndef FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_
#define FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_

#include <cstdint>
#include <vector>

#include "fingerprint/matcher/core/variants.h"

namespace fptrain {

struct Geometry {
  int width;
  int height;
  bool operator==(const Geometry& o) const { return width == o.width && height == o.height; }
};

// 6: 88 x 112; 7: 64 x 80 and 56 x 64; 9: 64 x 150; none for any other size code.
std::vector<Geometry> PresetGeometries(uint32_t size_code);

// A width x height window of a kTrainingSide square image at a seeded offset; empty when the
// image is not kTrainingSide square or the window does not fit.
std::vector<uint8_t> CropImage(const std::vector<uint8_t>& image, Geometry geometry, uint64_t seed);

struct TrainingCrop {
  uint64_t master_seed;
  uint32_t impression;
  Geometry geometry;
  std::vector<uint8_t> pixels;
};

// For each master seed in [first_seed, first_seed + masters) whose print the generator makes,
// `impressions` impressions cropped to each of the variant's geometries, in seed, impression,
// geometry order. Crops of one master share its seed: they are the genuine pairs.
std::vector<TrainingCrop> TrainingCrops(const kq_variant_entry& variant, uint64_t first_seed,
                                        uint32_t masters, uint32_t impressions);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_
