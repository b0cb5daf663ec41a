// The adapter's enrolment session, identification, duplicate check and template update,
// over the real library. Where a decision is needed that the library's score models would
// make, the test replaces the algorithm object's verification method (the library's own
// dispatch slot) or the enrolment object's add slot with a scripted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"
#include "fingerprint/ta/testing/impressions.h"
#include "fingerprint/ta/testing/scoped_config.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "trusty/testing.h"

namespace {

// The bytes of `part`, or none for a missing part.
std::vector<uint8_t> BytesOf(const kq_template* part) {
  if (part == nullptr) return {};
  const uint8_t* data = kq_template_get_data(part);
  return std::vector<uint8_t>(data, data + kq_template_get_size(part));
}

// ---- Scripted library behaviour ----

struct Script {
  uint32_t decision = 0;
  uint32_t matched_index = 0;
  bool hand_out_template = false;
  kq_status status = KQ_STATUS_OK;
  int verify_calls = 0;
  std::vector<uint8_t> probe_bytes;  // the probe of the latest verification
  uint32_t probe_type = 0;
  std::vector<kq_status> add_statuses;  // per add, then 0
  uint16_t library_count = 0;
  int add_calls = 0;
};
Script g_script;

kq_status ScriptedVerify(kq_algorithm*, kq_template* const*, uint32_t, kq_template* probe, kq_image*, uint32_t,
                         kq_verify_result* result) {
  ++g_script.verify_calls;
  g_script.probe_bytes = BytesOf(probe);
  g_script.probe_type = probe != nullptr ? kq_template_get_type(probe) : 0;
  if (g_script.status != KQ_STATUS_OK) return g_script.status;
  result->decision = g_script.decision;
  result->matched_finger_index = static_cast<int32_t>(g_script.matched_index);
  if (g_script.hand_out_template) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    result->probe_template = kq_template_create(80, bytes, 4);
  }
  return KQ_STATUS_OK;
}

void ScriptVerification(kq_algorithm* algorithm) { algorithm->verify = ScriptedVerify; }

kq_status ScriptedAdd(kq_enrol_session*, kq_image*, kq_template*, uint8_t* coverage) {
  const size_t i = static_cast<size_t>(g_script.add_calls++);
  *coverage = 42;
  return i < g_script.add_statuses.size() ? g_script.add_statuses[i] : KQ_STATUS_OK;
}

uint16_t ScriptedCount(const kq_enrol_session*) { return g_script.library_count; }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { g_script = Script{}; }
  void TearDown() override { fp_algo_set_algorithm_observer(nullptr); }

  // A 56 x 64 capture of finger `finger`, impression `n`.
  fp_image* Capture(uint64_t finger, uint64_t n) {
    return Wrap(matcher_testing::MakePrint(finger * 1000 + n * 17, 56, 64).pixels);
  }

  // Impression n of one master print (fresh placement and noise each time).
  fp_image* Impression(uint64_t master_seed, uint64_t n) { return Wrap(fpta::ImpressionPixels(master_seed, n, 56, 64)); }

  fp_image* Wrap(std::vector<uint8_t> pixels) {
    pixels_.push_back(std::move(pixels));
    images_.push_back(fp_image{});
    fp_image& image = images_.back();
    image.width = 56;
    image.height = 64;
    image.resolution = 508;
    image.bits_per_pixel = 8;
    image.one = 1;
    image.pixels = pixels_.back().data();
    image.size = 56 * 64 * 2;
    return &image;
  }

  void ScriptAdds(fp_adapter_session* session) {
    session->enrolment->add_image = ScriptedAdd;
    session->enrolment->accepted_count = ScriptedCount;
  }

  fpta::ScopedConfig3420 scoped_config_;
  struct fp_config& config_ = scoped_config_.config();
  std::vector<std::vector<uint8_t>> pixels_;
  std::vector<fp_image> images_;

 public:
  SessionTest() { images_.reserve(256); pixels_.reserve(256); }
};

// ---- Enrolment ----

