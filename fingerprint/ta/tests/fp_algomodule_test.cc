// The algorithm module over the real adapter and library: initialisation, the enrolment
// step's status, candidate unpacking, the check window and the one-capture update lag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/testing/scoped_config.h"
#include "fingerprint/ta/testing/module_images.h"

namespace {

bool g_match = false;
kq_status MatchFirst(kq_algorithm*, kq_template* const*, uint32_t, kq_template*, kq_image*, uint32_t,
                     kq_verify_result* result) {
  result->decision = g_match ? 1 : 0;
  result->matched_finger_index = 0;
  const uint8_t bytes[2] = {7, 7};
  result->probe_template = kq_template_create(80, bytes, 2);
  return KQ_STATUS_OK;
}
void ScriptVerify(kq_algorithm* a) { a->verify = MatchFirst; }

kq_status RejectWithEvent(kq_enrol_session*, kq_image*, kq_template*, uint8_t*) {
  fp_adapter_session* s = fp_algo_current_session();
  if (s != nullptr) s->feedback.event = 1;
  return KQ_STATUS_INVALID_DATA;
}
kq_status RejectQuietly(kq_enrol_session*, kq_image*, kq_template*, uint8_t*) { return KQ_STATUS_INVALID_DATA; }
uint16_t NoneTaken(const kq_enrol_session*) { return 0; }

class AlgoModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.anti_tape_crack_enable = 0;
    pixels_ = matcher_testing::MakePrint(5, 56, 64).pixels;
    fpta::BindModuleImages(&module_, &pixels_, &last_pixels_);
    saved_module_ = g_fp_module;
    g_fp_module = &module_;
  }
  void TearDown() override {
    fp_identifyEnd();
    fp_identifyStart();
    fp_deinitAlgAndPPLib();
    fp_algo_set_algorithm_observer(nullptr);
    g_fp_module = saved_module_;
  }

  std::vector<uint8_t> Record() {
    fp_template_handle h{kq_template_create(80, "abc", 3), nullptr};
    std::vector<uint8_t> bytes(templateGetPackedSize(&h));
    templatePack(&h, bytes.data());
    kq_template_delete(h.regular);
    return bytes;
  }

  fpta::ScopedConfig3420 scoped_config_;
  struct fp_config& config_ = scoped_config_.config();
  fp_module module_{};
  fp_module* saved_module_ = nullptr;
  std::vector<uint8_t> pixels_, last_pixels_;
};

TEST_F(AlgoModuleTest, InitWithAntiTapeOff) {
  config_.image_queue_length = 3;
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  EXPECT_EQ(fp_get_algo_version(), 6u);
  EXPECT_STREQ(fp_get_algo_version_name(), "R8H04");
  EXPECT_EQ(config_.image_queue_length, 1u);
  uint32_t n = 0;
  EXPECT_NE(fp_algo_check_window(&n), nullptr);
  EXPECT_EQ(n, 1u);
}

TEST_F(AlgoModuleTest, InitKeepsRingAndWindowOfTheSetWithAntiTapeOn) {
  config_.anti_tape_crack_enable = 1;
  config_.image_queue_length = 3;
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  uint32_t n = 0;
  ASSERT_NE(fp_algo_check_window(&n), nullptr);
  EXPECT_EQ(n, 3u);
  // Until three captures went through, the use flag is 0 and the oldest entry is empty.
  for (int i = 0; i < 2; ++i) {
    uint32_t use = 9;
    EXPECT_EQ(fp_check_fixed_texture(&use), 0);
    EXPECT_EQ(use, 0u);
    EXPECT_EQ(fp_algo_check_window(nullptr)[0].image, nullptr);
  }
  uint32_t use = 9;
  config_.anti_tape_crack_threshold = 0;
  EXPECT_EQ(fp_check_fixed_texture(&use), 0);
  EXPECT_NE(fp_algo_check_window(nullptr)[0].image, nullptr);
  // Three equal frames are still: the adapter marks them, the oldest is not used.
  EXPECT_EQ(use, 0u);
  EXPECT_EQ(std::memcmp(fp_algo_check_window(nullptr)[2].image->pixels, last_pixels_.data(), 56 * 64), 0);
}

TEST_F(AlgoModuleTest, EnrolStepStatus) {
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  EXPECT_TRUE(fp_algo_session_open());
  fp_adapter_session* session = fp_algo_current_session();
  ASSERT_NE(session, nullptr);
  session->option->use_library_count = 1;
  session->enrolment->accepted_count = NoneTaken;
  session->enrolment->add_image = RejectQuietly;
  fp_enrol_result r{};
  EXPECT_EQ(fp_updateEnrolData(&r, &module_.image), 0);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.required, 16);
  session->enrolment->add_image = RejectWithEvent;
  r = fp_enrol_result{};
  EXPECT_EQ(fp_updateEnrolData(&r, &module_.image), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fp_identifyStart(), 0);
  EXPECT_FALSE(fp_algo_session_open());
}

