// The hotword detector step against a reference written independently (windows kept as
// oldest-first lists), its edge cases as tables, and the recognizer over models written by
// tools/microdata whose networks give known posteriors.
#include "speech/hotword/hotword_recognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech/hotword/testing/aligned_bytes.h"
#include "speech/testing/engine_layers.h"
#include "speech/testing/result_digest.h"
#include "speech/testing/tone_models.h"
#include "tools/microdata/hotword_model_writer.h"

namespace voxlet {
namespace {

using ::microdata::DetectorRecord;
using ::microdata::HotwordModelRecord;
using ::microdata::LayerRecord;
using ::microdata::NetworkRecord;
using ::microdata::PhraseRecord;
using ::microdata::StackingRecord;

// ---- the detector step ----

struct PhraseSpec {
  float threshold = 0.5f;
  float lower = -1.0f;
  float enrollment = -1.0f;
  std::vector<int16_t> targets;
  int16_t score_target = -1;
};

// Decision tables of one detector built through BuildDeepHotwordData, and its state.
class Detector {
 public:
  Detector(std::vector<PhraseSpec> phrases, std::vector<TargetConfig> targets, int32_t sliding,
           int32_t frames_between = 1, int32_t ms = 10)
      : phrases_(std::move(phrases)), targets_(std::move(targets)) {
    EXPECT_TRUE(ArenaInitHeap(&arena_));
    for (const PhraseSpec& p : phrases_) {
      HotwordConfig c{};
      c.threshold = p.threshold;
      c.lower_threshold = p.lower;
      c.enrollment_threshold = p.enrollment;
      c.num_targets = static_cast<int16_t>(p.targets.size());
      c.target_ids = p.targets.data();
      c.score_target_id = p.score_target;
      configs_.push_back(c);
    }
    DeepHotwordConfig config{static_cast<int32_t>(configs_.size()),
                             static_cast<int32_t>(targets_.size()), configs_.data(),
                             targets_.data(), sliding};
    data_ = BuildDeepHotwordData(ms, frames_between, config.num_targets, config, &arena_);
    EXPECT_NE(data_, nullptr);
    state_ = data_ != nullptr ? BuildDeepHotwordState(*data_, &arena_) : nullptr;
    EXPECT_NE(state_, nullptr);
  }
  ~Detector() { ArenaRelease(&arena_); }

  int Step(const std::vector<int16_t>& posteriors, int64_t now) {
    out_ = HotwordProcessResult{};
    return DeepHotwordStep(posteriors.data(), now, *data_, state_, &out_);
  }
  const DeepHotwordResult& result(int h) const { return state_->hotword_results[h]; }
  DeepHotwordState* state() { return state_; }
  const DeepHotwordData& data() const { return *data_; }
  const HotwordProcessResult& out() const { return out_; }

