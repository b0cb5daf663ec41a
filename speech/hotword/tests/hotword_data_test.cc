// Loading hotword models written by tools/microdata: the root's marker, version and sealed
// identifier, the legacy adjustments, the consistency checks, the detector tables in Q15,
// the stacking requests with their patch layouts, the verifier's rewind override and the
// front end's contexts over every request.
#include "speech/hotword/hotword_data.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "speech/testing/log_lines.h"
#include "speech/hotword/testing/aligned_bytes.h"
#include "tools/microdata/hotword_model_writer.h"
#include "tools/microdata/network_model_writer.h"

namespace voxlet {
namespace {

using ::microdata::DetectorRecord;
using ::microdata::HotwordModelRecord;
using ::microdata::LayerRecord;
using ::microdata::NetworkRecord;
using ::microdata::PhraseRecord;
using ::microdata::StackingRecord;
using ::microdata::VerifierRecord;
using ::testing::Contains;

// With the front end's 10 ms step this rate gives the 160 samples per step that LoadsASealedModel
// expects.
constexpr int32_t kSampleRate = 16000;

using Blob = voxlet_testing::AlignedBytes;

// A two-layer integer network of `outputs` outputs.
NetworkRecord Network(uint32_t outputs, size_t layers = 2) {
  // Widths run 4 to 2, then 2 to 2, and the last layer alone gives `outputs`: Network(8, 3) is
  // 4-2-2-8. With one layer the loop does not run and the network gives 2 values whatever
  // `outputs` says, which suffices for the one-layer failure case.
  NetworkRecord n;
  LayerRecord first;
  first.input_size = 4;
  first.output_size = 2;
  n.layers.push_back(first);
  for (size_t i = 1; i < layers; ++i) {
    LayerRecord next;
    next.input_size = 2;
    next.output_size = i + 1 == layers ? outputs : 2;
    n.layers.push_back(next);
  }
  return n;
}

// A serialized engine network of two dense layers, 3 inputs and `outputs` outputs.
NetworkRecord EngineNetwork(uint16_t outputs) {
  NetworkRecord n;
  n.kind = 1;
  n.layers.resize(2);
  n.layers[0].divisor = 4;
  // Entry 0 keeps 3 values and entry 1 gives `outputs`, so the argument sets only the network's
  // final width, which the detector's target count is checked against.
  n.model = microdata::NetworkConfigRecord(3, 3, outputs, 2, [&](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    e.member = microdata::DnnRecord(3, i == 0 ? 3 : outputs, 0, offset, i == 0 ? -1 : 0);
    return e;
  });
  return n;
}

// A detector of one phrase that uses every target in order. The targets differ in their smoothing
// windows (7, 8, ...), so a test can tell which one it is looking at. The phrase's lower and
// enrollment thresholds keep the record's defaults, which lets the tests see what the loader puts
// in their place.
DetectorRecord MakeDetector(int targets = 2) {
  DetectorRecord d;
  PhraseRecord p;
  p.threshold = 0.5f;
  for (int t = 0; t < targets; ++t) p.target_ids.push_back(static_cast<int16_t>(t));
  p.phrase = "ok zarnex";
  d.hotwords.push_back(p);
  for (int t = 0; t < targets; ++t) d.targets.push_back({static_cast<int16_t>(7 + t), 0.25f});
  d.sliding_window_size = 10;
  return d;
}

// The smallest model the tests start from: two targets against three network outputs, no verifier
// and no gating stage. It has to load as it stands, since LoadFailures relies on each change alone
// being the reason for a refusal.
HotwordModelRecord BaseModel() {
  HotwordModelRecord m;
  m.hotword = MakeDetector();
  m.main_network = Network(3);
  return m;
}

// Its two intervals share the bound 0.75. This is the configuration only; a test that uses it adds
// a verifier network of its own.
VerifierRecord Verifier() {
  VerifierRecord v;
  v.id = 77;
  v.threshold = 0.7f;
  v.max_impostor_attempts = 3;
  v.intervals = {{1, 0.5f, 0.75f}, {2, 0.75f, 1.0f}};
  return v;
}

// Holds one model and its bytes at a time. Load and LoadBlob free the previously loaded model, so
// a test may load repeatedly, but a pointer from an earlier call must not be used after the next
// one.
class HotwordDataTest : public ::testing::Test {
 protected:
  // Log lines outlive a test, so they are cleared here; otherwise a line from an earlier test
  // could satisfy InvalidDvectorTypeIsLogged.
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // After a refused load `loaded_` is null, which FreeHotwordData accepts.
  void TearDown() override { FreeHotwordData(loaded_); }

