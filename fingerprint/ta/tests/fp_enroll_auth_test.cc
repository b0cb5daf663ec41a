// The enrolment and authentication handlers over the real template database, algorithm
// module and matching library: a whole enrolment and authentication of one finger, and the
// handlers' failure paths.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_enroll_auth.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"
#include "fingerprint/ta/testing/scoped_config.h"
#include "fingerprint/ta/testing/impressions.h"
#include "fingerprint/ta/testing/module_images.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kFinger = 4601;
constexpr uint64_t kStranger = 4602;
constexpr uint64_t kSecureUserId = 0x0A0B0C0D01020304ull;

class EnrollAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(trusty_testing::SetClock(1000 * kMs, 0));
    config_.mark_enable = 0;
    // The generated impressions are small and noisy: match at 1 in 1024.
    config_.ver_far = 10;
    fpta::BindModuleImages(&module_, &pixels_, &last_pixels_);
    saved_module_ = g_fp_module;
    g_fp_module = &module_;
    ASSERT_EQ(fp_hw_auth_init(), 0);
    ASSERT_EQ(fp_initAlgAndPPLib(), 0);
    ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
    g_fp_session.user_db = db_;
    g_fp_session.active_group = 0;
    candidate_count = 0;
    candidates_dirty = 1;
    last_identified_index = -1;
  }
  void TearDown() override {
    fp_identifyEnd();
    fp_identifyStart();
    fp_release_candidates();
    fp_deinitAlgAndPPLib();
    g_fp_session.user_db = nullptr;
    fp_db_destroy(&db_);
    g_fp_module = saved_module_;
  }

  int32_t Run(fp_cmd_handler handler, const std::vector<uint32_t>& words = {}) {
    std::vector<uint32_t> request(766, 0);
    for (size_t i = 0; i < words.size(); ++i) request[1 + i] = words[i];
    response_.assign(764, 0xDEADBEEF);
    length_ = 0xFFFF;
    return handler(request.data(), response_.data(), &length_);
  }

  // Puts impression n of `finger` where a capture would: the working image and its copy.
  void Touch(uint64_t finger, uint64_t n) {
    std::vector<uint8_t> image = fpta::ImpressionPixels(finger, n, 56, 64);
    std::memcpy(pixels_.data(), image.data(), image.size());
    std::memcpy(last_pixels_.data(), image.data(), image.size());
  }

  int32_t Authorize(uint64_t secure_user_id) {
    EXPECT_EQ(Run(process_pre_enroll), 0);
    EXPECT_EQ(length_, 16u);
    const uint64_t challenge = response_[2] | (uint64_t{response_[3]} << 32);
    const std::vector<uint8_t> token = fpta::MakeToken(root_.Key(), challenge, secure_user_id);
    std::vector<uint32_t> words(1 + (token.size() + 3) / 4, 0);
    words[0] = static_cast<uint32_t>(token.size());
    std::memcpy(words.data() + 1, token.data(), token.size());
    const int32_t rc = Run(process_authorize_enrol, words);
    EXPECT_EQ(length_, 4u);
    return rc;
  }

  // A whole enrolment of `finger` under `secure_user_id`; the new fingerprint id.
  uint32_t Enrol(uint64_t finger, uint64_t secure_user_id = kSecureUserId) {
    EXPECT_EQ(Authorize(secure_user_id), 0);
    EXPECT_EQ(Run(process_start_enroll), 0);
    int32_t progress = 0;
    for (uint64_t n = 0; n < 60 && progress < 100; ++n) {
      Touch(finger, n);
      EXPECT_EQ(Run(process_enroll_img), 0);
      EXPECT_EQ(length_, 36u);
      progress = static_cast<int32_t>(response_[2]);
    }
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(Run(process_end_enroll), 0);
    EXPECT_EQ(length_, 8u);
    return response_[1];
  }

  void AddRecord() {
    auto* data = static_cast<uint8_t*>(fp_malloc(8));
    std::memset(data, 0x5A, 8);
    const fp_db_template templ{data, 8};
    uint32_t index = 0;
    ASSERT_EQ(fp_db_add_fingerprint(db_, 0, 1, 0, &templ, &index), 0);
  }

  fpta::StandinRoot root_;
  fpta::ScopedConfig3420 scoped_config_;
  struct fp_config& config_ = scoped_config_.config();
  fp_module module_{};
  fp_module* saved_module_ = nullptr;
  std::vector<uint8_t> pixels_, last_pixels_;
  fp_db* db_ = nullptr;
  std::vector<uint32_t> response_;
  uint32_t length_ = 0;
};