 private:
  std::vector<PhraseSpec> phrases_;
  std::vector<TargetConfig> targets_;
  std::vector<HotwordConfig> configs_;
  Arena arena_;
  DeepHotwordData* data_ = nullptr;
  DeepHotwordState* state_ = nullptr;
  HotwordProcessResult out_{};
};

int16_t Q(double value) { return static_cast<int16_t>(static_cast<uint16_t>(value * 32768)); }

TEST(DeepHotwordStepTest, SmoothingOverThreeSteps) {
  // 30000, 0, 0 average to 10000 three times, then 0 once the 30000 leaves the ring; the
  // second target's threshold of 0.4 (13107) stores its 10000s as 0.
  Detector d({{0.9f, -1.0f, -1.0f, {0}}}, {{3, 0.1f}, {3, 0.4f}}, 10);
  const int16_t inputs[] = {30000, 0, 0, 0};
  const uint16_t expected[] = {10000, 10000, 10000, 0};
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    d.Step({inputs[step], inputs[step]}, step);
    EXPECT_EQ(d.state()->targets[0].smoothed_posteriors[step], expected[step]);
    EXPECT_EQ(d.state()->targets[1].smoothed_posteriors[step], 0);
  }
}

TEST(DeepHotwordStepTest, SingleTargetFiresAndHintsTheEnd) {
  Detector d({{0.5f, -1.0f, -1.0f, {0}}}, {{1, 0.0f}}, 4, 2, 10);
  struct Row {
    double posterior;
    int fired;
    int end_hint;
  };
  const Row rows[] = {{0.3, 0, 0}, {0.5, 1, 0}, {0.7, 1, 0}, {0.6, 1, 1}, {0.4, 0, 1}, {0.2, 0, 1}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const int64_t now = 100 + 2 * static_cast<int64_t>(i);
    EXPECT_EQ(d.Step({Q(rows[i].posterior)}, now), rows[i].fired);
    EXPECT_EQ(d.result(0).fired, rows[i].fired);
    EXPECT_EQ(d.result(0).low_confidence, 0);
    EXPECT_EQ(d.result(0).end_hint, rows[i].end_hint);  // keeps its value below the band
    EXPECT_EQ(d.result(0).int_score, static_cast<uint16_t>(Q(rows[i].posterior)));
    // One frame of smoothing, f = 2: the phrase spans 2 frames before now + f.
    EXPECT_EQ(d.result(0).end_time_ms, 10 * (2 + now));
    EXPECT_EQ(d.result(0).start_time_ms, 10 * now);
    EXPECT_EQ(d.state()->start_offsets[0], 2);
  }
  EXPECT_EQ(d.out().results, d.state()->hotword_results);
  EXPECT_EQ(d.out().num_results, 1);
}

TEST(DeepHotwordStepTest, LowConfidenceBand) {
  struct Case {
    const char* name;
    bool enrollment;
    std::vector<double> scores;
    int fired_last;
    int low_confidence_last;
  };
  const Case cases[] = {
      {"peak in the band fires on the fall", false, {0.1, 0.4, 0.35}, 1, 1},
      {"still rising in the band", false, {0.1, 0.35, 0.4}, 0, 1},
      {"peak below the lower threshold", false, {0.1, 0.25, 0.2}, 0, 0},
      {"enrolment band starts lower", true, {0.1, 0.25, 0.2}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector d({{0.5f, 0.3f, 0.2f, {0}}}, {{1, 0.0f}}, 4);
    d.state()->enrollment_mode = 0;
    int fired = 0;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      if (c.enrollment) {
        // The detector takes the mode from its caller before each step.
        d.state()->enrollment_mode = 1;
      }
      fired = d.Step({Q(c.scores[i])}, static_cast<int64_t>(i));
    }
    EXPECT_EQ(fired, c.fired_last);
    EXPECT_EQ(d.result(0).low_confidence, c.low_confidence_last);
    if (c.fired_last) {
      EXPECT_EQ(d.result(0).end_hint, 1);
    }
  }
}

TEST(DeepHotwordStepTest, OrderedPairAndItsReverse) {
  // Target 0 peaks at window position 2, target 1 is at its maximum in the latest step.
  const std::vector<std::vector<double>> forward = {
      {0.1, 0.0}, {0.3, 0.0}, {0.9, 0.1}, {0.2, 0.3}, {0.0, 0.8}};
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    // A sliding window of 24 frames is 8 posterior steps at f = 3.
    Detector d({{0.5f, -1.0f, -1.0f, {0, 1}}}, {{1, 0.0f}, {1, 0.0f}}, 24, 3);
    int fired = 0;
    const int64_t now = 40;
    for (const auto& step : forward) {
      fired = d.Step(reverse ? std::vector<int16_t>{Q(step[1]), Q(step[0])}
                             : std::vector<int16_t>{Q(step[0]), Q(step[1])},
                     now);
    }
    const int64_t* firing = d.result(0).result_details->frame_firing_indices;
    if (!reverse) {
      const uint32_t expected = (uint32_t{static_cast<uint16_t>(Q(0.8))} * static_cast<uint16_t>(Q(0.9))) >> 15;
      EXPECT_EQ(d.result(0).int_score, static_cast<int32_t>(expected));
      EXPECT_EQ(fired, 1);
      // F = 5, j = 2: now + 3 x (2 + 1 - 5).
      EXPECT_EQ(firing[0], now - 6);
      EXPECT_EQ(firing[1], now);
      // frames = F - j = 3 (W0 = 1): start offset 9 frames.
      EXPECT_EQ(d.state()->start_offsets[0], 9);
    } else {
      EXPECT_LT(d.result(0).int_score, Q(0.5));
      EXPECT_EQ(fired, 0);
    }
  }
}

TEST(DeepHotwordStepTest, FewerStepsThanTargetsScoreZero) {
  Detector d({{0.01f, -1.0f, -1.0f, {0, 1, 0}}}, {{1, 0.0f}, {1, 0.0f}}, 8);
  EXPECT_EQ(d.Step({Q(0.9), Q(0.9)}, 7), 0);
  EXPECT_EQ(d.result(0).int_score, 0);
  EXPECT_EQ(d.Step({Q(0.9), Q(0.9)}, 8), 0);
  EXPECT_EQ(d.result(0).result_details->frame_firing_indices[2], 8);
  EXPECT_EQ(d.result(0).result_details->frame_firing_indices[0], 8);
  EXPECT_EQ(d.Step({Q(0.9), Q(0.9)}, 9), 1);
}

