// Level handling of the front end: time-domain gain control before framing, and the
// per-frame noise subtraction, PCAN and output steps after the filterbank.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/frontend/frontend_state.h"
#include "speech/math/vector_math.h"
#include "speech/math/wide_dynamic_function.h"
#include "speech/runtime/fixed_point.h"

namespace voxlet {
namespace {

constexpr uint32_t kResetVariance = 1073741;
// Gains carry 9 fractional bits, so 512 is unity. A gain times a magnitude above this product
// leaves the 16-bit range once it is shifted back by 9.
constexpr int64_t kFullScale = int64_t{1} << 24;  // 32768 x 512
constexpr uint32_t kVarianceLimit = uint32_t{1} << 28;

int16_t Saturate16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

uint16_t Magnitude(int16_t sample) {
  return static_cast<uint16_t>(sample < 0 ? -int32_t{sample} : int32_t{sample});
}

// Only lowers the target: at gain 1024 a magnitude of 32768 gives 4 * 512 / 5 = 409. The gain
// itself moves at the next ramp step, which fast_ramp makes five times as large.
void ClipCheck(uint16_t magnitude, AutoGainControlState* s) {
  if (magnitude != 0 && int64_t{s->gain} * magnitude > kFullScale) {
    const int64_t limit = (4 * (kFullScale / magnitude)) / 5;
    s->target_gain = static_cast<uint32_t>(std::min<int64_t>(s->target_gain, limit));
    s->fast_ramp = 1;
  }
}

// The weight is out of 512: with 256, a level of 1000 and a peak of 2000 give 1500. The variance
// uses the distance from the old level.
void UpdateClass(uint16_t peak, int32_t weight, uint32_t* level, uint32_t* variance) {
  const int64_t diff = int64_t{peak} - *level;
  *variance = static_cast<uint32_t>((*variance / 3) * 2 + static_cast<uint64_t>(diff * diff) / 3);
  *level = static_cast<uint32_t>((int64_t{weight} * peak + int64_t{512 - weight} * *level) >> 9);
}

// Squared 16-bit difference over a variance, as unsigned values.
uint32_t Distance(uint16_t peak, uint32_t level, uint32_t variance) {
  const int32_t diff = Low16(static_cast<int32_t>(peak) - static_cast<int32_t>(level));
  const uint32_t square = static_cast<uint32_t>(diff * diff);
  return square / (variance == 0 ? 1 : variance);
}

void BlockUpdate(const AutoGainControlData& data, AutoGainControlState* s) {
  const uint16_t p = s->block_peak;
  // The first peak of 164 or more (164 * 200 = 32800) after a reset puts both classes at that
  // level.
  if (uint32_t{p} * 200 > 32768 && !s->initialized) {
    s->initialized = 1;
    s->signal_level = s->noise_level = p;
    s->signal_variance = s->noise_variance = uint32_t{p} * p;
  }
  if (p == 0) {
    s->block_peak = 0;
    s->block_count = 0;
    return;
  }
  // A peak beyond either level moves that class half way; one in between moves the nearer class by
  // about a sixth, and a tie goes to noise.
  if (p > s->signal_level) {
    UpdateClass(p, 256, &s->signal_level, &s->signal_variance);
  } else if (p < s->noise_level) {
    UpdateClass(p, 256, &s->noise_level, &s->noise_variance);
  } else {
    const uint32_t to_signal = Distance(p, s->signal_level, s->signal_variance);
    const uint32_t to_noise = Distance(p, s->noise_level, s->noise_variance);
    if (to_signal >= to_noise) {
      UpdateClass(p, 85, &s->noise_level, &s->noise_variance);
    } else {
      UpdateClass(p, 85, &s->signal_level, &s->signal_variance);
    }
  }
  // Halving before the sum keeps it within 32 bits.
  const uint32_t a = (s->noise_variance >> 1) + (s->signal_variance >> 1);
  const uint32_t increment = a > 31 ? a >> 5 : 1;
  if (s->signal_variance < kVarianceLimit) s->signal_variance += increment;
  if (s->noise_variance < kVarianceLimit) s->noise_variance += increment;
  const int64_t sd_signal = Isqrt32(s->signal_variance);
  const int64_t sd_noise = Isqrt32(s->noise_variance);
  const int64_t signal_top = int64_t{s->signal_level} + sd_signal;
  const int64_t noise_top = int64_t{s->noise_level} + sd_noise;
  int64_t target;
  // With the classes apart, the signal's top is aimed at four fifths of full scale: a top of 8192
  // gives q = 2048 and a gain of 1638, before the cap.
  if (int64_t{s->signal_level} - sd_signal >= noise_top) {
    const int64_t q = kFullScale / signal_top;
    target = std::min<int64_t>((4 * q) / 5, data.max_signal_gain);
  } else {
    const int64_t denominator = std::min(signal_top, noise_top) * data.max_snr;
    target = std::min<int64_t>(denominator > 0 ? kFullScale / denominator : data.max_noise_gain,
                               data.max_noise_gain);
  }
  // At least unity, and no more than this block's peak allows: a peak of 20000 cuts a target of
  // 1024 to 838.
  if (target < 512) {
    target = 512;
  } else if (int64_t{p} * target > kFullScale) {
    target = kFullScale / p;
  }
  s->target_gain = static_cast<uint32_t>(target);
  s->fast_ramp = int64_t{p} * s->gain > kFullScale;
  s->block_peak = 0;
  s->block_count = 0;
}

}  // namespace

void AutoGainControlReset(AutoGainControlState* s) {
  s->signal_level = 0;
  s->signal_variance = kResetVariance;
  s->noise_level = 0;
  s->noise_variance = kResetVariance;
  s->target_gain = 512;
  s->gain = 512;
  s->fast_ramp = 0;
  s->block_peak = 0;
  s->initialized = 0;
  s->block_count = 0;
  Int16RingBufferReset(&s->delay);
  if (s->work != nullptr) std::memset(s->work, 0, sizeof(int16_t) * s->work_size);
  s->ramp_count = 0;
}

void AutoGainControlProcess(const int16_t* samples, size_t count, const AutoGainControlData* data,
                            AutoGainControlState* s, Int16RingBuffer* ring) {
  // A work size of 0 must leave here too, as the loop below would never advance.
  if (!data->enabled || s->work_size == 0) {
    Int16RingWrite(ring, samples, static_cast<uint32_t>(count));
    return;
  }
  Int16RingBuffer& delay = s->delay;
  if (RingCount(delay) == 0) {
    // The output lags by buffer_samples samples and starts with that many zeros.
    delay.read = delay.write = 0;
    // Equal indexes with the flag cleared mean a full ring. Each pass reads and writes n samples,
    // so it stays full and later calls skip this until a reset.
    delay.empty = 0;
    std::memset(delay.data, 0, sizeof(int16_t) * delay.capacity);
  }
  size_t done = 0;
  while (done < count) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(s->work_size, count - done));
    const int16_t* x = samples + done;
    for (uint32_t i = 0; i < n; ++i) {
      s->work[i] = delay.data[delay.read];
      delay.read = delay.read + 1 == delay.capacity ? 0 : delay.read + 1;
    }
    delay.empty = delay.read == delay.write ? 1 : 0;
    Int16RingWrite(&delay, x, n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t magnitude = Magnitude(x[i]);
      ++s->block_count;
      ++s->ramp_count;
      s->block_peak = std::max(s->block_peak, magnitude);
      // The block count is tested only on a ramp boundary, so samples_per_100ms has to be a
      // multiple of ramp_samples for BlockUpdate to run. ClipCheck comes after it so that this
      // sample can still lower the new target.
      if (s->ramp_count == data->ramp_samples) {
        if (s->block_count == data->samples_per_100ms) BlockUpdate(*data, s);
        ClipCheck(magnitude, s);
        s->ramp_count = 0;
        // With 80 ramp samples and 1600 per 100 ms, a gap of 1000 moves the gain by 50, or by 250
        // on a fast ramp.
        const int64_t step = int64_t{data->ramp_samples} * (s->fast_ramp ? 5 : 1) *
                             (int64_t{s->target_gain} - s->gain) / data->samples_per_100ms;
        s->gain = static_cast<uint32_t>(int64_t{s->gain} + step);
      } else {
        ClipCheck(magnitude, s);
      }
      // The gain already reflects samples newer than the delayed one it multiplies, which lets it
      // fall before a peak comes out.
      s->work[i] = Saturate16((int64_t{s->gain} * s->work[i]) >> 9);
    }
    Int16RingWrite(ring, s->work, n);
    done += n;
  }
}

