#include "testing/fpsynth/ridge_growth.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "testing/fpsynth/rng.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAngleBins = 48;        // 3.75 degrees
constexpr double kPeriodStep = 0.25;  // pixels
// Envelope width against the period: wide enough to follow one direction over about two
// ridges, narrow enough to bend with the field near cores and deltas.
constexpr double kSigmaPerPeriod = 0.42;
constexpr double kRadiusPerSigma = 2.0;
// Gain before clipping to [-1, 1], against the field's root mean square.
constexpr double kGain = 1.6;

// Even band-pass kernel across the ridges: a Gaussian envelope times a cosine of the period
// along the ridge normal, with its mean response removed (a flat field gives 0).
struct Kernel {
  int radius = 0;
  std::vector<float> taps;  // (2 radius + 1)^2, row-major
};

Kernel MakeKernel(double angle, double period, int radius) {
  Kernel k;
  k.radius = radius;
  const int side = 2 * radius + 1;
  k.taps.resize(static_cast<size_t>(side) * side);
  const double sigma = kSigmaPerPeriod * period;
  const double nx = -std::sin(angle), ny = std::cos(angle);
  std::vector<double> envelope(k.taps.size()), wave(k.taps.size());
  double wave_sum = 0, envelope_sum = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const size_t i = static_cast<size_t>(dy + radius) * side + (dx + radius);
      envelope[i] = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      wave[i] = envelope[i] * std::cos(2 * kPi * (dx * nx + dy * ny) / period);
      wave_sum += wave[i];
      envelope_sum += envelope[i];
    }
  }
  const double dc = wave_sum / envelope_sum;
  for (size_t i = 0; i < k.taps.size(); ++i) {
    k.taps[i] = static_cast<float>(wave[i] - dc * envelope[i]);
  }
  return k;
}

}  // namespace

std::vector<float> GrowRidges(const GrowthFields& fields, const GrowthOptions& options,
                              uint64_t seed) {
  const int w = fields.width, h = fields.height;
  if (w <= 0 || h <= 0 || !(options.min_period > 2) ||
      !(options.max_period >= options.min_period) || options.passes < 1 ||
      !fields.angle || !fields.period || !fields.inside) {
    return {};
  }
  const int period_bins =
      static_cast<int>(std::floor((options.max_period - options.min_period) / kPeriodStep)) + 1;
  const int radius = static_cast<int>(
      std::ceil(kRadiusPerSigma * kSigmaPerPeriod * options.max_period));
  // The field is held with a zero border of the kernel radius, so no tap needs a range test.
  const int pw = w + 2 * radius;
  const size_t pixels = static_cast<size_t>(w) * h;

  // Per pixel: on the finger or not, and the kernel it uses (the fields do not change
  // between passes).
  std::vector<int> kernel_of(pixels, -1);
  std::map<int, Kernel> bank;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!fields.inside(x, y)) continue;
      double a = std::fmod(fields.angle(x, y), kPi);
      if (a < 0) a += kPi;
      const int angle_bin = static_cast<int>(std::lround(a / kPi * kAngleBins)) % kAngleBins;
      const double p = std::min(options.max_period, std::max(options.min_period,
                                                             fields.period(x, y)));
      const int period_bin = std::min(
          period_bins - 1,
          static_cast<int>(std::lround((p - options.min_period) / kPeriodStep)));
      const int index = period_bin * kAngleBins + angle_bin;
      kernel_of[static_cast<size_t>(y) * w + x] = index;
      if (bank.count(index) == 0) {
        bank[index] = MakeKernel(angle_bin * kPi / kAngleBins,
                                 options.min_period + period_bin * kPeriodStep, radius);
      }
    }
  }

  Rng rng(seed);
  std::vector<float> field(static_cast<size_t>(pw) * (h + 2 * radius), 0.0f);
  auto at = [&](int x, int y) -> float& {
    return field[static_cast<size_t>(y + radius) * pw + (x + radius)];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (kernel_of[static_cast<size_t>(y) * w + x] >= 0) {
        at(x, y) = static_cast<float>(rng.Uniform(-1, 1));
      }
    }
  }

  std::vector<float> response(pixels, 0.0f);
  const int side = 2 * radius + 1;
  for (int pass = 0; pass < options.passes; ++pass) {
    double squares = 0;
    size_t count = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int index = kernel_of[static_cast<size_t>(y) * w + x];
        if (index < 0) continue;
        const float* taps = bank.find(index)->second.taps.data();
        double sum = 0;
        for (int dy = 0; dy < side; ++dy) {
          const float* row = &field[static_cast<size_t>(y + dy) * pw + x];
          const float* k = taps + dy * side;
          float partial = 0;
          for (int dx = 0; dx < side; ++dx) partial += k[dx] * row[dx];
          sum += partial;
        }
        response[static_cast<size_t>(y) * w + x] = static_cast<float>(sum);
        squares += sum * sum;
        ++count;
      }
    }
    if (count == 0) break;
    const double scale = kGain / std::sqrt(std::max(squares / count, 1e-30));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (kernel_of[i] < 0) continue;
        const double v = response[i] * scale;
        at(x, y) = static_cast<float>(std::max(-1.0, std::min(1.0, v)));
      }
    }
  }

  std::vector<float> out(pixels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = at(x, y);
  }
  return out;
}

}  // namespace fpsynth