TEST(DeepHotwordStepTest, ScoreTargetReplacesTheSearch) {
  Detector d({{0.5f, -1.0f, -1.0f, {0, 1}, 2}}, {{1, 0.0f}, {1, 0.0f}, {1, 0.0f}}, 8);
  d.Step({0, 0, Q(0.25)}, 0);
  EXPECT_EQ(d.result(0).int_score, 0);  // F < 2
  d.Step({0, 0, Q(0.75)}, 1);
  EXPECT_EQ(d.result(0).int_score, static_cast<uint16_t>(Q(0.75)));
  EXPECT_EQ(d.result(0).fired, 1);
}

// The Part's step written again over plain lists, oldest first.
class ReferenceDetector {
 public:
  ReferenceDetector(const DeepHotwordData& data) : data_(data) {
    raw_.resize(static_cast<size_t>(data.num_targets));
    smoothed_.resize(static_cast<size_t>(data.num_targets));
    prev_.assign(static_cast<size_t>(data.num_hotwords), 0);
    end_hint_.assign(static_cast<size_t>(data.num_hotwords), 0);
  }
  struct Out {
    int fired, low, end_hint, score;
    int64_t start, end;
    std::vector<int64_t> firing;
  };
  std::vector<Out> Step(const std::vector<int16_t>& p, int64_t now) {
    const size_t s = static_cast<size_t>(data_.sliding_window_size);
    const int64_t f = data_.frames_between_posteriors;
    for (size_t t = 0; t < raw_.size(); ++t) {
      const size_t w = data_.targets[t].smoothing_window_size;
      raw_[t].push_back(static_cast<uint16_t>(p[t]));
      if (raw_[t].size() > w) raw_[t].pop_front();
      int64_t sum = 0;
      for (uint16_t v : raw_[t]) sum += v;
      uint16_t value = static_cast<uint16_t>(sum / static_cast<int64_t>(w));
      if (value < data_.targets[t].threshold) value = 0;
      smoothed_[t].push_back(value);
      if (smoothed_[t].size() > s) smoothed_[t].pop_front();
    }
    const size_t count = smoothed_.empty() ? std::min(s, ++steps_) : smoothed_[0].size();
    std::vector<Out> outs;
    for (int32_t h = 0; h < data_.num_hotwords; ++h) {
      const HotwordData& phrase = data_.hotwords[h];
      const size_t n = static_cast<size_t>(phrase.num_targets);
      Out o{};
      o.firing.assign(n, now);
      uint32_t score = 0;
      int64_t frames = 0;
      if (count >= n && n == 1) {
        score = smoothed_[phrase.target_ids[0]].back();
        frames = std::min<int64_t>(static_cast<int64_t>(count),
                                   data_.targets[phrase.target_ids[0]].smoothing_window_size);
      } else if (count >= n && n >= 2) {
        // Best product of ordered peaks ending at each position, with its choices.
        std::vector<uint32_t> best(count);
        std::vector<std::vector<size_t>> choice(n - 1, std::vector<size_t>(count));
        uint32_t run = 0;
        size_t arg = 0;
        for (size_t j = 0; j < count; ++j) {
          const uint32_t v = smoothed_[phrase.target_ids[0]][j];
          if (v >= run) {
            run = v;
            arg = j;
          }
          best[j] = run;
          choice[0][j] = arg;
        }
        for (size_t k = 1; k + 1 < n; ++k) {
          uint32_t top = 0;
          uint32_t val = 0;
          for (size_t j = 0; j < count; ++j) {
            const uint32_t prod = best[j] * smoothed_[phrase.target_ids[k]][j];
            if (prod >= top) {
              top = prod;
              val = prod >> 15;
              arg = j;
            }
            best[j] = val;
            choice[k][j] = arg;
          }
        }
        size_t j = count - 1;
        for (size_t k = n - 1; k-- > 0;) {
          j = choice[k][j];
          o.firing[k] = now + f * (static_cast<int64_t>(j) + 1 - static_cast<int64_t>(count));
        }
        score = (uint32_t{smoothed_[phrase.target_ids[n - 1]].back()} * best[count - 1]) >> 15;
        score &= 0xFFFF;
        const int64_t w0 = data_.targets[phrase.target_ids[0]].smoothing_window_size;
        frames = static_cast<int64_t>(j) >= w0 - 1 ? static_cast<int64_t>(count) - (static_cast<int64_t>(j) - (w0 - 1))
                                                   : static_cast<int64_t>(count);
      }
      if (count >= n && phrase.score_target_id >= 0) score = smoothed_[phrase.score_target_id].back();
      const uint32_t prev = prev_[h];
      if (score >= phrase.threshold) {
        o.fired = 1;
        end_hint_[h] = score < prev;
      } else {
        const bool band = phrase.lower_threshold <= prev && prev < phrase.threshold;
        o.fired = band && score < prev;
        o.low = band;
        if (o.fired) end_hint_[h] = 1;
      }
      o.end_hint = end_hint_[h];
      prev_[h] = score;
      o.score = static_cast<int>(score);
      o.start = static_cast<int32_t>(static_cast<uint32_t>(data_.ms_per_frame * (f + now - f * frames)));
      o.end = static_cast<int32_t>(static_cast<uint32_t>(data_.ms_per_frame * (f + now)));
      outs.push_back(o);
    }
    return outs;
  }

