/*
 * Turns a FrontendConfig and a sample rate into the fixed-point constants and tables that audio
 * processing reads. FrontendDataAlloc drives the work, and the helpers each fill one part of the
 * same FrontendData, taking table memory from the arena. The order matters: the frame size sets
 * the FFT exponent, which sets the spectrum size and the correction shift, and PCAN needs that
 * shift. A value out of range or a failed allocation ends the build with null.
 */
#include "speech/frontend/frontend_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "speech/math/wide_dynamic_function.h"
#include "speech/runtime/checks.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr char kSite[] = "frontend/structs_alloc";
constexpr int32_t kInt16Max = 32767;
constexpr int32_t kMaxFrameStepMs = 2000;  // the energy ring holds two seconds of hops

// round-half-up of a float product, as int16 (the Q12 conversions).
int16_t RoundQ12(float scaled) {
  // Adding 0.5 in double avoids a second float rounding before floor. For a pre-emphasis of 0.97,
  // 3973.12 becomes 3973 and the complement 122.88 becomes 123, which together make exactly 4096.
  return FloatToInt16(static_cast<float>(std::floor(static_cast<double>(scaled) + 0.5)));
}

// int32(float32(sample_rate * ms) * 0.001 + 0.5): the product in 64 bits must fit 32.
bool SamplesOf(int32_t sample_rate, int32_t ms, int32_t* samples) {
  const int64_t product = int64_t{sample_rate} * ms;
  // Rejects a negative duration, which the caller does not test for frame_size_ms, and keeps the
  // cast to uint32_t below lossless. For 16000 Hz and 25 ms the product is 400000, giving 400
  // samples.
  if (product < 0 || product > std::numeric_limits<uint32_t>::max()) return false;
  const float value = static_cast<float>(static_cast<uint32_t>(product));
  *samples = FloatToIntArm<int32_t>(value * 0.001 + 0.5);
  // Success means only that the product fitted. A duration of 0 ms still yields 0 samples, so the
  // caller must check for that.
  return true;
}

bool Int16Fits(int64_t value) { return value >= 0 && value <= kInt16Max; }

