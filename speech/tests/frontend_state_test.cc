/*
 * Feeds synthetic audio through the front end and checks ring occupancy, scaling, gain control,
 * noise tracking and the final features. A push takes only what fits and returns that count, so
 * the longer runs alternate between pushing and draining frames, and advance the stacker after
 * each window. The tests of the noise, PCAN and output steps skip the audio path and set the
 * step's inputs directly. Rings, estimates and gains persist in the state, so a case that needs a
 * clean start builds its own fixture.
 */
#include "speech/frontend/frontend_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "speech/tests/frontend_test_support.h"

namespace voxlet {
namespace {

using microdata::FrontendSettings;
using voxlet_testing::FrontendFixture;

// The amplitude must fit in 16 bits, since converting a larger double to int16_t is undefined.
// Fractions are cut toward zero.
std::vector<int16_t> Tone(size_t n, double hz, double amplitude, double rate = 16000) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return x;
}

std::vector<int16_t> Sweep(size_t n, double from, double to, double amplitude, double rate = 16000) {
  std::vector<int16_t> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double hz = from + (to - from) * i / n;
    // The phase is accumulated so that the momentary frequency is exactly hz. Multiplying hz by
    // the elapsed time instead would make the frequency climb twice as fast and end far above the
    // target.
    phase += 2 * M_PI * hz / rate;
    x[i] = static_cast<int16_t>(amplitude * std::sin(phase));
  }
  return x;
}

std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
  // A linear congruential generator of our own: the same numbers on every library.
  std::vector<int16_t> x(n);
  uint32_t state = seed;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    // The upper half of the state is used because the low bits of such a generator repeat quickly.
    // The remainder spans 2 * amplitude + 1 values, so amplitude 3000 gives -3000 to 3000.
    x[i] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % (2 * amplitude + 1) - amplitude);
  }
  return x;
}

// Folds in each value low byte first, using shifts rather than memory order, so the digest is the
// same on little- and big-endian machines. It depends on the order of the values as well as on
// their content.
uint64_t Digest(const std::vector<int16_t>& values) {
  uint64_t hash = 1469598103934665603ull;
  for (int16_t v : values) {
    for (int byte = 0; byte < 2; ++byte) {
      hash ^= static_cast<uint8_t>(static_cast<uint16_t>(v) >> (8 * byte));
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

TEST(FrontendStateTest, PushTakesOnlyTheFreeSpace) {
  FrontendFixture f(FrontendSettings{});
  ASSERT_TRUE(f.ok());
  const auto audio = Tone(1000, 440, 1000);
  const uint32_t capacity = f.state()->samples.capacity;
  EXPECT_EQ(capacity, 480u);  // ceil(400 / 160) * 160
  EXPECT_EQ(FrontendPushSamples(audio.data(), audio.size(), f.data(), f.state()), capacity);
  EXPECT_EQ(FrontendPushSamples(audio.data(), audio.size(), f.data(), f.state()), 0u);
  int shift = 0;
  ASSERT_EQ(FrontendComputeFrame(f.data(), f.state(), &shift), 1);
  // The frame reads 400 samples but releases only its hop of 160. The other 320 stay in the ring,
  // 240 of them shared with the next frame.
  EXPECT_EQ(FrontendPushSamples(audio.data(), audio.size(), f.data(), f.state()), 160u);
}

TEST(FrontendStateTest, FirstWindowRepeatsTheFirstFrameAsLeftContext) {
  FrontendSettings s;
  s.left_context = 3;
  s.right_context = 2;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  // A sweep rather than a tone, so that successive frames differ and a copied frame can be told
  // from a computed one.
  const auto audio = Sweep(16000, 200, 6000, 8000);
  // Three frames: the first (with its three copies) and two more for the right context.
  size_t pushed = 0;
  int ready = 0;
  while (!ready && pushed < audio.size()) {
    pushed += FrontendPushSamples(audio.data() + pushed, 160, f.data(), f.state());
    ready = FrontendFillFeatures(f.data(), f.state());
  }
  ASSERT_EQ(ready, 1);
  // Three frames need 400 + 2 * 160 = 720 samples. Audio arrives in blocks of 160, so the window
  // is ready at the next multiple, 800, which accounts for the extra 80.
  EXPECT_EQ(pushed, 400u + 160 * 2 + 80);
  // Three copies and three computed frames, of 40 channels each.
  EXPECT_EQ(RingCount(f.state()->features), 6u * 40);
  std::vector<int16_t> window(static_cast<size_t>(f.data()->stacked_size));
  const StackingRequest request = DefaultStackingRequest(f.data());
  PreparedStack prepared;
  StackerPrepare(&request, f.data(), f.state(), 0, &prepared);
  StackerCopy(&prepared, 0, window.data());
  const size_t channels = 40;
  // Frames 0 to 2 are the copies and frame 3 is the first computed one, so the first change
  // appears at frame 4.
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + channels, window.begin() + frame * channels));
  }
  EXPECT_FALSE(std::equal(window.begin(), window.begin() + channels, window.begin() + 4 * channels));
}

