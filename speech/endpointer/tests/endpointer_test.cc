// The endpointer: its machine over decision streams with the default timings, the model blob
// checks, and processing over audio with networks of known outputs.
#include "speech/endpointer/endpointer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/testing/endpointer_labels.h"
#include "speech/testing/engine_layers.h"
#include "speech/testing/result_digest.h"
#include "speech/testing/tone_models.h"
#include "tools/microdata/hotword_model_writer.h"

namespace voxlet {
namespace {

using ::microdata::EndpointerModelRecord;

EndpointerMachineConfig Defaults() { return {20, 15, 40, 15, 9, 8, 10, 12}; }

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInitHeap(&arena_));
    ASSERT_TRUE(EndpointerMachineInit(Defaults(), &machine_, &arena_));
  }
  void TearDown() override { ArenaRelease(&arena_); }
  // Steps `count` decisions of `value`; the frame (decision index) of each state change.
  std::vector<std::pair<int64_t, int32_t>> Run(int value, int count) {
    std::vector<std::pair<int64_t, int32_t>> changes;
    for (int i = 0; i < count; ++i) {
      const int32_t before = machine_.state;
      const int64_t frame = machine_.frame;
      EndpointerMachineStep(value, &machine_);
      if (machine_.state != before) changes.push_back({frame, machine_.state});
    }
    return changes;
  }
  Arena arena_;
  EndpointerMachine machine_;
};

TEST_F(MachineTest, CreationValues) {
  EXPECT_EQ(machine_.speech_window, 39);
  EXPECT_EQ(machine_.maintain, 9);
  EXPECT_EQ(machine_.offset_threshold, 3);  // 15 - 12
  EXPECT_EQ(machine_.history.capacity, 39u);
  EXPECT_EQ(machine_.labelled, -1);
  EndpointerMachineStep(1, &machine_);
  EXPECT_EQ(RingCount(machine_.history), 0u);  // the first decision is not recorded
  EndpointerMachineStep(1, &machine_);
  EXPECT_EQ(RingCount(machine_.history), 1u);
}

TEST_F(MachineTest, DefaultTimingsOverOneUtterance) {
  // Onset once more than 9 of the last 15 are speech (decision 10, the first being
  // unrecorded), confirmed the next step with 8 or more.
  auto changes = Run(1, 60);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], std::make_pair(int64_t{10}, 1));
  EXPECT_EQ(changes[1], std::make_pair(int64_t{11}, 2));
  EXPECT_EQ(machine_.label, 1);
  // Onset started at decision 1 (10 - 9), less the margin of 20: speech from 0.
  EXPECT_EQ(machine_.event_start, 0);

  // Speech to offset once at most 9 of the last 39 are speech: the 30th silence.
  changes = Run(0, 40);
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0], std::make_pair(int64_t{60 + 29}, 3));
  // End point once at most 3 of the last 15 are speech: already true at the offset, so the
  // next step ends the utterance.
  EXPECT_EQ(changes[1], std::make_pair(int64_t{60 + 30}, 0));
  // After the end point at 90 speech labelling goes on: y = 20 + (90 - 12) = 98 lies 8
  // decisions ahead, so 8 are pending and are labelled speech one by one up to 97.
  EXPECT_EQ(machine_.label, 1);
  EXPECT_EQ(machine_.pending, 0);
  EXPECT_EQ(machine_.labelled, 97);
  // Silence labels catch up margin + 1 behind: at decision 118 the non-speech run starts at 98.
  Run(0, 18);
  EXPECT_EQ(machine_.label, 1);
  Run(0, 1);
  EXPECT_EQ(machine_.label, 0);
  EXPECT_EQ(machine_.event_start, 98);
}

TEST_F(MachineTest, ShortBurstsNeverConfirm) {
  // Bursts of 5 speech decisions among silence never exceed 9 of the last 15.
  for (int burst = 0; burst < 10; ++burst) {
    EXPECT_TRUE(Run(1, 5).empty());
    EXPECT_TRUE(Run(0, 10).empty());
  }
  EXPECT_EQ(machine_.label, 0);
}