TEST_F(AlgoModuleTest, RealEnrolmentFinishesIntoABlob) {
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  fp_enrol_result r{};
  for (uint64_t n = 0; n < 60 && r.progress < 100; ++n) {
    std::vector<uint8_t> p = matcher_testing::MakePrint(900 + n * 13, 56, 64).pixels;
    std::memcpy(pixels_.data(), p.data(), p.size());
    r = fp_enrol_result{};
    fp_updateEnrolData(&r, &module_.image);
  }
  ASSERT_EQ(r.progress, 100);
  fp_template_blob blob{};
  ASSERT_EQ(fp_finishEnroll(&blob), 0);
  ASSERT_NE(blob.buffer, nullptr);
  EXPECT_GT(blob.size, 10u);
  EXPECT_FALSE(fp_algo_session_open());
  uint32_t index = 0;
  EXPECT_EQ(fp_unpackTemplate(&blob, &index), 0);
  EXPECT_EQ(index, 1u);
  fp_free(blob.buffer);
}

TEST_F(AlgoModuleTest, UnpackIndexRules) {
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  uint32_t index = 0;
  fp_template_blob empty{nullptr, 0};
  EXPECT_EQ(fp_unpackTemplate(&empty, &index), 0);
  EXPECT_EQ(index, 0u);
  uint8_t short_record[3] = {1, 200, 0};
  fp_template_blob broken{short_record, 3};
  EXPECT_EQ(fp_unpackTemplate(&broken, &index), -1);
  EXPECT_EQ(index, 1u);
  std::vector<uint8_t> good = Record();
  fp_template_blob blob{good.data(), static_cast<uint32_t>(good.size())};
  EXPECT_EQ(fp_unpackTemplate(&blob, &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_NE(fp_algo_candidate(1), nullptr);
  uint32_t beyond = 5;
  EXPECT_EQ(fp_unpackTemplate(&blob, &beyond), -1);
  // The end releases the session's candidates through the handlers' release call, which
  // counts them down to none.
  candidate_count = 3;
  fp_identifyEnd();
  EXPECT_EQ(candidate_count, 0);
  for (uint32_t i = 0; i < kAlgoCandidateSlots; ++i) EXPECT_EQ(fp_algo_candidate(i), nullptr);
}

TEST_F(AlgoModuleTest, IdentifyAndTheOneCaptureLag) {
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  fp_algo_set_algorithm_observer(ScriptVerify);
  std::vector<uint8_t> good = Record();
  fp_template_blob blob{good.data(), static_cast<uint32_t>(good.size())};
  uint32_t index = 0;
  ASSERT_EQ(fp_unpackTemplate(&blob, &index), 0);

  g_match = false;
  fp_identify_result r{};
  EXPECT_EQ(fp_identifyImage_identify(&module_.image, &r, 1), 0);
  EXPECT_LE(r.result, 0);
  EXPECT_LT(r.winning_index, 0);

  g_match = true;
  r = fp_identify_result{};
  EXPECT_EQ(fp_identifyImage_identify(&module_.image, &r, 1), 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.winning_index, 0);
  EXPECT_EQ(r.score, (r.quality + r.area) >> 1);
  uint8_t updated = 9;
  EXPECT_EQ(fp_identifyUpdateTemplate(&updated), 0);
  EXPECT_EQ(updated, 0);  // the first match only parks its template
  EXPECT_EQ(fp_algo_pending(0)->count, 1u);
  EXPECT_NE(fp_algo_pending(0)->newer, nullptr);

  EXPECT_EQ(fp_identifyImage_identify(&module_.image, &r, 1), 0);
  EXPECT_EQ(fp_identifyUpdateTemplate(&updated), 0);
  EXPECT_EQ(fp_algo_pending(0)->count, 2u);
  EXPECT_EQ(fp_algo_pending(0)->older, nullptr);  // handed to the update and released
  EXPECT_NE(fp_algo_pending(0)->newer, nullptr);
  EXPECT_EQ(updated, 0);  // the library cannot merge into this stored record

  fp_template_blob packed{};
  ASSERT_EQ(fp_packTemplate(&packed), 0);
  EXPECT_EQ(packed.size, good.size());
  fp_free(packed.buffer);
  EXPECT_EQ(fp_set_algo_property(kAlgoSetPropertyClearPending, 0, 0), 0);
  EXPECT_EQ(fp_algo_pending(0)->count, 0u);
  EXPECT_EQ(fp_algo_pending(0)->newer, nullptr);
}

TEST_F(AlgoModuleTest, FingerIndexOutsideTheTableTouchesNothing) {
  ASSERT_EQ(fp_initAlgAndPPLib(), 0);
  fp_algo_set_algorithm_observer(ScriptVerify);
  g_match = false;
  fp_identify_result r{};
  fp_identifyImage_identify(&module_.image, &r, 0);  // no candidates: a negative index
  uint8_t updated = 9;
  EXPECT_EQ(fp_identifyUpdateTemplate(&updated), 0);
  EXPECT_EQ(updated, 0);
  for (uint32_t i = 0; i < kAlgoCandidateSlots; ++i) EXPECT_EQ(fp_algo_pending(i)->count, 0u);
}

}  // namespace
