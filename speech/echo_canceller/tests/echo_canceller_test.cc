#include "speech/echo_canceller/echo_canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/testing/endpointer_labels.h"
#include "speech/testing/spoken_room.h"

namespace voxlet {
namespace {

std::vector<int16_t> StreamNoise(size_t count, double amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, amplitude);
  std::vector<int16_t> x(count);
  for (int16_t& v : x) v = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
  return x;
}

double StreamEnergy(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// A room: the far end through a delay and a short decaying response, plus near-end noise.
struct Room {
  std::vector<int16_t> reference;
  std::vector<int16_t> mixed;
};

Room MakeRoom(size_t count, int delay) {
  Room room;
  room.reference = StreamNoise(count, 3000, 1);
  const std::vector<int16_t> near = StreamNoise(count, 30, 2);
  const double response[4] = {0.5, -0.2, 0.1, 0.05};
  room.mixed.resize(count);
  for (size_t t = 0; t < count; ++t) {
    double echo = 0;
    for (int k = 0; k < 4; ++k) {
      const int64_t source = static_cast<int64_t>(t) - delay - 7 * k;
      if (source >= 0) echo += response[k] * room.reference[static_cast<size_t>(source)];
    }
    room.mixed[t] = static_cast<int16_t>(std::clamp(echo + near[t], -32768.0, 32767.0));
  }
  return room;
}

class EchoCancellerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ArenaInitHeap(&arena_)); }
  void TearDown() override { ArenaRelease(&arena_); }

  bool Make(const EchoCancellerConfig& config) {
    data_ = EchoCancellerDataAlloc({16000}, &config, nullptr, &arena_);
    if (data_ == nullptr) return false;
    state_ = EchoCancellerStateAlloc(data_, nullptr, &arena_);
    return state_ != nullptr;
  }

  static EchoCancellerConfig Defaults() {
    EchoCancellerConfig config;
    ReadBuffer empty;
    int ok = 0;
    ReadEchoCancellerConfig(&empty, &config, &ok, nullptr);
    return config;
  }

  // Streams both signals in 10 ms blocks the way the Java layer does (untaken samples stay
  // at the front), with `room` output samples per call, then flushes.
  std::vector<int16_t> Stream(const Room& room, int32_t block, int32_t room_size, int64_t* latched_at) {
    return Stream(room.reference, room.mixed, block, room_size, latched_at);
  }

  std::vector<int16_t> Stream(const std::vector<int16_t>& reference, const std::vector<int16_t>& mixed,
                              int32_t block, int32_t room_size, int64_t* latched_at) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(static_cast<size_t>(room_size));
    size_t r = 0, m = 0;
    *latched_at = -1;
    const size_t count = mixed.size();
    size_t r_end = 0, m_end = 0;
    while (true) {
      r_end = std::min(count, r_end + static_cast<size_t>(block));
      m_end = std::min(count, m_end + static_cast<size_t>(block));
      int32_t rt = 0, mt = 0;
      const int32_t written = EchoCancellerProcess(reference.data() + r, static_cast<int32_t>(r_end - r),
                                                   mixed.data() + m, static_cast<int32_t>(m_end - m), data_,
                                                   state_, &rt, &mt, buffer.data(), room_size);
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
      r += static_cast<size_t>(rt);
      m += static_cast<size_t>(mt);
      if (*latched_at < 0 && state_->aligner_result.latched != 0) *latched_at = static_cast<int64_t>(m_end);
      if (m_end == count && r_end == count && rt == 0 && mt == 0 && written == 0) break;
    }
    while (true) {
      const int32_t written = EchoCancellerFlush(data_, state_, buffer.data(), room_size);
      if (written == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    }
    return out;
  }

  Arena arena_;
  EchoCancellerData* data_ = nullptr;
  EchoCancellerState* state_ = nullptr;
};

