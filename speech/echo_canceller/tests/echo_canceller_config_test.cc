/*
 * Checks the way from serialized configuration bytes to the data the echo canceller runs on. Each
 * test builds bytes with MicroDataWriter, Read parses them into an EchoCancellerConfig, and most
 * then either inspect that struct or pass it to Derive, which turns milliseconds and fractions
 * into samples, FFT sizes and fixed-point values for one sample rate. In the bytes a struct is a
 * field count followed by that many ids, each with its value; a nested struct carries no length,
 * so it is simply spliced in after its id. Failures are recognised by a null result together with
 * the logged lines, so records have to be cleared before each input whose messages matter. The
 * range check, EchoCancellerConfigFits, is exercised separately on configurations that parse
 * without error.
 */
#include "speech/echo_canceller/echo_canceller_config.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/frontend/frontend_data.h"
#include "speech/testing/log_lines.h"
#include "tools/microdata/micro_data_writer.h"

namespace voxlet {
namespace {

using microdata::MicroDataWriter;
using ::testing::Contains;
using ::testing::HasSubstr;

// Everything Read and Derive return lives in the fixture's arena, so tests free nothing themselves
// and must not keep a pointer past TearDown.
class EchoCancellerConfigTest : public ::testing::Test {
 protected:
  // Log records outlive a single test, so they are dropped first; otherwise the tests that expect
  // no lines at all could see those of an earlier one.
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
  void TearDown() override { ArenaRelease(&arena_); }

  std::vector<std::string> Lines() { return voxlet_testing::LogLines("voxlet"); }

  // Parses `bytes` into a config taken from the arena, as no destination is passed. `ok` starts at
  // -1, a value the reader must overwrite: the check demands exactly 1 with a config and 0 with
  // null, so leaving it untouched fails in both cases.
  EchoCancellerConfig* Read(const std::vector<uint8_t>& bytes) {
    ReadBuffer input{bytes.data(), bytes.size(), 0};
    int ok = -1;
    EchoCancellerConfig* config = ReadEchoCancellerConfig(&input, nullptr, &ok, &arena_);
    EXPECT_EQ(ok, config != nullptr ? 1 : 0);
    return config;
  }

  // Takes the result of Read directly; tests that need valid data assert on the derived pointer
  // before using it.
  EchoCancellerData* Derive(const EchoCancellerConfig* config, uint32_t rate) {
    return EchoCancellerDataAlloc(EchoCancellerParams{rate}, config, nullptr, &arena_);
  }