TEST_F(EnrollAuthTest, EnrolThenAuthenticateWithAToken) {
  const uint32_t fid = Enrol(kFinger);
  ASSERT_NE(fid, 0u);
  uint32_t count = 0;
  ASSERT_EQ(fp_db_get_fingerprint_count(db_, 0, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(candidates_dirty, 1u);

  const uint64_t operation_id = 0x1122334455667788ull;
  EXPECT_EQ(Run(process_begin_authenticate, {0, static_cast<uint32_t>(operation_id),
                                             static_cast<uint32_t>(operation_id >> 32)}),
            0);
  EXPECT_EQ(length_, 4u);
  EXPECT_EQ(candidate_count, 1);
  EXPECT_EQ(candidates_dirty, 0u);
  EXPECT_EQ(candidate_index_map[0], 0);
  EXPECT_EQ(candidate_index_map[1], -1);

  Touch(kFinger, 100);
  ASSERT_EQ(Run(process_authenticate), 0);
  EXPECT_EQ(response_[0], kResponseIdBase + 12);
  EXPECT_EQ(length_, 109u);
  EXPECT_EQ(response_[1], 1u);  // decision
  EXPECT_EQ(response_[7], fid);
  EXPECT_EQ(response_[8], 69u);
  EXPECT_EQ(last_identified_index, 0);
  const auto* token = reinterpret_cast<const uint8_t*>(response_.data()) + 36;
  EXPECT_EQ(fpta::Little64(token + 1), operation_id);
  EXPECT_EQ(fpta::Little64(token + 9), kSecureUserId);
  const std::vector<uint8_t> mac = fpta::SodiumHmac(root_.Key(), token, 37);
  EXPECT_EQ(std::memcmp(mac.data(), token + 37, 32), 0);

  EXPECT_EQ(Run(process_get_last_identify_id), 0);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], fid);

  // The first update only parks the capture; whatever the second decides, the record stays
  // one the database can serialise and the module can unpack.
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], 0u);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_LE(response_[1], 1u);
  uint32_t size = 0;
  EXPECT_EQ(fp_db_get_serialized_size(db_, &size), 0);
  // The record (updated or not) unpacks again.
  candidates_dirty = 1;
  EXPECT_EQ(fp_get_all_templates_and_unpack(), 0);
  EXPECT_EQ(candidate_count, 1);

  EXPECT_EQ(Run(process_end_authenticate), 0);
  EXPECT_EQ(length_, 4u);
  EXPECT_EQ(candidate_count, 0);
  EXPECT_EQ(candidates_dirty, 1u);
}

TEST_F(EnrollAuthTest, StrangerGetsNoMatchAndNoToken) {
  ASSERT_NE(Enrol(kFinger), 0u);
  ASSERT_EQ(Run(process_get_last_identify_id), 0);
  const uint32_t reported_before = response_[1];
  ASSERT_EQ(Run(process_begin_authenticate, {0, 7, 0}), 0);
  Touch(kStranger, 0);
  EXPECT_EQ(Run(process_authenticate), 0);
  EXPECT_EQ(length_, 109u);
  EXPECT_LE(static_cast<int32_t>(response_[1]), 0);
  EXPECT_EQ(response_[7], 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(response_.data())[36], 0u);
  EXPECT_EQ(last_identified_index, -1);
  // Nothing matched yet: an update changes no record.
  const std::vector<uint8_t> stored(db_->user->entries[0].templ.data,
                                    db_->user->entries[0].templ.data + db_->user->entries[0].templ.size);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(std::vector<uint8_t>(db_->user->entries[0].templ.data,
                                 db_->user->entries[0].templ.data + db_->user->entries[0].templ.size),
            stored);
  EXPECT_EQ(Run(process_get_last_identify_id), 0);
  EXPECT_EQ(response_[1], reported_before);  // no match reported
}

