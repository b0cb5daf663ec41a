/*
 * Calls the score rules directly on hand-written vectors, and runs the combined verifiers over
 * three scripted inner steps. The two sides meet in g_scripts: a test sets a step's tag, count and
 * status there, runs a verifier, then reads back the hint the step was given. A tag fills the
 * step's vector and is also the x of the transform it leaves in the slot, so one number shows
 * where values land in the joined vector and which step supplied an alignment. The scripts are
 * global, so a test that runs a verifier twice must reset what it wants to read again.
 */
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/qox_verifier.h"
#include "fingerprint/matcher/verify/verifier_methods.h"

namespace {

using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;
using matcher_testing::TemplatePtr;
using matcher_testing::TransformPtr;

// A scoring model has one entry per feature.
const std::vector<kq_model_entry> kEntries(60, kq_model_entry{0, 65535, 0, 1, 1, 0});
// Stays valid for the whole run because the vector is const and never reallocates.
const kq_model_entry* const kEntry = kEntries.data();

class ScoreRulesTest : public MatcherTest {};

// Tries each rule one value short and one value long, then at its own length. For a rule of length
// 1 the short try is an empty vector.
TEST_F(ScoreRulesTest, EveryRuleRefusesAnyOtherLength) {
  const kq_score_model model = {nullptr, 0, 0, nullptr, kEntry, 1, 0, nullptr};
  // The longest try is 58 + 1 = 59 values, so 60 keeps every count inside the buffer.
  const std::vector<uint16_t> v(60, 3);
  const struct {
    kq_compute_score_fn rule;
    uint8_t count;
  } rules[] = {{kq_qox_score, 30}, {kq_model_score_57, 57}, {kq_model_score_58, 58}, {kq_model_score_58_b, 58},
               {kq_model_score_1, 1}, {kq_histogram_score, 3}, {kq_pair_score, 2}, {kq_first_value_score, 1}};
  for (const auto& r : rules) {
    for (uint8_t count : {static_cast<uint8_t>(r.count - 1), static_cast<uint8_t>(r.count + 1)}) {
      uint16_t score = 0;
      // The plus turns the uint8_t into an int; without it the failure message would print a
      // character.
      EXPECT_EQ(r.rule(nullptr, nullptr, nullptr, v.data(), count, &model, &score), KQ_STATUS_FAILED) << +r.count;
    }
    uint16_t score = 0;
    EXPECT_EQ(r.rule(nullptr, nullptr, nullptr, v.data(), r.count, &model, &score), 0u) << +r.count;
  }
  // Starts at 9 so that the 0 below shows kq_no_score writes the score even though it reports
  // NOT_SUPPORTED.
  uint16_t score = 9;
  EXPECT_EQ(kq_no_score(nullptr, nullptr, nullptr, v.data(), 27, &model, &score), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(score, 0);
}

// Both rules work without a model. From {100, 20, 30} the histogram rule gives 2 * 100 + 3 * (20 +
// 30) = 350, and the pair rule, reading two values, gives 4 * 100 + 3 * 20 = 460.
TEST_F(ScoreRulesTest, RuleValues) {
  const std::vector<uint16_t> v = {100, 20, 30};
  uint16_t score = 0;
  ASSERT_EQ(kq_histogram_score(nullptr, nullptr, nullptr, v.data(), 3, nullptr, &score), 0u);
  EXPECT_EQ(score, 2 * 100 + 3 * 50);
  ASSERT_EQ(kq_pair_score(nullptr, nullptr, nullptr, v.data(), 2, nullptr, &score), 0u);
  EXPECT_EQ(score, 4 * 100 + 3 * 20);
  // The sum is 8 * 65535 = 524280, which wraps to 65528 in 16 bits; it does not saturate at 65535.
  const std::vector<uint16_t> big = {65535, 65535, 65535};
  ASSERT_EQ(kq_histogram_score(nullptr, nullptr, nullptr, big.data(), 3, nullptr, &score), 0u);
  EXPECT_EQ(score, static_cast<uint16_t>(2 * 65535 + 3 * 2 * 65535));  // kept to 16 bits
  score = 77;
  EXPECT_EQ(kq_pair_score(nullptr, nullptr, nullptr, v.data(), 3, nullptr, &score), KQ_STATUS_FAILED);
  EXPECT_EQ(score, 77);  // written only on success
}

// With v[0] and v[9] both 0 the spectral score is 0 although the other values are 500; raising
// v[9] to 1 is enough to lift it. The two models differ in the entry pointer alone, and its
// absence gives NOT_SUPPORTED from the spectral rule but NO_MODEL from the model rules.
TEST_F(ScoreRulesTest, SpectralScoreWithoutEvidenceAndModelRulesWithoutModels) {
  const kq_score_model model = {nullptr, 0, 30, nullptr, kEntry, 1, 0, nullptr};
  const kq_score_model empty = {nullptr, 0, 30, nullptr, nullptr, 1, 0, nullptr};
  std::vector<uint16_t> v(58, 500);
  v[0] = 0;
  v[9] = 0;
  uint16_t score = 5;
  EXPECT_EQ(kq_qox_score(nullptr, nullptr, nullptr, v.data(), 30, &model, &score), 0u);
  EXPECT_EQ(score, 0);
  v[9] = 1;
  EXPECT_EQ(kq_qox_score(nullptr, nullptr, nullptr, v.data(), 30, &model, &score), 0u);
  EXPECT_GT(score, 0);
  EXPECT_EQ(kq_qox_score(nullptr, nullptr, nullptr, v.data(), 30, &empty, &score), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(kq_model_score_57(nullptr, nullptr, nullptr, v.data(), 57, &empty, &score), KQ_STATUS_NO_MODEL);
  EXPECT_EQ(kq_model_score_1(nullptr, nullptr, nullptr, v.data(), 1, &empty, &score), KQ_STATUS_NO_MODEL);
}

// Scripted inner tables: each returns `count` copies of its tag and notes the hint it got.
struct InnerScript {
  // Fills the vector and becomes the x of the returned transform.
  uint16_t tag;
  uint8_t count;
  // A nonzero value makes the step fail, but only after it has noted its hint and emptied the
  // slot.
  kq_status status;
  bool had_hint;
  // Is 0 without a hint too, so it means something only together with had_hint.
  int32_t hint_x;
  bool no_vector;  // succeed with the count but hand out no vector
};
// Global because the inner steps are plain function pointers, with no argument to carry a script.
InnerScript g_scripts[3];

// The index is a template parameter so that each step is a separate function bound to its own
// script.
template <int kIndex>
kq_status Inner(kq_properties*, kq_template*, kq_template*, uint16_t** vector_out, uint8_t* count_out,
                kq_transform** slot) {
  InnerScript& s = g_scripts[kIndex];
  *vector_out = nullptr;
  *count_out = 0;
  s.had_hint = slot != nullptr && *slot != nullptr;
  s.hint_x = s.had_hint ? kq_transform_get_x(*slot) : 0;
  // The step takes over the incoming transform. Clearing the slot after the release keeps a later
  // failure from leaving the caller a dangling pointer.
  if (slot != nullptr) {
    kq_transform_release(*slot);
    *slot = nullptr;
  }
  if (s.status != 0) return s.status;
  if (s.no_vector) {
    *count_out = s.count;
    return KQ_STATUS_OK;
  }
  uint16_t* v = static_cast<uint16_t*>(kq_malloc(s.count * sizeof(uint16_t)));
  if (v == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  for (uint8_t i = 0; i < s.count; ++i) v[i] = s.tag;
  if (slot != nullptr) {
    *slot = kq_transform_create_500(s.tag, 0, 0);
    // The outputs are still empty here, so the vector must be freed on the spot; it is handed out
    // only once both allocations have succeeded.
    if (*slot == nullptr) {
      kq_free(v);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
  }
  *vector_out = v;
  *count_out = s.count;
  return KQ_STATUS_OK;
}

const kq_verifier_methods kInner[3] = {{Inner<0>, kq_no_score}, {Inner<1>, kq_no_score}, {Inner<2>, kq_no_score}};
const kq_combined_inner kTables = {&kInner[0], &kInner[1], &kInner[2]};

class CombinedTest : public MatcherTest {
 protected:
  // The counts add up to the lengths the verifiers insist on: 30 + 27 = 57, and 57 + 1 = 58.
  static void ResetScripts() {
    g_scripts[0] = {1, 30, 0, false, 0, false};  // spectral
    g_scripts[1] = {2, 27, 0, false, 0, false};  // ridge map
    g_scripts[2] = {3, 1, 0, false, 0, false};   // keypoint
  }
  void SetUp() override {
    MatcherTest::SetUp();
    ResetScripts();
    props_.reset(kq_properties_create());
    a_ = MakeTemplate(67, {1});
    b_ = MakeTemplate(67, {2});
  }
  // Members would otherwise be destroyed only after the base TearDown has run.
  void TearDown() override {
    props_.reset();
    a_.reset();
    b_.reset();
    MatcherTest::TearDown();
  }
  PropertiesPtr props_;
  TemplatePtr a_, b_;
};

TEST_F(CombinedTest, SpectralThenRidgeGivesFiftySevenOnTheSpectralAlignment) {
  kq_transform* slot = kq_transform_create_500(50, 0, 0);  // any incoming hint is dropped
  uint16_t* v = nullptr;
  uint8_t n = 0;
  ASSERT_EQ(kq_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), 0u);
  EXPECT_EQ(n, 57);
  // Indices 29 and 30 are the two sides of the seam between the 30 spectral and the 27 ridge
  // values.
  EXPECT_EQ(v[29], 1);
  EXPECT_EQ(v[30], 2);
  EXPECT_FALSE(g_scripts[0].had_hint);
  EXPECT_TRUE(g_scripts[1].had_hint);
  EXPECT_EQ(g_scripts[1].hint_x, 1);  // the spectral alignment
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(kq_transform_get_x(slot), 2);  // the ridge map's refined alignment
  kq_transform_release(slot);
  kq_free(v);
}

TEST_F(CombinedTest, CountsThatDoNotAddUpAndInnerFailures) {
  // Address 1 and count 9 tell outputs that were cleared from outputs that were never touched.
  uint16_t* v = reinterpret_cast<uint16_t*>(1);
  uint8_t n = 9;
  kq_transform* slot = nullptr;
  g_scripts[1].count = 26;
  EXPECT_EQ(kq_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), KQ_STATUS_FAILED);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(slot, nullptr);
  g_scripts[1].count = 27;
  g_scripts[0].status = 3;
  // The first call ran the ridge step and left this true, so it must be cleared before it can show
  // that the step was skipped.
  g_scripts[1].had_hint = false;
  EXPECT_EQ(kq_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), 3u);
  EXPECT_FALSE(g_scripts[1].had_hint);  // the ridge step never ran
}

TEST_F(CombinedTest, FiftySevenPlusTheKeypointValueIsFiftyEight) {
  uint16_t* v = nullptr;
  uint8_t n = 0;
  kq_transform* slot = nullptr;
  ASSERT_EQ(kq_qox_ridge_vessa_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), 0u);
  EXPECT_EQ(n, 58);
  EXPECT_EQ(v[57], 3);
  EXPECT_TRUE(g_scripts[2].had_hint);
  EXPECT_EQ(g_scripts[2].hint_x, 2);  // a copy of the spectral/ridge alignment
  // Still the ridge map's 2, not the keypoint step's 3: that step adds a value but its alignment
  // is not returned.
  EXPECT_EQ(kq_transform_get_x(slot), 2);
  kq_transform_release(slot);
  // The verifier reads the slot as an incoming hint, so the released pointer must not stay there.
  slot = nullptr;
  kq_free(v);
  g_scripts[2].count = 2;
  EXPECT_EQ(kq_qox_ridge_vessa_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot),
            KQ_STATUS_FAILED);
  EXPECT_EQ(slot, nullptr);
}