TEST(FrontendStateTest, AutoScaleShifts) {
  FrontendSettings s;
  s.auto_scale = true;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  std::vector<int16_t> silence(400, 0);
  FrontendPushSamples(silence.data(), silence.size(), f.data(), f.state());
  int shift = -1;
  ASSERT_EQ(FrontendComputeFrame(f.data(), f.state(), &shift), 1);
  // Silence has no set bit to scale up to, and the shift takes its largest value instead of being
  // undefined.
  EXPECT_EQ(shift, 15);
  for (int i = 0; i < f.data()->fft.fft_size; ++i) ASSERT_EQ(f.state()->fft.input[i], 0);

  // Windowed peaks of 16383 and 16384: shift 1 and none.
  for (const auto& [peak, expected] : {std::pair<int, int>{16383, 1}, {16384, 0}}) {
    FrontendFixture g(s);
    std::vector<int16_t> frame(400, 0);
    // A weight of 4096 is one in the Q12 window, so the peak passes unchanged. Doubling 16383
    // gives 32766, which still fits in 16 bits; doubling 16384 would give 32768, which does not.
    frame[199] = static_cast<int16_t>(peak);  // window weight 4096 there
    FrontendPushSamples(frame.data(), frame.size(), g.data(), g.state());
    ASSERT_EQ(FrontendComputeFrame(g.data(), g.state(), &shift), 1);
    EXPECT_EQ(shift, expected) << peak;
  }
}

TEST(FrontendStateTest, EnergyRingKeepsTwoSeconds) {
  FrontendFixture f(FrontendSettings{});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.state()->energies.capacity, 200u);
  // Three seconds hold (48000 - 400) / 160 + 1 = 298 whole frames, more than the 200 entries, so
  // the oldest energies must have been dropped.
  f.Features(Noise(16000 * 3, 5, 3000));
  EXPECT_EQ(RingCount(f.state()->energies), 200u);
  float power = 0, background = 0;
  FrontendPower(10, f.data(), f.state(), &power, &background);
  EXPECT_GT(power, 0.0f);
  EXPECT_GT(background, 0.0f);
  EXPECT_EQ(RingMean(&f.state()->energies, 5, 5), 0);
}