  LoadedHotwordData* Load(const HotwordModelRecord& m) {
    blob_ = std::make_unique<Blob>(microdata::WriteHotwordModel(m));
    return LoadBlob();
  }
  // Loads whatever `blob_` holds. Tests that build or edit the bytes by hand set `blob_` and call
  // this directly instead of Load.
  LoadedHotwordData* LoadBlob() {
    FreeHotwordData(loaded_);
    loaded_ = LoadHotwordData(blob_->data(), blob_->size(), kSampleRate);
    return loaded_;
  }

  // Kept as a member because a loaded model's identifier points into these bytes, so they have to
  // stay in place while the model is queried.
  std::unique_ptr<Blob> blob_;
  LoadedHotwordData* loaded_ = nullptr;
};

TEST_F(HotwordDataTest, LoadsASealedModel) {
  HotwordModelRecord m = BaseModel();
  m.verifier = Verifier();
  m.verifier_network = Network(8, 3);
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  // The identifier ends the blob: prefix, 22 base64url characters, NUL.
  const std::string id = HotwordModelId(loaded);
  EXPECT_EQ(id.size(), m.id_prefix.size() + 22);
  EXPECT_EQ(id.compare(0, m.id_prefix.size(), m.id_prefix), 0);
  // The stored length counts the closing NUL, hence one more than the string's size above.
  EXPECT_EQ(loaded->model_id_length, m.id_prefix.size() + 23);
  // The identifier is not copied: it ends exactly where the model bytes end. The phrase, checked
  // below, is copied.
  EXPECT_EQ(loaded->model_id + loaded->model_id_length, blob_->data() + blob_->size());
  EXPECT_EQ(NumHotwords(loaded), 1);
  EXPECT_TRUE(IsSpeakerVerificationEnabled(loaded));
  EXPECT_EQ(NumConfidenceIntervals(loaded), 2);
  EXPECT_EQ(MaxImpostorAttempts(loaded), 3);
  // 8 activations: 34 + 8 bytes.
  EXPECT_EQ(SpeakerModelSize(loaded), 42);
  // 10 ms at 16 kHz, stacker step 1.
  EXPECT_EQ(SamplesPerStep(loaded), 160);

  const HotwordRecognizerData& d = loaded->data;
  ASSERT_NE(d.main_hotword, nullptr);
  const HotwordData& phrase = d.main_hotword->hotwords[0];
  // 0.5 x 32768.
  EXPECT_EQ(phrase.threshold, 16384);
  EXPECT_EQ(phrase.lower_threshold, 16384);  // -1.0 takes the threshold
  // MakeDetector does not set it, and it too ends up at the phrase's own threshold.
  EXPECT_EQ(phrase.enrollment_threshold, 16384);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(phrase.phrase),
                        static_cast<size_t>(phrase.phrase_size)),
            "ok zarnex");
  // The copies live in the arena, not in the model bytes.
  EXPECT_FALSE(phrase.phrase >= blob_->data() && phrase.phrase < blob_->data() + blob_->size());
  // -1 stands for no score target; a real one has to be an index below the target count.
  EXPECT_EQ(phrase.score_target_id, -1);
  EXPECT_EQ(d.main_hotword->ms_per_frame, 10);
  EXPECT_EQ(d.main_hotword->frames_between_posteriors, 1);
  // Target 1 was given a window of 8. With one frame between posteriors it stays 8 steps.
  EXPECT_EQ(d.main_hotword->targets[1].smoothing_window_size, 8);
  // 0.25 x 32768.
  EXPECT_EQ(d.main_hotword->targets[1].threshold, 8192);
  ASSERT_NE(d.verifier, nullptr);
  EXPECT_EQ(d.verifier->verifier_id, 77);
  EXPECT_EQ(d.verifier->threshold, 179);  // 0.7 x 256 truncated
  // 0.5 x 256, and 0.75 x 256 = 192 below.
  EXPECT_EQ(d.verifier->intervals[0].left_boundary_inclusive, 128);
  EXPECT_EQ(d.verifier->intervals[0].right_boundary_exclusive, 192);
  EXPECT_EQ(d.verifier->intervals[1].label, 2);
  // A model without a gating stage leaves both pointers null, the same state DisableGatingStage
  // produces.
  EXPECT_EQ(d.gating_network, nullptr);
  EXPECT_EQ(d.gating_hotword, nullptr);
}