// The keypoint step runs first, yet the layout stays spectral, ridge, keypoint. With the spectral
// step off its 30 places hold zeros, so the length is 58 either way.
TEST_F(CombinedTest, KeypointFirstWithAndWithoutTheSpectralStep) {
  for (uint32_t use_qox : {1u, 0u}) {
    ASSERT_EQ(kq_setting_set(props_.get(), "kq.vessa.verify.use_qox", use_qox), 0u);
    g_scripts[0].had_hint = false;
    uint16_t* v = nullptr;
    uint8_t n = 0;
    kq_transform* slot = kq_transform_create_500(7, 0, 0);
    ASSERT_EQ(kq_vessa_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), 0u);
    EXPECT_EQ(n, 58);
    EXPECT_EQ(g_scripts[2].hint_x, 7);  // the keypoint step gets the caller's hint
    EXPECT_EQ(v[0], use_qox ? 1 : 0);
    EXPECT_EQ(v[29], use_qox ? 1 : 0);
    EXPECT_EQ(v[30], 2);
    EXPECT_EQ(v[57], 3);
    EXPECT_EQ(g_scripts[1].hint_x, 3);  // ridge map B starts from the keypoint alignment
    // In the second pass hint_x would still hold the 3 of the first, so it is compared only while
    // the step is on.
    if (use_qox) {
      EXPECT_EQ(g_scripts[0].hint_x, 3);
    }
    EXPECT_EQ(kq_transform_get_x(slot), 3);  // the keypoint alignment comes back
    kq_transform_release(slot);
    kq_free(v);
  }
}