TEST_F(EchoCancellerTest, RoomEchoLatchesAtItsDelayAndIsErased) {
  for (int delay_ms : {30, 150, 250}) {
    SCOPED_TRACE(delay_ms);
    EchoCancellerConfig config = Defaults();
    config.aligner_config.slide_reference_signal = 1;
    ASSERT_TRUE(Make(config));
    const Room room = MakeRoom(16000 * 6, delay_ms * 16);
    int64_t latched_at = 0;
    const std::vector<int16_t> out = Stream(room, 160, 4096, &latched_at);
    ASSERT_EQ(state_->aligner_result.latched, 1);
    EXPECT_NEAR(state_->aligner_result.estimated_lag, delay_ms * 16, 8);
    EXPECT_LT(latched_at, 16000 * 3);
    // Every mixed sample comes out once.
    EXPECT_EQ(out.size(), room.mixed.size());
    // Over the last two seconds the echo is well down.
    const size_t end = out.size() - 8000;
    const size_t begin = end - 32000;
    const double erle = 10 * std::log10(StreamEnergy(room.mixed, begin, end) / StreamEnergy(out, begin, end));
    RecordProperty("erle_db_" + std::to_string(delay_ms), std::to_string(erle));
    RecordProperty("lag_" + std::to_string(delay_ms), std::to_string(state_->aligner_result.estimated_lag));
    RecordProperty("latched_at_" + std::to_string(delay_ms), std::to_string(latched_at));
    EXPECT_GT(erle, 20.0);
    ArenaRelease(&arena_);
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
}

// Spoken scenes: espeak-ng speech as the far end through a random room at 30, 150 and 250 ms,
// near-end speech over it from 7 s. For each eraser and data type the stream latches near the
// true delay, the echo is well down where only the far end talks, the near end comes out
// cleaner than it went in, and fixed point stays within 3 dB of float.
TEST_F(EchoCancellerTest, SpokenRoomLatchesErasesAndKeepsTheNearEnd) {
  // The original eraser suppresses by the far end's share of each bin, so in double talk it
  // takes near-end speech with the echo and lifts the near end's SNR by a few dB only; the LPC
  // eraser predicts the echo itself and lifts it well above.
  struct Eraser {
    int32_t type, data_type;
    double min_erle_db, min_snr_gain_db;
  };
  const Eraser erasers[] = {{kEraserTypeOriginal, 0, 25.0, 2.0},
                            {kEraserTypeOriginal, 1, 25.0, 2.0},
                            {kEraserTypeLpc, 0, 25.0, 10.0},
                            {kEraserTypeLpc, 1, 25.0, 10.0}};
  for (int delay_ms : {30, 150, 250}) {
    const voxlet_testing::SpokenRoom room = voxlet_testing::MakeSpokenRoom(delay_ms * 16, 5);
    ASSERT_TRUE(room.ok) << "espeak-ng or sox failed";
    const double mixed_snr = voxlet_testing::DoubleTalkSegmentalSnrDb(room, room.mixed);
    double float_erle = 0;
    for (const Eraser& e : erasers) {
      SCOPED_TRACE(testing::Message() << delay_ms << " ms, eraser " << e.type << ", fixed " << e.data_type);
      EchoCancellerConfig config = Defaults();
      config.aligner_config.slide_reference_signal = 1;
      config.eraser_config.eraser_type = e.type;
      config.eraser_config.eraser_data_type = e.data_type;
      if (e.type == kEraserTypeLpc) {
        config.eraser_config.additional_config.lpc.subband_eraser_config =
            SubbandEraserConfig{{2, 0.99f}, 3, 30, 0.0f, 0, 0};
      }
      ASSERT_TRUE(Make(config));
      int64_t latched_at = 0;
      const std::vector<int16_t> out = Stream(room.reference, room.mixed, 160, 4096, &latched_at);
      ASSERT_EQ(out.size(), room.mixed.size());
      ASSERT_EQ(state_->aligner_result.latched, 1);
      EXPECT_NEAR(state_->aligner_result.estimated_lag, delay_ms * 16, 24);
      EXPECT_LT(latched_at, static_cast<int64_t>(room.far_only_begin));
      const double erle = voxlet_testing::FarOnlyErleDb(room, out);
      const double snr = voxlet_testing::DoubleTalkSegmentalSnrDb(room, out);
      const double converged_ms = voxlet_testing::ConvergenceMs(room, out);
      const std::string key = std::to_string(delay_ms) + "_" + std::to_string(e.type) + std::to_string(e.data_type);
      RecordProperty("erle_db_" + key, std::to_string(erle));
      RecordProperty("segsnr_db_" + key, std::to_string(snr) + " (mixed " + std::to_string(mixed_snr) + ")");
      RecordProperty("converged_ms_" + key, std::to_string(converged_ms));
      RecordProperty("lag_" + key, std::to_string(state_->aligner_result.estimated_lag));
      EXPECT_GT(erle, e.min_erle_db);
      EXPECT_GT(snr, mixed_snr + e.min_snr_gain_db);
      EXPECT_GE(converged_ms, 0.0);
      EXPECT_LT(converged_ms, 3000.0);
      if (e.data_type == 0) {
        float_erle = erle;
      } else {
        EXPECT_LT(float_erle - erle, 3.0);
      }
      ArenaRelease(&arena_);
      ASSERT_TRUE(ArenaInitHeap(&arena_));
    }
  }
}

// The endpointer on the canceller's output: silence in gives no speech and no latched lag,
// near-end speech under a silent far end latches nothing and is labelled where it starts, and
// speech over the far end's echo latches the true delay and is labelled in the double talk.
TEST_F(EchoCancellerTest, EndpointerLabelsTheCancelledOutput) {
  const voxlet_testing::SpokenRoom room = voxlet_testing::MakeSpokenRoom(150 * 16, 5);
  ASSERT_TRUE(room.ok) << "espeak-ng or sox failed";
  const std::vector<int16_t> silence(room.mixed.size(), 0);
  struct Scene {
    const char* name;
    const std::vector<int16_t>* reference;
    const std::vector<int16_t>* mixed;
    bool speech;
  };
  const Scene scenes[] = {
      {"silence", &silence, &silence, false},
      {"near-end speech", &silence, &room.near, true},
      {"speech over echo", &room.reference, &room.mixed, true},
  };
  const int64_t talk_begin_ms = static_cast<int64_t>(room.double_talk_begin) * 1000 / voxlet_testing::kSpokenRate;
  const int64_t talk_end_ms = static_cast<int64_t>(room.double_talk_end) * 1000 / voxlet_testing::kSpokenRate;
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    EchoCancellerConfig config = Defaults();
    config.aligner_config.slide_reference_signal = 1;
    ASSERT_TRUE(Make(config));
    int64_t latched_at = 0;
    const std::vector<int16_t> out = Stream(*scene.reference, *scene.mixed, 160, 4096, &latched_at);
    ASSERT_EQ(out.size(), scene.mixed->size());
    const std::vector<voxlet_testing::LabelChange> changes = voxlet_testing::LabelChanges(out);
    testing::Message labels;
    for (const auto& c : changes) labels << " [" << c.decision << " " << c.label << " " << c.start_ms << "]";
    SCOPED_TRACE(testing::Message() << "latched " << state_->aligner_result.latched << " at " << latched_at
                                    << ", label changes" << labels);
    // A silent far end holds no timing: the canceller must not latch a lag on it.
    if (scene.reference == &silence) {
      EXPECT_EQ(state_->aligner_result.latched, 0) << "lag " << state_->aligner_result.estimated_lag;
    } else {
      EXPECT_EQ(state_->aligner_result.latched, 1);
      EXPECT_NEAR(state_->aligner_result.estimated_lag, 150 * 16, 24);
    }
    // Speech as [start, end) intervals in milliseconds; one still open ends with the scene.
    const int64_t scene_ms = static_cast<int64_t>(out.size()) * 1000 / voxlet_testing::kSpokenRate;
    std::vector<std::pair<int64_t, int64_t>> speech;
    for (const auto& c : changes) {
      if (c.label == 1) speech.push_back({c.start_ms, scene_ms});
      if (c.label == 0 && !speech.empty()) speech.back().second = c.start_ms;
    }
    const auto speech_within = [&](int64_t begin, int64_t end) {
      for (const auto& s : speech) {
        if (s.first < end && s.second > begin) return true;
      }
      return false;
    };
    if (!scene.speech) {
      EXPECT_TRUE(speech.empty());
    } else {
      // The near end is heard from shortly before its first word (the endpointer's margin).
      EXPECT_TRUE(speech_within(talk_begin_ms - 300, talk_end_ms));
      // With a silent far end nothing comes before it. (Over the far end's echo the energy
      // model also hears the residual echo, so only the double talk is checked there.)
      if (scene.reference == &silence) {
        EXPECT_FALSE(speech_within(0, talk_begin_ms - 300));
      }
    }
    ArenaRelease(&arena_);
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
}

TEST_F(EchoCancellerTest, SmallOutputRoomLosesNothing) {
  EchoCancellerConfig config = Defaults();
  config.aligner_config.slide_reference_signal = 1;
  ASSERT_TRUE(Make(config));
  const Room room = MakeRoom(16000 * 3, 480);
  int64_t latched_at = 0;
  const std::vector<int16_t> out = Stream(room, 1000, 97, &latched_at);
  EXPECT_EQ(out.size(), room.mixed.size());
}

TEST_F(EchoCancellerTest, PrecomputedAlignmentPassesThatManySamplesAndLatches) {
  for (int32_t alignment : {0, 4800}) {
    SCOPED_TRACE(alignment);
    EchoCancellerConfig config = Defaults();
    config.precomputed_alignment = alignment;
    ASSERT_TRUE(Make(config));
    const Room room = MakeRoom(16000, 0);
    std::vector<int16_t> out(8000);
    int32_t rt = 0, mt = 0;
    const int32_t written = EchoCancellerProcess(room.reference.data(), 8000, room.mixed.data(), 8000, data_, state_,
                                                 &rt, &mt, out.data(), 8000);
    EXPECT_EQ(written, alignment);
    EXPECT_EQ(mt, alignment);
    EXPECT_EQ(rt, 0);
    EXPECT_EQ(state_->aligner_result.latched, 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + alignment, room.mixed.begin()));
    EXPECT_EQ(EchoCancellerAlignmentIndex(state_, &state_->aligner_result), -alignment);
    // Then the eraser consumes the reference.
    EchoCancellerProcess(room.reference.data(), 8000, room.mixed.data() + mt, 8000 - mt, data_, state_, &rt, &mt,
                         out.data(), 8000);
    EXPECT_GT(rt, 0);
  }
}

TEST_F(EchoCancellerTest, IdealOutputSizeIsTheHop) {
  ASSERT_TRUE(Make(Defaults()));
  EXPECT_EQ(EchoCancellerIdealOutputSize(data_), 1024);
}

}  // namespace
}  // namespace voxlet