  Arena arena_;
};

// An EchoCancellerConfig holding only the eraser config written by `eraser`.
std::vector<uint8_t> WithEraser(const MicroDataWriter& eraser) {
  MicroDataWriter w;
  // One field, id 2, whose value is the eraser's own count and fields copied byte for byte.
  // Nothing follows them, so an eraser config cut short also ends the whole input.
  w.Count(1).Id(2).Raw(eraser.bytes().data(), eraser.size());
  return w.bytes();
}

TEST_F(EchoCancellerConfigTest, EmptyConfigTakesEveryDefault) {
  MicroDataWriter w;
  w.Count(0);
  const EchoCancellerConfig* c = Read(w.bytes());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->aligner_config.min_reference_signal_ms, 1200);
  EXPECT_EQ(c->aligner_config.max_reference_signal_ms, 1200);
  EXPECT_EQ(c->aligner_config.min_mixed_signal_ms, 900);
  EXPECT_EQ(c->aligner_config.max_mixed_signal_ms, 900);
  EXPECT_FLOAT_EQ(c->aligner_config.latch_threshold, 0.14f);
  EXPECT_EQ(c->aligner_config.signal_step_ms, 100);
  EXPECT_EQ(c->aligner_config.slide_reference_signal, 0);
  EXPECT_EQ(c->eraser_config.support_ms, 128);
  EXPECT_EQ(c->eraser_config.frequency_smoothing_iterations, 3);
  EXPECT_EQ(c->eraser_config.eraser_type, 0);
  EXPECT_EQ(c->eraser_config.additional_config.empty.empty_field, 0);
  EXPECT_EQ(c->eraser_config.eraser_data_type, 0);
  EXPECT_EQ(c->sample_buffer_history_ms, 64);
  EXPECT_EQ(c->precomputed_alignment, -1);
  EXPECT_EQ(c->fixed_input_output, 0);
  EXPECT_TRUE(Lines().empty());
}

// At 16 samples per ms, 1200 ms gives 19200 samples and 900 ms gives 14400. Their correlation
// needs 19200 + 14400 - 1 = 33599 points, so the FFT size is the next power of two, 65536. Minimum
// and maximum lengths are equal by default, hence a single FFT size. max_fft_shift is one more
// than the exponent: 65536 is 2^16 and the shift is 17.
TEST_F(EchoCancellerConfigTest, EmptyConfigDerivesTheDefaultDataAt16kHz) {
  MicroDataWriter w;
  w.Count(0);
  const EchoCancellerData* d = Derive(Read(w.bytes()), 16000);
  ASSERT_NE(d, nullptr);
  const AlignerData& a = d->aligner_data;
  EXPECT_EQ(a.min_reference_samples, 19200u);
  EXPECT_EQ(a.max_reference_samples, 19200u);
  EXPECT_EQ(a.min_mixed_samples, 14400u);
  EXPECT_EQ(a.max_mixed_samples, 14400u);
  EXPECT_EQ(a.max_fft_shift, 17);
  ASSERT_EQ(a.num_ffts, 1);
  EXPECT_EQ(a.sample_fft_data[0].fft_size, 65536);
  EXPECT_EQ(a.inverse_fft_data[0].fft_size, 65536);
  EXPECT_EQ(a.signal_step_samples, 1600u);
  // Q15 of 0.14: 0.14 * 32767 is about 4587.4, and the fraction is dropped.
  EXPECT_EQ(a.latch_threshold, 4587);
  const EraserData& e = d->eraser_data;
  // The 128 ms support is the whole window, 2048 samples, and the step is half of it.
  EXPECT_EQ(e.sample_step, 1024);
  EXPECT_EQ(e.window_size, 2048);
  EXPECT_EQ(e.fft_data.floating.fft_size, 2048);
  EXPECT_EQ(e.clean_ifft_data.floating.fft_size, 2048);
  EXPECT_EQ(e.frequency_smoothing_iterations, 3);
  EXPECT_EQ(d->sample_buffer_history_samples, 1024u);
  EXPECT_EQ(d->precomputed_alignment, -1);
  // The original eraser's analysis window is the plain Q12 Hann window.
  std::vector<int16_t> hann(2048);
  // The last argument chooses the square root of the window; false gives the plain one.
  FillHannWindow(2048, kWindowQ12, hann.data(), false);
  EXPECT_EQ(std::vector<int16_t>(e.window, e.window + 2048), hann);
}

// The values checked below all differ from the defaults, so a field that was skipped and left at
// its default would fail here.
TEST_F(EchoCancellerConfigTest, EveryFieldIsRead) {
  MicroDataWriter w;
  w.Count(5);
  w.Id(1).Count(7).FieldI32(1, 1000).FieldI32(2, 1100).FieldI32(3, 800).FieldI32(4, 850)
      .FieldF32(5, 0.25f).FieldI32(6, 50).FieldI32(7, 1);
  w.Id(2).Count(5).FieldI32(1, 64).FieldI32(2, 2).Id(3).Byte(1);
  // The type byte just written selects the LPC variant, so field 4 is read as a struct whose field
  // 2 is the subband config. Its six fields take up the next two statements.
  w.Id(4).Count(1).Id(2).Count(6);
  w.Id(1).Count(2).FieldI32(1, 4).FieldF32(2, 0.5f);
  // Predictor order (2) and coefficient history (5) are 16-bit fields. Writing them as 32-bit
  // would shift every byte after them.
  w.FieldI16(2, 2).FieldI32(3, 10).FieldF32(4, 0.5f).FieldI16(5, 100).FieldI32(6, 1);
  w.Id(5).Byte(1);
  w.FieldI32(3, 32).FieldI32(4, 0).FieldI32(5, 1);
  const EchoCancellerConfig* c = Read(w.bytes());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->aligner_config.max_mixed_signal_ms, 850);
  EXPECT_FLOAT_EQ(c->aligner_config.latch_threshold, 0.25f);
  EXPECT_EQ(c->aligner_config.slide_reference_signal, 1);
  EXPECT_EQ(c->eraser_config.support_ms, 64);
  EXPECT_EQ(c->eraser_config.eraser_type, 1);
  EXPECT_EQ(c->eraser_config.eraser_data_type, 1);
  const SubbandEraserConfig& s = c->eraser_config.additional_config.lpc.subband_eraser_config;
  EXPECT_EQ(s.cross_correlation_config.max_lag, 4);
  EXPECT_FLOAT_EQ(s.cross_correlation_config.forgetting_factor, 0.5f);
  EXPECT_EQ(s.predictor_order, 2);
  EXPECT_EQ(s.update_rate, 10);
  EXPECT_FLOAT_EQ(s.threshold, 0.5f);
  EXPECT_EQ(s.prediction_coefficient_history_ms, 100);
  EXPECT_EQ(s.use_qr_factorization, 1);
  EXPECT_EQ(c->sample_buffer_history_ms, 32);
  EXPECT_EQ(c->precomputed_alignment, 0);
  EXPECT_EQ(c->fixed_input_output, 1);
}

