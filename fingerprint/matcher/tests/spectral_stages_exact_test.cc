// The spectral stages' outputs, bit for bit, over a wide set of inputs, each folded into a
// digest taken from the straightforward per-pixel implementations before their loops were
// made faster:
//  - the block spectrum: the period, frequency and angle maps of both paths and the 16 x 16
//    window powers; any change to a window sum, a sample, a power or the peak analysis
//    changes it;
//  - the contextual enhancement: both paths' signed images over random period, orientation,
//    quality and mask maps, so that every filter, mirrored or not, and every tile edge is hit.
// The digests that depend on the 32- and 64-point transforms were taken again when those
// became decimations in time; fp_matcher_oracle_fft_test checks them with the test oracle's
// transforms in place of the library's, so they hold the transforms as specified.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fingerprint/matcher/extract/enhance.h"
#include "fingerprint/matcher/extract/ridge_period.h"
#include "fingerprint/matcher/tests/fnv_digest.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

struct Frame {
  uint32_t rows, columns;
  std::vector<uint8_t> pixels;
};

// Noise of a given spread around a grey level: spreads under 4 give flat windows.
Frame Noise(uint32_t rows, uint32_t columns, int centre, int spread, uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint8_t& p : f.pixels) {
    int v = centre + static_cast<int>(Next(&s) % (2 * spread + 1)) - spread;
    p = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return f;
}