TEST_F(EnrollAuthTest, UnmappableWinnerGivesNoToken) {
  ASSERT_NE(Enrol(kFinger), 0u);
  ASSERT_EQ(Run(process_begin_authenticate, {0, 7, 0}), 0);
  candidate_index_map[0] = -1;
  Touch(kFinger, 100);
  EXPECT_EQ(Run(process_authenticate), FP_ERR_INDEX_UNMAPPED);
  EXPECT_EQ(length_, 109u);
  EXPECT_EQ(response_[7], 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(response_.data())[36], 0u);
  EXPECT_EQ(last_identified_index, -1);
}

// The adapter's identification as a stand-in that names a winner at or beyond the candidate
// count, which the algorithm module reports as that decision (above 1).
int32_t g_named_winner = 0;
int32_t NameWinner(fp_image*, fp_template_handle* const*, uint32_t, int32_t* winning_index, int32_t* score,
                   fp_quality_record*, uint32_t, fp_template_handle** probe) {
  *winning_index = g_named_winner;
  *score = 0;
  *probe = nullptr;
  return 1;
}

// Decisions above 1 carry no defined meaning: 2 names a candidate slot that maps to no
// template here, and anything higher is refused outright. Neither earns a token, a
// fingerprint id or a remembered identification.
TEST_F(EnrollAuthTest, DecisionsAboveOneEarnNoToken) {
  ASSERT_NE(Enrol(kFinger), 0u);
  ASSERT_EQ(Run(process_get_last_identify_id), 0);
  const uint32_t reported_before = response_[1];
  ASSERT_EQ(Run(process_begin_authenticate, {0, 7, 0}), 0);
  ASSERT_EQ(candidate_count, 1);
  fp_algo_entries* entries = fp_algo_entries_for_testing();
  const auto real = entries->identifyImage;
  entries->identifyImage = NameWinner;
  for (int32_t decision : {2, 3, 4, 7, 0x7FFFFFFF}) {
    SCOPED_TRACE(decision);
    g_named_winner = decision;
    Touch(kFinger, 100);
    EXPECT_EQ(Run(process_authenticate), FP_ERR_INDEX_UNMAPPED);
    EXPECT_EQ(length_, 109u);
    EXPECT_EQ(response_[7], 0u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(response_.data())[36], 0u) << "no token";
    EXPECT_EQ(last_identified_index, -1);
  }
  // Not even when the slot such a decision names maps to the enrolled template (as it does
  // once the unpacked candidates and the database indices disagree): the refusal rests on
  // the decision, not on the map.
  const int32_t enrolled_index = candidate_index_map[0];
  ASSERT_GE(enrolled_index, 0);
  for (int32_t decision : {3, 4}) {
    SCOPED_TRACE(decision);
    g_named_winner = decision;
    candidate_index_map[decision] = enrolled_index;
    Touch(kFinger, 100);
    EXPECT_EQ(Run(process_authenticate), FP_ERR_INDEX_UNMAPPED);
    candidate_index_map[decision] = -1;
    EXPECT_EQ(length_, 109u);
    EXPECT_EQ(response_[7], 0u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(response_.data())[36], 0u) << "no token";
    EXPECT_EQ(last_identified_index, -1);
  }
  entries->identifyImage = real;
  ASSERT_EQ(Run(process_get_last_identify_id), 0);
  EXPECT_EQ(response_[1], reported_before);  // nobody newly identified
}