// The layout of field 4 depends on the eraser type, so the type has to come first in the bytes,
// even when the union is empty and the type is the default 0.
TEST_F(EchoCancellerConfigTest, UnionBeforeItsTypeFailsAndAfterItReads) {
  MicroDataWriter early;
  early.Count(2).Id(4).Count(0).Id(3).Byte(0);
  EXPECT_EQ(Read(WithEraser(early)), nullptr);
  EXPECT_THAT(Lines(), Contains(HasSubstr(
                           "eraser_type has not been set yet, and it is a dependency for additional_config.")));
  EXPECT_THAT(Lines(), Contains("Failed to read EchoCancellerConfig.eraser_config\n"));

  platform_testing::ClearLogRecords();
  MicroDataWriter in_order;
  in_order.Count(2).Id(3).Byte(0).Id(4).Count(1).FieldI32(1, 7);
  const EchoCancellerConfig* c = Read(WithEraser(in_order));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->eraser_config.additional_config.empty.empty_field, 7);
}

// Choosing the type alone must fill the matching union variant with its own defaults, since the
// caller may leave out field 4 altogether.
TEST_F(EchoCancellerConfigTest, LpcTypeWithoutItsConfigTakesTheSubbandDefaults) {
  MicroDataWriter eraser;
  eraser.Count(1).Id(3).Byte(1);
  const EchoCancellerConfig* c = Read(WithEraser(eraser));
  ASSERT_NE(c, nullptr);
  const SubbandEraserConfig& s = c->eraser_config.additional_config.lpc.subband_eraser_config;
  EXPECT_EQ(s.cross_correlation_config.max_lag, 2);
  EXPECT_FLOAT_EQ(s.cross_correlation_config.forgetting_factor, 0.99f);
  EXPECT_EQ(s.predictor_order, 3);
  EXPECT_EQ(s.update_rate, 30);
  EXPECT_EQ(s.threshold, 0.0f);
  EXPECT_EQ(s.prediction_coefficient_history_ms, 0);
  EXPECT_EQ(s.use_qr_factorization, 0);
}