TEST_F(SessionTest, StartStoresTheSessionForTheLibrary) {
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(fp_algo_current_session(), session);
  EXPECT_EQ(fp_algo_get_feedback_property(kq_algorithm_get_properties(session->algorithm)), &session->feedback);
  EXPECT_STREQ(session->option->algo_name, "vessa_square_xxs");
  EXPECT_EQ(session->second_option, nullptr);
  EXPECT_EQ(session->enrolment->settings.duplicate_distance, config_.enrol_setting);
  EXPECT_EQ(enrolFinish(session), 0);
  EXPECT_EQ(fp_algo_current_session(), nullptr);
  EXPECT_EQ(enrolFinish(nullptr), 0);
}

TEST_F(SessionTest, StartFailsWithoutAnAlgorithm) {
  config_.override_mask &= ~0x1000u;  // keep the preset's name, which names no algorithm
  EXPECT_EQ(enrolstart_v2(56, 64), nullptr);
  EXPECT_EQ(fp_algo_current_session(), nullptr);
  EXPECT_EQ(enrolstart_v2(0, 64), nullptr);
}

TEST_F(SessionTest, ProgressArithmetic) {
  setProperty(kFpPropEnrolSamples, 8);
  config_.lib_count_mode = 0;
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  ScriptAdds(session);
  EXPECT_EQ(enrolAddImage(session, Capture(1, 0), nullptr), 12);   // 100 / 8
  EXPECT_EQ(enrolAddImage(session, Capture(1, 1), nullptr), 25);
  EXPECT_EQ(enrolAddImage(session, Capture(1, 2), nullptr), 37);   // 300 / 8
  EXPECT_EQ(session->accepted, 3);
  EXPECT_EQ(session->coverage, 42u);
  g_script.add_statuses.assign(static_cast<size_t>(g_script.add_calls), KQ_STATUS_OK);
  g_script.add_statuses.push_back(KQ_STATUS_INVALID_DATA);
  EXPECT_EQ(enrolAddImage(session, Capture(1, 3), nullptr), 0);    // other status: 0
  EXPECT_EQ(session->frame_count, 3u);
  EXPECT_EQ(session->accepted, 4);  // the count still moved

  // With the library's count: a sample it did not take reports (count + 1) x 100 / samples.
  session->option->use_library_count = 1;
  g_script.library_count = 3;
  session->accepted = 3;
  EXPECT_EQ(enrolAddImage(session, Capture(1, 4), nullptr), 50);
  EXPECT_EQ(session->frame_count, 3u);
  g_script.add_statuses.assign(static_cast<size_t>(g_script.add_calls), KQ_STATUS_OK);
  g_script.add_statuses.push_back(KQ_STATUS_LIMIT_REACHED);
  g_script.library_count = 4;
  EXPECT_EQ(enrolAddImage(session, Capture(1, 5), nullptr), 100);  // complete
  EXPECT_EQ(session->accepted, 8);
  enrolFinish(session);
}

TEST_F(SessionTest, ImageThresholdsRejectBeforeTheLibrary) {
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  ScriptAdds(session);
  session->option->min_quality = 40;
  session->option->min_area = 20;
  session->option->min_condition = 6;
  const struct {
    fp_quality_record record;
    uint32_t event;
  } cases[] = {{{10, 30, 9}, 5}, {{10, 50, 9}, 6}, {{30, 50, 2}, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(enrolAddImage(session, Capture(2, 0), &c.record), 0);
    EXPECT_EQ(session->feedback.event, c.event);
  }
  EXPECT_EQ(g_script.add_calls, 0);  // the enrolment object was not touched
  const fp_quality_record good{30, 50, 9};
  EXPECT_GT(enrolAddImage(session, Capture(2, 1), &good), 0);
  EXPECT_EQ(session->feedback.event, 0u);
  EXPECT_EQ(g_script.add_calls, 1);
  enrolFinish(session);
}

TEST_F(SessionTest, DualModeWithEqualNamesKeepsTheSecondObjectEmpty) {
  config_.dual_mode = 1;
  config_.second_algo = 1;
  std::strcpy(config_.second_algo_name, "vessa_square_xxs");
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->second_enrolment, nullptr);
  for (int n = 0; n < 6; ++n) enrolAddImage(session, Capture(3, static_cast<uint64_t>(n)), nullptr);
  EXPECT_EQ(kq_enrol_accepted(session->second_enrolment), 0);
  EXPECT_GT(kq_enrol_accepted(session->enrolment), 0);
  fp_template_handle* handle = nullptr;
  ASSERT_EQ(enrolFinalize(session, &handle), 0);
  ASSERT_NE(handle->regular, nullptr);
  ASSERT_NE(handle->second, nullptr);
  EXPECT_EQ(session->second_part_size, kq_template_get_size(handle->second));
  EXPECT_EQ(session->regular_part_size, kq_template_get_size(handle->regular));
  templateDelete(handle);
  enrolFinish(session);
}

