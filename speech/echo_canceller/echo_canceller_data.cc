/*
 * Turns the millisecond and floating-point settings into the sample counts, fixed-point values,
 * windows and FFT tables that processing reads. EchoCancellerDataAlloc builds the aligner and
 * eraser data in place inside its own struct and takes their arrays from the arena; a failure in
 * either makes it return null. EchoCancellerConfigFits is a separate check that allocates nothing.
 * It repeats the same size calculations under tighter limits, so a change to a formula in an
 * allocator has to be made there too.
 */
#include "speech/echo_canceller/echo_canceller_data.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "speech/echo_canceller/integer_ops.h"
#include "speech/frontend/fft_int16.h"
#include "speech/runtime/checks.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr char kSite[] = "echo_canceller/structs_alloc";
// Applied by EchoCancellerConfigFits; AlignerDataAlloc itself has the wider bound of 2^31.
constexpr uint64_t kMaxAlignerFftSize = uint64_t{1} << 20;
// The largest int16_t, because the frame count is narrowed with Low16 when it is stored.
constexpr int64_t kMaxHistoryFrames = 32767;

// Gives 32 for 0, as BitLength(0) is 0.
int CountLeadingZeros32(uint32_t value) { return 32 - BitLength(value); }

// The smallest power of two >= value (0 for 0), in 64 bits so that it cannot wrap.
uint64_t NextPowerOfTwo(uint64_t value) {
  if (value == 0) return 0;
  uint64_t power = 1;
  while (power < value) power <<= 1;
  return power;
}

// The aligner's largest FFT size F for the given sample counts.
uint64_t AlignerFftSize(uint32_t reference_samples, uint32_t mixed_samples) {
  // Correlating N samples with M has N + M - 1 distinct lags, and an FFT of at least that size
  // keeps them from folding onto each other. At least one count must be nonzero, or the
  // subtraction would wrap; EchoCancellerConfigFits refuses zero minimums before calling this.
  return NextPowerOfTwo(uint64_t{reference_samples} + mixed_samples - 1);
}

// The kind and element_size must agree, int16_t for kWindowQ12 and float for kWindowFloat, because
// the window is filled through an untyped pointer. A size of 0 succeeds without filling anything.
bool FillWindow(int32_t window_size, int kind, bool use_sqrt, void** window, size_t element_size,
                Arena* arena) {
  if (!ArenaAllocArray(0, static_cast<size_t>(window_size), 1, 16, element_size, window, arena)) {
    return false;
  }
  if (window_size > 0) FillHannWindow(window_size, kind, *window, use_sqrt);
  return true;
}

}  // namespace

int32_t EraserHalfWindow(uint32_t sample_rate, int32_t support_ms) {
  // Multiplied as unsigned because signed overflow would be undefined; the product still has to
  // fit int32_t, which EchoCancellerConfigFits checks.
  const int32_t product = static_cast<int32_t>(sample_rate * static_cast<uint32_t>(support_ms));
  // Half the support, rounded with halves going away from zero: 16000 Hz and 128 ms give 1024,
  // while 1000 Hz and 5 ms give 2.5 and thus 3. Both the allocator and the range check call this
  // function, so they agree on the rounding.
  return static_cast<int32_t>(roundf(static_cast<float>(static_cast<float>(product) * 0.5 / 1000.0)));
}