TEST_F(MachineTest, ResetRestoresCreation) {
  Run(1, 30);
  EndpointerMachineReset(Defaults(), &machine_);
  EXPECT_EQ(machine_.state, 0);
  EXPECT_EQ(machine_.frame, 0);
  EXPECT_EQ(machine_.labelled, -1);
  EXPECT_EQ(RingCount(machine_.history), 0u);
  EXPECT_EQ(machine_.offset_threshold, 3);
}

// ---- the model blob and processing ----

microdata::NetworkRecord SpeechNetwork(int32_t score) {
  return microdata::ConstantOutputNetwork(40 * 4, {0, score}, 4);  // contexts 2 and 1: 4 frames
}

EndpointerModelRecord Model(int32_t score = 30000) {
  EndpointerModelRecord m;
  m.output_index = 1;
  m.network = SpeechNetwork(score);
  return m;
}

class EndpointerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EndpointerStateFree(state_);
    EndpointerDataFree(data_);
  }
  EndpointerDataObject* Load(const std::vector<uint8_t>& blob) {
    EndpointerDataFree(data_);
    data_ = EndpointerDataAlloc(blob.data(), blob.size(), 16000);
    return data_;
  }
  EndpointerDataObject* data_ = nullptr;
  EndpointerState* state_ = nullptr;
};

TEST_F(EndpointerTest, BlobChecks) {
  EXPECT_NE(Load(microdata::WriteEndpointerModel(Model())), nullptr);
  const std::string id(reinterpret_cast<const char*>(EndpointerModelId(data_)), data_->model_id_length);
  EXPECT_EQ(id.compare(0, 11, "endpointer_"), 0);
  EXPECT_EQ(data_->model_id_length, 11 + 23);
  EXPECT_EQ(EndpointerIdealBufferSamples(data_), 160);

  struct Case {
    const char* name;
    EndpointerModelRecord model;
    bool loads;
  };
  std::vector<Case> cases;
  Case c{"wrong hash", Model(), false};
  c.model.hash = 9508;
  cases.push_back(c);
  c = {"no network (0xFF)", Model(), false};
  c.model.network.reset();
  cases.push_back(c);
  c = {"output index past the outputs", Model(), false};
  c.model.output_index = 2;
  cases.push_back(c);
  c = {"negative output index", Model(), false};
  c.model.output_index = -1;
  cases.push_back(c);
  c = {"short identifier is not checked", Model(), true};
  c.model.plain_id = std::string("short id");
  cases.push_back(c);
  c = {"long identifier with a wrong checksum", Model(), false};
  c.model.plain_id = std::string(30, 'x');
  cases.push_back(c);
  c = {"no identifier", Model(), true};
  c.model.seal = false;
  cases.push_back(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Load(microdata::WriteEndpointerModel(k.model)) != nullptr, k.loads);
  }
  EXPECT_EQ(EndpointerDataAlloc(nullptr, 4, 16000), nullptr);

  // Id 255 before 254.
  EndpointerModelRecord m = Model();
  m.seal = false;
  std::vector<uint8_t> bytes = microdata::WriteEndpointerModel(m);
  bytes[0] = static_cast<uint8_t>(bytes[0] + 1);
  bytes.push_back(255);
  EXPECT_EQ(Load(bytes), nullptr);
}

TEST_F(EndpointerTest, WindowLargerThanTheNetworkInputIsRefused) {
  EndpointerModelRecord m = Model();
  m.network = microdata::ConstantOutputNetwork(40, {0, 30000}, 4);
  ASSERT_NE(Load(microdata::WriteEndpointerModel(m)), nullptr);
  EXPECT_EQ(EndpointerStateAlloc(data_), nullptr);
}