TEST_F(SessionTest, DualModeFeedsTheKeptTemplate) {
  config_.dual_mode = 1;
  config_.second_algo = 1;
  std::strcpy(config_.second_algo_name, "vessa_56x64_velcora");
  config_.lib_count_mode = 0;
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->second_enrolment, nullptr);
  session->kept_template = kq_template_create(79, "abcd", 4);
  enrolAddImage(session, Capture(4, 0), nullptr);
  EXPECT_EQ(session->kept_template, nullptr);  // handed to the second object and forgotten
  enrolAddImage(session, Capture(4, 1), nullptr);
  EXPECT_GE(kq_enrol_session_accepted(session->second_enrolment) + session->second_enrolment->all_count, 1u);
  enrolFinish(session);
}

// A whole enrolment of one finger with the real library: the finished template packs and
// unpacks whole.
TEST_F(SessionTest, RealEnrolmentProducesAPackableTemplate) {
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  int progress = 0;
  for (uint64_t n = 0; n < 60 && progress < 100; ++n) {
    progress = enrolAddImage(session, Capture(5, n), nullptr);
    EXPECT_GE(progress, 0);
    EXPECT_LE(progress, 100);
  }
  EXPECT_EQ(progress, 100);
  fp_template_handle* handle = nullptr;
  ASSERT_EQ(enrolFinalize(session, &handle), 0);
  ASSERT_NE(handle->regular, nullptr);
  EXPECT_EQ(kq_template_get_type(handle->regular), static_cast<uint32_t>(KQ_TYPE_PACKED_MULTITEMPLATE));
  std::vector<uint8_t> record(templateGetPackedSize(handle));
  ASSERT_EQ(templatePack(handle, record.data()), 0);
  fp_template_handle* back = nullptr;
  ASSERT_EQ(templateUnPack(record.data(), static_cast<uint32_t>(record.size()), &back), 0);
  EXPECT_EQ(kq_template_get_size(back->regular), kq_template_get_size(handle->regular));
  EXPECT_EQ(std::memcmp(kq_template_get_data(back->regular), kq_template_get_data(handle->regular),
                        kq_template_get_size(handle->regular)),
            0);

  // The library's update step accepts the stored template; without an update the
  // candidate keeps its very object.
  fp_template_handle* candidates[1] = {back};
  kq_template* before = back->regular;
  const uint32_t index = 0;
  const int32_t updated = update_template(Capture(5, 99), nullptr, candidates, 1, &index, nullptr);
  EXPECT_TRUE(updated == 0 || updated == 1);
  if (updated == 0) {
    EXPECT_EQ(back->regular, before);
  }
  templateDelete(back);
  templateDelete(handle);
  enrolFinish(session);
}

// How many templates the packed multi-template `part` holds; -1 when it does not unpack.
int StoredTemplates(kq_template* part) {
  kq_multitemplate* mt = nullptr;
  if (part == nullptr || kq_multitemplate_unpack(part, &mt) != KQ_STATUS_OK) return -1;
  const int count = static_cast<int>(kq_multitemplate_get_count(mt));
  kq_multitemplate_destroy(mt);
  return count;
}