TEST_F(EchoCancellerConfigTest, MalformedConfigsFailWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> eraser;
    const char* message;
  };
  // Each entry is an eraser config alone; WithEraser adds the outer struct. Type 2 is refused with
  // or without a union after it. The truncated case gives one byte where support_ms needs four,
  // and its message is matched only up to the address, which varies.
  const std::vector<Case> cases = {
      {"lpc field 1", MicroDataWriter().Count(2).Id(3).Byte(1).Id(4).Count(1).FieldI32(1, 0).bytes(),
       "Unknown field id 1 in LPCEraserConfig\n"},
      {"type 2", MicroDataWriter().Count(1).Id(3).Byte(2).bytes(),
       "EraserConfig.eraser_type is not a valid type for EraserConfig.additional_config"},
      {"type 2 with union", MicroDataWriter().Count(2).Id(3).Byte(2).Id(4).Count(0).bytes(),
       "EraserConfig.eraser_type is not a valid type for EraserConfig.additional_config"},
      {"truncated support", MicroDataWriter().Count(1).Id(1).Byte(1).bytes(),
       "Failed to read EraserConfig.support_ms at 0x"},
      {"unknown id", MicroDataWriter().Count(1).Id(6).Byte(1).bytes(), "Unknown field id 6 in EraserConfig\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Both type 2 cases expect the same text, so without this the second could pass on the line
    // logged by the first.
    platform_testing::ClearLogRecords();
    MicroDataWriter eraser;
    eraser.Raw(test.eraser.data(), test.eraser.size());
    EXPECT_EQ(Read(WithEraser(eraser)), nullptr);
    EXPECT_THAT(Lines(), Contains(HasSubstr(test.message)));
  }
}

TEST_F(EchoCancellerConfigTest, NestedFailureNamesTheOuterField) {
  MicroDataWriter w;
  // The unknown id 9 sits in the innermost struct, the cross-correlation config. Each enclosing
  // reader logs the field it was reading, so the lines together trace the path to the fault.
  w.Count(1).Id(2).Count(2).Id(3).Byte(1).Id(4).Count(1).Id(2).Count(1).Id(1).Count(1).Id(9);
  EXPECT_EQ(Read(w.bytes()), nullptr);
  EXPECT_THAT(Lines(), Contains("Failed to read SubbandEraserConfig.cross_correlation_config\n"));
  EXPECT_THAT(Lines(), Contains("Failed to read EraserConfig.additional_config\n"));
}

// `half` is the expected step in samples, and `fft_size` the smallest power of two that holds a
// window of twice that.
struct RateCase {
  uint32_t rate;
  int32_t support_ms;
  int32_t half;
  int32_t fft_size;
};

// The half window is rounded up: 10 ms at 44100 Hz is 441 samples, giving a half of 221, a window
// of 442 and an FFT of 512. At 16000 Hz, 100 ms gives 800, 1600 and 2048.
TEST_F(EchoCancellerConfigTest, EraserWindowFollowsRateAndSupport) {
  const RateCase cases[] = {{8000, 128, 512, 1024}, {16000, 100, 800, 2048}, {16000, 128, 1024, 2048},
                            {44100, 10, 221, 512}};
  for (const RateCase& test : cases) {
    SCOPED_TRACE(test.rate);
    MicroDataWriter eraser;
    eraser.Count(1).FieldI32(1, test.support_ms);
    const EchoCancellerData* d = Derive(Read(WithEraser(eraser)), test.rate);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->eraser_data.sample_step, test.half);
    EXPECT_EQ(d->eraser_data.window_size, 2 * test.half);
    EXPECT_EQ(d->eraser_data.fft_data.floating.fft_size, test.fft_size);
  }
}