TEST_F(EndpointerTest, SpeechIsReportedInMultiplesOfTheFrameStep) {
  ASSERT_NE(Load(microdata::WriteEndpointerModel(Model())), nullptr);
  state_ = EndpointerStateAlloc(data_);
  ASSERT_NE(state_, nullptr);
  // No decision before frame_size + right_context x frame_step = 400 + 160 samples.
  const std::vector<int16_t> audio(16000, 200);
  size_t consumed = 0;
  EndpointerResult result{};
  int decisions = 0;
  while (decisions == 0 && consumed < audio.size()) {
    size_t before = consumed;
    decisions += EndpointerProcess(state_, audio.data(), std::min(consumed + 80, audio.size()), &consumed, &result);
    ASSERT_GT(consumed, before);
  }
  EXPECT_EQ(consumed, 560u);
  int64_t speech_start = -1;
  for (int i = 0; i < 200 && consumed < audio.size(); ++i) {
    if (EndpointerProcess(state_, audio.data(), std::min(consumed + 160, audio.size()), &consumed, &result) == 1) {
      EXPECT_EQ(result.event_start_ms % 10, 0);
      if (result.label == 1 && speech_start < 0) speech_start = result.event_start_ms;
    }
  }
  EXPECT_EQ(speech_start, 0);

  EndpointerReset(state_);
  EXPECT_EQ(state_->machine.frame, 0);
  consumed = 0;
  EXPECT_EQ(EndpointerProcess(state_, audio.data(), 559, &consumed, &result), 0);
}

TEST_F(EndpointerTest, QuietNetworkStaysSilent) {
  ASSERT_NE(Load(microdata::WriteEndpointerModel(Model(100))), nullptr);
  state_ = EndpointerStateAlloc(data_);
  ASSERT_NE(state_, nullptr);
  const std::vector<int16_t> audio(16000, 200);
  size_t consumed = 0;
  EndpointerResult result{};
  while (consumed < audio.size()) {
    if (EndpointerProcess(state_, audio.data(), audio.size(), &consumed, &result) == 1) {
      EXPECT_EQ(result.label, 0);
    }
  }
}

// ---- the machine against a reference ----

// The machine's step written again from its rules, with the history as a deque of the newest
// decisions (front oldest) and every counter in int64.
class ReferenceMachine {
 public:
  explicit ReferenceMachine(const EndpointerMachineConfig& c)
      : margin_(c.endpoint_margin),
        onset_window_(c.onset_window),
        speech_window_(c.speech_on_window - 1),
        offset_window_(c.offset_window),
        onset_detect_(c.onset_detect_dur),
        onset_confirm_(c.onset_confirm_dur),
        maintain_(c.on_maintain_dur - 1),
        offset_confirm_(c.offset_confirm_dur),
        capacity_(std::max<int64_t>({speech_window_, maintain_, onset_window_, offset_window_, 0})),
        offset_threshold_(std::max<int64_t>(offset_window_ - offset_confirm_, 0)) {}

  void Step(int d) {
    if (frame_ >= 1 && capacity_ > 0) {
      history_.push_back(d);
      if (static_cast<int64_t>(history_.size()) > capacity_) history_.pop_front();
    }
    if (pending_ >= 1 && labelled_ < frame_) {
      const int64_t old_labelled = labelled_;
      const int64_t y = std::min(frame_, labelled_ + 1 + pending_);
      MarkAs(y, 1);
      pending_ = old_labelled + pending_ - y;
    }
    if (state_ == 0) {
      const int64_t s = Sum(onset_window_);
      int64_t x;
      if (s > onset_detect_) {
        state_ = 1;
        onset_start_ = std::max<int64_t>(frame_ - onset_detect_, 0);
        x = onset_start_ - margin_;
      } else {
        x = std::max<int64_t>(frame_ + 1 - s - margin_, 0);
      }
      MarkAs(x - 1, 0);
    } else if (state_ == 1) {
      const int64_t s = Sum(onset_window_);
      if (s >= onset_confirm_) {
        state_ = 2;
        const int64_t x = onset_start_ - margin_;
        MarkAs(x > 0 ? x - 1 : -1, 0);
        MarkAs(std::min(EndEstimate(), frame_), 1);
      } else if (s <= onset_detect_) {
        state_ = 0;
      }
    } else if (state_ == 2) {
      if (Sum(speech_window_) <= maintain_) state_ = 3;
      if (pending_ == 0 && labelled_ <= frame_) MarkAs(std::min(EndEstimate(), frame_), 1);
    } else {
      const int64_t s = Sum(offset_window_);
      if (s <= offset_threshold_) {
        state_ = 0;
        int64_t y = margin_ + std::max<int64_t>(frame_ - offset_confirm_, 0);
        if (frame_ < y) {
          pending_ = y - frame_;
          y = frame_;
        }
        MarkAs(y - 1, 1);
      } else if (s >= maintain_) {
        state_ = 2;
        MarkAs(std::min(EndEstimate(), frame_), 1);
      }
    }
    ++frame_;
  }