TEST_F(HotwordDataTest, EngineNetworksLoadAndAreFreed) {
  HotwordModelRecord m = BaseModel();
  m.main_network = EngineNetwork(2);
  // Both detectors here have exactly as many targets as their network has outputs, the tightest
  // fit that still loads.
  m.gating = MakeDetector(1);
  m.gating_network = EngineNetwork(1);
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->data.main_network->kind, kEngineModelNetwork);
  EXPECT_EQ(NetworkNumOutputs(*loaded->data.main_network), 2);
  // The engine network gets no patch layout, so its windows are copied as plain frames.
  EXPECT_EQ(loaded->data.main_stacking->layout, nullptr);
  // Nothing is checked right after this call; the model is freed by the next Load with its gating
  // stage already off.
  DisableGatingStage(loaded);  // the gating network's engine objects are still freed

  // A detector wider than the engine network's outputs is refused.
  m.main_network = EngineNetwork(1);
  EXPECT_EQ(Load(m), nullptr);
}

TEST_F(HotwordDataTest, QueriesWithoutVerifier) {
  LoadedHotwordData* loaded = Load(BaseModel());
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(IsSpeakerVerificationEnabled(loaded));
  // The interval count reports a missing verifier as -1, unlike the two queries below, which
  // report 0.
  EXPECT_EQ(NumConfidenceIntervals(loaded), -1);
  EXPECT_EQ(SpeakerModelSize(loaded), 0);
  EXPECT_EQ(MaxImpostorAttempts(loaded), 0);
}

TEST_F(HotwordDataTest, UnsealedModelHasNoId) {
  HotwordModelRecord m = BaseModel();
  // Without the seal the writer adds no identifier. Such a model is still accepted; it only has no
  // id to report.
  m.seal = false;
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(HotwordModelId(loaded), nullptr);
  EXPECT_EQ(loaded->model_id_length, 0);
}

TEST_F(HotwordDataTest, ZeroSizeIdWithItsFieldLoadsWithoutId) {
  HotwordModelRecord m = BaseModel();
  m.seal = false;
  std::vector<uint8_t> bytes = microdata::WriteHotwordModel(m);
  // Byte 0 is the root's field count. Fields appended at the end have to be counted here, or the
  // root would not declare them.
  bytes[0] = static_cast<uint8_t>(bytes[0] + 2);  // two more fields: 254 = 0, then 255
  microdata::MicroDataWriter tail;
  // Field 255 is written as a bare id with no bytes after it, since field 254 declares a size of
  // 0.
  tail.FieldU16(254, 0).Id(255);
  bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
  blob_ = std::make_unique<Blob>(bytes);
  LoadedHotwordData* loaded = LoadBlob();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(HotwordModelId(loaded), nullptr);
}

TEST_F(HotwordDataTest, IdOfTheChecksumAloneLoadsAndOneByteShortFails) {
  HotwordModelRecord m = BaseModel();
  // With an empty prefix the identifier is the 22 checksum characters and the NUL, 23 bytes, the
  // shortest form that can be sealed.
  m.id_prefix = "";
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(HotwordModelId(loaded)).size(), 22u);

  // The same id declared one byte short: 22 bytes can hold no checksum.
  m.seal = false;
  std::vector<uint8_t> bytes = microdata::WriteHotwordModel(m);
  bytes[0] = static_cast<uint8_t>(bytes[0] + 2);
  microdata::MicroDataWriter w;
  // The writer is first given the whole model, so Align(16) counts from the start of the model and
  // not from the start of the tail.
  w.Raw(bytes.data(), bytes.size()).FieldU16(254, 22).Id(255).Align(16);
  // These 22 bytes fill the declared size and leave no room for the NUL, so the refusal does not
  // depend on which characters they hold.
  for (int i = 0; i < 22; ++i) w.Byte('A');
  blob_ = std::make_unique<Blob>(w.bytes());
  EXPECT_EQ(LoadBlob(), nullptr);
}