// The adapter's template update as a stand-in that always reports the candidate replaced,
// so the update command stores the matched candidate.
int32_t ReportUpdated(fp_image*, fp_template_handle*, fp_template_handle* const*, uint32_t, const uint32_t*, void*) {
  return 1;
}

// A database entry whose template data is empty (a stored database may hold one) gets no
// candidate slot. The candidates after it must still map back to their own entries: the
// token, the reported fingerprint id and the template update all name the entry whose
// template matched, never the entry in the slot's position.
TEST_F(EnrollAuthTest, AnEntryWithoutTemplateDataShiftsNoCandidate) {
  constexpr uint64_t kEmptyUser = 0x5151515162626262ull;
  constexpr uint64_t kStrangerUser = 0x0F0E0D0C0B0A0908ull;
  const fp_db_template empty{nullptr, 0};
  uint32_t empty_index = 9;
  ASSERT_EQ(fp_db_add_fingerprint(db_, 0, static_cast<uint32_t>(kEmptyUser), static_cast<uint32_t>(kEmptyUser >> 32),
                                  &empty, &empty_index),
            0);
  ASSERT_EQ(empty_index, 0u);
  const uint32_t finger_fid = Enrol(kFinger);
  const uint32_t stranger_fid = Enrol(kStranger, kStrangerUser);
  ASSERT_NE(finger_fid, 0u);
  ASSERT_NE(stranger_fid, 0u);

  // Through storage, as the database would come back after a restart.
  ASSERT_EQ(Run(process_store_template), 0);
  fp_db_destroy(&db_);
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  g_fp_session.user_db = db_;
  ASSERT_EQ(Run(process_load_template), 0);
  db_ = g_fp_session.user_db;
  ASSERT_EQ(db_->user->entries[0].state, 1u);
  ASSERT_EQ(db_->user->entries[0].templ.size, 0u);
  ASSERT_EQ(Run(process_get_enrolled_fids), 0);
  EXPECT_EQ(response_[6], 3u);  // the entry without data is still enrolled
  EXPECT_EQ(response_[2], finger_fid);
  EXPECT_EQ(response_[3], stranger_fid);

  struct Case {
    uint64_t finger;
    uint32_t fid;
    uint64_t secure_user_id;
    int32_t index;
  };
  // The second begin-authenticate keeps the unpacked candidates (nothing is dirty).
  for (const Case& c : {Case{kFinger, finger_fid, kSecureUserId, 1}, Case{kStranger, stranger_fid, kStrangerUser, 2}}) {
    SCOPED_TRACE(c.finger);
    const uint64_t operation_id = 0x3000 + c.finger;
    ASSERT_EQ(Run(process_begin_authenticate, {0, static_cast<uint32_t>(operation_id), 0}), 0);
    EXPECT_EQ(candidate_count, 2);
    Touch(c.finger, 100);
    ASSERT_EQ(Run(process_authenticate), 0);
    ASSERT_EQ(response_[1], 1u);  // decision
    EXPECT_EQ(response_[7], c.fid);
    EXPECT_EQ(last_identified_index, c.index);
    const auto* token = reinterpret_cast<const uint8_t*>(response_.data()) + 36;
    EXPECT_EQ(fpta::Little64(token + 1), operation_id);
    EXPECT_EQ(fpta::Little64(token + 9), c.secure_user_id);
    ASSERT_EQ(Run(process_get_last_identify_id), 0);
    EXPECT_EQ(response_[1], c.fid);
  }

  // The update after the stranger's match goes into the stranger's entry; the finger's
  // entry and the entry without data keep what they had.
  const std::vector<uint8_t> finger_data(db_->user->entries[1].templ.data,
                                         db_->user->entries[1].templ.data + db_->user->entries[1].templ.size);
  fp_algo_entries* entries = fp_algo_entries_for_testing();
  const auto real = entries->update_template;
  entries->update_template = ReportUpdated;
  EXPECT_EQ(Run(process_update_template), 0);  // parks the capture
  EXPECT_EQ(Run(process_update_template), 0);
  entries->update_template = real;
  EXPECT_EQ(response_[1], 1u);
  EXPECT_EQ(db_->user->entries[0].templ.size, 0u);
  EXPECT_EQ(std::vector<uint8_t>(db_->user->entries[1].templ.data,
                                 db_->user->entries[1].templ.data + db_->user->entries[1].templ.size),
            finger_data);
  fp_template_blob packed{nullptr, 0};
  ASSERT_EQ(fp_packTemplate(&packed), 0);
  EXPECT_EQ(std::vector<uint8_t>(db_->user->entries[2].templ.data,
                                 db_->user->entries[2].templ.data + db_->user->entries[2].templ.size),
            std::vector<uint8_t>(packed.buffer, packed.buffer + packed.size));
  fp_free(packed.buffer);
}