void NoiseReductionApply(const SpectralSubtractionData* data, uint16_t channels,
                         uint32_t* estimate, uint32_t* signal) {
  const int bits = data->smoothing_bits;
  for (uint16_t c = 0; c < channels; ++c) {
    const bool odd = (c & 1) != 0;
    const uint64_t s = odd ? data->alternate_smoothing : data->smoothing;
    const uint64_t t = odd ? data->alternate_one_minus_smoothing : data->one_minus_smoothing;
    const uint32_t up = signal[c] << bits;
    estimate[c] = static_cast<uint32_t>((uint64_t{estimate[c]} * t + uint64_t{up} * s) >> 14);
    // Subtracting at most the signal itself keeps the unsigned difference from wrapping; with 10
    // bits, a signal of 100 and an estimate of 51200 leave 50.
    const uint32_t floor_estimate = std::min(estimate[c], up);
    if (data->clamping && estimate[c] > up) estimate[c] = up;
    const uint32_t subtracted = (up - floor_estimate) >> bits;
    const uint32_t floor =
        static_cast<uint32_t>((uint64_t{data->min_signal_remaining} * signal[c]) >> 14);
    signal[c] = std::max(subtracted, floor);
  }
}

void PcanApply(const FrontendData* data, FrontendState* state) {
  const PcanAutoGainControlData& pcan = data->pcan;
  const int shift = data->correction_shift;
  uint32_t* signal = state->signal;
  for (uint16_t c = 0; c < state->noise_channels; ++c) {
    const uint32_t n = state->noise_estimate[c];
    const uint32_t x = signal[c];
    if (pcan.mode == 1) {
      // Brings the estimate from its smoothing_bits scale to that of the shifted signal: a shift
      // of 3 and 10 bits give 1/128.
      const float r = static_cast<float>(uint32_t{1} << shift) /
                      static_cast<float>(uint32_t{1} << data->spectral_subtraction.smoothing_bits);
      const float g = powf(pcan.offset + r * static_cast<float>(n), -pcan.strength);
      const float v = static_cast<float>(x << shift);
      const float gv = g * v;
      const float q = gv * gv + 2.0f;
      float y = static_cast<float>(std::sqrt(static_cast<double>(q)) - 1.4142135381698608);
      if (y < 0) y = 0;
      signal[c] = FloatToUint32(y * static_cast<float>(data->output_scale) + 0.5f);
    } else if (pcan.mode == 2) {
      const int64_t gain = WideDynamicFunctionEval(n, pcan.lut);
      const int64_t snr = (int64_t{x} * gain) >> pcan.snr_shift;
      // The two pieces meet at 8192, where both give 64, so the curve has no jump.
      signal[c] = static_cast<uint32_t>(snr < 8192 ? (snr * snr) >> 20 : (snr >> 6) - 64);
    }
  }
}