 private:
  const DeepHotwordData& data_;
  std::vector<std::deque<uint16_t>> raw_;
  std::vector<std::deque<uint16_t>> smoothed_;
  std::vector<uint32_t> prev_;
  std::vector<int> end_hint_;
  size_t steps_ = 0;
};

TEST(DeepHotwordStepTest, MatchesTheReferenceOnRandomStreams) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    std::uniform_int_distribution<int> window(1, 6);
    std::uniform_int_distribution<int> sliding(1, 30);
    std::vector<TargetConfig> targets;
    for (int t = 0; t < 4; ++t) {
      targets.push_back({static_cast<int16_t>(window(random)), 0.05f * static_cast<float>(t)});
    }
    Detector d({{0.3f, 0.1f, -1.0f, {0}},
                {0.2f, 0.05f, -1.0f, {1, 2}},
                {0.1f, 0.02f, -1.0f, {3, 0, 2}},
                {0.15f, -1.0f, -1.0f, {2, 1}, 3}},
               targets, sliding(random), 1 + trial % 3, 10 + trial);
    ReferenceDetector reference(d.data());
    std::uniform_int_distribution<int> posterior(0, 32767);
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(step);
      std::vector<int16_t> p(4);
      for (auto& v : p) v = static_cast<int16_t>(posterior(random) * (step % 7 < 3 ? 1 : 0));
      const int64_t now = 5 + step * d.data().frames_between_posteriors;
      const int fired = d.Step(p, now);
      const auto expected = reference.Step(p, now);
      int any = 0;
      for (size_t h = 0; h < expected.size(); ++h) {
        const DeepHotwordResult& r = d.result(static_cast<int>(h));
        ASSERT_EQ(r.fired, expected[h].fired) << h;
        ASSERT_EQ(r.low_confidence, expected[h].low) << h;
        ASSERT_EQ(r.end_hint, expected[h].end_hint) << h;
        ASSERT_EQ(r.int_score, expected[h].score) << h;
        ASSERT_EQ(r.start_time_ms, expected[h].start) << h;
        ASSERT_EQ(r.end_time_ms, expected[h].end) << h;
        for (size_t k = 0; k < expected[h].firing.size(); ++k) {
          ASSERT_EQ(r.result_details->frame_firing_indices[k], expected[h].firing[k]) << h << " " << k;
        }
        any |= expected[h].fired;
      }
      ASSERT_EQ(fired, any);
    }
  }
}

// ---- the recognizer ----

using Blob = voxlet_testing::AlignedBytes;

NetworkRecord ConstantNetwork(uint32_t inputs, std::vector<int32_t> outputs) {
  return microdata::ConstantOutputNetwork(inputs, std::move(outputs), 4);
}

HotwordModelRecord ConstantModel(int32_t posterior, float threshold) {
  HotwordModelRecord m;
  m.frontend.left_context = 0;
  m.frontend.right_context = 0;
  m.frontend.channels = 40;
  PhraseRecord p;
  p.threshold = threshold;
  p.target_ids = {0};
  p.phrase = "ok zarnex";
  m.hotword.hotwords = {p};
  m.hotword.targets = {{1, 0.0f}};
  m.hotword.sliding_window_size = 4;
  m.main_network = ConstantNetwork(40, {posterior});
  m.model_format = 1;
  return m;
}

class RecognizerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeHotwordRecognizer(recognizer_);
    FreeHotwordData(loaded_);
  }
  HotwordRecognizer* Create(const HotwordModelRecord& m, int32_t speakers = 0) {
    blob_ = std::make_unique<Blob>(microdata::WriteHotwordModel(m));
    loaded_ = LoadHotwordData(blob_->data(), blob_->size(), 16000);
    EXPECT_NE(loaded_, nullptr);
    if (loaded_ == nullptr) return nullptr;
    recognizer_ = CreateHotwordRecognizer(loaded_, speakers);
    return recognizer_;
  }
  std::unique_ptr<Blob> blob_;
  LoadedHotwordData* loaded_ = nullptr;
  HotwordRecognizer* recognizer_ = nullptr;
};