TEST(FrontendStateTest, GainControlDelaysAndKeepsSilenceAtUnity) {
  FrontendSettings s;
  s.gain_control = true;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  const uint32_t delay = f.data()->auto_gain_control.buffer_samples;
  EXPECT_EQ(delay, 1600u);
  const auto audio = Tone(400, 1000, 3000);
  FrontendPushSamples(audio.data(), audio.size(), f.data(), f.state());
  // Only 400 samples have gone in against a delay of 1600, so what comes out is still the delay
  // line's initial zeros.
  for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(f.state()->samples.data[i], 0) << i;

  FrontendFixture quiet(s);
  std::vector<int16_t> silence(480, 0);
  for (int i = 0; i < 40; ++i) {
    FrontendPushSamples(silence.data(), silence.size(), quiet.data(), quiet.state());
    int shift;
    while (FrontendComputeFrame(quiet.data(), quiet.state(), &shift)) FrontendFinishFrame(shift, quiet.data(), quiet.state());
  }
  // Gain has 9 fraction bits, so 512 is unity. Silence must not push it up, or the first sound
  // afterwards would be over-amplified.
  EXPECT_EQ(quiet.state()->gain_control.gain, 512u);
  EXPECT_EQ(quiet.state()->gain_control.target_gain, 512u);
}

TEST(FrontendStateTest, LoudSampleTriggersFastRampWithinTheSample) {
  FrontendSettings s;
  s.gain_control = true;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  f.state()->gain_control.gain = 2048;  // x4
  // The magnitude of -32768 does not fit in int16_t, so the peak has to be kept in a wider type to
  // read 32768 below.
  const int16_t loud[1] = {-32768};
  FrontendPushSamples(loud, 1, f.data(), f.state());
  EXPECT_EQ(f.state()->gain_control.fast_ramp, 1);
  // (1 << 24) / 32768 is 512, and four fifths of that is 409. At this gain a full-scale sample
  // comes out at 32768 * 409 / 512 = 26176, which leaves headroom.
  EXPECT_EQ(f.state()->gain_control.target_gain, (4u * ((1u << 24) / 32768)) / 5);
  EXPECT_EQ(f.state()->gain_control.block_peak, 32768);
}

TEST(FrontendStateTest, NoiseEstimateWithoutClampingMayExceedTheSignal) {
  SpectralSubtractionData ss{};
  ss.smoothing = 8192;
  ss.one_minus_smoothing = 8192;
  ss.alternate_smoothing = 16384;
  ss.alternate_one_minus_smoothing = 0;
  ss.min_signal_remaining = 0;
  ss.smoothing_bits = 2;
  uint32_t estimate[2] = {4000, 4000};
  uint32_t signal[2] = {100, 100};
  NoiseReductionApply(&ss, 2, estimate, signal);
  // The signal is first raised by smoothing_bits, 100 << 2 = 400, and the estimate becomes the
  // average of 4000 and 400, which is 2200.
  EXPECT_EQ(estimate[0], (4000u * 8192 + 400u * 8192) >> 14);  // above the signal's 400
  EXPECT_EQ(signal[0], 0u);
  // A smoothing of 16384 is one in Q14, so the old estimate is dropped entirely and the new one
  // equals the raised signal.
  EXPECT_EQ(estimate[1], 400u);  // odd channel: the alternate smoothing
  ss.clamping = 1;
  // Fresh arrays, because the call above changed both of its arguments. The same input that gave
  // 2200 is now held to the signal's 400.
  uint32_t clamped[1] = {4000};
  uint32_t loud[1] = {100};
  NoiseReductionApply(&ss, 1, clamped, loud);
  EXPECT_EQ(clamped[0], 400u);
}

