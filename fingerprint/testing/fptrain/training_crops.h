// The first stage of a training or evaluation run: the sensor geometries of a size code (the
// adapter's presets of that size class), seeded crops of generator impressions to those
// geometries, and touches rendered at a geometry as the simulated chips render them (the
// finger placed on the sensor's own window). Test and calibration tooling only;
// deterministic for given seeds; any thread.
#ifndef FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_
#define FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_

#include <cstdint>
#include <vector>

#include "fingerprint/matcher/core/variants.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace fptrain {

struct Geometry {
  int width;
  int height;
  bool operator==(const Geometry& o) const { return width == o.width && height == o.height; }
};

// 6: 88 x 112; 7: 64 x 80 and 56 x 64; 9: 64 x 150; none for any other size code.
std::vector<Geometry> PresetGeometries(uint32_t size_code);

// The size code that the variant's algorithm object is created with, which is what its
// sensors are: it differs from the catalogue's code for some variants (vessa_square_xxs is
// listed under 6 and built for the size-7 sensors); 0 when the variant cannot be created.
uint32_t AlgorithmSizeCode(const kq_variant_entry& variant);

// The geometries of the variant's own sensors: PresetGeometries(AlgorithmSizeCode(variant)).
std::vector<Geometry> SensorGeometries(const kq_variant_entry& variant);

// One touch of `master` on a sensor of `geometry` at the master's resolution: a random placement (rotation up
// to 0.3 rad, shift up to 20 pixels) of the finger over the sensor's window and the
// generator's noise, both from `seed`. False when the generator refuses.
bool RenderTouch(const fpsynth::MasterPrint& master, Geometry geometry, uint64_t seed, fpsynth::Impression* out);

// The resolution of every touch and crop: the generator renders its masters at the
// resolution of fpsynth::MasterOptions (FingerOptions keeps it), 508 dpi, which is also what
// the TA declares for every chip's frames. Library images of touches must carry it: the links
// that work at 650 dpi round their working size differently at 500 dpi (a 56 x 64 touch is
// worked on at 84 x 96 pixels there, at 72 x 82 from a chip), so scores of images declared
// at 500 dpi are not the scores the chips' touches get.
uint16_t TouchResolution();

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

// For each master seed in [first_seed, first_seed + masters) whose print the generator makes,
// `impressions` touches rendered at each of `geometries` (RenderTouch), in seed, impression,
// geometry order; `impression` is the touch's index. The score models are trained on these:
// they are what a sensor of that size sees, where a crop of a larger impression is not.
std::vector<TrainingCrop> TrainingTouches(const std::vector<Geometry>& geometries, uint64_t first_seed,
                                          uint32_t masters, uint32_t impressions);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_TRAINING_CROPS_H_