TEST_F(RecognizerTest, FewerSamplesThanAStepAreKept) {
  HotwordRecognizer* r = Create(ConstantModel(Q(0.9), 0.5f));
  ASSERT_NE(r, nullptr);
  const std::vector<int16_t> audio(100, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(consumed, audio.size());
  EXPECT_EQ(result.speech_detected, 1);
  EXPECT_EQ(result.hotword_detected, 0);
  EXPECT_EQ(result.results, nullptr);
  EXPECT_EQ(result.speaker_result, nullptr);
}

TEST_F(RecognizerTest, DetectionEndsTheCallAfterTheSecondPass) {
  HotwordRecognizer* r = Create(ConstantModel(Q(0.9), 0.5f));
  ASSERT_NE(r, nullptr);
  // A plain one-frame window over a ring of one frame: the networks read the ring itself.
  EXPECT_EQ(r->state.frame_buffer, r->state.frontend_state->features.data);
  const std::vector<int16_t> audio(16000, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 1);
  ASSERT_NE(result.results, nullptr);
  ASSERT_EQ(result.num_results, 1);
  EXPECT_EQ(result.results[0].fired, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.results[0].phrase),
                        static_cast<size_t>(result.results[0].phrase_length)),
            "ok zarnex");
  // The first 25 ms frame fires at frame 0; the call still takes one step's 160 samples more
  // than the first pass's 400 if needed: at least SamplesPerStep in all.
  EXPECT_GE(consumed, static_cast<size_t>(SamplesPerStep(loaded_)));
  EXPECT_LT(consumed, audio.size());
  EXPECT_EQ(result.results[0].end_time_ms, 10);
  EXPECT_EQ(result.results[0].start_time_ms, 0);

  ResetHotwordRecognizer(r);
  EXPECT_EQ(r->state.main_state->hotword_results[0].start_time_ms, -1);
  EXPECT_EQ(r->state.last_detection_frame, -1);
}

TEST_F(RecognizerTest, SecondPassTakesUpToOneStep) {
  HotwordRecognizer* r = Create(ConstantModel(Q(0.9), 0.5f));
  ASSERT_NE(r, nullptr);
  // 399 samples wait for the first 400-sample frame. The next call's first pass takes 81
  // (the ring holds 480), completes the frame and fires; the second pass then takes 79 more,
  // so that the call consumes one step of 160 samples.
  const std::vector<int16_t> audio(399, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), 399, &consumed, &result);
  EXPECT_EQ(consumed, 399u);
  EXPECT_EQ(result.hotword_detected, 0);
  ProcessHotwordAudio(r, audio.data(), 300, &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 1);  // the first pass's result stands
  EXPECT_EQ(consumed, 160u);
  // A call shorter than one step has no second pass: the detection ends it where it fired.
  ResetHotwordRecognizer(r);
  ProcessHotwordAudio(r, audio.data(), 399, &consumed, &result);
  ProcessHotwordAudio(r, audio.data(), 100, &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 1);
  EXPECT_EQ(consumed, 81u);
}

TEST_F(RecognizerTest, QuietNetworkNeverFires) {
  HotwordRecognizer* r = Create(ConstantModel(Q(0.2), 0.5f));
  ASSERT_NE(r, nullptr);
  const std::vector<int16_t> audio(16000, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(consumed, audio.size());
  EXPECT_EQ(result.hotword_detected, 0);
  ASSERT_NE(result.results, nullptr);
  EXPECT_EQ(result.results[0].int_score, static_cast<uint16_t>(Q(0.2)));
}

TEST_F(RecognizerTest, ScoreHeldInTheBandIsLowConfidenceWithoutFiring) {
  // A constant score between the lower threshold and the threshold never falls: the phrase
  // stays in the band and does not fire.
  HotwordModelRecord m = ConstantModel(Q(0.4), 0.5f);
  m.hotword.hotwords[0].lower_threshold = 0.3f;
  HotwordRecognizer* r = Create(m);
  ASSERT_NE(r, nullptr);
  const std::vector<int16_t> audio(4000, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 0);
  ASSERT_NE(result.results, nullptr);
  EXPECT_EQ(result.results[0].low_confidence, 1);
  EXPECT_EQ(result.results[0].fired, 0);
}

TEST_F(RecognizerTest, CreationChecks) {
  HotwordModelRecord wide = ConstantModel(Q(0.9), 0.5f);
  wide.frontend.left_context = 2;  // a 3-frame window of 120 values for a 40-input network
  EXPECT_EQ(Create(wide), nullptr);
  FreeHotwordData(loaded_);
  loaded_ = nullptr;

  HotwordModelRecord own = ConstantModel(Q(0.9), 0.5f);
  own.frontend.left_context = 1;
  own.main_network = ConstantNetwork(80, {Q(0.9)});
  HotwordRecognizer* r = Create(own);
  ASSERT_NE(r, nullptr);
  // Contexts other than 0: the recognizer stacks into its own buffer.
  EXPECT_NE(r->state.frame_buffer, r->state.frontend_state->features.data);
  EXPECT_EQ(r->state.frame_buffer_size, 80);
  EXPECT_EQ(CreateHotwordRecognizer(nullptr, 0), nullptr);
  EXPECT_EQ(CreateHotwordRecognizer(loaded_, -1), nullptr);
}

TEST_F(RecognizerTest, GatingWakesTheMainDetector) {
  // Gating fires at once; the main detector catches up over the kept frames and fires.
  HotwordModelRecord m = ConstantModel(Q(0.9), 0.5f);
  m.extra_frames = 5;
  m.gating = voxlet_testing::OneTargetGate(0.5f);
  m.gating_network = ConstantNetwork(40, {Q(0.9)});
  m.gating_hold_steps = 2;
  HotwordRecognizer* r = Create(m);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->state.gating_state, nullptr);
  const std::vector<int16_t> audio(4000, 300);
  size_t consumed = 0;
  HotwordProcessResult result;
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 1);
  EXPECT_EQ(r->state.gating_fired, 1);
  EXPECT_EQ(r->state.hold_remaining, 2);

  // A quiet gate keeps the main detector from ever running.
  m.gating_network = ConstantNetwork(40, {Q(0.1)});
  FreeHotwordRecognizer(recognizer_);
  recognizer_ = nullptr;
  FreeHotwordData(loaded_);
  r = Create(m);
  ASSERT_NE(r, nullptr);
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(consumed, audio.size());
  EXPECT_EQ(result.hotword_detected, 0);
  EXPECT_EQ(result.results, nullptr);
}