  void ExpectSameAs(const EndpointerMachine& m) const {
    EXPECT_EQ(m.state, state_);
    EXPECT_EQ(m.frame, frame_);
    EXPECT_EQ(m.labelled, labelled_);
    EXPECT_EQ(m.onset_start, onset_start_);
    EXPECT_EQ(m.pending, pending_);
    EXPECT_EQ(m.event_start, event_start_);
    EXPECT_EQ(m.label, label_);
    EXPECT_EQ(EndpointerSpeechEndEstimate(m), EndEstimate());
  }
  int64_t state() const { return state_; }
  int64_t pending() const { return pending_; }

 private:
  // The newest i-th decision, i = 0 the newest.
  int Newest(size_t i) const { return history_[history_.size() - 1 - i]; }
  int64_t Sum(int64_t w) const {
    int64_t sum = 0;
    for (size_t i = 0; static_cast<int64_t>(i) < std::min<int64_t>(w, history_.size()); ++i) sum += Newest(i);
    return sum;
  }
  void MarkAs(int64_t y, int value) {
    if (labelled_ < y) {
      if (label_ != value) {
        label_ = value;
        event_start_ = labelled_ + 1;
      }
      labelled_ = y;
    }
  }
  int64_t EndEstimate() const {
    const int64_t n = static_cast<int64_t>(history_.size());
    int64_t k1 = -1;
    int64_t sum = 0;
    for (int64_t i = 0; i < std::min(offset_window_, n); ++i) {
      sum += Newest(static_cast<size_t>(i));
      if (sum > offset_threshold_) {
        k1 = offset_window_ - i;
        break;
      }
    }
    int64_t k2 = 0;
    sum = 0;
    for (int64_t i = 0; i < std::min(speech_window_, n); ++i) {
      sum += Newest(static_cast<size_t>(i));
      if (sum > maintain_) {
        k2 = speech_window_ - i + 1;
        break;
      }
    }
    const int64_t k = std::max(k1, k2);
    const int64_t b = k > 0 ? frame_ + k : frame_;
    const int64_t c = b - offset_confirm_ - 1;
    return c > 0 ? margin_ + c : margin_;
  }

  const int64_t margin_, onset_window_, speech_window_, offset_window_, onset_detect_,
      onset_confirm_, maintain_, offset_confirm_, capacity_, offset_threshold_;
  std::deque<int> history_;
  int64_t state_ = 0, frame_ = 0, labelled_ = -1, onset_start_ = 0, pending_ = 0,
          event_start_ = 0;
  uint8_t label_ = 0;
};