TEST_F(HotwordDataTest, AnyChangedByteBreaksTheSeal) {
  const std::vector<uint8_t> bytes = microdata::WriteHotwordModel(BaseModel());
  // A threshold byte: the model still reads, only the checksum differs.
  microdata::MicroDataWriter probe;
  probe.F32(0.5f);
  // 0 doubles as "not found": byte 0 holds the field count, so the assertion after the loop can
  // use it to catch a search that failed.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, probe.bytes().data(), 4) == 0) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  blob_ = std::make_unique<Blob>(bytes);
  // The untouched bytes must load first; only then does the refusal below show that the flipped
  // bit caused it.
  ASSERT_NE(LoadBlob(), nullptr);
  // Changes a single bit in place, leaving every size and offset in the blob as it was.
  blob_->mutable_data()[at] ^= 1;
  EXPECT_EQ(LoadBlob(), nullptr);
}

TEST_F(HotwordDataTest, RefusesMisalignedBytes) {
  // The bytes start 4 past a 16-byte boundary. The model is otherwise the one that loads
  // elsewhere, so alignment is the only reason to refuse it.
  blob_ = std::make_unique<Blob>(microdata::WriteHotwordModel(BaseModel()), 4);
  EXPECT_EQ(LoadBlob(), nullptr);
  EXPECT_EQ(LoadHotwordData(nullptr, 0, kSampleRate), nullptr);
}

// One way to spoil a model: `change` edits a fresh BaseModel, and `name` labels the case in a
// failure message.
struct FailureCase {
  const char* name;
  std::function<void(HotwordModelRecord*)> change;
};