// ---- known behaviour on tones ----

TEST_F(RecognizerTest, LowThenHighFiresAndTheReverseDoesNot) {
  const struct {
    const char* name;
    std::vector<int16_t> audio;
    bool fires;
  } cases[] = {
      {"500 Hz then 2 kHz", voxlet_testing::Tones({500.0, 2000.0}, 8000), true},
      {"2 kHz then 500 Hz", voxlet_testing::Tones({2000.0, 500.0}, 8000), false},
      {"2 kHz alone", voxlet_testing::Tones({2000.0}, 16000), false},
      {"500 Hz alone", voxlet_testing::Tones({500.0}, 16000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreeHotwordRecognizer(recognizer_);
    recognizer_ = nullptr;
    FreeHotwordData(loaded_);
    HotwordRecognizer* r = Create(voxlet_testing::TwoToneHotword());
    ASSERT_NE(r, nullptr);
    size_t offset = 0;
    bool fired = false;
    HotwordProcessResult result{};
    while (offset < c.audio.size() && !fired) {
      size_t consumed = 0;
      ProcessHotwordAudio(r, c.audio.data() + offset, std::min<size_t>(480, c.audio.size() - offset),
                          &consumed, &result);
      offset += consumed;
      fired = result.hotword_detected == 1;
    }
    EXPECT_EQ(fired, c.fires);
    if (!fired) continue;
    const DeepHotwordResult& hit = result.results[0];
    // It fires on the first 2 kHz frames, half a second in, and the low target's peak lies
    // before the high one's.
    EXPECT_GE(hit.end_time_ms, 500);
    EXPECT_LE(hit.end_time_ms, 560);
    EXPECT_LT(hit.start_time_ms, hit.end_time_ms);
    EXPECT_EQ(hit.end_time_ms % 10, 0);
    const int64_t* firing = hit.result_details->frame_firing_indices;
    EXPECT_LT(firing[0], firing[1]);
    EXPECT_GT(hit.hotword_power, 0.0f);
  }
}

}  // namespace
}  // namespace voxlet