// Derives the aligner's lengths and one FFT pair for each power of two from the largest size down
// to the smallest.
AlignerData* AlignerDataAlloc(const EchoCancellerParams& params, const AlignerConfig* config,
                              AlignerData* destination, Arena* arena) {
  VOXLET_CHECK_TRUE(kSite, __LINE__, params.sample_rate > 0);
  VOXLET_CHECK_TRUE(kSite, __LINE__, config->signal_step_ms > 0);
  AlignerData* data = ArenaStruct(destination, arena);
  if (data == nullptr) return nullptr;
  const uint32_t rate = params.sample_rate;
  // Q15, the same scale as AlignerResult's confidence. It is kept in 32 bits, where a threshold of
  // 1.0 is 32768 and fits.
  data->latch_threshold = FloatToIntArm<int32_t>(static_cast<double>(config->latch_threshold) * 32768.0);
  data->signal_step_samples = MsToSamples(config->signal_step_ms, rate);
  data->slide_reference_signal = config->slide_reference_signal;
  data->min_reference_samples = MsToSamples(config->min_reference_signal_ms, rate);
  data->max_reference_samples = MsToSamples(config->max_reference_signal_ms, rate);
  data->min_mixed_samples = MsToSamples(config->min_mixed_signal_ms, rate);
  data->max_mixed_samples = MsToSamples(config->max_mixed_signal_ms, rate);

  const uint64_t largest = AlignerFftSize(data->max_reference_samples, data->max_mixed_samples);
  const uint64_t smallest = AlignerFftSize(data->min_reference_samples, data->min_mixed_samples);
  // The second test catches minimum lengths that exceed the maximums, for which no descending
  // series of sizes exists.
  if (largest > (uint64_t{1} << 31) || smallest > largest) {
    VoxletLogError("Aligner FFT sizes out of range: %llu and %llu\n",
                   static_cast<unsigned long long>(largest),
                   static_cast<unsigned long long>(smallest));
    return nullptr;
  }
  // BitLength of a power of two is its exponent plus one, so 65536 gives 17.
  data->max_fft_shift = BitLength(largest);
  // No FFT smaller than 2 is set up, even if the minimum lengths would allow one.
  const uint32_t floor = smallest > 2 ? static_cast<uint32_t>(smallest) : 2u;
  // This is the difference of the two exponents plus one. Largest 65536 and smallest 16384 give 17
  // - 31 + 17 = 3, for the sizes 65536, 32768 and 16384.
  data->num_ffts = data->max_fft_shift - 31 + CountLeadingZeros32(floor);
  // Reached when the largest size is 1: the raised floor of 2 then lies above it and the count
  // comes out as 0.
  if (data->num_ffts < 1) {
    VoxletLogError("Aligner FFT sizes out of range: %llu and %llu\n",
                   static_cast<unsigned long long>(largest),
                   static_cast<unsigned long long>(smallest));
    return nullptr;
  }
  const size_t count = static_cast<size_t>(data->num_ffts);
  if (!ArenaAllocArrayOf(0, count, 1, 16, &data->sample_fft_data, arena) ||
      !ArenaAllocArrayOf(0, count, 1, 16, &data->inverse_fft_data, arena)) {
    return nullptr;
  }
  for (int32_t i = 0; i < data->num_ffts; ++i) {
    // Entry i has size F >> i, the same order as the FFT states in AlignerState.
    const int32_t size = static_cast<int32_t>(largest >> i);
    FftDataAlloc(size, &data->sample_fft_data[i]);
    FftDataAlloc(size, &data->inverse_fft_data[i]);
  }
  return data;
}