// The filterbank over a spectrum of `spectrum_size` bins.
bool FilterbankDataAlloc(Arena* arena, int32_t spectrum_size, int32_t sample_rate,
                         const FilterbankConfig& config, FilterbankData* fb) {
  const int32_t channels = config.channels;
  // A triangular channel has a rising and a falling half, and neighbours overlap. Cutting the
  // spectrum at the centres gives one more slice than there are channels, and one slice can serve
  // the falling half of one channel and the rising half of the next.
  const int32_t bands = channels + 1;
  fb->channels = channels;
  fb->bands = bands;
  const size_t n = static_cast<size_t>(bands);
  if (!ArenaAllocArrayOf(0, n, 1, 16, &fb->frequency_starts, arena) ||
      !ArenaAllocArrayOf(0, n, 1, 16, &fb->weight_starts, arena) ||
      !ArenaAllocArrayOf(0, n, 1, 16, &fb->widths, arena)) {
    return false;
  }
  // These temporaries keep the true layout in 64 bits. The arrays in fb cannot serve for that,
  // because empty bands get placeholder values there.
  std::vector<float> centre(n);
  std::vector<int64_t> actual_start(n);
  std::vector<int64_t> actual_width(n);
  const float lower = MelScale(config.lower_band_limit);
  const float upper = MelScale(config.upper_band_limit);
  const float step = (upper - lower) / static_cast<float>(bands);
  // The edges are evenly spaced in mel, not in Hz. The first lies one step above the lower limit
  // and the last falls on the upper limit, apart from rounding.
  for (int32_t i = 0; i < bands; ++i) centre[i] = step * static_cast<float>(i + 1) + lower;

  // The last bin stands for half the sample rate: at 16000 Hz with 257 bins, 8000 / 256 gives
  // 31.25 Hz per bin.
  const float hz_per_bin = static_cast<float>(static_cast<double>(sample_rate) * 0.5 /
                                              static_cast<double>(static_cast<float>(spectrum_size) - 1));
  // Rounds to the nearest bin and moves one further, so bin 0 is never used. A lower limit of 125
  // Hz gives 4 + 1.5 = 5.5, hence bin 5.
  const double start = static_cast<double>(config.lower_band_limit / hz_per_bin) + 1.5;
  // Written as a negated comparison so that NaN is rejected too, before the conversion to int32_t.
  if (!(start >= 0) || start > spectrum_size) {
    VoxletLogError("Filterbank end_index is above spectrum size.\n");
    return false;
  }
  fb->start_index = static_cast<int32_t>(start);
  fb->end_index = 0;
  int64_t p = fb->start_index;
  int64_t weight_count = 0;
  bool empty_seen = false;
  // The bands are laid out in one pass. Each starts where the previous one ended, so no bin is
  // counted twice, and a band is empty when no bin falls between its two edges.
  for (int32_t b = 0; b < bands; ++b) {
    int64_t w = 0;
    // Counting stops one past the spectrum: such a band fails the end check below anyway.
    while (p + w <= spectrum_size &&
           MelScale(hz_per_bin * static_cast<float>(p + w)) <= centre[b]) {
      ++w;
    }
    actual_start[b] = p;
    actual_width[b] = w;
    if (w > 0) {
      if (!Int16Fits(p) || !Int16Fits(weight_count) || !Int16Fits(w)) return false;
      fb->frequency_starts[b] = static_cast<int16_t>(p);
      fb->weight_starts[b] = static_cast<int16_t>(weight_count);
      fb->widths[b] = static_cast<int16_t>(w);
      weight_count += w;
    } else {
      // An empty band still gets width 1 and points at weight slot 0, so its entries stay within
      // the arrays.
      fb->frequency_starts[b] = 0;
      fb->weight_starts[b] = 0;
      fb->widths[b] = 1;
      // The first empty band reserves slot 0 for all empty bands by moving the earlier weights up
      // by one. Later bands start from the raised count and need no correction. Widths 2, 0, 3
      // give weight starts 1, 0, 3 and six weights in total.
      if (!empty_seen) {
        empty_seen = true;
        for (int32_t e = 0; e < b; ++e) {
          if (actual_width[e] > 0) ++fb->weight_starts[e];
        }
        ++weight_count;
        if (!Int16Fits(weight_count)) return false;
      }
    }
    p += w;
  }
  // The loop checks a band's start before adding its width, so the last band can still push the
  // total past int16.
  if (!Int16Fits(weight_count)) return false;
  fb->num_weights = static_cast<int32_t>(weight_count);
  // The count is at least 1 here, since the first band either adds its own width or reserves slot
  // 0. Both arrays share one index.
  if (!ArenaAllocArrayOf(0, static_cast<size_t>(weight_count), 1, 16, &fb->weights, arena) ||
      !ArenaAllocArrayOf(0, static_cast<size_t>(weight_count), 1, 16, &fb->unweights, arena)) {
    return false;
  }
  for (int32_t b = 0; b < bands; ++b) {
    const int64_t w = actual_width[b];
    const int64_t first = actual_start[b];
    if (w > 0) {
      // The ratio falls from 1 at the band's lower edge to 0 at its upper edge. A bin with ratio
      // 0.25 gets weight 1024 and unweight 3072, so the two halves share its energy.
      const float reference = b == 0 ? lower : centre[b - 1];
      for (int64_t f = first; f < first + w; ++f) {
        const float r = (centre[b] - MelScale(hz_per_bin * static_cast<float>(f))) /
                        (centre[b] - reference);
        const int64_t k = fb->weight_starts[b] + f - fb->frequency_starts[b];
        fb->weights[k] = FloatToInt16(r * 4096.0f);
        fb->unweights[k] = FloatToInt16(static_cast<float>((1.0f - r) * 4096.0f));
      }
    }
    // The end is exclusive. An empty band has its end at its start, so it does not move end_index
    // forward.
    const int64_t end = first + w;
    if (end > fb->end_index) fb->end_index = static_cast<int32_t>(end);
  }
  // Equality fails as well, which keeps the topmost bin out of use: with 257 bins, end_index may
  // be at most 256 and the highest bin read is 255.
  if (fb->end_index >= spectrum_size) {
    VoxletLogError("Filterbank end_index is above spectrum size.\n");
    return false;
  }
  return true;
}