namespace voxlet {
namespace {

struct FirstHit {
  bool fired = false;
  int64_t start_ms = -1;
  int64_t end_ms = -1;
  bool gate_was_shut = false;  // the gate held the main detector back at some step
};

// Feeds `audio` 480 samples at a time to a recognizer over `model`, calling
// on_step(recognizer, result) after each call until it returns false.
template <typename OnStep>
void RunRecognizer(const HotwordModelRecord& model, const std::vector<int16_t>& audio,
                   int32_t enrollment, OnStep on_step) {
  const std::vector<uint8_t> bytes = microdata::WriteHotwordModel(model);
  Blob blob(bytes);
  LoadedHotwordData* loaded = LoadHotwordData(blob.data(), blob.size(), 16000);
  EXPECT_NE(loaded, nullptr);
  if (loaded == nullptr) return;
  HotwordRecognizer* r = CreateHotwordRecognizer(loaded, 0);
  EXPECT_NE(r, nullptr);
  if (r != nullptr) SetEnrollmentMode(r, enrollment);
  size_t offset = 0;
  while (r != nullptr && offset < audio.size()) {
    size_t consumed = 0;
    HotwordProcessResult result{};
    ProcessHotwordAudio(r, audio.data() + offset, std::min<size_t>(480, audio.size() - offset),
                        &consumed, &result);
    EXPECT_GT(consumed, 0u);
    if (consumed == 0 || !on_step(*r, result)) break;
    offset += consumed;
  }
  FreeHotwordRecognizer(r);
  FreeHotwordData(loaded);
}

FirstHit RunUntilHit(const HotwordModelRecord& model, const std::vector<int16_t>& audio) {
  FirstHit hit;
  RunRecognizer(model, audio, 0, [&](const HotwordRecognizer& r, const HotwordProcessResult& result) {
    if (r.state.gating_state != nullptr && r.state.gating_fired == 0) hit.gate_was_shut = true;
    if (result.hotword_detected == 1) {
      hit.fired = true;
      hit.start_ms = result.results[0].start_time_ms;
      hit.end_ms = result.results[0].end_time_ms;
    }
    return !hit.fired;
  });
  return hit;
}

// The two-tone hotword as integer layers (kind 0) and as its engine-network twin (kind 1)
// decide alike: the same verdict at the same end time on each tone order and placement, and
// neither fires on the reverse order or a single tone. The start is the low target's peak,
// which on a steady tone is any frame of a plateau that the two round differently: both must
// put it inside the low tone.
TEST(TwinRecognizerTest, KindZeroAndItsEngineTwinDecideAlike) {
  voxlet_testing::RegisterEngineLayersOnce();
  const HotwordModelRecord twin = voxlet_testing::TwoToneHotwordEngine();
  ASSERT_EQ(twin.main_network->kind, 1);
  const struct {
    const char* name;
    std::vector<int16_t> audio;
    bool fires;
    int64_t low_begin_ms, low_end_ms;  // where the 500 Hz tone lies
  } cases[] = {
      {"500 Hz then 2 kHz", voxlet_testing::Tones({500.0, 2000.0}, 8000), true, 0, 500},
      {"2 kHz then 500 Hz", voxlet_testing::Tones({2000.0, 500.0}, 8000), false, 0, 0},
      {"500 Hz alone", voxlet_testing::Tones({500.0}, 16000), false, 0, 0},
      {"bursts low then high", voxlet_testing::BurstAudio({{700, 500, 500.0}, {1200, 500, 2000.0}}, 2200, 16000),
       true, 700, 1200},
      {"short bursts low then high",
       voxlet_testing::BurstAudio({{300, 150, 500.0}, {450, 200, 2000.0}, {1500, 300, 2000.0}}, 2200, 16000), true,
       300, 450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstHit layers = RunUntilHit(voxlet_testing::TwoToneHotword(), c.audio);
    const FirstHit engine = RunUntilHit(twin, c.audio);
    EXPECT_EQ(layers.fired, c.fires);
    EXPECT_EQ(engine.fired, layers.fired);
    EXPECT_EQ(engine.end_ms, layers.end_ms);
    if (!c.fires) continue;
    for (const FirstHit* hit : {&layers, &engine}) {
      EXPECT_GE(hit->start_ms, c.low_begin_ms);
      EXPECT_LT(hit->start_ms, c.low_end_ms);
    }
  }
}

// Over low noise then the tones, the gate stays shut until 2 kHz; the main detector then
// catches up over the kept frames and reports exactly what it reports alone. Without the kept
// frames it cannot: the 500 Hz half is gone by the time the gate opens.
TEST(GatedRecognizerTest, GatingWithCatchUpReportsWhatTheMainDetectorAloneDoes) {
  const struct {
    const char* name;
    std::vector<voxlet_testing::Burst> bursts;
    bool fires;
  } cases[] = {
      {"500 Hz then 2 kHz", {{700, 500, 500.0}, {1200, 500, 2000.0}}, true},
      {"2 kHz then 500 Hz", {{700, 500, 2000.0}, {1200, 500, 500.0}}, false},
      {"500 Hz alone", {{700, 1000, 500.0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> audio = voxlet_testing::BurstAudio(c.bursts, 2200, 16000);
    const FirstHit alone = RunUntilHit(voxlet_testing::TwoToneHotword(), audio);
    const FirstHit gated = RunUntilHit(voxlet_testing::GatedTwoToneModel(), audio);
    EXPECT_EQ(alone.fired, c.fires);
    EXPECT_EQ(gated.fired, alone.fired);
    EXPECT_EQ(gated.start_ms, alone.start_ms);
    EXPECT_EQ(gated.end_ms, alone.end_ms);
    EXPECT_TRUE(gated.gate_was_shut);
    EXPECT_FALSE(alone.gate_was_shut);
    if (c.fires) {
      EXPECT_GE(alone.end_ms, 1200);
      EXPECT_LE(alone.end_ms, 1260);
      EXPECT_FALSE(RunUntilHit(voxlet_testing::GatedTwoToneModel(0), audio).fired);
    }
  }
}

}  // namespace
}  // namespace voxlet

namespace voxlet {
namespace {

// Scores of the two-tone phrase over 500 Hz then 2 kHz, and whether a detection came.
struct Verdicts {
  int32_t best_score = 0;        // Q15
  bool detected = false;
  bool low_confidence = false;   // the detection's flag
};

Verdicts RunTwoTones(const HotwordModelRecord& model, int32_t enrollment) {
  Verdicts v;
  const std::vector<int16_t> audio =
      voxlet_testing::BurstAudio({{700, 500, 500.0}, {1200, 500, 2000.0}}, 2500, 16000);
  RunRecognizer(model, audio, enrollment,
                [&](const HotwordRecognizer& r, const HotwordProcessResult& result) {
                  v.best_score = std::max(v.best_score, r.state.main_state->hotword_results[0].int_score);
                  if (result.hotword_detected == 1 && !v.detected) {
                    v.detected = true;
                    v.low_confidence = result.results[0].low_confidence == 1;
                  }
                  return true;
                });
  return v;
}

// A phrase whose score peaks inside its low-confidence band: without a verifier the
// recognizer drops the detection, in enrolment it reports it with the flag; a threshold below
// the peak detects it with full confidence either way. The band's lower bound is the same in
// both modes, so the detector fires alike and only the recognizer's verdict differs.
TEST(RecognizerVerdictTest, LowConfidenceIsDroppedExceptInEnrolment) {
  const Verdicts probe = RunTwoTones(voxlet_testing::TwoToneHotword(), 0);
  ASSERT_TRUE(probe.detected);
  const float peak = static_cast<float>(probe.best_score) / 32768.0f;
  ASSERT_GT(peak, 0.12f);
  HotwordModelRecord banded = voxlet_testing::TwoToneHotword();
  banded.hotword.hotwords[0].threshold = peak + 0.02f;
  banded.hotword.hotwords[0].lower_threshold = 0.05f;
  banded.hotword.hotwords[0].enrollment_threshold = 0.05f;
  const struct {
    const char* name;
    int32_t enrollment;
    bool detected;
  } cases[] = {{"listening", 0, false}, {"enrolling", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdicts v = RunTwoTones(banded, c.enrollment);
    EXPECT_EQ(v.detected, c.detected);
    EXPECT_EQ(v.low_confidence, c.detected);
    EXPECT_EQ(v.best_score, probe.best_score);  // the scores themselves are unchanged
  }
  for (int32_t enrollment : {0, 1}) {
    const Verdicts v = RunTwoTones(voxlet_testing::TwoToneHotword(), enrollment);
    EXPECT_TRUE(v.detected);
    EXPECT_FALSE(v.low_confidence);
  }
}

// Digests of everything the recognizer reports over 4 s of tone bursts in both orders (each
// call's verdict and results, and the phrase's score after every call), for the two-tone
// model as integer layers, behind its gate, and as its engine twin. The integer paths (NEON
// or not) and the float engine give the same bits in every build; the values were recorded
// on x86 and are checked unchanged in the armhf builds with and without NEON.
uint64_t RecognizerDigest(const HotwordModelRecord& model) {
  const std::vector<int16_t> audio = voxlet_testing::BurstAudio(
      {{300, 400, 500.0}, {700, 400, 2000.0}, {1600, 300, 2000.0}, {1900, 300, 500.0}, {2600, 250, 500.0},
       {2850, 250, 2000.0}},
      4000, 16000);
  voxlet_testing::ResultDigest digest;
  int calls = 0, detections = 0, previous = 0;
  RunRecognizer(model, audio, 0, [&](const HotwordRecognizer& r, const HotwordProcessResult& result) {
    ++calls;
    detections += result.hotword_detected == 1 && previous == 0;
    previous = result.hotword_detected;
    digest.Add(result.hotword_detected).Add(result.num_results);
    for (int32_t i = 0; result.results != nullptr && i < result.num_results; ++i) {
      const DeepHotwordResult& h = result.results[i];
      digest.Add(h.fired).Add(h.low_confidence).Add(h.int_score).Add(h.start_time_ms).Add(h.end_time_ms);
      digest.Add(h.end_hint).AddFloat(h.hotword_power).AddFloat(h.background_power);
    }
    if (r.state.main_state != nullptr) digest.Add(r.state.main_state->hotword_results[0].int_score);
    return true;
  });
  EXPECT_GT(calls, 100);
  EXPECT_GE(detections, 2);  // a run of detections for each low-then-high pair at least
  return digest.value();
}

TEST(RecognizerDigestTest, EveryBuildReportsTheSameBits) {
  voxlet_testing::RegisterEngineLayersOnce();
  EXPECT_EQ(RecognizerDigest(voxlet_testing::TwoToneHotword()), 16047042805823594445ull);
  EXPECT_EQ(RecognizerDigest(voxlet_testing::GatedTwoToneModel()), 3780029678532663407ull);
  EXPECT_EQ(RecognizerDigest(voxlet_testing::TwoToneHotwordEngine()), 8251026858239191937ull);
}

}  // namespace
}  // namespace voxlet