TEST_F(EchoCancellerConfigTest, AlignerAt8kHzPreparesEverySizeDownToTheMinimum) {
  MicroDataWriter w;
  // Only the two minimum lengths are set, so the maxima stay at 1200 and 900 ms and a range of FFT
  // sizes is needed.
  w.Count(1).Id(1).Count(2).FieldI32(1, 300).FieldI32(3, 200);
  const EchoCancellerData* d = Derive(Read(w.bytes()), 8000);
  ASSERT_NE(d, nullptr);
  const AlignerData& a = d->aligner_data;
  // max 9600 + 7200 - 1 -> 32768; min 2400 + 1600 - 1 -> 4096.
  EXPECT_EQ(a.max_fft_shift, 16);
  // The sizes run downwards by halves: 32768, 16384, 8192, 4096.
  ASSERT_EQ(a.num_ffts, 4);
  EXPECT_EQ(a.sample_fft_data[0].fft_size, 32768);
  EXPECT_EQ(a.sample_fft_data[1].fft_size, 16384);
  EXPECT_EQ(a.inverse_fft_data[3].fft_size, 4096);
  EXPECT_EQ(a.signal_step_samples, 800u);
  EXPECT_EQ(d->eraser_data.sample_step, 512);
}

// An LPC eraser config at 16 kHz with the given data type, QR flag and history.
std::vector<uint8_t> LpcConfig(int data_type, int qr, int16_t history_ms) {
  MicroDataWriter eraser;
  // The type precedes the union, as the reader requires; the data type may come after it, because
  // the union's layout does not depend on it.
  eraser.Count(3).Id(3).Byte(1).Id(4).Count(1).Id(2).Count(2).FieldI16(5, history_ms).FieldI32(6, qr);
  eraser.Id(5).Byte(static_cast<uint8_t>(data_type));
  return WithEraser(eraser);
}

TEST_F(EchoCancellerConfigTest, LpcFixedPointIgnoresQrAndUsesQ9ForgettingFactor) {
  const EchoCancellerData* d = Derive(Read(LpcConfig(1, 1, 100)), 16000);
  ASSERT_NE(d, nullptr);
  EXPECT_THAT(Lines(), Contains(HasSubstr(
                           "QR factorization is not supported for fixed point echo canceller. Ignoring "
                           "config->use_qr_factorization=TRUE.")));
  const LPCEraserData& lpc = d->eraser_data.additional_data.lpc;
  const SubbandEraserData& s = lpc.subband_eraser_data;
  EXPECT_EQ(s.use_qr_factorization, 0);
  EXPECT_EQ(s.prediction_coefficient_history_frames, 4);  // 1600 / 1024 + 3
  EXPECT_EQ(s.predictor_order, 3);
  EXPECT_EQ(s.update_rate, 30);
  EXPECT_EQ(s.cross_correlation_data.max_lag, 2);
  // 0.99 * 512 is 506.88, cut to 506. The complement is 512 - 506 = 6, so the two still add up to
  // exactly one in Q9.
  EXPECT_EQ(s.cross_correlation_data.forgetting_factor.fixed.forgetting_factor, 506);
  EXPECT_EQ(s.cross_correlation_data.forgetting_factor.fixed.forgetting_factor_complement, 6);
  // Only the window for the configured data type is filled in; the other pointer stays null.
  ASSERT_NE(lpc.window_fixed, nullptr);
  EXPECT_EQ(lpc.window_float, nullptr);
  // Both windows are square-root Hann; the int16 FFT records come with fixed point.
  std::vector<int16_t> sqrt_hann(2048);
  FillHannWindow(2048, kWindowQ12, sqrt_hann.data(), true);
  EXPECT_EQ(std::vector<int16_t>(lpc.window_fixed, lpc.window_fixed + 2048), sqrt_hann);
  EXPECT_EQ(std::vector<int16_t>(d->eraser_data.window, d->eraser_data.window + 2048), sqrt_hann);
  EXPECT_EQ(d->eraser_data.fft_data.fixed.fft_size, 2048);
}