void SpectralSubtractionDataInit(const SpectralSubtractionConfig& config,
                                 SpectralSubtractionData* ss) {
  // Q14 makes 1.0 equal 16384. The complement is rounded up: for a smoothing of 0.04, 15728.64
  // becomes 15729.
  ss->smoothing = FloatToUint32(config.smoothing * 16384.0f);
  ss->one_minus_smoothing = FloatToUint32(std::ceil((1.0f - config.smoothing) * 16384.0f));
  ss->min_signal_remaining = FloatToUint32(config.min_signal_remaining * 16384.0f);
  // An alternate smoothing of zero or less means that none was set, and both pairs of constants
  // then come out equal.
  const float alternate = config.alternate_smoothing > 0 ? config.alternate_smoothing : config.smoothing;
  ss->alternate_smoothing = FloatToUint32(alternate * 16384.0f);
  ss->alternate_one_minus_smoothing = FloatToUint32(std::ceil((1.0f - alternate) * 16384.0f));
  ss->clamping = config.clamping;
  ss->smoothing_bits = config.smoothing_bits;
}

bool AutoGainControlDataInit(const AutoGainControlConfig& config, int32_t sample_rate,
                             AutoGainControlData* agc) {
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  agc->enabled = config.enabled;
  agc->max_signal_gain = FloatToUint32(config.max_signal_gain * 512.0f);
  agc->max_noise_gain = FloatToUint32(config.max_noise_gain * 512.0f);
  agc->max_snr = config.max_snr;
  agc->samples_per_100ms = rate / 10;
  const uint32_t buffer_product = FloatToUint32(config.buffer_ms * static_cast<float>(sample_rate));
  agc->buffer_samples = buffer_product / 1000;
  agc->ramp_samples = static_cast<uint32_t>(static_cast<uint32_t>(config.ramp_step_ms) * rate) / 1000;
  // A buffer shorter than one sample is refused even when gain control is off, because this test
  // comes before the look at enabled.
  if (buffer_product < 1000) return false;
  if (!agc->enabled) return true;
  // Zero steps would divide by zero in the ramp and the block update.
  if (!VOXLET_EXPECT_INT_GT(kSite, agc->ramp_samples, 0) ||
      !VOXLET_EXPECT_INT_GT(kSite, agc->samples_per_100ms, 0) ||
      !VOXLET_EXPECT_INT_GT(kSite, agc->max_snr, 0)) {
    return false;
  }
  // The delay buffer must hold whole ramp steps, so it is rounded up: 1650 samples with steps of
  // 160 become 11 x 160 = 1760. The 64-bit product exposes a result too large for the 32-bit
  // field.
  if (agc->buffer_samples % agc->ramp_samples != 0) {
    const uint64_t rounded = (uint64_t{agc->buffer_samples} / agc->ramp_samples + 1) * agc->ramp_samples;
    if (rounded > std::numeric_limits<uint32_t>::max()) return false;
    agc->buffer_samples = static_cast<uint32_t>(rounded);
  }
  return true;
}

bool PcanDataInit(const PcanAutoGainControlConfig& config, const SpectralSubtractionConfig& ss,
                  int32_t correction_shift, PcanAutoGainControlData* pcan, Arena* arena) {
  *pcan = PcanAutoGainControlData{};
  pcan->mode = config.mode;
  if (config.mode == 0) return true;
  // The floating-point mode needs just these two values. The table pointer stays null and
  // snr_shift stays 0 from the reset above.
  if (config.mode == 1) {
    pcan->strength = config.strength;
    pcan->offset = config.offset;
    return true;
  }
  pcan->snr_shift = config.gain_bits - correction_shift - 12;
  // The correction shift is taken off the configured smoothing bits: 10 bits with a shift of 3
  // leave 7. A configuration that leaves smoothing_bits at 0 passes only with a shift of 0.
  const int32_t input_bits = static_cast<int32_t>(ss.smoothing_bits) - correction_shift;
  // Outside 0..31 the table's input scale is 2^-input_bits of nothing.
  if (!VOXLET_EXPECT_INT_GE(kSite, input_bits, 0) || !VOXLET_EXPECT_INT_LE(kSite, input_bits, 31)) {
    return false;
  }
  const PcanGainParams params{config.strength, config.offset, input_bits, config.gain_bits};
  pcan->lut = WideDynamicFunctionAlloc(PcanGainLookup, &params, nullptr, &pcan->lut_size, arena);
  return pcan->lut != nullptr;
}

}  // namespace

float MelScale(float frequency) {
  // The logarithm is taken in double and only the result is narrowed. Band edges and bin
  // frequencies both go through here, so their comparison sees the same rounding. 1000 Hz comes
  // out at about 1000 mel.
  return static_cast<float>(1127.0 * std::log(1.0 + static_cast<double>(frequency) / 700.0));
}