// Random streams of speech and silence runs (lengths 1 to 60) under several timings: every
// step leaves the machine as the reference, and each stream visits all four states and a
// pending stretch, so every rule is exercised.
TEST(MachineReferenceTest, RandomDecisionStreamsMatchStepForStep) {
  const EndpointerMachineConfig configs[] = {
      Defaults(),
      {0, 5, 8, 6, 2, 2, 3, 2},       // no margin, short windows
      {3, 10, 12, 4, 5, 4, 6, 9},     // offset confirm past the offset window: threshold 0
      {40, 15, 40, 15, 9, 8, 10, 12}, // a margin longer than the offset window
  };
  std::mt19937 random(2024);
  for (const EndpointerMachineConfig& config : configs) {
    SCOPED_TRACE(config.endpoint_margin);
    Arena arena;
    ASSERT_TRUE(ArenaInitHeap(&arena));
    EndpointerMachine machine;
    ASSERT_TRUE(EndpointerMachineInit(config, &machine, &arena));
    for (int stream = 0; stream < 4; ++stream) {
      EndpointerMachineReset(config, &machine);
      ReferenceMachine reference(config);
      bool seen[4] = {false, false, false, false};
      bool pending_seen = false;
      int value = 0;
      int run = 0;
      for (int step = 0; step < 3000 && !::testing::Test::HasFailure(); ++step) {
        if (run == 0) {
          value = 1 - value;
          run = std::uniform_int_distribution<int>(1, 60)(random);
        }
        --run;
        // A run is mostly its value, with a little noise.
        const int d = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? 1 - value : value;
        EndpointerMachineStep(d, &machine);
        reference.Step(d);
        reference.ExpectSameAs(machine);
        seen[reference.state()] = true;
        pending_seen = pending_seen || reference.pending() > 0;
      }
      EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
      EXPECT_TRUE(pending_seen || config.endpoint_margin <= config.offset_confirm_dur);
    }
    ArenaRelease(&arena);
  }
}

// ---- known behaviour on tone bursts ----

using voxlet_testing::LabelChange;
using voxlet_testing::LabelChanges;