TEST_F(CombinedTest, KeypointFirstWithoutAHintStartsAtTheIdentityAndChecksCounts) {
  uint16_t* v = nullptr;
  uint8_t n = 0;
  ASSERT_EQ(kq_vessa_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, nullptr), 0u);
  // An x of 0 is also what a missing hint records, so this flag is what proves that an identity
  // was passed.
  EXPECT_TRUE(g_scripts[2].had_hint);
  EXPECT_EQ(g_scripts[2].hint_x, 0);
  kq_free(v);
  // One step at a time returns one value too many (31, 28 or 2); the reset puts the previous step
  // right again.
  for (int which : {0, 1, 2}) {
    ResetScripts();
    g_scripts[which].count = static_cast<uint8_t>(g_scripts[which].count + 1);
    kq_transform* slot = nullptr;
    EXPECT_EQ(kq_vessa_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot),
              KQ_STATUS_FAILED)
        << which;
    EXPECT_EQ(slot, nullptr);
  }
}

// The keypoint-first verifier: an aligned spectral step that succeeds without a vector gives
// 9, a failing step its own status; either way nothing is handed out and the slot is empty.
TEST_F(CombinedTest, KeypointFirstFailsWithTheSpectralStep) {
  const struct {
    bool no_vector;
    kq_status status;
    kq_status expected;
  } cases[] = {{true, 0, KQ_STATUS_OUT_OF_MEMORY}, {false, 3, 3u}};
  for (const auto& c : cases) {
    ResetScripts();
    g_scripts[0].no_vector = c.no_vector;
    g_scripts[0].status = c.status;
    uint16_t* v = reinterpret_cast<uint16_t*>(1);
    uint8_t n = 9;
    kq_transform* slot = kq_transform_create_500(4, 0, 0);
    EXPECT_EQ(kq_vessa_qox_ridge_features_with(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot), c.expected);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(slot, nullptr);
    // Works as a sign that the step did not run because ResetScripts cleared the flag and, in this
    // order, the ridge step is given a hint when it runs.
    EXPECT_FALSE(g_scripts[1].had_hint) << "the ridge-map step does not run";
  }
}