void FillHannWindow(int32_t length, int kind, void* out, bool use_sqrt) {
  // A bad length or kind returns without writing, leaving the caller's buffer as it was.
  if (length < 1 || (kind != kWindowFloat && kind != kWindowQ12)) return;
  const float theta = static_cast<float>(2.0 * M_PI / static_cast<double>(static_cast<float>(length)));
  for (int32_t i = 0; i < length; ++i) {
    // The half-sample offset makes the window symmetric with no zero at either end. A length of 4
    // gives about 0.146, 0.854, 0.854, 0.146, or 600, 3496, 3496, 600 in Q12.
    float h = static_cast<float>(0.5 - 0.5 * std::cos((static_cast<double>(i) + 0.5) * theta));
    if (use_sqrt) h = std::sqrt(h);
    if (kind == kWindowQ12) {
      static_cast<int16_t*>(out)[i] = RoundQ12(h * 4096.0f);
    } else {
      static_cast<float*>(out)[i] = h;
    }
  }
}

int32_t PcanGainLookup(uint32_t x, const void* raw_params) {
  const auto* params = static_cast<const PcanGainParams*>(raw_params);
  // Exponents outside 0 to 31 yield 0 instead of an undefined shift. PcanDataInit has already
  // limited input_bits, so the division below does not meet that 0 when called from there.
  auto power_of_two = [](int32_t e) {
    return e >= 0 && e <= 31 ? static_cast<float>(uint32_t{1} << e) : 0.0f;
  };
  const float g = power_of_two(params->gain_bits) *
                  powf(params->offset + static_cast<float>(x) / power_of_two(params->input_bits),
                       -params->strength);
  // Clamped before the conversion, since a small x with a small offset gives huge gains. With 21
  // gain bits, 7 input bits, strength 0.95 and offset 0.001, x = 0 hits the limit while x = 128000
  // gives 2962.
  if (g > 32767.0f) return 32767;
  return FloatToInt32(g + 0.5f);
}