// The default machine labels speech from 20 decisions (the endpoint margin) before the onset
// it detects, and ends it 40 decisions past the last speech: each burst is reported once, as
// speech from about 200 ms before its start to about 400 ms after its end, and never before
// the audio that decides it has arrived. A burst of three frames never reaches the onset count.
TEST(EnergyEndpointerTest, ToneBurstsAreReportedAtTheirPlacement) {
  const struct {
    const char* name;
    std::vector<voxlet_testing::Burst> bursts;
  } cases[] = {
      {"one burst", {{1000, 600, 500.0}}},
      {"two bursts a second apart", {{500, 400, 1000.0}, {1900, 700, 2000.0}}},
      {"a burst too short to confirm", {{1000, 30, 500.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> audio = voxlet_testing::BurstAudio(c.bursts, 3500, 16000);
    const std::vector<LabelChange> changes = LabelChanges(audio);
    if (c.bursts[0].length_ms < 50) {
      EXPECT_TRUE(changes.empty());
      continue;
    }
    ASSERT_EQ(changes.size(), 2 * c.bursts.size());
    for (size_t i = 0; i < c.bursts.size(); ++i) {
      const voxlet_testing::Burst& b = c.bursts[i];
      const LabelChange& on = changes[2 * i];
      const LabelChange& off = changes[2 * i + 1];
      EXPECT_EQ(on.label, 1);
      EXPECT_GE(on.start_ms, b.start_ms - 250);
      EXPECT_LE(on.start_ms, b.start_ms - 200);
      EXPECT_GE(on.decision * 10, b.start_ms);
      EXPECT_EQ(off.label, 0);
      EXPECT_GE(off.start_ms, b.start_ms + b.length_ms + 350);
      EXPECT_LE(off.start_ms, b.start_ms + b.length_ms + 450);
      EXPECT_GE(off.decision * 10, b.start_ms + b.length_ms);
    }
  }
}

// A 1 kHz tone swelling from silence to amplitude 8000 over 1.5 s from 0.5 s and fading back
// over the next 1.5 s, over the bursts' low noise: where it crosses the endpointer's threshold
// depends on the model's every value.
std::vector<int16_t> SwellingTone() {
  std::vector<int16_t> audio = voxlet_testing::BurstAudio({}, 4000, 16000);
  for (size_t i = 8000; i < 56000; ++i) {
    const double t = static_cast<double>(i - 8000) / 16000;
    const double amplitude = 8000.0 * (t < 1.5 ? t / 1.5 : (3.0 - t) / 1.5);
    audio[i] = static_cast<int16_t>(audio[i] + amplitude * std::sin(2.0 * 3.14159265358979 * 1000.0 * t));
  }
  return audio;
}

// The energy endpointer as integer layers (kind 0) and as its engine-network twin (kind 1)
// labels the same frames: every label change at the same decision with the same event start,
// over the burst placements above and a swelling tone whose crossings move with the offset.
TEST(EnergyEndpointerTest, KindZeroAndItsEngineTwinDecideAlike) {
  voxlet_testing::RegisterEngineLayersOnce();
  const std::vector<std::vector<voxlet_testing::Burst>> placements = {
      {{1000, 600, 500.0}},
      {{500, 400, 1000.0}, {1900, 700, 2000.0}},
      {{1000, 30, 500.0}},
      {{300, 120, 3000.0}, {800, 1500, 250.0}},
  };
  const EndpointerModelRecord twin = voxlet_testing::EnergyEndpointerEngine(30);
  ASSERT_EQ(twin.network->kind, 1);
  size_t changes_seen = 0;
  for (size_t i = 0; i <= placements.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<int16_t> audio =
        i < placements.size() ? voxlet_testing::BurstAudio(placements[i], 3500, 16000) : SwellingTone();
    const std::vector<LabelChange> layers = LabelChanges(audio);
    const std::vector<LabelChange> engine = LabelChanges(audio, twin);
    EXPECT_EQ(engine, layers);
    changes_seen += layers.size();
  }
  EXPECT_GE(changes_seen, 8u);
}

// Digests of every decision (label and event start) the energy endpointer reports over the
// burst placements and the swelling tone, as integer layers and as its engine twin. Every
// build (x86, armhf with and without NEON) must give these bits; they were recorded on x86.
uint64_t EndpointerDigest(const EndpointerModelRecord& model) {
  std::vector<int16_t> audio = voxlet_testing::BurstAudio({{300, 400, 500.0}, {1500, 90, 2000.0}}, 2500, 16000);
  const std::vector<int16_t> swell = SwellingTone();
  audio.insert(audio.end(), swell.begin(), swell.end());
  const std::vector<uint8_t> bytes = microdata::WriteEndpointerModel(model);
  EndpointerDataObject* data = EndpointerDataAlloc(bytes.data(), bytes.size(), 16000);
  EXPECT_NE(data, nullptr);
  EndpointerState* state = data != nullptr ? EndpointerStateAlloc(data) : nullptr;
  EXPECT_NE(state, nullptr);
  voxlet_testing::ResultDigest digest;
  size_t consumed = 0;
  int decisions = 0, speech = 0;
  while (state != nullptr && consumed < audio.size()) {
    EndpointerResult result{};
    if (EndpointerProcess(state, audio.data(), std::min(consumed + 160, audio.size()), &consumed, &result) == 0) {
      continue;
    }
    digest.Add(result.label).Add(result.event_start_ms);
    ++decisions;
    speech += result.label == 1;
  }
  EXPECT_GT(decisions, 500);
  EXPECT_GT(speech, 100);
  EndpointerStateFree(state);
  EndpointerDataFree(data);
  return digest.value();
}

TEST(EnergyEndpointerTest, EveryBuildReportsTheSameBits) {
  voxlet_testing::RegisterEngineLayersOnce();
  // The twins decide alike, so their digests are one.
  EXPECT_EQ(EndpointerDigest(voxlet_testing::EnergyEndpointer(30)), 12277978803287400042ull);
  EXPECT_EQ(EndpointerDigest(voxlet_testing::EnergyEndpointerEngine(30)), 12277978803287400042ull);
}

}  // namespace
}  // namespace voxlet