void LogOutput(const FrontendData* data, const uint32_t* signal, int16_t* out) {
  const int k = data->correction_shift;
  // Rounds the shift to nearest: with k = 3, 100 becomes 104 >> 3 = 13. A shift of 0 makes this 0.
  const uint32_t half = (uint32_t{1} << k) >> 1;
  const uint32_t scale = static_cast<uint32_t>(data->output_scale);
  for (int32_t c = 0; c < data->filterbank.channels; ++c) {
    const uint32_t v =
        data->use_sqrt_correction_scale ? signal[c] << k : (signal[c] + half) >> k;
    // Values 0 and 1 have no positive logarithm and give 0 without calling FixedLog.
    out[c] = v < 2 ? 0 : static_cast<int16_t>(std::min<uint32_t>(32767, FixedLog(v, scale)));
  }
}

// Without the square-root scale the signal is multiplied by output_scale first and then rounded
// and shifted; with it the signal is only capped.
void LinearOutput(const FrontendData* data, const uint32_t* signal, int16_t* out) {
  const int k = data->correction_shift;
  const uint32_t half = (uint32_t{1} << k) >> 1;
  const uint32_t scale = static_cast<uint32_t>(data->output_scale);
  for (int32_t c = 0; c < data->filterbank.channels; ++c) {
    const uint32_t v = data->use_sqrt_correction_scale ? signal[c]
                                                       : (signal[c] * scale + half) >> k;
    out[c] = static_cast<int16_t>(std::min<uint32_t>(32767, v));
  }
}

}  // namespace voxlet