// The update after an authentication, on three stored copies of one real enrolment (fixed
// captures, so the library's update comes out the same on every run): the library merges
// the new capture into the candidate at the index, and the merged template replaces that
// candidate's regular part alone. Its second part and the other candidates stay the very
// objects they were, with the same bytes.
TEST_F(SessionTest, UpdateReplacesTheRegularPartOfTheIndexedCandidateOnly) {
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  int progress = 0;
  for (uint64_t n = 0; n < 60 && progress < 100; ++n) progress = enrolAddImage(session, Capture(5, n), nullptr);
  ASSERT_EQ(progress, 100);
  fp_template_handle* enrolled = nullptr;
  ASSERT_EQ(enrolFinalize(session, &enrolled), 0);
  enrolFinish(session);
  std::vector<uint8_t> record(templateGetPackedSize(enrolled));
  ASSERT_EQ(templatePack(enrolled, record.data()), 0);
  templateDelete(enrolled);

  constexpr uint32_t kCount = 3;
  fp_template_handle* candidates[kCount] = {};
  kq_template* regular_before[kCount] = {};
  kq_template* second_before[kCount] = {};
  std::vector<uint8_t> regular_bytes[kCount], second_bytes[kCount];
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(templateUnPack(record.data(), static_cast<uint32_t>(record.size()), &candidates[i]), 0);
    ASSERT_NE(candidates[i]->regular, nullptr);
    if (candidates[i]->second == nullptr) {
      const uint8_t marker[4] = {'s', 'e', 'c', static_cast<uint8_t>('0' + i)};
      candidates[i]->second = kq_template_create(79, marker, sizeof marker);
    }
    regular_before[i] = candidates[i]->regular;
    second_before[i] = candidates[i]->second;
    regular_bytes[i] = BytesOf(candidates[i]->regular);
    second_bytes[i] = BytesOf(candidates[i]->second);
  }
  const int stored_before = StoredTemplates(candidates[1]->regular);
  ASSERT_GT(stored_before, 0);

  const uint32_t index = 1;
  EXPECT_EQ(update_template(Capture(5, 99), nullptr, candidates, kCount, &index, nullptr), 1);

  // The indexed candidate: a new regular part, the stored templates with the capture
  // merged in; the second part is not touched.
  EXPECT_NE(candidates[1]->regular, regular_before[1]);
  EXPECT_NE(BytesOf(candidates[1]->regular), regular_bytes[1]);
  EXPECT_EQ(StoredTemplates(candidates[1]->regular), stored_before + 1);
  EXPECT_EQ(candidates[1]->second, second_before[1]);
  EXPECT_EQ(BytesOf(candidates[1]->second), second_bytes[1]);
  // The other candidates are left as they were.
  for (uint32_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(candidates[i]->regular, regular_before[i]);
    EXPECT_EQ(BytesOf(candidates[i]->regular), regular_bytes[i]);
    EXPECT_EQ(candidates[i]->second, second_before[i]);
    EXPECT_EQ(BytesOf(candidates[i]->second), second_bytes[i]);
  }
  for (fp_template_handle* candidate : candidates) templateDelete(candidate);
}