SubbandEraserData* SubbandEraserDataAlloc(const SubbandEraserConfig* config, int32_t sample_step,
                                          uint32_t sample_rate, int32_t data_type,
                                          SubbandEraserData* destination, Arena* arena) {
  // Checked before anything is taken from the arena, because the type decides below which member
  // of the forgetting factor union is written.
  if (data_type != kEraserDataFloat && data_type != kEraserDataFixed) {
    VoxletLogError("Unknown eraser data type %d\n", static_cast<int>(data_type));
    return nullptr;
  }
  SubbandEraserData* data = ArenaStruct(destination, arena);
  if (data == nullptr) return nullptr;
  data->update_rate = config->update_rate;
  // Scaled by 32767 rather than 32768 so that a threshold of 1.0 still fits the 16 bits it is
  // narrowed to.
  data->threshold = Low16(FloatToIntArm<int32_t>(static_cast<double>(config->threshold) * 32767.0));
  const int32_t history_ms = config->prediction_coefficient_history_ms;
  if (history_ms == 0) {
    data->prediction_coefficient_history_frames = 1;
  } else {
    // The step is the divisor below, so zero must be refused; without a history it is not needed
    // and not checked.
    if (sample_step <= 0) {
      VoxletLogError("Coefficient history needs a positive sample step, not %d\n",
                     static_cast<int>(sample_step));
      return nullptr;
    }
    const int32_t samples =
        static_cast<int32_t>(static_cast<uint32_t>(history_ms) * sample_rate) / 1000;
    // Whole steps within the history plus three. For 500 ms at 16 kHz and a step of 1024, 8000 /
    // 1024 is 7, which makes 10 frames.
    data->prediction_coefficient_history_frames = Low16(samples / sample_step + 3);
  }
  data->eraser_data_type = data_type;
  data->predictor_order = config->predictor_order;
  CrossCorrelationData& cross = data->cross_correlation_data;
  cross.max_lag = config->cross_correlation_config.max_lag;
  cross.eraser_data_type = data_type;
  const float lambda = config->cross_correlation_config.forgetting_factor;
  if (data_type == kEraserDataFixed) {
    // A request for QR factorization in fixed point is only logged; the setting is cleared and
    // allocation goes on.
    if (config->use_qr_factorization != 0) {
      VoxletLogError(
          "QR factorization is not supported for fixed point echo canceller. Ignoring "
          "config->use_qr_factorization=TRUE.");
    }
    data->use_qr_factorization = 0;
    const int32_t factor = FloatToIntArm<int32_t>(static_cast<double>(lambda) * 512.0);
    cross.forgetting_factor.fixed.forgetting_factor = Low16(factor);
    // Taken from the converted factor rather than from lambda, so that the pair adds up to exactly
    // 512, the Q9 value of one, however the factor was rounded.
    cross.forgetting_factor.fixed.forgetting_factor_complement = Low16(512 - factor);
  } else {
    data->use_qr_factorization = config->use_qr_factorization;
    cross.forgetting_factor.floating.forgetting_factor = lambda;
    cross.forgetting_factor.floating.forgetting_factor_complement = 1.0f - lambda;
  }
  return data;
}

EraserData* EraserDataAlloc(const EchoCancellerParams& params, const EraserConfig* config,
                            EraserData* destination, Arena* arena) {
  const int32_t data_type = config->eraser_data_type;
  if (data_type != kEraserDataFloat && data_type != kEraserDataFixed) {
    VoxletLogError("Unknown eraser data type %d\n", static_cast<int>(data_type));
    return nullptr;
  }
  EraserData* data = ArenaStruct(destination, arena);
  if (data == nullptr) return nullptr;
  data->frequency_smoothing_iterations = config->frequency_smoothing_iterations;
  data->eraser_type = config->eraser_type;
  data->eraser_data_type = data_type;
  const int32_t half = EraserHalfWindow(params.sample_rate, config->support_ms);
  // The upper bound keeps the doubling below within int32_t.
  if (half < 0 || half > std::numeric_limits<int32_t>::max() / 2) {
    VoxletLogError("Eraser half window of %d samples is out of range\n", static_cast<int>(half));
    return nullptr;
  }
  data->sample_step = half;
  // The step is half the window, so consecutive windows overlap by half.
  data->window_size = 2 * half;
  const bool lpc = config->eraser_type == kEraserTypeLpc;
  // The LPC member of the union is filled only for this type. Its window is a square-root Hann in
  // the number format of the data type, and sample_step must already be set because the subband
  // history is measured in steps.
  if (lpc) {
    LPCEraserData& lpc_data = data->additional_data.lpc;
    lpc_data.window_size = data->window_size;
    lpc_data.eraser_data_type = data_type;
    void* window = nullptr;
    const bool fixed = data_type == kEraserDataFixed;
    if (!FillWindow(data->window_size, fixed ? kWindowQ12 : kWindowFloat, true, &window,
                    fixed ? sizeof(int16_t) : sizeof(float), arena)) {
      return nullptr;
    }
    if (fixed) {
      lpc_data.window_fixed = static_cast<int16_t*>(window);
    } else {
      lpc_data.window_float = static_cast<float*>(window);
    }
    if (SubbandEraserDataAlloc(&config->additional_config.lpc.subband_eraser_config,
                               data->sample_step, params.sample_rate, data_type,
                               &lpc_data.subband_eraser_data, arena) == nullptr) {
      return nullptr;
    }
  }
  void* window = nullptr;
  // This window is Q12 for both data types, so a float LPC eraser carries it in addition to its
  // float window. Only LPC takes the square root here as well.
  if (!FillWindow(data->window_size, kWindowQ12, lpc, &window, sizeof(int16_t), arena)) {
    return nullptr;
  }
  data->window = static_cast<int16_t*>(window);
  // A window of 1600 samples gets an FFT of 2048, while one of 2048 fits exactly.
  const int32_t fft_size = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint64_t>(data->window_size)));
  // Forward and inverse transforms share one size, and eraser_data_type tells later readers which
  // member, fixed or floating, holds it.
  if (data_type == kEraserDataFixed) {
    FftDataAlloc(fft_size, &data->fft_data.fixed);
    FftDataAlloc(fft_size, &data->clean_ifft_data.fixed);
  } else {
    data->fft_data.floating.fft_size = fft_size;
    data->clean_ifft_data.floating.fft_size = fft_size;
  }
  return data;
}