// Under a failed allocation the incoming hint may itself be null. The outcome must still be either
// success with a vector or OUT_OF_MEMORY without one.
TEST_F(CombinedTest, CombinedVerifiersUnderAllocationFailure) {
  matcher_testing::ForEachAllocationFailure([&] {
    for (auto fn : {kq_qox_ridge_features_with, kq_qox_ridge_vessa_features_with, kq_vessa_qox_ridge_features_with}) {
      uint16_t* v = nullptr;
      uint8_t n = 0;
      kq_transform* slot = kq_transform_create_500(1, 1, 1);
      kq_status s = fn(&kTables, props_.get(), a_.get(), b_.get(), &v, &n, &slot);
      EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY) << s;
      EXPECT_EQ(s == 0, v != nullptr);
      kq_free(v);
      kq_transform_release(slot);
    }
  });
}

TEST_F(CombinedTest, TheCatalogueWiresTheLibraryEntries) {
  EXPECT_EQ(kq_methods_spectral.compute_features, kq_qox_features);
  EXPECT_EQ(kq_methods_spectral_fine.compute_features, kq_qox_features_hr);
  EXPECT_EQ(kq_methods_spectral_ridge.compute_score, kq_model_score_57);
  EXPECT_EQ(kq_methods_keypoint_spectral_ridge.compute_features, kq_vessa_qox_ridge_features);
  EXPECT_EQ(kq_methods_keypoint_pair.compute_score, kq_pair_score);
  EXPECT_EQ(kq_methods_ridge_a.compute_score, kq_no_score);
  // The library combination runs the real spectral entry first: these one-byte templates
  // hold no spectral map, so it fails.
  uint16_t* v = nullptr;
  uint8_t n = 0;
  kq_transform* slot = nullptr;
  EXPECT_NE(kq_qox_ridge_features(props_.get(), a_.get(), b_.get(), &v, &n, &slot), 0u);
  EXPECT_EQ(v, nullptr);
}

}  // namespace