TEST(FrontendStateTest, PcanTableBranchesAndOutputSteps) {
  FrontendSettings s;
  s.pcan_mode = 2;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  // A copy lets the table and scales be replaced without touching the fixture's const data. It is
  // shallow, so its other pointers still refer to the fixture's arena, and lut must outlive each
  // use.
  FrontendData data = *f.data();
  int16_t lut[125] = {};
  // Every other entry is 0, so the non-zero results below depend on entry 0, which the zero noise
  // estimates select.
  lut[0] = 1;
  data.pcan.lut = lut;
  data.pcan.snr_shift = 0;
  FrontendState* state = f.state();
  state->noise_estimate[0] = 0;
  state->noise_estimate[1] = 0;
  state->signal[0] = 8192;
  state->signal[1] = 8191;
  PcanApply(&data, state);
  EXPECT_EQ(state->signal[0], 64u);
  EXPECT_EQ(state->signal[1], 63u);

  uint32_t values[40] = {};
  values[0] = 1;
  values[1] = 0xFFFFFFF0u;
  int16_t out[40];
  // With no correction shift the values reach the logarithm unchanged: 1 gives 0, and the value
  // near 2^32 gives 64 * 22.18, rounded to 1420.
  data.correction_shift = 0;
  LogOutput(&data, values, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], static_cast<int16_t>(std::min(32767.0, 64 * std::log(4294967280.0)) + 0.5) );
  data.output_scale = 1600;  // 1600 ln(v) is above 32767 while its Q16 product fits 32 bits
  LogOutput(&data, values, out);
  EXPECT_EQ(out[1], 32767);
  data.output_scale = 10000;
  values[2] = 4;
  // 1 * 10000 fits, while 4 * 10000 = 40000 must saturate at 32767 rather than wrap to a negative
  // number.
  LinearOutput(&data, values, out);
  EXPECT_EQ(out[0], 10000);
  EXPECT_EQ(out[2], 32767);
}

// One settings variant: change edits the default settings in place, and the three digests belong
// to the tone, sweep and noise signals.
struct DigestCase {
  const char* name;
  std::function<void(FrontendSettings*)> change;
  uint64_t tone, sweep, noise;
};

// Frozen digests of the features of synthetic audio: every build (x86, armhf portable,
// armhf NEON) must give exactly these.
TEST(FrontendStateTest, FrozenDigestsOfSyntheticAudio) {
  const DigestCase cases[] = {
      {"log filterbank", [](FrontendSettings*) {}, 0x7e1c1126a98ad6dbull, 0xb9e3e8e4ca653854ull, 0xaa72d32af5a02554ull},
      {"pcan table", [](FrontendSettings* s) { s->pcan_mode = 2; s->smoothing_bits = 10; },
       0xc6e773092fc3cdabull, 0x701ad589cab2e5cfull, 0x59929fa0367cfcf8ull},
      {"pcan float", [](FrontendSettings* s) { s->pcan_mode = 1; }, 0x709f5d85618ba48full, 0x3795a193b4b33237ull, 0x55443b7a082a5af1ull},
      {"gain control", [](FrontendSettings* s) { s->gain_control = true; }, 0xc4b7d56de73736bfull, 0xc46e957843549e5dull, 0x8565568301e6a18full},
      {"pre-emphasis, auto-scale, linear, sqrt scale",
       [](FrontendSettings* s) {
         s->window_preemp = 0.97f;
         s->auto_scale = true;
         s->apply_log = false;
         s->use_sqrt_correction_scale = true;
         s->clamping = true;
         s->alternate_smoothing = 0.1f;
       },
       0x4654f688606f50dbull, 0x03f619dc0ec2b0f4ull, 0xed6b0782c63af47eull},
  };
  const auto tone = Tone(16000, 1000, 12000);
  const auto sweep = Sweep(16000, 100, 7900, 20000);
  const auto noise = Noise(16000, 77, 20000);
  // With this variable set, the digests are printed in the table's notation and not compared, so
  // they can be carried over after an intended change in the features.
  bool print = std::getenv("VOXLET_PRINT_DIGESTS") != nullptr;
  for (const DigestCase& c : cases) {
    FrontendSettings s;
    c.change(&s);
    uint64_t got[3];
    int i = 0;
    // The order here must match the got[0] to got[2] checks below.
    for (const auto* audio : {&tone, &sweep, &noise}) {
      // A new fixture per signal, since noise estimates and gains left by one signal would alter
      // the next digest.
      FrontendFixture f(s);
      ASSERT_TRUE(f.ok()) << c.name;
      const auto features = f.Features(*audio);
      // Without this check a run that yields no features would still have a digest, namely the
      // hash's starting value.
      ASSERT_FALSE(features.empty()) << c.name;
      got[i++] = Digest(features);
    }
    if (print) {
      std::printf("{\"%s\", 0x%016llxull, 0x%016llxull, 0x%016llxull}\n", c.name,
                  (unsigned long long)got[0], (unsigned long long)got[1], (unsigned long long)got[2]);
      continue;
    }
    EXPECT_EQ(got[0], c.tone) << c.name << " tone";
    EXPECT_EQ(got[1], c.sweep) << c.name << " sweep";
    EXPECT_EQ(got[2], c.noise) << c.name << " noise";
  }
}