TEST_F(HotwordDataTest, LoadFailures) {
  const FailureCase cases[] = {
      {"version 5", [](HotwordModelRecord* m) { m->version = 5; }},
      {"wrong marker", [](HotwordModelRecord* m) { m->marker = 0x7374; }},
      {"no main network", [](HotwordModelRecord* m) { m->main_network.reset(); }},
      {"one-layer main network", [](HotwordModelRecord* m) { m->main_network = Network(3, 1); }},
      {"verifier network without config",
       [](HotwordModelRecord* m) { m->verifier_network = Network(8); }},
      {"gating network without config",
       [](HotwordModelRecord* m) { m->gating_network = Network(2); }},
      {"lower threshold above threshold",
       [](HotwordModelRecord* m) {
         // The threshold is raised as well, so that both values are set explicitly and only their
         // order, 0.9 over 0.8, is wrong.
         m->hotword.hotwords[0].threshold = 0.8f;
         m->hotword.hotwords[0].lower_threshold = 0.9f;
       }},
      {"enrollment threshold above threshold",
       [](HotwordModelRecord* m) { m->hotword.hotwords[0].enrollment_threshold = 0.6f; }},
      {"target id past the targets",
       [](HotwordModelRecord* m) { m->hotword.hotwords[0].target_ids = {0, 2}; }},
      {"negative target id",
       [](HotwordModelRecord* m) { m->hotword.hotwords[0].target_ids = {-1, 1}; }},
      {"score target past the targets",
       [](HotwordModelRecord* m) { m->hotword.hotwords[0].score_target_id = 2; }},
      {"more targets than network outputs",
       [](HotwordModelRecord* m) { m->main_network = Network(1); }},
      {"negative sliding window",
       [](HotwordModelRecord* m) { m->hotword.sliding_window_size = -1; }},
      {"negative stacking context",
       [](HotwordModelRecord* m) { m->main_stacking = StackingRecord{40000, 0, 1, 0, 1}; }},
      {"dvector type 3",
       [](HotwordModelRecord* m) {
         // The verifier is complete except for its type, and 3 is the first value past the
         // accepted 0 to 2.
         m->verifier = Verifier();
         m->verifier->dvector_type = 3;
         m->verifier_network = Network(8, 3);
       }},
      {"rewind override without verifier stacking",
       [](HotwordModelRecord* m) {
         // The override replaces parts of a stored verifier request, and this model has none to
         // replace.
         m->verifier = Verifier();
         m->verifier->rewind_frames = 4;
         m->verifier_network = Network(8, 3);
       }},
      {"unstacked rewind over a stride of 0",
       [](HotwordModelRecord* m) {
         // The unstacked rewind is divided by the stored stride, and 6 / 0 has no result. A stride
         // of 0 is accepted elsewhere and taken as 1 (see StackingRequests), but not as the
         // divisor here.
         m->verifier = Verifier();
         m->verifier->unstacked_rewind_frames = 6;
         m->verifier_stacking = StackingRecord{1, 1, 0, 0, 1};
         m->verifier_network = Network(8, 3);
       }},
      {"gating detector with a bad target",
       [](HotwordModelRecord* m) {
         // The only valid id for one target is 0. The gating network has outputs to spare, so the
         // bad id alone decides; the gating detector is checked like the main one.
         m->gating = MakeDetector(1);
         m->gating->hotwords[0].target_ids = {3};
         m->gating_network = Network(2);
       }},
      {"stacker step 0",
       [](HotwordModelRecord* m) { m->frontend.stacker_step = 0; }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so changes do not pile up.
    HotwordModelRecord m = BaseModel();
    c.change(&m);
    EXPECT_EQ(Load(m), nullptr);
  }
}

TEST_F(HotwordDataTest, RootWithOnlyItsHeaderFails) {
  microdata::MicroDataWriter w;
  // The count of 2 covers just the marker and the version. Both are correct, so what fails is the
  // lack of everything after them.
  w.Count(2).U16(kHotwordModelMarker).U16(kHotwordModelVersion);
  blob_ = std::make_unique<Blob>(w.bytes());
  EXPECT_EQ(LoadBlob(), nullptr);
}

TEST_F(HotwordDataTest, InvalidDvectorTypeIsLogged) {
  HotwordModelRecord m = BaseModel();
  m.verifier = Verifier();
  m.verifier->dvector_type = 7;
  m.verifier_network = Network(8, 3);
  EXPECT_EQ(Load(m), nullptr);
  // The text comes from BuildDeepVerifierData. A refusal alone would not tell this cause from the
  // others in LoadFailures.
  EXPECT_THAT(voxlet_testing::LogLines("voxlet"), Contains("Invalid dvector type: 7\n"));
}

TEST_F(HotwordDataTest, LegacyFormatAdjustsTheNetworks) {
  // Format 0 is the legacy form that gets adjusted while loading; format 1 is the control, in
  // which the same networks stay as written.
  for (int32_t format : {0, 1}) {
    SCOPED_TRACE(format);
    HotwordModelRecord m = BaseModel();
    m.model_format = format;
    m.verifier = Verifier();
    m.verifier_network = Network(8, 3);
    m.gating = MakeDetector(1);
    m.gating_network = Network(2);
    LoadedHotwordData* loaded = Load(m);
    ASSERT_NE(loaded, nullptr);
    const HotwordRecognizerData& d = loaded->data;
    // Index 1 is the last layer of these two-layer networks; format 0 makes it linear in the main
    // and the gating network alike.
    EXPECT_EQ(d.main_network->layers[1].linear, format == 0 ? 1 : 0);
    EXPECT_EQ(d.gating_network->layers[1].linear, format == 0 ? 1 : 0);
    // Format 0 drops the verifier's last layer and makes it give int8 d-vectors.
    EXPECT_EQ(d.verifier_network->num_layers, format == 0 ? 2 : 3);
    EXPECT_EQ(d.verifier_network->output_mode, format == 0 ? 2 : 0);
    // The size is 42 both ways and does not show the dropped layer. In format 0 the verifier ends
    // at its second layer with 2 outputs, 28 + 6 + 2 + 6 bytes; in format 1 it has 8, 28 + 6 + 8.
    // The layer count above is what tells them apart.
    EXPECT_EQ(SpeakerModelSize(loaded), format == 0 ? 34 + 8 : 42);
  }
}

TEST(HotwordTablesTest, Q15) {
  // Values are scaled by 32768 and truncated: 0.99999 gives 32767.67, hence 32767. The result is
  // unsigned, so 1.0 and 1.5 fit while negatives give 0. 2.0 gives 65536, whose low 16 bits are 0.
  const struct {
    float value;
    uint16_t q15;
  } cases[] = {{0.5f, 16384}, {1.0f, 32768}, {-0.25f, 0}, {1.5f, 49152}, {2.0f, 0},
               {0.99999f, 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FloatToQ15(c.value), c.q15);
  }
  EXPECT_EQ(FloatToQ8(0.7f), 179);
  EXPECT_EQ(FloatToQ8(-1.0f), 0);
}

// Window lengths given in frames become posterior steps by an integer division that never goes
// below 1. With 3 frames per posterior, 10 becomes 3 and 7 becomes 2; 4 and 3 both become 1. Zero
// and negative lengths also become 1, so neither window is ever empty.
TEST(HotwordTablesTest, WindowsPerPosteriorStep) {
  const struct {
    int32_t sliding;
    int16_t smoothing;
    int32_t frames;
    int32_t sliding_steps;
    uint16_t smoothing_steps;
  } cases[] = {{10, 7, 3, 3, 2},  {4, 3, 3, 1, 1},   {0, 0, 3, 1, 1},
               {9, -5, 3, 3, 1},  {30, 30, 1, 30, 30}, {2, 2, 1, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sliding);
    Arena arena;
    ASSERT_TRUE(ArenaInitHeap(&arena));
    TargetConfig target{c.smoothing, 0.5f};
    // No phrases and a single target are enough, since only the window lengths are under test.
    DeepHotwordConfig config{0, 1, nullptr, &target, c.sliding};
    DeepHotwordData* d = BuildDeepHotwordData(30, c.frames, 1, config, &arena);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sliding_window_size, c.sliding_steps);
    EXPECT_EQ(d->targets[0].smoothing_window_size, c.smoothing_steps);
    EXPECT_EQ(d->ms_per_frame, 30);
    EXPECT_EQ(d->frames_between_posteriors, c.frames);
    ArenaRelease(&arena);
  }
}