// The accept path on the library's trained score models: a finger enrolled from its own
// impressions is identified from an unseen impression, and another finger is not.
TEST_F(SessionTest, TrainedModelsAcceptTheEnrolledFingerOnly) {
  constexpr uint64_t kFinger = 4601, kStranger = 4602;
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  int progress = 0;
  for (uint64_t n = 0; n < 60 && progress < 100; ++n) progress = enrolAddImage(session, Impression(kFinger, n), nullptr);
  ASSERT_EQ(progress, 100);
  fp_template_handle* handle = nullptr;
  ASSERT_EQ(enrolFinalize(session, &handle), 0);
  enrolFinish(session);
  fp_template_handle* candidates[1] = {handle};

  // FAR level 10 (1 in 1024 trials): the generated impressions are small and noisy, and the
  // chip columns' stricter levels (21) reject most of them.
  config_.ver_far = 10;
  int accepted = 0;
  for (uint64_t n = 100; n < 104; ++n) {
    int32_t winning = -7;
    fp_template_handle* probe = nullptr;
    if (identifyImage(Impression(kFinger, n), candidates, 1, &winning, nullptr, nullptr, 0, &probe) == 1) {
      ASSERT_NE(probe, nullptr);
      EXPECT_EQ(winning, 0);
      ++accepted;
    }
    templateDelete(probe);
  }
  EXPECT_GE(accepted, 3);
  for (uint64_t n = 0; n < 4; ++n) {
    int32_t winning = 0;
    EXPECT_NE(identifyImage(Impression(kStranger, n), candidates, 1, &winning, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_LT(winning, 0);
  }
  templateDelete(handle);
}

// ---- Identification ----

class IdentifyTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    fp_algo_set_algorithm_observer(ScriptVerification);
    for (auto& c : candidates_) {
      c = static_cast<fp_template_handle*>(calloc(1, sizeof(fp_template_handle)));
      c->regular = kq_template_create(80, "x", 1);
    }
  }
  void TearDown() override {
    for (auto* c : candidates_) templateDelete(c);
    SessionTest::TearDown();
  }
  fp_template_handle* candidates_[3] = {};
};

TEST_F(IdentifyTest, MatchGivesTheCandidateAndTheProbe) {
  g_script.decision = 1;
  g_script.matched_index = 2;
  g_script.hand_out_template = true;
  int32_t winning = 7, score = 7;
  fp_template_handle* probe = nullptr;
  EXPECT_EQ(identifyImage(Capture(6, 0), candidates_, 3, &winning, &score, nullptr, 0, &probe), 1);
  EXPECT_EQ(winning, 2);
  EXPECT_EQ(score, 0);
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(probe->regular, nullptr);
  EXPECT_EQ(probe->second, nullptr);
  templateDelete(probe);
  // Without a place for the probe the library's template is released (LSan checks it).
  EXPECT_EQ(identifyImage(Capture(6, 0), candidates_, 3, &winning, &score, nullptr, 0, nullptr), 1);
}

