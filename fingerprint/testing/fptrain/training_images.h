// Seeded 160 x 160 training images at 500 dpi for the skin and artificial-material models and
// the classifiers: generator prints, the non-skin negatives (flat, noise, partial contact,
// water marks and over-regular "artificial" ridges) and palm-like contacts. Test and calibration tooling only; deterministic.
#ifndef FINGERPRINT_TESTING_FPTRAIN_TRAINING_IMAGES_H_
#define FINGERPRINT_TESTING_FPTRAIN_TRAINING_IMAGES_H_

#include <cstdint>
#include <vector>

namespace fptrain {

enum class Negative { kFlat, kNoise, kPartialContact, kWaterMarks, kArtificial };

constexpr int kTrainingSide = 160;

// Row-major kTrainingSide x kTrainingSide pixels; empty when the generator refuses the seed.
std::vector<uint8_t> GeneratorPrint(uint64_t seed);
// Impression `index` of the master print made from master_seed; impression 0 is
// GeneratorPrint(master_seed). Different indices place and press the same finger anew.
std::vector<uint8_t> GeneratorImpression(uint64_t master_seed, uint32_t index);
std::vector<uint8_t> NegativeImage(Negative kind, uint64_t seed);

// Palm-like contacts for the palm classifier: coarse ridges crossed by bright creases, and a
// large coarse, blotchy flat contact. kTrainingSide square, like the prints.
enum class PalmLike { kCreased, kCoarse };
std::vector<uint8_t> PalmLikeImage(PalmLike kind, uint64_t seed);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_TRAINING_IMAGES_H_
