/*
 * Synthesises 8-bit grey images, row by row, from nothing but a seed. Each call builds its own
 * random generator, so no state is shared between calls and the same arguments give the same
 * pixels. Some negatives start from a generator print and hand back an empty vector when that
 * print cannot be made; the others are drawn directly from formulas and noise. The random draws
 * form one sequence per image, so adding, removing or reordering a draw changes whatever is drawn
 * after it for the same seed.
 */
#include "fingerprint/testing/fptrain/training_images.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "testing/fpsynth/rng.h"

namespace fptrain {
namespace {

constexpr int kPixels = kTrainingSide * kTrainingSide;

// Rounds before clamping and clamps before narrowing: 254.6 becomes 255 and -3.2 becomes 0, while
// 300 becomes 255 instead of wrapping to 44. The bounds are long because lround returns long and
// std::clamp needs one type.
uint8_t Clip(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<uint8_t> GeneratorPrint(uint64_t seed) { return GeneratorImpression(seed, 0); }

// The master depends on master_seed alone; the index changes just the placement and noise seeds,
// which is what makes two indices a genuine pair.
std::vector<uint8_t> GeneratorImpression(uint64_t master_seed, uint32_t index) {
  fpsynth::MasterOptions master_options;
  fpsynth::MasterPrint master;
  std::string error;
  if (!fpsynth::MasterPrint::Make(master_options, master_seed, &master, &error)) return {};
  // Impression 0 keeps the placement and noise seeds the skin models were fitted with.
  const uint64_t base = index == 0 ? master_seed : master_seed ^ (index * 0x9E3779B97F4A7C15ull);
  fpsynth::ImpressionOptions options;
  options.width = kTrainingSide;
  options.height = kTrainingSide;
  // Placement takes base + 1 and noise base + 2, so the two are seeded apart from each other and
  // from the master.
  options.placement = fpsynth::RandomPlacement(master, 0.3, 20, base + 1);
  options.noise_sigma = 4;
  fpsynth::Impression impression;
  if (!fpsynth::MakeImpression(master, options, base + 2, &impression, &error)) return {};
  return impression.pixels;
}

std::vector<uint8_t> NegativeImage(Negative kind, uint64_t seed) {
  fpsynth::Rng rng(seed);
  // White stands for bare platen. Partial contact is the one kind that leaves some of it showing;
  // the others overwrite the whole image.
  std::vector<uint8_t> image(kPixels, 255);
  switch (kind) {
    case Negative::kFlat: {
      const double level = rng.Uniform(90, 220);
      for (uint8_t& p : image) p = Clip(level + rng.Normal());
      break;
    }
    case Negative::kNoise:
      for (uint8_t& p : image) p = static_cast<uint8_t>(rng.Next() & 0xFF);
      break;
    case Negative::kPartialContact: {
      // Only a small patch of the finger touches; the rest is bare platen.
      const std::vector<uint8_t> print = GeneratorPrint(seed ^ 0x5a5a);
      if (print.empty()) return {};
      const int side = rng.UniformInt(30, 50);
      // The upper bound depends on the side, so top + side and left + side stay within 160 and the
      // copy cannot leave the image.
      const int top = rng.UniformInt(0, kTrainingSide - side), left = rng.UniformInt(0, kTrainingSide - side);
      for (int r = top; r < top + side; ++r) {
        for (int c = left; c < left + side; ++c) image[r * kTrainingSide + c] = print[r * kTrainingSide + c];
      }
      break;
    }
    case Negative::kWaterMarks: {
      // Dark, nearly flat blotches where water bridges the ridges, over a faint print.
      const std::vector<uint8_t> print = GeneratorPrint(seed ^ 0xa5a5);
      if (print.empty()) return {};
      // Squeezes the print to a quarter of its contrast below 200: a black pixel gives 200 -
      // 63.75, stored as 136, and a white one stays 200.
      for (int i = 0; i < kPixels; ++i) image[i] = Clip(200 - (255 - print[i]) * 0.25);
      const int blots = rng.UniformInt(4, 8);
      for (int k = 0; k < blots; ++k) {
        const double cr = rng.Uniform(0, kTrainingSide), cc = rng.Uniform(0, kTrainingSide);
        const double radius = rng.Uniform(15, 35);
        for (int r = 0; r < kTrainingSide; ++r) {
          for (int c = 0; c < kTrainingSide; ++c) {
            const double d = std::hypot(r - cr, c - cc);
            // Brightness climbs from about 60 at the centre to about 100 at the rim. Where blots
            // overlap the later one wins, and a noise value is drawn just for pixels inside the
            // blot.
            if (d < radius) image[r * kTrainingSide + c] = Clip(60 + 6 * rng.Normal() + 40 * d / radius);
          }
        }
      }
      break;
    }
    case Negative::kArtificial: {
      // A moulded replica: concentric arcs of one exact period around a far centre, so the
      // direction turns slowly and nothing ever ends or splits.
      const double period = rng.Uniform(7.5, 10.5);
      const double angle = rng.Uniform(0, 6.283185307179586);
      // The farthest image corner is about 113 pixels from the middle, so a distance of at least
      // 120 keeps the centre of the arcs outside the image and no full ring appears.
      const double distance = rng.Uniform(120, 260);
      const double cr = kTrainingSide / 2 + distance * std::sin(angle);
      const double cc = kTrainingSide / 2 + distance * std::cos(angle);
      for (int r = 0; r < kTrainingSide; ++r) {
        for (int c = 0; c < kTrainingSide; ++c) {
          // One full turn of phase per period of distance from the arcs' centre; with a period of
          // 8, pixels 8 apart along a radius have equal brightness.
          const double phase = 6.283185307179586 * std::hypot(r - cr, c - cc) / period;
          image[r * kTrainingSide + c] = Clip(128 + 90 * std::sin(phase) + 2 * rng.Normal());
        }
      }
      break;
    }
  }
  return image;
}

std::vector<uint8_t> PalmLikeImage(PalmLike kind, uint64_t seed) {
  constexpr double kTwoPi = 6.283185307179586;
  fpsynth::Rng rng(seed);
  std::vector<uint8_t> image(kPixels, 255);
  if (kind == PalmLike::kCreased) {
    // Palm ridges: twice a finger's period, a slowly bending direction, and no cores.
    const double period = rng.Uniform(14, 22);
    // Half a turn covers the ridge directions, since a direction and its opposite look the same.
    const double base = rng.Uniform(0, kTwoPi / 2), bend = rng.Uniform(0.1, 0.5);
    const double bend_scale = rng.Uniform(60, 160);
    for (int r = 0; r < kTrainingSide; ++r) {
      for (int c = 0; c < kTrainingSide; ++c) {
        // The angle varies by row alone. With a bend_scale of 100 the sine reaches about 1 near
        // the last row, so the ridges turn by almost the whole bend from top to bottom.
        const double angle = base + bend * std::sin(r / bend_scale);
        const double along = c * std::cos(angle) + r * std::sin(angle);
        image[r * kTrainingSide + c] = Clip(140 + 70 * std::sin(kTwoPi * along / period) + 6 * rng.Normal());
      }
    }
    // Creases: long bright bands where the skin folds away from the platen.
    const int creases = rng.UniformInt(2, 5);
    for (int k = 0; k < creases; ++k) {
      const double angle = rng.Uniform(0, kTwoPi / 2);
      const double offset = rng.Uniform(-60, 60), half_width = rng.Uniform(1.5, 4.0);
      // (nr, nc) is the unit normal of the crease, so d below is a true pixel distance from its
      // centre line, and a band is 3 to 8 pixels wide. Offsets within 60 of the middle make every
      // crease cross the image.
      const double nr = std::cos(angle), nc = -std::sin(angle);
      for (int r = 0; r < kTrainingSide; ++r) {
        for (int c = 0; c < kTrainingSide; ++c) {
          const double d = std::fabs((r - kTrainingSide / 2) * nr + (c - kTrainingSide / 2) * nc - offset);
          if (d < half_width) image[r * kTrainingSide + c] = Clip(235 + 4 * rng.Normal());
        }
      }
    }
  } else {
    // A large, coarse contact: a few long waves over a dark level, with grainy noise.
    const double level = rng.Uniform(70, 150);
    double wave[3][3];
    for (auto& w : wave) {
      w[0] = rng.Uniform(0, kTwoPi);          // direction
      w[1] = rng.Uniform(24, 60);             // period
      w[2] = rng.Uniform(0, kTwoPi);          // phase
    }
    for (int r = 0; r < kTrainingSide; ++r) {
      for (int c = 0; c < kTrainingSide; ++c) {
        double v = level;
        for (const auto& w : wave) {
          // Three waves of amplitude 25 can add up to 75 either way, so a level of 70 can fall
          // below zero and relies on Clip.
          v += 25 * std::sin(kTwoPi * (c * std::cos(w[0]) + r * std::sin(w[0])) / w[1] + w[2]);
        }
        image[r * kTrainingSide + c] = Clip(v + 12 * rng.Normal());
      }
    }
  }
  return image;
}

}  // namespace fptrain