// One call of BuildStackingRequest. Without `with_config` a null configuration is passed.
// `geometry` holds patch frames, patch channels, frame step and channel step. When `built` is
// false the rest is not compared, and when `layout` is false `expected` is not.
struct StackingCase {
  const char* name;
  bool with_config;
  StackingConfig config;
  uint8_t geometry[4];
  bool built;
  bool layout;
  StackingRequest request;
  StackingLayout expected;
};

TEST(HotwordTablesTest, StackingRequests) {
  // Front end: 40 channels, contexts 2 and 1 (a window of 4 frames).
  FrontendConfig frontend{};
  // Two frames back, the centre and one ahead: the 4 x 40 window that the patch geometries below
  // are measured against.
  frontend.stacker_left_context = 2;
  frontend.stacker_right_context = 1;
  frontend.filterbank_config.channels = 40;
  // Patches of 2 x 8 tile the 4 x 40 window as 4 / 2 = 2 frame groups and 40 / 8 = 5 channel
  // groups; a patch holds 16 values and a group 5 x 16 = 80. The one-channel patches hold 4 values
  // but take 8, because patches are padded to a multiple of 8, so their group is 40 x 8 = 320. An
  // all-zero geometry means no layout at all.
  const StackingCase cases[] = {
      {"plain window of the front end's contexts", false, {}, {0, 0, 0, 0}, true, false,
       {2, 1, 1, 0, 1}, {}},
      {"config with stride 0 taken as 1", true, {3, 0, 0, 2, 3}, {0, 0, 0, 0}, true, false,
       {3, 0, 1, 2, 3}, {}},
      {"square patches tile the window", false, {}, {2, 8, 2, 8}, true, true, {2, 1, 1, 0, 1},
       {2, 5, 16, 80, 2, 8, 2, 8}},
      {"zero channels keep only the geometry", false, {}, {2, 0, 2, 0}, true, true,
       {2, 1, 1, 0, 1}, {0, 0, 0, 0, 2, 0, 2, 0}},
      {"overlapping patches off the window width stay as given", false, {}, {2, 8, 1, 8}, true,
       true, {2, 1, 1, 0, 1}, {0, 0, 0, 0, 2, 8, 1, 8}},
      {"window-high patches of other channel step become one channel", false, {}, {4, 8, 4, 3},
       true, true, {2, 1, 1, 0, 1}, {1, 40, 8, 320, 4, 1, 4, 1}},
      {"window-high patches of another frame step keep their channels", false, {}, {4, 8, 2, 8},
       true, true, {2, 1, 1, 0, 1}, {1, 5, 32, 160, 4, 8, 2, 8}},
      {"negative context", true, {65535, 0, 1, 0, 1}, {0, 0, 0, 0}, false, false, {}, {}},
  };
  for (const StackingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    ASSERT_TRUE(ArenaInitHeap(&arena));
    HotwordStacking* s =
        BuildStackingRequest(c.with_config ? &c.config : nullptr, frontend, c.geometry, &arena);
    // A null result is the expected outcome for the negative context, so the fields are compared
    // only behind the null test.
    ASSERT_EQ(s != nullptr, c.built);
    if (s != nullptr) {
      EXPECT_EQ(s->request.left_context, c.request.left_context);
      EXPECT_EQ(s->request.right_context, c.request.right_context);
      EXPECT_EQ(s->request.stride, c.request.stride);
      EXPECT_EQ(s->request.rewind, c.request.rewind);
      EXPECT_EQ(s->request.count, c.request.count);
      ASSERT_EQ(s->layout != nullptr, c.layout);
      if (s->layout != nullptr) {
        const StackingLayout& l = *s->layout;
        const StackingLayout& e = c.expected;
        EXPECT_EQ(l.frame_groups, e.frame_groups);
        EXPECT_EQ(l.channel_groups, e.channel_groups);
        EXPECT_EQ(l.patch_size, e.patch_size);
        EXPECT_EQ(l.group_size, e.group_size);
        EXPECT_EQ(l.patch_frames, e.patch_frames);
        EXPECT_EQ(l.patch_channels, e.patch_channels);
        EXPECT_EQ(l.patch_frame_step, e.patch_frame_step);
        EXPECT_EQ(l.patch_channel_step, e.patch_channel_step);
      }
    }
    ArenaRelease(&arena);
  }
}