TEST_F(IdentifyTest, NoMatchFlags) {
  const struct {
    uint32_t min_area, min_quality;
    int32_t expected;
  } cases[] = {{0, 0, -1}, {60000, 0, -5}, {0, 255, -9}, {60000, 255, -13}};
  for (const auto& c : cases) {
    config_.identify_min_area = c.min_area;
    config_.identify_min_quality = c.min_quality;
    int32_t winning = 0;
    fp_quality_record record{0xFFFF, 0xFF, 0xFF};
    EXPECT_EQ(identifyImage(Capture(7, 0), candidates_, 3, &winning, nullptr, &record, 0, nullptr), 0);
    EXPECT_EQ(winning, c.expected) << c.min_area << " " << c.min_quality;
    EXPECT_NE(record.area, 0xFFFF);  // the estimate reached the record
  }
  config_.identify_min_area = 0;
  config_.identify_min_quality = 0;
  g_script.decision = 1;
  g_script.matched_index = 3;  // beyond the list: no match
  int32_t winning = 0;
  EXPECT_EQ(identifyImage(Capture(7, 0), candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(winning, -1);
  g_script.status = KQ_STATUS_OUT_OF_MEMORY;
  EXPECT_EQ(identifyImage(Capture(7, 0), candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(winning, -1);
  EXPECT_EQ(identifyImage(nullptr, candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(winning, -1);
  candidates_[1]->regular = (kq_template_delete(candidates_[1]->regular), nullptr);
  const int calls = g_script.verify_calls;
  EXPECT_EQ(identifyImage(Capture(7, 0), candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(g_script.verify_calls, calls);  // a missing part is never handed to the library
  EXPECT_EQ(winning, -1);
}

double g_finger_value = 0.0;
double g_palm_value = 0.0;
void Finger(uint8_t* pixels, int16_t, int16_t, double* value) {
  pixels[0] ^= 0xFF;  // classifiers may write their copy
  *value = g_finger_value;
}
void Palm(uint8_t* pixels, int16_t, int16_t, double* value) {
  pixels[0] ^= 0xFF;
  *value = g_palm_value;
}

TEST_F(IdentifyTest, NonFingerDetectors) {
  const fp_algo_classifiers classifiers{nullptr, Finger, Palm};
  fp_algo_set_classifiers(&classifiers);
  config_.identify_min_area = 0;
  config_.identify_min_quality = 0;
  const struct {
    uint32_t mode;
    double finger, palm;
    int32_t expected;
    int32_t detected;
  } cases[] = {{2, 0.0, 0, -3, 0}, {2, 0.5, 0, -1, 0}, {2, 1.5, 0, -1, 1},
               {4, 0, 0.7, -1, 0}, {4, 0, 0.0, -3, 0}, {4, 0, 2.0, -1, 1},
               {1, 0, 0, -3, 1},   {6, 1.0, 0.0, -1, 0}};
  for (const auto& c : cases) {
    g_finger_value = c.finger;
    g_palm_value = c.palm;
    fp_image* image = Capture(8, 0);
    int32_t winning = 0;
    config_.override_mask |= 1u << 9;
    config_.nonfinger_mode = c.mode;
    EXPECT_EQ(identifyImage(image, candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(winning, c.expected) << c.mode << " " << c.finger << " " << c.palm;
    EXPECT_EQ(setProperty(kFpPropFingerDetected, 0), c.detected) << c.mode;
  }
  fp_algo_set_classifiers(nullptr);
}

// With the default table the library's trained classifiers judge the capture: a print is a
// finger, a flat contact is not.
TEST_F(IdentifyTest, LibraryClassifiersJudgeTheCapture) {
  fp_algo_set_classifiers(nullptr);
  config_.identify_min_area = 0;
  config_.identify_min_quality = 0;
  config_.override_mask |= 1u << 9;
  for (const uint32_t mode : {2u, 4u}) {
    config_.nonfinger_mode = mode;
    fp_image* print = Capture(9, 0);
    int32_t winning = 0;
    EXPECT_EQ(identifyImage(print, candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(winning, -1) << "mode " << mode;

    fp_image* flat = Capture(9, 1);
    std::fill(flat->pixels, flat->pixels + 56 * 64, uint8_t{0x80});
    EXPECT_EQ(identifyImage(flat, candidates_, 3, &winning, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(winning, -3) << "mode " << mode;
  }
}

TEST_F(IdentifyTest, VerificationWindowOnTheStandinClock) {
  fpta::StandinRoot root;
  const long long start = 1000000000LL;
  ASSERT_TRUE(trusty_testing::SetClock(start, 0));
  fp_algo_begin_verify_window(500);
  const struct {
    long long elapsed_ms;
    uint32_t expected;
  } cases[] = {{0, 0}, {499, 0}, {500, 1}, {5000, 1}, {5001, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(trusty_testing::SetClock(start + c.elapsed_ms * 1000000LL, 0));
    EXPECT_EQ(verify_time_check(), c.expected) << c.elapsed_ms;
  }
}

// ---- Duplicate check ----

// The kept template is judged by its bytes against the probe that the library was asked
// about, never by its address: a freed template's address may come back for the next one.
TEST_F(IdentifyTest, DuplicateCheckKeepsOrReplacesTheProbe) {
  fp_adapter_session* session = enrolstart_v2(56, 64);
  ASSERT_NE(session, nullptr);
  int32_t found = 9;
  // No match: the session keeps a copy of this check's probe.
  EXPECT_EQ(identify_for_enrolment(Capture(9, 0), candidates_, 3, &found), 0);
  EXPECT_EQ(found, -1);
  const std::vector<uint8_t> first_probe = g_script.probe_bytes;
  ASSERT_FALSE(first_probe.empty());
  ASSERT_NE(session->kept_template, nullptr);
  EXPECT_EQ(BytesOf(session->kept_template), first_probe);
  EXPECT_EQ(kq_template_get_type(session->kept_template), g_script.probe_type);
  // Another impression, again no match: its probe replaces the kept one.
  EXPECT_EQ(identify_for_enrolment(Capture(9, 1), candidates_, 3, &found), 0);
  EXPECT_EQ(found, -1);
  const std::vector<uint8_t> second_probe = g_script.probe_bytes;
  ASSERT_NE(second_probe, first_probe);  // two impressions, two different templates
  ASSERT_NE(session->kept_template, nullptr);
  EXPECT_EQ(BytesOf(session->kept_template), second_probe);
  EXPECT_EQ(kq_template_get_type(session->kept_template), g_script.probe_type);
  // A match at index 1: the kept template stays as it was.
  g_script.decision = 1;
  g_script.matched_index = 1;
  EXPECT_EQ(identify_for_enrolment(Capture(9, 2), candidates_, 3, &found), 0);
  EXPECT_EQ(found, 1);
  ASSERT_NE(g_script.probe_bytes, second_probe);
  EXPECT_EQ(BytesOf(session->kept_template), second_probe);
  enrolFinish(session);
}

// A check that cannot run names no candidate: the enrolment command would take index 0 as
// "finger already enrolled".
TEST_F(IdentifyTest, DuplicateCheckThatCannotRunFindsNoDuplicate) {
  fp_image no_pixels{};
  no_pixels.width = 56;
  no_pixels.height = 64;
  int32_t found = 9;
  EXPECT_EQ(identify_for_enrolment(&no_pixels, candidates_, 3, &found), 0);
  EXPECT_EQ(found, -1);
  found = 9;
  EXPECT_EQ(identify_for_enrolment(nullptr, candidates_, 3, &found), 0);
  EXPECT_EQ(found, -1);
}

TEST_F(IdentifyTest, QuickMatchOffNeverFindsADuplicate) {
  // The 160 x 160 preset: quick match off. The one-by-one search ends at the first score
  // call, which the library refuses without a place for the score.
  fp_algo_option* o = create_option_v2(160, 160);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->quick_match, 0u);
  fp_algo_option_delete(o);
  std::vector<uint8_t> pixels = matcher_testing::MakePrint(77, 160, 160).pixels;
  fp_image image{};
  image.width = 160;
  image.height = 160;
  image.pixels = pixels.data();
  g_script.decision = 1;
  int32_t found = 9;
  EXPECT_EQ(identify_for_enrolment(&image, candidates_, 3, &found), 0);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(g_script.verify_calls, 0);
}

TEST_F(IdentifyTest, UpdateArguments) {
  const uint32_t five = 5, zero = 0;
  EXPECT_EQ(update_template(Capture(10, 0), nullptr, candidates_, 5 - 2, &five, nullptr), -1);
  EXPECT_EQ(update_template(Capture(10, 0), nullptr, candidates_, 3, nullptr, nullptr), -1);
  EXPECT_EQ(update_template(nullptr, nullptr, candidates_, 3, &zero, nullptr), -1);
  EXPECT_EQ(update_template(Capture(10, 0), nullptr, nullptr, 3, &zero, nullptr), -1);
  fp_template_handle* five_candidates[5] = {candidates_[0], candidates_[1], candidates_[2], nullptr, nullptr};
  EXPECT_EQ(update_template(Capture(10, 0), nullptr, five_candidates, 5, &five, nullptr), -1);
  // A stored part the library cannot read: no update, the same object stays.
  kq_template* before = candidates_[0]->regular;
  EXPECT_EQ(update_template(Capture(10, 0), nullptr, candidates_, 3, &zero, nullptr), 0);
  EXPECT_EQ(candidates_[0]->regular, before);
}

}  // namespace