TEST_F(EchoCancellerConfigTest, LpcFloatKeepsQrAndOneHistoryFrame) {
  const EchoCancellerData* d = Derive(Read(LpcConfig(0, 1, 0)), 16000);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(Lines().empty());
  const LPCEraserData& lpc = d->eraser_data.additional_data.lpc;
  const SubbandEraserData& s = lpc.subband_eraser_data;
  EXPECT_EQ(s.use_qr_factorization, 1);
  // A history of 0 ms gives one frame; the extra three frames seen with 100 ms are not added.
  EXPECT_EQ(s.prediction_coefficient_history_frames, 1);
  EXPECT_FLOAT_EQ(s.cross_correlation_data.forgetting_factor.floating.forgetting_factor, 0.99f);
  EXPECT_FLOAT_EQ(s.cross_correlation_data.forgetting_factor.floating.forgetting_factor_complement,
                  1.0f - 0.99f);
  ASSERT_NE(lpc.window_float, nullptr);
  std::vector<float> sqrt_hann(2048);
  FillHannWindow(2048, kWindowFloat, sqrt_hann.data(), true);
  EXPECT_EQ(std::vector<float>(lpc.window_float, lpc.window_float + 2048), sqrt_hann);
}

// Covers both erasers: LPC with data type 2, then the default type with data type 3.
TEST_F(EchoCancellerConfigTest, UnknownDataTypeFailsTheAllocation) {
  EXPECT_EQ(Derive(Read(LpcConfig(2, 0, 0)), 16000), nullptr);
  MicroDataWriter eraser;
  eraser.Count(1).Id(5).Byte(3);
  EXPECT_EQ(Derive(Read(WithEraser(eraser)), 16000), nullptr);
}

// The default alignment of -1 means none was given, so the flag alone is refused. An alignment of
// 0 is a real value and is enough.
TEST_F(EchoCancellerConfigTest, FixedInputOutputNeedsAPrecomputedAlignment) {
  MicroDataWriter without;
  without.Count(1).FieldI32(5, 1);
  EXPECT_EQ(Derive(Read(without.bytes()), 16000), nullptr);
  MicroDataWriter with;
  with.Count(2).FieldI32(4, 0).FieldI32(5, 1);
  const EchoCancellerData* d = Derive(Read(with.bytes()), 16000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fixed_input_output, 1);
  EXPECT_EQ(d->precomputed_alignment, 0);
}

// 0.5 * 32767 is 16383.5, cut to 16383 rather than rounded to 16384.
TEST_F(EchoCancellerConfigTest, ThresholdIsQ15) {
  MicroDataWriter eraser;
  eraser.Count(2).Id(3).Byte(1).Id(4).Count(1).Id(2).Count(1).FieldF32(4, 0.5f);
  const EchoCancellerData* d = Derive(Read(WithEraser(eraser)), 16000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->eraser_data.additional_data.lpc.subband_eraser_data.threshold, 16383);
}