TEST(HotwordTablesTest, PatchLayoutCopy) {
  // Two frames of four channels in the ring, cut into 2 x 2 patches: channels 0-1 of both
  // frames form patch 0, channels 2-3 patch 1 (each padded to 8 values).
  int16_t ring[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Filled by hand instead of by StackerPrepare: one window of two frames (one back and the
  // centre), four channels each, which uses exactly the 8 values of the ring.
  PreparedStack prepared{};
  prepared.count = 1;
  prepared.left_context = 1;
  prepared.stride = 1;
  prepared.channels = 4;
  prepared.capacity = 8;
  prepared.data = ring;
  // One frame group of two channel groups. A patch has 2 x 2 = 4 values but takes 8, so a group
  // takes 16.
  const StackingLayout layout{1, 2, 8, 16, 2, 2, 2, 2};
  int16_t out[16];
  // The marker value shows which places the copy leaves alone: padding is skipped, not zeroed.
  std::fill(std::begin(out), std::end(out), -1);
  StackerCopyLayout(&prepared, &layout, 0, out);
  const int16_t expected[16] = {0, 1, 4, 5, -1, -1, -1, -1, 2, 3, 6, 7, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  HotwordStacking stacking{&layout, {1, 0, 1, 0, 1}};
  // Patch 0 counts with its padding and the last patch without: 8 + 4 = 12, up to the last value
  // written. Without a layout, below, it is 2 frames x 4 channels = 8.
  EXPECT_EQ(StackedValues(stacking, 4), 12);
  stacking.layout = nullptr;
  EXPECT_EQ(StackedValues(stacking, 4), 8);
  // A layout left without groups copies nothing.
  const StackingLayout empty{0, 0, 0, 0, 2, 0, 2, 0};
  stacking.layout = &empty;
  EXPECT_EQ(StackedValues(stacking, 4), 0);
  StackerCopyLayout(&prepared, &empty, 0, out);
  // Place 4 is padding that the first copy skipped, so it still holds the marker unless the empty
  // layout wrote something.
  EXPECT_EQ(out[4], -1);
}

TEST_F(HotwordDataTest, FrontendKeepsItsOwnContextsWithoutStacking) {
  LoadedHotwordData* loaded = Load(BaseModel());
  ASSERT_NE(loaded, nullptr);
  const HotwordRecognizerData& d = loaded->data;
  EXPECT_EQ(d.main_stacking->layout, nullptr);
  // With no stacking record the request takes the front end's contexts, and covering that request
  // leaves those contexts as they were.
  EXPECT_EQ(d.main_stacking->request.left_context, 2);
  EXPECT_EQ(d.main_stacking->request.right_context, 1);
  EXPECT_EQ(d.frontend->left_context, 2);
  EXPECT_EQ(d.frontend->right_context, 1);
}

TEST_F(HotwordDataTest, FrontendContextsCoverEveryRequest) {
  HotwordModelRecord m = BaseModel();
  // Main: centres at -2, 0, +2 of a (2, 1) window: 4 frames back, 3 ahead.
  m.main_stacking = StackingRecord{2, 1, 2, 1, 3};
  // Gating: 5 frames back, none ahead beyond its right context of 0.
  m.gating = MakeDetector(1);
  m.gating_network = Network(2);
  m.gating_stacking = StackingRecord{5, 0, 1, 0, 1};
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  // The two sides are widened independently: the left context comes from the gating request (5
  // over 4), the right one from the main request (3 over 0).
  EXPECT_EQ(loaded->data.frontend->left_context, 5);
  EXPECT_EQ(loaded->data.frontend->right_context, 3);
}

TEST_F(HotwordDataTest, VerifierRewindOverrides) {
  // An override sets stride to the stacker step, rewind to the result and count to rewind + 1; the
  // contexts stay. Rewind frames 4 at step 2 give stride 2, rewind 4, count 5. Unstacked 7 over
  // the stored stride 2 gives rewind 3, count 4; -7 gives -3 and -2. Only -1 means absent, so a
  // rewind of 0 still wins over unstacked 9.
  const struct {
    const char* name;
    int32_t stacker_step;
    int32_t rewind_frames;
    int32_t unstacked;
    int32_t stored_stride;
    StackingRequest expected;
  } cases[] = {
      {"rewind frames in stacker steps", 2, 4, -1, 3, {1, 1, 2, 4, 5}},
      {"rewind frames win over unstacked", 1, 0, 9, 3, {1, 1, 1, 0, 1}},
      {"unstacked frames over the stored stride", 1, -1, 7, 2, {1, 1, 1, 3, 4}},
      {"unstacked division truncates toward zero", 1, -1, -7, 2, {1, 1, 1, -3, -2}},
      {"neither: the union stands", 1, -1, -1, 3, {1, 1, 3, 2, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotwordModelRecord m = BaseModel();
    m.frontend.stacker_step = c.stacker_step;
    m.verifier = Verifier();
    m.verifier->rewind_frames = c.rewind_frames;
    m.verifier->unstacked_rewind_frames = c.unstacked;
    // The stored count 6 is deliberately not the stored rewind + 1 = 3, so a request left as
    // stored cannot be mistaken for an overridden one.
    m.verifier_stacking = StackingRecord{1, 1, c.stored_stride, 2, 6};
    m.verifier_network = Network(8, 3);
    LoadedHotwordData* loaded = Load(m);
    ASSERT_NE(loaded, nullptr);
    const StackingRequest& r = loaded->data.verifier_stacking->request;
    EXPECT_EQ(r.left_context, c.expected.left_context);
    EXPECT_EQ(r.right_context, c.expected.right_context);
    EXPECT_EQ(r.stride, c.expected.stride);
    EXPECT_EQ(r.rewind, c.expected.rewind);
    EXPECT_EQ(r.count, c.expected.count);
  }
}

TEST_F(HotwordDataTest, DisableGatingStageKeepsTheNetworkForFree) {
  HotwordModelRecord m = BaseModel();
  m.gating = MakeDetector(1);
  m.gating_network = Network(2);
  m.gating_hold_steps = 5;
  LoadedHotwordData* loaded = Load(m);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->data.gating_network, nullptr);
  EXPECT_EQ(loaded->data.config.gating_hold_steps, 5);
  DisableGatingStage(loaded);
  EXPECT_EQ(loaded->data.gating_network, nullptr);
  EXPECT_EQ(loaded->data.gating_hotword, nullptr);
  // The configuration is cleared along with the derived data, so both agree that there is no
  // gating stage, and the hold steps go back to 0.
  EXPECT_EQ(loaded->data.config.gating_hotword_config, nullptr);
  EXPECT_EQ(loaded->data.config.gating_hold_steps, 0);
  // Ownership is kept apart from use: this pointer lets FreeHotwordData release the network after
  // the data no longer refers to it.
  EXPECT_NE(loaded->owned_gating_network, nullptr);
  EXPECT_NE(loaded->data.gating_stacking, nullptr);
}

// The fixture depends on this: after a refused load it passes null to FreeHotwordData.
TEST(HotwordDataFreeTest, NullDoesNothing) {
  FreeHotwordData(nullptr);
  DisableGatingStage(nullptr);
}

}  // namespace
}  // namespace voxlet