TEST_F(EnrollAuthTest, StartEnrolCountsTheGroupsTemplates) {
  for (int i = 0; i < 4; ++i) AddRecord();
  EXPECT_EQ(Run(process_start_enroll), 0);
  EXPECT_EQ(length_, 4u);
  AddRecord();
  candidates_dirty = 0;
  EXPECT_EQ(Run(process_start_enroll), FP_ERR_TEMPLATE_COUNT);
  EXPECT_EQ(candidates_dirty, 1u);
}

TEST_F(EnrollAuthTest, EndEnrolWithoutAuthorizationStoresNothing) {
  ASSERT_EQ(Run(process_start_enroll), 0);
  for (uint64_t n = 0; n < 60; ++n) {
    Touch(kFinger, n);
    ASSERT_EQ(Run(process_enroll_img), 0);
    if (response_[2] == 100) break;
  }
  candidates_dirty = 0;
  EXPECT_EQ(Run(process_end_enroll), FP_ERR_STORAGE);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], 0u);
  EXPECT_EQ(candidates_dirty, 1u);
  uint32_t count = 7;
  ASSERT_EQ(fp_db_get_fingerprint_count(db_, 0, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(EnrollAuthTest, SpentEnrolTokenAuthorisesNoSecondEnrolment) {
  ASSERT_NE(Enrol(kFinger), 0u);
  ASSERT_EQ(Run(process_start_enroll), 0);
  for (uint64_t n = 0; n < 60; ++n) {
    Touch(kStranger, n);
    ASSERT_EQ(Run(process_enroll_img), 0);
    if (response_[2] == 100) break;
  }
  EXPECT_EQ(Run(process_end_enroll), FP_ERR_STORAGE);
  EXPECT_EQ(response_[1], 0u);
}

TEST_F(EnrollAuthTest, BeginAuthenticateOnAnEmptyGroup) {
  candidates_dirty = 0;
  EXPECT_EQ(Run(process_begin_authenticate, {0, 1, 0}), FP_ERR_NO_TEMPLATES);
  EXPECT_EQ(length_, 4u);
  EXPECT_EQ(candidates_dirty, 1u);
  EXPECT_EQ(fp_get_all_templates_and_unpack(), FP_ERR_NO_TEMPLATES);
}

TEST_F(EnrollAuthTest, AuthenticateWithoutADatabase) {
  g_fp_session.user_db = nullptr;
  EXPECT_EQ(Run(process_authenticate), FP_ERR_STORAGE);
  EXPECT_EQ(response_[0], kResponseIdBase + 12);
  EXPECT_EQ(response_[8], 69u);
  // Nothing was identified, so the handler claims no response: the length word stays as
  // the request had it (the dispatcher bounds it to the response area).
  EXPECT_EQ(length_, 0xFFFFu);
}

TEST_F(EnrollAuthTest, AuthorizeRejectsATokenLongerThanTheRequest) {
  EXPECT_EQ(Run(process_authorize_enrol, {5000}), FP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(length_, 4u);
  EXPECT_NE(Run(process_authorize_enrol, {69}), 0);  // 69 zero bytes: no valid token
}

TEST_F(EnrollAuthTest, DuplicateFingerInDualMode) {
  config_.dual_mode = 1;
  ASSERT_NE(Enrol(kFinger), 0u);
  ASSERT_EQ(Authorize(kSecureUserId), 0);
  ASSERT_EQ(Run(process_start_enroll), 0);
  EXPECT_EQ(candidate_count, 1);
  bool reported = false;
  for (uint64_t n = 200; n < 210 && !reported; ++n) {
    Touch(kFinger, n);
    ASSERT_EQ(Run(process_enroll_img), 0);
    reported = response_[4] == 3u;
  }
  EXPECT_TRUE(reported);
}

}  // namespace

namespace {

// ---- The database commands over the same fixture ----

using DbCommandsTest = EnrollAuthTest;

TEST_F(DbCommandsTest, StoreThenLoadRestoresTheGroup) {
  const uint32_t fid = Enrol(kFinger);
  ASSERT_NE(fid, 0u);
  ASSERT_EQ(Run(process_get_template_size), 0);
  EXPECT_EQ(length_, 8u);
  const uint32_t size = response_[1];
  ASSERT_EQ(Run(process_store_template), 0);
  EXPECT_EQ(length_, 12u);
  EXPECT_EQ(response_[1], 0u);
  EXPECT_EQ(response_[2], size);

  // A fresh database in memory; load brings the stored one back.
  fp_db_destroy(&db_);
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  g_fp_session.user_db = db_;
  ASSERT_EQ(Run(process_load_template), 0);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], 0u);
  db_ = g_fp_session.user_db;
  EXPECT_EQ(candidates_dirty, 1u);
  ASSERT_EQ(Run(process_get_enrolled_fids), 0);
  EXPECT_EQ(length_, 28u);
  EXPECT_EQ(response_[1], fid);
  EXPECT_EQ(response_[6], 1u);
  ASSERT_EQ(Run(process_get_template_count), 0);
  EXPECT_EQ(response_[1], 1u);
}

TEST_F(DbCommandsTest, RemoveOneOrAll) {
  const uint32_t fid = Enrol(kFinger);
  ASSERT_NE(fid, 0u);
  ASSERT_EQ(Run(process_get_template_db_id), 0);
  EXPECT_EQ(length_, 16u);
  const uint64_t id_before = response_[2] | (uint64_t{response_[3]} << 32);
  uint64_t stored_id = 0;
  ASSERT_EQ(fp_db_get_db_id(db_, &stored_id), 0);
  EXPECT_EQ(id_before, stored_id);

  // An id that is not enrolled removes nothing.
  EXPECT_NE(Run(process_remove, {0, fid ^ 1u}), 0);
  EXPECT_EQ(length_, 4u);
  ASSERT_EQ(Run(process_get_template_count), 0);
  EXPECT_EQ(response_[1], 1u);

  EXPECT_EQ(Run(process_remove, {0, 0}), 0);
  ASSERT_EQ(Run(process_get_template_db_id), 0);
  EXPECT_NE(response_[2] | (uint64_t{response_[3]} << 32), id_before);
  ASSERT_EQ(Run(process_get_enrolled_fids), 0);
  EXPECT_EQ(response_[6], 0u);

  ASSERT_NE(Enrol(kStranger), 0u);
  uint32_t count = 0;
  ASSERT_EQ(fp_db_get_fingerprint_count(db_, 0, &count), 0);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(Run(process_get_enrolled_fids), 0);
  EXPECT_EQ(Run(process_remove, {0, response_[1]}), 0);
  ASSERT_EQ(fp_db_get_fingerprint_count(db_, 0, &count), 0);
  EXPECT_EQ(count, 0u);
}

// The pending template updates and the check window hold candidate slots. A load can number
// the candidates anew (here the stored database still has the finger removed since), so a
// capture parked for the finger in one slot must not count towards the update of whichever
// finger the load puts there.
TEST_F(DbCommandsTest, LoadStartsTheTemplateUpdatesAfresh) {
  const uint32_t finger_fid = Enrol(kFinger);
  ASSERT_NE(finger_fid, 0u);
  ASSERT_NE(Enrol(kStranger), 0u);
  ASSERT_EQ(Run(process_store_template), 0);
  ASSERT_EQ(Run(process_remove, {0, finger_fid}), 0);

  fp_algo_entries* entries = fp_algo_entries_for_testing();
  const auto real = entries->update_template;
  entries->update_template = ReportUpdated;
  // The stranger is candidate 0 now; its match parks a capture for slot 0.
  ASSERT_EQ(Run(process_begin_authenticate, {0, 1, 0}), 0);
  ASSERT_EQ(candidate_count, 1);
  Touch(kStranger, 100);
  ASSERT_EQ(Run(process_authenticate), 0);
  ASSERT_EQ(response_[1], 1u);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(response_[1], 0u);

  // After the load the finger is candidate 0 again.
  ASSERT_EQ(Run(process_load_template), 0);
  db_ = g_fp_session.user_db;
  ASSERT_EQ(Run(process_begin_authenticate, {0, 2, 0}), 0);
  ASSERT_EQ(candidate_count, 2);
  Touch(kFinger, 100);
  ASSERT_EQ(Run(process_authenticate), 0);
  ASSERT_EQ(response_[1], 1u);
  ASSERT_EQ(last_identified_index, 0);
  const fp_db_template& finger = db_->user->entries[0].templ;
  const std::vector<uint8_t> finger_data(finger.data, finger.data + finger.size);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(response_[1], 0u) << "the finger's first match after the load only parks its capture";
  EXPECT_EQ(std::vector<uint8_t>(finger.data, finger.data + finger.size), finger_data);
  EXPECT_EQ(Run(process_update_template), 0);
  EXPECT_EQ(response_[1], 1u);
  entries->update_template = real;
}

TEST_F(DbCommandsTest, TemplateIdsStayInsideTheResponseArea) {
  ASSERT_EQ(Run(process_get_template_ids, {762}), 0);
  EXPECT_EQ(length_, 3056u);
  EXPECT_EQ(response_[1], 762u);
  EXPECT_EQ(response_[2], 0u);
  EXPECT_EQ(response_[763], 0u);
  EXPECT_EQ(Run(process_get_template_ids, {0}), 0);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(Run(process_get_template_ids, {763}), FP_ERR_STORAGE);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(Run(process_get_template_ids, {0xFFFFFFFFu}), FP_ERR_STORAGE);
  EXPECT_EQ(length_, 8u);
}

TEST_F(DbCommandsTest, ActiveGroupSelectsTheRecord) {
  ASSERT_NE(Enrol(kFinger), 0u);
  EXPECT_EQ(Run(process_set_active_group, {3}), 0);
  EXPECT_EQ(length_, 4u);
  EXPECT_EQ(g_fp_session.active_group, 3);
  ASSERT_EQ(Run(process_get_template_count), 0);
  EXPECT_EQ(response_[1], 0u);
  EXPECT_EQ(Run(process_set_active_group, {0}), 0);
  ASSERT_EQ(Run(process_get_template_count), 0);
  EXPECT_EQ(response_[1], 1u);
}

TEST_F(DbCommandsTest, QueriesWithoutADatabase) {
  g_fp_session.user_db = nullptr;
  EXPECT_EQ(Run(process_get_template_db_id), FP_ERR_STORAGE);
  EXPECT_EQ(length_, 16u);
  EXPECT_EQ(Run(process_get_enrolled_fids), 0);
  EXPECT_EQ(response_[6], 0u);
  EXPECT_NE(Run(process_get_template_size), 0);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], 0xDEADBEEFu);  // written only when the size is known
}

}  // namespace