// The bounds a configuration from Java must keep, one field at a time.
TEST_F(EchoCancellerConfigTest, ConfigFitsRefusesEachOutOfRangeField) {
  // `field` is the name the log must mention. `rate` is signed and 64 bits wide so that zero and
  // negative rates can be passed in unchanged.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t rate;
    const char* field;
  };
  // Sets one aligner field and leaves the rest at their defaults, which then take part in the
  // check: a mixed minimum of 1000 ms fails against the default maximum of 900.
  const auto aligner = [](uint8_t id, int32_t value) {
    return MicroDataWriter().Count(1).Id(1).Count(1).FieldI32(id, value).bytes();
  };
  // Sets one subband field of an LPC eraser. `wide` has to match the width of the field in the
  // bytes, 32 or 16 bits.
  const auto lpc = [](uint8_t id, int32_t value, bool wide) {
    MicroDataWriter w;
    w.Count(1).Id(2).Count(2).Id(3).Byte(1).Id(4).Count(1).Id(2).Count(1);
    // Field 1 is itself a struct, so the value goes into its max_lag.
    if (id == 1) {
      w.Id(1).Count(1).FieldI32(1, value);
    } else if (wide) {
      w.FieldI32(id, value);
    } else {
      w.FieldI16(id, static_cast<int16_t>(value));
    }
    return w.bytes();
  };
  const std::vector<uint8_t> empty = MicroDataWriter().Count(0).bytes();
  // How some limits are crossed: 300000 ms at 16000 Hz is 4.8e9 before dividing by 1000, beyond 32
  // bits. Two lengths of 40000 ms are 640000 samples each, and their sum is above 2^20. A 1 ms
  // step at 500 Hz is half a sample, which becomes 0. Order 4 exceeds the default max_lag of 2
  // plus 1. In the last case 1 ms at 4000 Hz gives a step of 2, and 32767 ms is 131068 samples, or
  // over 65000 frames.
  const std::vector<Case> cases = {
      {"rate 0", empty, 0, "sample_rate"},
      {"rate negative", empty, -5, "sample_rate"},
      {"product wraps", aligner(2, 300000), 16000, "max_reference_signal_ms"},
      {"negative ms", aligner(3, -1), 16000, "min_mixed_signal_ms"},
      {"zero window", aligner(1, 0), 16000, "min_reference_signal_ms"},
      {"min above max", aligner(3, 1000), 16000, "max_mixed_signal_ms"},
      {"fft above 2^20", MicroDataWriter().Count(1).Id(1).Count(2).FieldI32(2, 40000).FieldI32(4, 40000).bytes(),
       16000, "max_reference_signal_ms"},
      {"step 0 samples", aligner(6, 0), 16000, "signal_step_ms"},
      {"step below a sample", aligner(6, 1), 500, "signal_step_ms"},
      {"half window 1", MicroDataWriter().Count(1).Id(2).Count(1).FieldI32(1, 1).bytes(), 2000, "support_ms"},
      {"history wraps", MicroDataWriter().Count(1).FieldI32(3, 1 << 30).bytes(), 16000,
       "sample_buffer_history_ms"},
      {"max_lag -1", lpc(1, -1, false), 16000, "max_lag"},
      {"order 0", lpc(2, 0, false), 16000, "predictor_order"},
      {"order above lag + 1", lpc(2, 4, false), 16000, "predictor_order"},
      {"negative history", lpc(5, -100, false), 16000, "prediction_coefficient_history_ms"},
      {"history frames above 32767",
       MicroDataWriter().Count(1).Id(2).Count(3).FieldI32(1, 1).Id(3).Byte(1).Id(4).Count(1).Id(2)
           .Count(1).FieldI16(5, 32767).bytes(),
       4000, "prediction_coefficient_history_ms"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Neighbouring cases name the same field, such as sample_rate or signal_step_ms, so a line
    // left from the previous one would hide a missing message.
    platform_testing::ClearLogRecords();
    const EchoCancellerConfig* c = Read(test.bytes);
    // The bytes themselves must parse, so the refusal below comes from the range check and not
    // from the reader.
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(EchoCancellerConfigFits(*c, test.rate));
    EXPECT_THAT(Lines(), Contains(HasSubstr(test.field)));
  }
  // The defaults, an order of max_lag + 1 and a long history fit.
  EXPECT_TRUE(EchoCancellerConfigFits(*Read(empty), 16000));
  EXPECT_TRUE(EchoCancellerConfigFits(*Read(lpc(2, 3, false)), 16000));
  // 30000 ms is 480000 samples, or 468 whole steps of 1024 plus 3 frames, far below the limit of
  // 32767.
  EXPECT_TRUE(EchoCancellerConfigFits(*Read(lpc(5, 30000, false)), 16000));
  EXPECT_TRUE(EchoCancellerConfigFits(*Read(empty), 8000));
}

}  // namespace
}  // namespace voxlet