EchoCancellerData* EchoCancellerDataAlloc(const EchoCancellerParams& params,
                                          const EchoCancellerConfig* config,
                                          EchoCancellerData* destination, Arena* arena) {
  EchoCancellerData* data = ArenaStruct(destination, arena);
  if (data == nullptr) return nullptr;
  // On failure the struct may be partly filled, so only a non-null return makes its contents
  // usable.
  if (AlignerDataAlloc(params, &config->aligner_config, &data->aligner_data, arena) == nullptr ||
      EraserDataAlloc(params, &config->eraser_config, &data->eraser_data, arena) == nullptr) {
    return nullptr;
  }
  data->sample_buffer_history_samples = MsToSamples(config->sample_buffer_history_ms, params.sample_rate);
  data->precomputed_alignment = config->precomputed_alignment;
  data->fixed_input_output = config->fixed_input_output;
  // With -1 the aligner has to find the lag, and until it latches the numbers of samples taken and
  // written vary from call to call.
  if (data->fixed_input_output != 0 && data->precomputed_alignment == -1) {
    VoxletLogError("fixed_input_output needs a precomputed_alignment\n");
    return nullptr;
  }
  return data;
}

namespace {

// Logs and returns false when `ms` samples at `rate` do not fit `limit`.
bool ProductFits(const char* field, int64_t ms, int64_t rate, int64_t limit) {
  const int64_t product = ms * rate;
  // A negative duration is refused explicitly because its product would pass the upper limit. The
  // limit applies before the division by 1000: at 16 kHz the signed one allows 134217 ms.
  if (ms >= 0 && product <= limit) return true;
  VoxletLogError("EchoCancellerConfig %s of %lld ms does not fit at %lld Hz\n", field,
                 static_cast<long long>(ms), static_cast<long long>(rate));
  return false;
}

// Returns false so that a caller can log and leave in one statement.
bool Refuse(const char* field, long long value) {
  VoxletLogError("EchoCancellerConfig %s is out of range: %lld\n", field, value);
  return false;
}

}  // namespace