// The config must not be null. On failure, a struct supplied by the caller may be left partly
// filled, so it must not be used after a null result.
FrontendData* FrontendDataAlloc(const FrontendConfig* config, int32_t sample_rate,
                                int32_t left_context, int32_t right_context, FrontendData* data,
                                Arena* arena) {
  data = ArenaStruct(data, arena);
  if (data == nullptr) return nullptr;
  const FilterbankConfig& fb = config->filterbank_config;
  // Configurations are outside input: every size the front end allocates or indexes by is
  // checked here.
  if (!VOXLET_EXPECT_INT_GT(kSite, sample_rate, 0) ||
      !VOXLET_EXPECT_INT_GE(kSite, fb.channels, 1) ||
      !VOXLET_EXPECT_INT_LE(kSite, fb.channels, kInt16Max) ||
      // A step of 0 ms is left to the frame-step check below, which names the sample count.
      !VOXLET_EXPECT_INT_GE(kSite, config->frame_step_ms, 0) ||
      !VOXLET_EXPECT_INT_LE(kSite, config->frame_step_ms, kMaxFrameStepMs) ||
      !VOXLET_EXPECT_INT_GE(kSite, config->OBSOLETE_stacker_step, 0)) {
    return nullptr;
  }
  if (!SamplesOf(sample_rate, config->frame_size_ms, &data->frame_size) ||
      !SamplesOf(sample_rate, config->frame_step_ms, &data->frame_step)) {
    return nullptr;
  }
  data->frame_step_ms = config->frame_step_ms;
  data->auto_scale_fft_input = config->auto_scale_fft_input;
  // The step must also be an even number of samples: 1 ms at 11025 Hz gives 11 and is refused.
  if (!VOXLET_EXPECT_INT_GT(kSite, data->frame_step, 0) ||
      !VOXLET_EXPECT_INT_EQ(kSite, data->frame_step % 2, 0) ||
      !VOXLET_EXPECT_INT_GT(kSite, data->frame_size, 0)) {
    return nullptr;
  }
  // The spectrum's bins are indexed by int16.
  constexpr int32_t kMaxFftSize = 32768;
  if (!VOXLET_EXPECT_INT_LE(kSite, data->frame_size, kMaxFftSize)) return nullptr;
  if (!ArenaAllocArrayOf(0, static_cast<size_t>(data->frame_size), 1, 16, &data->window, arena)) {
    return nullptr;
  }
  FillHannWindow(data->frame_size, kWindowQ12, data->window, false);
  data->preemphasis = RoundQ12(config->window_preemp * 4096.0f);
  data->one_minus_preemphasis = RoundQ12((1.0f - config->window_preemp) * 4096.0f);

  // Finds the smallest power of two that holds a frame: 400 samples give k = 9 and an FFT of 512.
  // The size limit above keeps k at 15 or less, so the shift cannot overflow.
  int32_t k = 0;
  while ((int32_t{1} << k) < data->frame_size) ++k;
  // For k = 10 the shift is 4 with the square-root correction and 2 without it. The first form
  // goes negative for frames of 32 samples or fewer, which the range check near the end refuses.
  data->correction_shift = fb.use_sqrt_correction_scale ? k - 6 : std::abs(k - 12);
  data->output_scale = fb.output_scale;
  data->use_sqrt_correction_scale = fb.use_sqrt_correction_scale;
  const int32_t spectrum_size = (int32_t{1} << k) / 2 + 1;
  // A one-sample frame gives k = 0 and a spectrum of one bin, for which the bin spacing would
  // divide by zero. The test must therefore stay ahead of the call.
  if (k == 0 || !FilterbankDataAlloc(arena, spectrum_size, sample_rate, fb, &data->filterbank)) {
    return nullptr;
  }

  data->left_context = left_context < 0 ? config->stacker_left_context : left_context;
  data->right_context = right_context < 0 ? config->stacker_right_context : right_context;
  if (!VOXLET_EXPECT_INT_GE(kSite, data->left_context, 0) ||
      !VOXLET_EXPECT_INT_GE(kSite, data->right_context, 0)) {
    return nullptr;
  }
  data->stacker_step = config->OBSOLETE_stacker_step;
  // Computed in 64 bits because the contexts have no upper limit of their own. Contexts of 7 and 2
  // with 40 channels give 10 x 40 = 400 values.
  const int64_t stacked =
      (int64_t{data->left_context} + data->right_context + 1) * fb.channels;
  if (stacked > std::numeric_limits<int32_t>::max() / 4) return nullptr;
  data->stacked_size = static_cast<int32_t>(stacked);
  data->fft = FftData{};
  data->fft.fft_size = int32_t{1} << k;

  SpectralSubtractionDataInit(config->spectral_subtraction_config, &data->spectral_subtraction);
  if (!AutoGainControlDataInit(config->auto_gain_control_config, sample_rate,
                               &data->auto_gain_control)) {
    return nullptr;
  }
  if (!PcanDataInit(config->pcan_auto_gain_control_config, config->spectral_subtraction_config,
                    data->correction_shift, &data->pcan, arena)) {
    return nullptr;
  }
  // Noise subtraction is switched off only when the signal floor is exactly 1 and PCAN is off too,
  // since PCAN takes its gain from the noise estimate. This must follow the init call, which would
  // overwrite the marker.
  if (config->spectral_subtraction_config.min_signal_remaining == 1.0f &&
      config->pcan_auto_gain_control_config.mode == 0) {
    data->spectral_subtraction = SpectralSubtractionData{};
    data->spectral_subtraction.smoothing_bits = kNoiseSubtractionOff;
  }
  data->apply_log = config->apply_log_to_filterbank_output;
  // Shifts by these amounts must stay within the 32-bit words they shift.
  const uint16_t bits = data->spectral_subtraction.smoothing_bits;
  // The off marker is exempt because 65535 is no shift amount. A config that itself sets
  // smoothing_bits to 65535 passes here as well.
  if (bits != kNoiseSubtractionOff && !VOXLET_EXPECT_INT_LE(kSite, bits, 31)) return nullptr;
  if (!VOXLET_EXPECT_INT_GE(kSite, data->correction_shift, 0) ||
      !VOXLET_EXPECT_INT_LE(kSite, data->correction_shift, 31)) {
    return nullptr;
  }
  // Only the table mode works out snr_shift, so other modes skip the test. With 21 gain bits the
  // shift is 9 minus correction_shift, so a correction above 9 is refused.
  if (data->pcan.mode >= 2 && (!VOXLET_EXPECT_INT_GE(kSite, data->pcan.snr_shift, 0) ||
                               !VOXLET_EXPECT_INT_LE(kSite, data->pcan.snr_shift, 63))) {
    return nullptr;
  }
  return data;
}

}  // namespace voxlet