// Plane waves with noise, period in pixels, direction in radians.
Frame Waves(uint32_t rows, uint32_t columns, double period, double direction, int noise,
            uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  uint64_t s = seed + 7;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * (x * std::cos(direction) + y * std::sin(direction)) / period;
      int v = static_cast<int>(std::lround(128 + 90 * std::cos(phase)));
      if (noise > 0) v += static_cast<int>(Next(&s) % (2 * noise + 1)) - noise;
      f.pixels[y * columns + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return f;
}

// Concentric ridges around (cx, cy) with noise: every direction and a gradual curvature,
// independent of the print generator so that generator changes leave the digest alone.
Frame Rings(uint32_t rows, uint32_t columns, double cx, double cy, double period, int noise,
            uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  uint64_t s = seed + 11;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double r = std::hypot(x - cx, y - cy);
      int v = static_cast<int>(std::lround(120 + 80 * std::cos(2 * M_PI * r / period)));
      v += static_cast<int>(Next(&s) % (2 * noise + 1)) - noise;
      f.pixels[y * columns + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return f;
}

void AddSpectra(const Frame& f, uint32_t b, uint32_t max_period, uint32_t min_period,
                bool all_outputs, Digest* digest, uint32_t* measured) {
  for (bool reduced : {false, true}) {
    const uint32_t block = reduced ? (b / 2 == 0 ? 1 : b / 2) : b;
    // One block row and column past the image: windows with no pixel inside.
    const uint32_t nbr = f.rows / block + 1, nbc = f.columns / block + 1;
    std::vector<uint8_t> period(nbr * nbc, 0xEE), frequency(nbr * nbc, 0xEE),
        angle(nbr * nbc, 0xEE);
    auto op = reduced ? kq_block_spectrum_reduced : kq_block_spectrum;
    uint32_t status = op(f.pixels.data(), f.rows, f.columns, block, max_period, min_period, nbr,
                         nbc, period.data(), all_outputs ? frequency.data() : nullptr,
                         all_outputs ? angle.data() : nullptr);
    digest->Add(status);
    digest->Add(period.data(), period.size());
    digest->Add(frequency.data(), frequency.size());
    digest->Add(angle.data(), angle.size());
    if (all_outputs) {
      for (uint8_t v : frequency) *measured += v != 0 && v != 0xEE;
    }
  }
}

std::vector<Frame> TestFrames() {
  std::vector<Frame> frames;
  for (uint64_t seed = 0; seed < 4; ++seed) {
    frames.push_back(Noise(96, 96, 128, 127, seed));
    frames.push_back(Noise(61, 47, 100, 3, seed));   // mostly flat windows
    frames.push_back(Noise(40, 70, 200, 12, seed));  // just above flat
  }
  const double periods[] = {4.5, 6, 7.3, 9, 11.8, 15, 21};
  for (int k = 0; k < 7; ++k) {
    frames.push_back(Waves(96, 96, periods[k], 0.37 * k, 0, k));
    frames.push_back(Waves(83, 109, periods[k], 2.9 - 0.41 * k, 20, k));
  }
  frames.push_back(Frame{96, 96, std::vector<uint8_t>(96 * 96, 0)});
  frames.push_back(Frame{96, 96, std::vector<uint8_t>(96 * 96, 255)});
  frames.push_back(Noise(20, 20, 128, 100, 9));  // smaller than a window
  frames.push_back(Noise(1, 77, 128, 100, 10));
  frames.push_back(Rings(160, 160, 70, 95, 8.5, 10, 1));
  frames.push_back(Rings(360, 256, 140, 170, 10, 25, 2));
  frames.push_back(Rings(80, 64, -30, 200, 7, 6, 3));
  return frames;
}

TEST(SpectralStagesExactTest, BlockSpectrumMatchesTheFrozenDigest) {
  const std::vector<Frame> frames = TestFrames();

  Digest digest;
  uint32_t measured = 0;
  for (const Frame& f : frames) {
    AddSpectra(f, 12, 18, 5, true, &digest, &measured);
    AddSpectra(f, 8, 12, 7, false, &digest, &measured);
    AddSpectra(f, 16, 30, 2, true, &digest, &measured);
    AddSpectra(f, 3, 18, 5, true, &digest, &measured);
  }
  // Most windows are measured, so the digest covers the peak analysis, not only flat blocks.
  EXPECT_GT(measured, 100000u);

  // The 16 x 16 window powers, windows partly outside included.
  for (size_t i = 0; i < frames.size(); i += 3) {
    const Frame& f = frames[i];
    int64_t power[16 * 9];
    for (int32_t top : {-12, -3, 0, 5, 40}) {
      for (int32_t left : {-9, 0, 7, 33}) {
        const uint8_t mean = f.pixels[(f.pixels.size() * 7) / 11];
        kq_block_power16(f.pixels.data(), f.rows, f.columns, 6, top, left, mean, power);
        digest.Add(power, sizeof(power));
      }
    }
  }
  EXPECT_EQ(digest.value(), 5334717556769416398ull);
}

// Random per-pixel maps for the enhancement: periods 3..20 (beyond both ends of the bins),
// every orientation code, qualities around the band limits, about one block in five masked.
struct EnhanceMaps {
  uint32_t nbr, nbc;
  std::vector<uint8_t> period, orientation, quality, mask;
};

EnhanceMaps RandomMaps(const Frame& f, uint32_t b, uint64_t seed) {
  EnhanceMaps m;
  m.nbr = (f.rows + b - 1) / b;
  m.nbc = (f.columns + b - 1) / b;
  uint64_t s = seed * 0x2545F4914F6CDD1Dull + 3;
  const size_t pixels = f.pixels.size();
  m.period.resize(pixels);
  m.orientation.resize(pixels);
  m.quality.resize(pixels);
  const uint8_t qualities[] = {0, 30, 31, 75, 76, 100};
  for (size_t i = 0; i < pixels; ++i) {
    m.period[i] = static_cast<uint8_t>(3 + Next(&s) % 18);
    m.orientation[i] = static_cast<uint8_t>(Next(&s));
    m.quality[i] = qualities[Next(&s) % 6];
  }
  m.mask.resize(m.nbr * m.nbc);
  for (uint8_t& v : m.mask) v = Next(&s) % 5 != 0;
  return m;
}

TEST(SpectralStagesExactTest, EnhancementMatchesTheFrozenDigest) {
  const std::vector<Frame> frames = TestFrames();
  Digest digest;
  uint32_t nonzero = 0;
  // A third of the frames, each kind still among them: the three noise kinds, waves of four
  // periods at both sizes, black, the window-sized and one-row frames, and two ring frames.
  for (size_t k : {0, 4, 8, 13, 16, 19, 24, 26, 28, 29, 30, 32}) {
    const Frame& f = frames[k];
    for (uint32_t b : {12u, 7u}) {
      const EnhanceMaps m = RandomMaps(f, b, k * 2 + b);
      std::vector<int8_t> out(f.pixels.size(), 0x55);
      digest.Add(kq_enhance_tiles(f.pixels.data(), f.rows, f.columns, m.period.data(),
                                  m.orientation.data(), m.mask.data(), m.quality.data(), m.nbr,
                                  m.nbc, b, out.data()));
      digest.Add(out.data(), out.size());
      for (int8_t v : out) nonzero += v != 0;
      for (uint32_t step : {1u, 2u, 3u}) {
        std::fill(out.begin(), out.end(), 0x55);
        digest.Add(kq_enhance_tiles_reduced(f.pixels.data(), f.rows, f.columns,
                                            m.period.data(), m.orientation.data(),
                                            m.mask.data(), m.nbr, m.nbc, b, out.data(), step));
        digest.Add(out.data(), out.size());
      }
    }
  }
  EXPECT_GT(nonzero, 0u);
  // Frozen again when the gain smoothing of a one-row image took the row as its own lower
  // neighbour (only the one-row frame's outputs changed), and when the 32- and 64-point
  // transforms became decimations in time.
  EXPECT_EQ(digest.value(), 8018371729869824957ull);
}

}  // namespace
}  // namespace matcher_testing