// Runs its checks in dependency order: first that the products fit, then the sample counts built
// on them, then the sizes built on those. It logs the first field that fails and stops there.
bool EchoCancellerConfigFits(const EchoCancellerConfig& config, int64_t sample_rate) {
  // The upper bound makes the later cast to uint32_t lossless.
  if (sample_rate < 1 || sample_rate > std::numeric_limits<uint32_t>::max()) {
    return Refuse("sample_rate", static_cast<long long>(sample_rate));
  }
  constexpr int64_t kUnsigned = std::numeric_limits<uint32_t>::max();
  constexpr int64_t kSigned = std::numeric_limits<int32_t>::max();
  const AlignerConfig& aligner = config.aligner_config;
  const EraserConfig& eraser = config.eraser_config;
  if (!ProductFits("min_reference_signal_ms", aligner.min_reference_signal_ms, sample_rate, kUnsigned) ||
      !ProductFits("max_reference_signal_ms", aligner.max_reference_signal_ms, sample_rate, kUnsigned) ||
      !ProductFits("min_mixed_signal_ms", aligner.min_mixed_signal_ms, sample_rate, kUnsigned) ||
      !ProductFits("max_mixed_signal_ms", aligner.max_mixed_signal_ms, sample_rate, kUnsigned) ||
      !ProductFits("signal_step_ms", aligner.signal_step_ms, sample_rate, kUnsigned) ||
      !ProductFits("sample_buffer_history_ms", config.sample_buffer_history_ms, sample_rate, kUnsigned) ||
      !ProductFits("support_ms", eraser.support_ms, sample_rate, kSigned)) {
    return false;
  }
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  const uint32_t min_reference = MsToSamples(aligner.min_reference_signal_ms, rate);
  const uint32_t max_reference = MsToSamples(aligner.max_reference_signal_ms, rate);
  const uint32_t min_mixed = MsToSamples(aligner.min_mixed_signal_ms, rate);
  const uint32_t max_mixed = MsToSamples(aligner.max_mixed_signal_ms, rate);
  // A duration above zero can still come to no samples at a low rate, so the test is on samples,
  // not milliseconds.
  if (min_reference == 0) return Refuse("min_reference_signal_ms", aligner.min_reference_signal_ms);
  if (min_mixed == 0) return Refuse("min_mixed_signal_ms", aligner.min_mixed_signal_ms);
  if (min_reference > max_reference) return Refuse("max_reference_signal_ms", aligner.max_reference_signal_ms);
  if (min_mixed > max_mixed) return Refuse("max_mixed_signal_ms", aligner.max_mixed_signal_ms);
  // With the minimums known to be nonzero and no greater than the maximums, the size is well
  // defined. The limit is passed once the two maximums add up to more than 2^20 + 1 samples.
  if (AlignerFftSize(max_reference, max_mixed) > kMaxAlignerFftSize) {
    return Refuse("max_reference_signal_ms", aligner.max_reference_signal_ms);
  }
  if (MsToSamples(aligner.signal_step_ms, rate) == 0) return Refuse("signal_step_ms", aligner.signal_step_ms);
  const int32_t half = EraserHalfWindow(rate, eraser.support_ms);
  // Guarantees a window of at least 4 samples and a nonzero divisor for the history calculation
  // below.
  if (half < 2) return Refuse("support_ms", eraser.support_ms);
  // The LPC settings share a union with the empty struct, so they are read only when the type
  // selects them.
  if (eraser.eraser_type == kEraserTypeLpc) {
    const SubbandEraserConfig& subband = eraser.additional_config.lpc.subband_eraser_config;
    const int32_t max_lag = subband.cross_correlation_config.max_lag;
    if (max_lag < 0) return Refuse("max_lag", max_lag);
    // Widened to 64 bits so that max_lag + 1 cannot overflow at the largest int32_t.
    if (subband.predictor_order < 1 || subband.predictor_order > int64_t{max_lag} + 1) {
      return Refuse("predictor_order", subband.predictor_order);
    }
    const int64_t history_ms = subband.prediction_coefficient_history_ms;
    if (history_ms != 0) {
      if (!ProductFits("prediction_coefficient_history_ms", history_ms, sample_rate, kSigned)) return false;
      // The same formula as in SubbandEraserDataAlloc, with half as the step, but kept in 64 bits
      // so that the count can be compared before it is narrowed.
      const int64_t frames = history_ms * sample_rate / 1000 / half + 3;
      if (frames > kMaxHistoryFrames) return Refuse("prediction_coefficient_history_ms", history_ms);
    }
  }
  return true;
}

}  // namespace voxlet