// A hop longer than the frame (30 ms hops of 10 ms frames): each frame waits for its whole
// hop, consumes it, and its energy is that of the hop's own samples, so a steady signal
// gives one frame per 480 samples and the same energy every time.
TEST(FrontendStateTest, HopLongerThanTheFrameConsumesWholeHops) {
  FrontendSettings s;
  s.frame_step_ms = 30;
  s.frame_size_ms = 10;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f.data()->frame_step, 480);
  ASSERT_EQ(f.data()->frame_size, 160);
  // Blocks of 100 do not divide the 480-sample hop, so hops end in the middle of a push. A partial
  // take needs no offset, because all samples are equal.
  const std::vector<int16_t> steady(100, 1000);
  int frames = 0;
  size_t pushed = 0;
  while (pushed < 16000) {
    const size_t taken = FrontendPushSamples(steady.data(), steady.size(), f.data(), f.state());
    // A push that takes nothing would make this loop endless.
    ASSERT_GT(taken, 0u);
    pushed += taken;
    int shift = 0;
    while (FrontendComputeFrame(f.data(), f.state(), &shift) != 0) {
      ++frames;
      ASSERT_LE(static_cast<size_t>(frames) * 480, pushed);
      // After a frame less than one hop may remain: a frame computed at 500 samples leaves 20.
      ASSERT_LT(RingCount(f.state()->samples), 480u);
    }
  }
  EXPECT_EQ(frames, static_cast<int>(pushed / 480));
  const Int32RingBuffer& energies = f.state()->energies;
  // Walks from the oldest entry and wraps at the capacity. The expected energy is the mean square,
  // 1000 * 1000, not the sum over the hop.
  for (uint32_t i = 0; i < RingCount(energies); ++i) {
    EXPECT_EQ(energies.data[(energies.read + i) % energies.capacity], 1000 * 1000) << i;
  }
}

// A stacker step longer than the ring holds (130 frames over a one-frame window) empties
// the ring instead of moving the read index past the write index, so every window is one
// freshly computed frame and the ring never reports more than it holds.
TEST(FrontendStateTest, StackerStepBeyondTheRingEmptiesIt) {
  FrontendSettings s;
  s.left_context = 0;
  s.right_context = 0;
  s.stacker_step = 130;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  // 16000 samples hold (16000 - 400) / 160 + 1 = 98 frames; the 80 samples left over complete
  // none.
  const std::vector<int16_t> audio = Tone(16000, 440, 3000);
  size_t pushed = 0;
  int windows = 0;
  while (pushed < audio.size()) {
    const size_t taken = FrontendPushSamples(audio.data() + pushed, audio.size() - pushed, f.data(), f.state());
    pushed += taken;
    while (FrontendFillFeatures(f.data(), f.state()) != 0) {
      // The limit stops the test if the ring keeps reporting a window without new audio.
      ASSERT_LT(++windows, 1000);
      ASSERT_LE(RingCount(f.state()->features), f.state()->features.capacity);
      StackerAdvance(f.data(), f.state());
      EXPECT_EQ(RingCount(f.state()->features), 0u);
    }
    if (taken == 0) break;
  }
  // 25 ms frames every 10 ms: one window per computed frame.
  EXPECT_EQ(windows, static_cast<int>((audio.size() - 400) / 160 + 1));
}

}  // namespace
}  // namespace voxlet
