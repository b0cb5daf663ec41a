/*
 * Checks how comparison scores become levels, decisions and an order of search, first in the level
 * functions alone and then through the staged verification, the match search, the packed
 * verification and the forced link. Most search tests add records to chain_ and models to models_,
 * give a score to a (template name, stage) pair in world_.scores, and run the search. They then
 * read the result together with world_.feature_calls, the log of comparisons, since a right
 * decision can still come from comparing the wrong templates. Records, models and scores must be
 * in place before the run.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fingerprint/matcher/tests/verify_world.h"
#include "fingerprint/matcher/verify/verify_frame.h"

namespace {

using matcher_testing::kStagePairs;
using matcher_testing::MatcherTest;
using matcher_testing::ScriptedWorld;
using matcher_testing::SimpleThresholds;
using matcher_testing::TemplatePtr;

// Lets a unique_ptr return the record through the library's own release function, also when an
// ASSERT leaves the test early.
struct ResultDeleter {
  void operator()(kq_verify_result* r) const { kq_verify_result_release(r); }
};
using ResultPtr = std::unique_ptr<kq_verify_result, ResultDeleter>;

class LevelsTest : public MatcherTest {};

TEST_F(LevelsTest, TopListAndFusion) {
  uint16_t list[KQ_TOP_LIST] = {};
  kq_top20_insert(list, 700);
  kq_top20_insert(list, 900);
  kq_top20_insert(list, 800);
  EXPECT_EQ(list[0], 900);
  EXPECT_EQ(list[1], 800);
  EXPECT_EQ(list[2], 700);
  // Thirty inserts are more than the twenty places, so the earlier 900, 800 and 700 are pushed
  // out.
  for (int i = 0; i < 30; ++i) kq_top20_insert(list, 1000);
  EXPECT_EQ(list[19], 1000);
  kq_top20_insert(list, 1000);  // not larger than all twenty: not inserted
  const uint16_t pair[KQ_TOP_LIST] = {900, 700};
  // The best score weighs 10 and the second a weight that grows with the count. At 8 it is 1: 9700
  // / 11 = 881. At 9 it is 2: 10400 / 12 = 866. At 36 it is 5: 12500 / 15 = 833. Division rounds
  // down; a count of 1 returns the best score as it is, and 0 returns 0.
  EXPECT_EQ(kq_score_fuse(pair, 8), 881);
  EXPECT_EQ(kq_score_fuse(pair, 36), 833);
  EXPECT_EQ(kq_score_fuse(pair, 9), (9000 + 2 * 700) / 12);
  EXPECT_EQ(kq_score_fuse(pair, 1), 900);
  EXPECT_EQ(kq_score_fuse(pair, 0), 0);
}

TEST_F(LevelsTest, FarDecisionInterpolatesBetweenBuckets) {
  // Seven rows by template count, 28 columns by FAR level. A cell of 0xFFFF means that no
  // threshold is defined there.
  std::vector<uint16_t> table(7 * 28, 0xFFFF);
  table[1 * 28 + 4] = 1000;  // bucket 2
  table[2 * 28 + 4] = 2000;  // bucket 4
  table[6 * 28 + 27] = 1;
  uint32_t flag = 9;
  uint16_t threshold = 0;
  // Three templates lie halfway between the buckets 2 and 4, so the threshold is (1000 + 2000) / 2
  // = 1500. The score must be larger: 1501 passes and 1500 does not.
  ASSERT_EQ(kq_far_decide(nullptr, 1501, 3, 4, table.data(), &flag, &threshold), 0u);
  EXPECT_EQ(threshold, 1500);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(kq_far_decide(nullptr, 1500, 3, 4, table.data(), &flag, &threshold), 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(kq_far_decide(nullptr, 1500, 4, 4, table.data(), &flag, &threshold), 0u);
  EXPECT_EQ(threshold, 2000);
  // Column 5 was never filled. The call reports that, and still writes the undefined value to the
  // threshold.
  EXPECT_EQ(kq_far_decide(nullptr, 1, 3, 5, table.data(), &flag, &threshold), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(threshold, 0xFFFF);
  // Columns run from 0 to 27, so 28 is out of range here. The threshold output may be null; the
  // flag output may not.
  EXPECT_EQ(kq_far_decide(nullptr, 1, 3, 28, table.data(), &flag, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_far_decide(nullptr, 1, 3, 4, table.data(), nullptr, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_far_decide(nullptr, 1, 3, 4, nullptr, &flag, nullptr), KQ_STATUS_NOT_SUPPORTED);
  // A zero in the last cell makes the whole table unusable, even though the cells for this
  // question are still filled.
  table[6 * 28 + 27] = 0;
  EXPECT_EQ(kq_far_decide(nullptr, 1, 3, 4, table.data(), &flag, nullptr), KQ_STATUS_FAILED);
}

TEST_F(LevelsTest, ScoreToLevel) {
  const uint16_t* t = SimpleThresholds();
  EXPECT_EQ(kq_score_to_level(0, 1, t), 0);
  EXPECT_EQ(kq_score_to_level(1000, 1, t), 2048);
  // Halfway between the thresholds 1000 and 2000, so halfway between their levels: 2048 + 1353 =
  // 3401, rounded down.
  EXPECT_EQ(kq_score_to_level(1500, 1, t), 2048 + 500 * (4755 - 2048) / 1000);
  EXPECT_EQ(kq_score_to_level(9000, 7, t), 20409);
  // Beyond the last threshold the level stops at the maximum.
  EXPECT_EQ(kq_score_to_level(60000, 64, t), KQ_LEVEL_MAX);
  EXPECT_EQ(kq_score_to_level(100, 1, nullptr), 0);
  // This entry is why the searches below that pass FAR level 28 accept nothing and run to their
  // natural end.
  EXPECT_EQ(kq_far_level_table[28], KQ_LEVEL_NO_TARGET);
}

class StagedTest : public ScriptedWorld {
 protected:
  // Runs the staged verification on the fixture's chain, settings and models. The raw pointers are
  // borrowed in the order of the fingers, so a finger index in the result is a position in that
  // vector.
  kq_status Run(std::vector<TemplatePtr>& fingers, uint8_t probe_name, uint32_t far_level, kq_verify_result* result,
                const kq_algorithm_settings* settings = nullptr) {
    std::vector<kq_template*> raw;
    for (auto& f : fingers) raw.push_back(f.get());
    TemplatePtr probe = Probe(probe_name);
    return kq_verify_staged(raw.data(), static_cast<uint32_t>(raw.size()), chain_, props_.get(), probe.get(), nullptr,
                            far_level, result, Models(), settings);
  }
  // One stage; two fingers of one template each, named 1 and 2, with these scores.
  std::vector<TemplatePtr> TwoSingleFingers(uint16_t first, uint16_t second) {
    AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
    AddModel(0, 0, SimpleThresholds());
    // The key is the enrolled template's name and the stage.
    world_.scores[{1, 0}] = first;
    world_.scores[{2, 0}] = second;
    std::vector<TemplatePtr> fingers;
    fingers.push_back(Finger({1}));
    fingers.push_back(Finger({2}));
    return fingers;
  }
  // Names of the enrolled templates compared in one stage, in the order of comparison. Tests use
  // the order as well as the contents.
  std::vector<uint8_t> EnrolledSeen(int stage) const {
    std::vector<uint8_t> seen;
    for (const auto& c : world_.feature_calls) {
      if (c.stage == stage) seen.push_back(c.enrolled);
    }
    return seen;
  }
};

// FAR level 5 asks for more than 5000, so 5500 is accepted and the search ends there; the finger
// that would score 9000 is never compared.
TEST_F(StagedTest, AcceptsTheFirstFingerThatBeatsTheTargetNotTheBestOne) {
  std::vector<TemplatePtr> fingers = TwoSingleFingers(5500, 9000);
  ResultPtr result(kq_verify_result_create(2));
  ASSERT_EQ(Run(fingers, 99, 5, result.get()), 0u);
  EXPECT_EQ(result->decision, 1u);
  EXPECT_EQ(result->matched_finger_index, 0);  // "score all and take the max" would say 1
  EXPECT_EQ(result->matched_entry_index, 0);
  EXPECT_EQ(result->matched_entry_id, 1);
  EXPECT_EQ(EnrolledSeen(0), (std::vector<uint8_t>{1}));
  // 5500 lies halfway between levels 5 and 6, which gives 11558 + 1024 = 12582.
  EXPECT_EQ(result->level, 11558 + 500 * (13606 - 11558) / 1000);
  ASSERT_NE(result->transform, nullptr);
  EXPECT_EQ(kq_transform_get_x(result->transform), -1);  // stored identity after the inverse of (1, 0)
  EXPECT_EQ(result->far_index, 5u);
  EXPECT_EQ(result->overlap_percent, -1);
}

TEST_F(StagedTest, NoTargetNeverAcceptsButRecordsTheBestLevel) {
  std::vector<TemplatePtr> fingers = TwoSingleFingers(5500, 9000);
  ResultPtr result(kq_verify_result_create(2));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  EXPECT_EQ(result->decision, 0u);
  // The index and level are filled in without an acceptance, so a caller has to read the decision
  // first.
  EXPECT_EQ(result->matched_finger_index, 1);
  EXPECT_EQ(result->level, 20409);
  EXPECT_EQ(EnrolledSeen(0), (std::vector<uint8_t>{1, 2}));
}

// The comparison is strict at level 0 too: the first finger's 0 does not pass and the second one's
// 10 does.
TEST_F(StagedTest, FarLevelZeroAcceptsTheFirstComparisonAboveZero) {
  std::vector<TemplatePtr> fingers = TwoSingleFingers(0, 10);
  ResultPtr result(kq_verify_result_create(2));
  ASSERT_EQ(Run(fingers, 99, 0, result.get()), 0u);
  EXPECT_EQ(result->decision, 1u);
  EXPECT_EQ(result->matched_finger_index, 1);
}

TEST_F(StagedTest, EarlyRejectAfterTheMinimumTemplates) {
  kq_extractor_record* r = AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  // Reject level 5, judged once at least 2 templates have been compared.
  kq_extractor_record_set_verify_limits(r, 5, 2);
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 500;
  world_.scores[{2, 0}] = 600;
  world_.scores[{3, 0}] = 700;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2, 3}));
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  EXPECT_EQ(result->early_reject, 1);
  // 500 and 600 stay below the reject level, so the finger is given up after two and template 3 is
  // not compared.
  EXPECT_EQ(EnrolledSeen(0), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(result->stats[0].comparisons, 2u);
  // Stays -1 because no template reached the reject level.
  EXPECT_EQ(result->stats[0].reject_index, -1);
}

TEST_F(StagedTest, PassingTheRejectLevelKeepsTheFingerAndRecordsTheIndex) {
  kq_extractor_record* r = AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  kq_extractor_record_set_verify_limits(r, 5, 2);
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 500;
  world_.scores[{2, 0}] = 5600;
  world_.scores[{3, 0}] = 700;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2, 3}));
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  EXPECT_EQ(result->early_reject, 0);
  // The template at index 1, with 5600, is the one that passed. The finger is then kept to its
  // end, although the third template scores just 700.
  EXPECT_EQ(result->stats[0].reject_index, 1);
  EXPECT_EQ(EnrolledSeen(0).size(), 3u);
}

// The parameter is the value of the forced pruning setting; a negative one leaves the setting
// untouched.
class PruningTest : public StagedTest, public ::testing::WithParamInterface<int> {};

TEST_P(PruningTest, KeepsTheNextRecordsLimitAndForcedPruningDropsWeakCandidates) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR, 0, 3);
  kq_extractor_record* second = AddRecord(1, KQ_RECORD_FLAG_FREE_VECTOR);
  // The limit sits on the second record but governs what the first stage hands on.
  kq_extractor_record_set_template_limit(second, 3);
  AddModel(0, 0, SimpleThresholds());
  AddModel(1, 0, SimpleThresholds());
  // Best first this is 2 (5000), 4 (4000), 1 (2500), 3 (1000), and the limit cuts off template 3.
  // Template 1 has level 4755 + 1024 = 5779, which is below 6803, so forced pruning drops it as
  // well.
  const uint16_t stage0[4] = {2500, 5000, 1000, 4000};
  for (uint8_t i = 0; i < 4; ++i) world_.scores[{static_cast<uint8_t>(i + 1), 0}] = stage0[i];
  if (GetParam() >= 0) {
    ASSERT_EQ(kq_setting_set(props_.get(), "kq.forcedpruning.templates", GetParam()), 0u);
  }
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2, 3, 4}));
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  // Best first; the limit keeps three, forced pruning at 0 also drops the one whose own
  // level is below FAR level 3's (6803).
  if (GetParam() == 0) {
    EXPECT_EQ(EnrolledSeen(1), (std::vector<uint8_t>{2, 4}));
  } else {
    EXPECT_EQ(EnrolledSeen(1), (std::vector<uint8_t>{2, 4, 1}));
  }
  // Counts the stages that ran, starting from one.
  EXPECT_EQ(result->stage, 2u);
}

INSTANTIATE_TEST_SUITE_P(ForcedPruning, PruningTest, ::testing::Values(-1, 0));

// A model whose thresholds were trained on the few best templates that the stage before it
// carries into its stage (carried_templates) holds only while the search carries no more:
// a chain that lets more of a finger's templates reach that stage is refused before any
// comparison, with NOT_SUPPORTED. What reaches a stage is the limit of the record after
// the last stage that compares before it (records that skip comparing prune nothing); the
// first comparing stage meets all of a finger's templates. The reason, logged with the
// refusal, names the stage and how many templates reach it.
struct CarryCase {
  // Also becomes part of the test's name, so it may hold letters, digits and underscores only.
  const char* name;
  struct Record {
    uint16_t flags;
    uint8_t limit;  // 255: not set
  };
  std::vector<Record> chain;   // record i uses the pair of stage i
  uint32_t carried_templates;  // of the last record's model; the others' are 0
  bool refused;
  size_t compared_in_last;  // of the finger's eight templates, when not refused
  kq_carried_templates_misfit misfit;  // when refused
};

// googletest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class CarriedTemplatesTest : public StagedTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(CarriedTemplatesTest, AChainMayCarryNoMoreTemplatesThanTheModelWasTrainedFor) {
  const CarryCase& c = GetParam();
  for (size_t i = 0; i < c.chain.size(); ++i) {
    kq_extractor_record* r = AddRecord(static_cast<int>(i), c.chain[i].flags);
    kq_extractor_record_set_template_limit(r, c.chain[i].limit);
    // A record that skips comparing gets no model, and the search must cope with that.
    if ((c.chain[i].flags & KQ_RECORD_FLAG_SKIP_COMPARE) == 0) {
      AddModel(static_cast<int>(i), 0, SimpleThresholds());
      if (i + 1 == c.chain.size()) models_.back().carried_templates = c.carried_templates;
    }
  }
  // Higher names score higher, so pruning to n keeps the n highest names.
  for (uint8_t t = 1; t <= 8; ++t) world_.scores[{t, 0}] = static_cast<uint16_t>(1000 * t);
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2, 3, 4, 5, 6, 7, 8}));
  ResultPtr result(kq_verify_result_create(1));
  const int last = static_cast<int>(c.chain.size()) - 1;
  if (c.refused) {
    EXPECT_EQ(Run(fingers, 99, 28, result.get()), KQ_STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(world_.feature_calls.empty()) << "nothing compared";
    EXPECT_EQ(result->far_level, 0u) << "the result record untouched";
    // The 99s make sure that the check itself writes all three fields.
    kq_carried_templates_misfit misfit = {99, 99, 99};
    // Run returns just the status, so the check is called directly to read the stage and the
    // counts behind the refusal.
    EXPECT_EQ(kq_verify_check_carried_templates(chain_, props_.get(), Models(), "test", &misfit),
              KQ_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(misfit.stage, c.misfit.stage);
    EXPECT_EQ(misfit.carried, c.misfit.carried);
    EXPECT_EQ(misfit.trained, c.misfit.trained);
  } else {
    EXPECT_EQ(kq_verify_check_carried_templates(chain_, props_.get(), Models(), "test", nullptr), KQ_STATUS_OK);
    EXPECT_EQ(Run(fingers, 99, 28, result.get()), 0u);
    EXPECT_EQ(EnrolledSeen(last).size(), c.compared_in_last);
  }
}

const uint16_t kCompare = KQ_RECORD_FLAG_FREE_VECTOR;
const uint16_t kSkip = KQ_RECORD_FLAG_FREE_VECTOR | KQ_RECORD_FLAG_SKIP_COMPARE;
// In the skipped-record cases the limit that counts is the one right after the last comparing
// stage. With {255}, {skip, 6}, {8} the last stage gets 6 and the case passes; with {255}, {skip,
// 8}, {6} it gets 8 and is refused despite its own 6. A skipped record in front prunes nothing, so
// the stage after it meets all templates. A model value of 0 sets no bound.
const CarryCase kCarryCases[] = {
    {"AsManyAsTrained", {{kCompare, 255}, {kCompare, 6}}, 6, false, 6, {}},
    {"Fewer", {{kCompare, 255}, {kCompare, 4}}, 6, false, 4, {}},
    {"OneMore", {{kCompare, 255}, {kCompare, 7}}, 6, true, 0, {1, 7, 6}},
    {"LimitNotSet", {{kCompare, 255}, {kCompare, 255}}, 6, true, 0, {1, KQ_CARRIED_ALL_TEMPLATES, 6}},
    {"TrainedOnAllTemplates", {{kCompare, 255}, {kCompare, 7}}, 0, false, 7, {}},
    {"SkippedRecordSetsTheCarry", {{kCompare, 255}, {kSkip, 6}, {kCompare, 8}}, 6, false, 6, {}},
    {"SkippedRecordCarriesMore", {{kCompare, 255}, {kSkip, 8}, {kCompare, 6}}, 6, true, 0, {2, 8, 6}},
    {"FirstComparingStageMeetsAll", {{kSkip, 6}, {kCompare, 6}}, 6, true, 0, {1, KQ_CARRIED_ALL_TEMPLATES, 6}},
};

INSTANTIATE_TEST_SUITE_P(Chains, CarriedTemplatesTest, ::testing::ValuesIn(kCarryCases),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

TEST_F(StagedTest, AFingerBelowTheContinuationLevelIsDone) {
  // The last argument is the FAR level a finger must beat to enter the next stage. 7000 beats the
  // 6000 of level 6 and 3000 does not.
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR, 0, 6);
  AddRecord(1, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  AddModel(1, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 3000;  // needs more than 6000 at FAR level 6 to go on
  world_.scores[{2, 0}] = 7000;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1}));
  fingers.push_back(Finger({2}));
  ResultPtr result(kq_verify_result_create(2));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  EXPECT_EQ(EnrolledSeen(1), (std::vector<uint8_t>{2}));
}

TEST_F(StagedTest, FingersAreResortedByTheirBestScoreBetweenStages) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddRecord(1, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  AddModel(1, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 1000;
  world_.scores[{2, 0}] = 3000;
  world_.scores[{3, 0}] = 2000;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1}));
  fingers.push_back(Finger({2}));
  fingers.push_back(Finger({3}));
  ResultPtr result(kq_verify_result_create(3));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  // The first stage takes the fingers as given; the next takes them by score, 3000, 2000, 1000.
  // The order matters because the search accepts the first finger that passes, not the best one.
  EXPECT_EQ(EnrolledSeen(0), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(EnrolledSeen(1), (std::vector<uint8_t>{2, 3, 1}));
}

TEST_F(StagedTest, VectorsAccumulateUnlessFlagBitOneFreesThem) {
  for (uint16_t flags : {uint16_t{0}, KQ_RECORD_FLAG_FREE_VECTOR}) {
    world_.score_calls.clear();
    // Without a new chain the second pass would append to the old one and search four stages. The
    // models are cleared for the same reason.
    kq_extractor_chain_destroy(chain_);
    chain_ = kq_extractor_chain_create();
    AddRecord(0, flags);
    AddRecord(1, 0);
    models_.clear();
    AddModel(0, 0, SimpleThresholds());
    AddModel(1, 0, SimpleThresholds());
    world_.scores[{1, 0}] = 100;
    world_.scores[{1, 1}] = 200;
    std::vector<TemplatePtr> fingers;
    fingers.push_back(Finger({1}));
    ResultPtr result(kq_verify_result_create(1));
    ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
    ASSERT_FALSE(world_.score_calls.empty());
    EXPECT_EQ(world_.score_calls.back().stage, 1);
    // A stage here adds one value. If the first record keeps its vector, the second stage scores 1
    // + 1 = 2 values; if it frees it, 1.
    EXPECT_EQ(world_.score_calls.back().count, flags == 0 ? 2 : 1) << flags;
  }
}

TEST_F(StagedTest, ModelFallsBackToTheOtherVariant) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  std::vector<uint16_t> shifted = matcher_testing::ShiftedThresholds(500);
  AddModel(0, 1, shifted.data());  // only variant 1
  world_.scores[{1, 0}] = 5500;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1}));
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);  // 360 is 1: variant 0 wanted, 1 used
  // The level shows which table was used: the unshifted one would put 5500 at 12582.
  EXPECT_EQ(result->level, 11558);  // 5500 is exactly level 5 of the shifted table
}

TEST_F(StagedTest, ModelVariantFollowsTheFullCircleSetting) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  std::vector<uint16_t> shifted = matcher_testing::ShiftedThresholds(500);
  AddModel(0, 0, SimpleThresholds());
  AddModel(0, 1, shifted.data());
  world_.scores[{1, 0}] = 5500;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1}));
  // Switching the setting off asks for variant 1. Both variants exist here, so the shifted table's
  // level proves a choice and not a fallback.
  ASSERT_EQ(kq_setting_set_360(props_.get(), 0), 0u);
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(Run(fingers, 99, 28, result.get()), 0u);
  EXPECT_EQ(result->level, 11558);
}

// A nonzero return from the hook ends the search and becomes its status.
kq_status StopWithFive(void) { return 5; }

TEST_F(StagedTest, TheVerificationHookCanEndTheSearch) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2}));
  kq_algorithm_settings settings;
  // Fills in all the settings first, so that the hook is the one thing that differs from the
  // defaults.
  kq_algorithm_default_settings(&settings);
  settings.verification_hook = StopWithFive;
  ResultPtr result(kq_verify_result_create(1));
  EXPECT_EQ(Run(fingers, 99, 28, result.get(), &settings), 5u);
  // One of the two templates was compared before the hook's status took effect.
  EXPECT_EQ(EnrolledSeen(0).size(), 1u);
}

TEST_F(StagedTest, BadCandidatesAndBothProbes) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  std::vector<TemplatePtr> fingers;
  fingers.push_back(matcher_testing::MakeTemplate(80, {'K', 'R', 'V', 'X', 0, 3, 0, 0}));
  ResultPtr result(kq_verify_result_create(1));
  // A finger that cannot be opened fails the whole search; it is not passed over.
  EXPECT_EQ(Run(fingers, 99, 5, result.get()), KQ_STATUS_INVALID_DATA);
  TemplatePtr probe = Probe(1);
  matcher_testing::ImagePtr image(kq_image_create(2, 2, 500, 500, nullptr, 0));
  kq_template* raw = fingers[0].get();
  // The probe is given either as a template or as an image, and both at once are refused. Run
  // passes no image, hence the direct call.
  EXPECT_EQ(kq_verify_staged(&raw, 1, chain_, props_.get(), probe.get(), image.get(), 5, result.get(), Models(), nullptr),
            KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(StagedTest, SearchUnderAllocationFailure) {
  // One record frees its vector and the other keeps it, so failures are tried on both paths. FAR
  // level 28 keeps an early acceptance from cutting the search short.
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR, 0, 0);
  AddRecord(1, 0);
  AddModel(0, 0, SimpleThresholds());
  AddModel(1, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 5000;
  world_.scores[{2, 0}] = 3000;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1, 2}));
  fingers.push_back(Finger({3}));
  matcher_testing::ForEachAllocationFailure([&] {
    // Created inside the callback so that its own allocation is among those that may fail.
    kq_verify_result* result = kq_verify_result_create(2);
    if (result != nullptr) {
      kq_status s = Run(fingers, 99, 28, result);
      EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY) << s;
    }
    kq_verify_result_release(result);
  });
}

class MatchSearchTest : public StagedTest {};

TEST_F(MatchSearchTest, TheProbeIsNeverComparedWithItselfAndResultsComeBestFirst) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 3000;
  world_.scores[{2, 0}] = 9000;
  // High enough to be accepted at FAR level 5, so a comparison of the probe with itself would show
  // in the results.
  world_.scores[{3, 0}] = 6000;
  TemplatePtr t1 = Probe(1), t2 = Probe(2), t3 = Probe(3);
  kq_template* all[3] = {t1.get(), t2.get(), t3.get()};
  kq_match_result results[8] = {};
  // Goes in as the capacity of the results array and comes back as the number filled.
  uint8_t count = 8;
  ASSERT_EQ(kq_match_search(all, 3, chain_, props_.get(), t3.get(), 5, &count, results, Models()), 0u);
  // One candidate per template: the probe's own keeps score 0, no decision and no alignment.
  ASSERT_EQ(count, 3);
  // The index is the position in the list that was passed in: template 2 sits at index 1.
  EXPECT_EQ(results[0].index, 1u);
  EXPECT_EQ(results[0].score, 9000);
  EXPECT_EQ(results[0].decision, 1u);
  EXPECT_EQ(results[1].index, 0u);
  EXPECT_EQ(results[1].decision, 0u);
  EXPECT_EQ(results[2].index, 2u);
  EXPECT_EQ(results[2].score, 0);
  EXPECT_EQ(results[2].decision, 0u);
  EXPECT_EQ(results[2].transform, nullptr);
  for (const auto& c : world_.feature_calls) EXPECT_NE(c.enrolled, 3);
  // The caller owns the transforms. They must be released before the next search overwrites the
  // array.
  for (uint8_t i = 0; i < count; ++i) kq_transform_release(results[i].transform);
  // With room for one, the best result is kept and the others are left out without an error.
  count = 1;
  ASSERT_EQ(kq_match_search(all, 3, chain_, props_.get(), t3.get(), 5, &count, results, Models()), 0u);
  EXPECT_EQ(count, 1);
  kq_transform_release(results[0].transform);
}

// The match search decides each template alone, at template count 1, so a decision reads
// only the one-template row of the model's thresholds. A model trained on the few templates
// that an earlier stage carries into its stage (carried_templates) has that row as trained
// on every template (the trainer's carried trials change only the rows beyond the carried
// count), so the search may carry any number into that stage: here eight into a stage whose
// model was trained for six, which the staged verification refuses, with thresholds
// defined for one template only.
TEST_F(MatchSearchTest, DecidesEachTemplateAloneWhateverTheChainCarries) {
  AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  kq_extractor_record_set_template_limit(AddRecord(1, KQ_RECORD_FLAG_FREE_VECTOR), 8);
  // With each row after the first undefined, a decision at any template count but 1 would find no
  // threshold and could not succeed.
  std::vector<uint16_t> one_template(KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS, 0xFFFF);
  std::copy(SimpleThresholds(), SimpleThresholds() + KQ_THRESHOLD_COLUMNS, one_template.begin());
  AddModel(1, 0, one_template.data());
  models_.back().carried_templates = 6;
  // Shows first that the staged verification refuses this very chain, so the success below belongs
  // to the match search.
  ASSERT_EQ(kq_verify_check_carried_templates(chain_, props_.get(), Models(), "test", nullptr),
            KQ_STATUS_NOT_SUPPORTED);

  // Ten templates, the probe (10) among them: the first stage keeps the eight it scores
  // highest (9 down to 2), the second scores template t at 800 t.
  std::vector<TemplatePtr> owned;
  std::vector<kq_template*> all;
  for (uint8_t t = 1; t <= 10; ++t) {
    owned.push_back(Probe(t));
    all.push_back(owned.back().get());
    world_.scores[{t, 0}] = static_cast<uint16_t>(1000 * t);
    world_.scores[{t, 1}] = static_cast<uint16_t>(800 * t);
  }
  kq_match_result results[8] = {};
  uint8_t count = 8;
  ASSERT_EQ(kq_match_search(all.data(), 10, chain_, props_.get(), all[9], 5, &count, results, Models()), 0u);
  EXPECT_EQ(EnrolledSeen(1).size(), 8u) << "eight templates reach the model's stage";
  ASSERT_EQ(count, 8);
  for (uint8_t i = 0; i < count; ++i) {
    // Results come best first, so entry 0 is template 9 and entry 7 is template 2; template t sits
    // at index t - 1.
    const uint32_t t = 9u - i;
    SCOPED_TRACE(t);
    EXPECT_EQ(results[i].index, t - 1);
    EXPECT_EQ(results[i].score, 800 * t);
    // FAR level 5 needs more than 5000 of one template.
    EXPECT_EQ(results[i].decision, 800 * t > 5000 ? 1u : 0u);
    kq_transform_release(results[i].transform);
  }
}

class MtVerifyTest : public StagedTest {};

// Works on one finger and one pair of methods, without a chain. The decision rests on the fused
// score: the best two of three give 76000 / 11 = 6909, which beats the 5000 of FAR level 5.
TEST_F(MtVerifyTest, ScoresEveryMainEntryAndKeepsTheBest) {
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 3000;
  world_.scores[{2, 0}] = 7000;
  world_.scores[{3, 0}] = 6000;
  TemplatePtr finger = Finger({1, 2, 3});
  TemplatePtr probe = Probe(9);
  kq_mt_verify_record record = {};
  uint32_t decision = 0;
  kq_transform* transform = nullptr;
  // Starts at -5 so that the index found below must have been written by the call.
  int32_t entry = -5;
  const kq_score_model* model = kq_score_model_find(Models(), &kStagePairs[0], 0);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(kq_mt_verify_packed(finger.get(), &kStagePairs[0], props_.get(), probe.get(), 5, &record, &decision,
                                &transform, &entry, model),
            0u);
  EXPECT_EQ(decision, 1u);
  EXPECT_EQ(entry, 1);
  EXPECT_EQ(record.valid, 1u);
  EXPECT_EQ(record.count, 1u);
  EXPECT_EQ(record.values[0], 7000);
  EXPECT_EQ(record.score, (10 * 7000 + 6000) / 11);  // fused over all three: the loop goes on
  ASSERT_NE(transform, nullptr);
  kq_transform_release(transform);
  // The transform variable still holds the released address here, so the null at the end of the
  // test shows that a refusing call clears it.
  TemplatePtr empty = Finger({});
  EXPECT_EQ(kq_mt_verify_packed(empty.get(), &kStagePairs[0], props_.get(), probe.get(), 5, &record, &decision,
                                &transform, &entry, model),
            KQ_STATUS_NOT_SUPPORTED);
  // Changes a copy, which leaves the model in the fixture's list intact.
  kq_score_model no_table = *model;
  no_table.thresholds = nullptr;
  EXPECT_EQ(kq_mt_verify_packed(finger.get(), &kStagePairs[0], props_.get(), probe.get(), 5, &record, &decision,
                                &transform, &entry, &no_table),
            KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(transform, nullptr);
}

TEST_F(MtVerifyTest, ScorePairRefusesAWrongCountOrAMissingModel) {
  AddModel(0, 0, SimpleThresholds());
  TemplatePtr a = Probe(1), b = Probe(2);
  kq_score_model model = *kq_score_model_find(Models(), &kStagePairs[0], 0);
  uint16_t score = 1;
  // The pair yields one value, so a model that expects two does not fit it.
  model.expected_count = 2;
  EXPECT_EQ(kq_verifier_score_pair(props_.get(), &kStagePairs[0], &model, a.get(), b.get(), &score, nullptr),
            KQ_STATUS_FAILED);
  model.expected_count = 1;
  // The missing reference reaches the caller of the pair function as FAILED. The linear rule,
  // called directly below, names the cause as NO_MODEL and sets the score to 0.
  model.model_ref_2 = nullptr;
  EXPECT_EQ(kq_verifier_score_pair(props_.get(), &kStagePairs[0], &model, a.get(), b.get(), &score, nullptr),
            KQ_STATUS_FAILED);
  const uint16_t v[1] = {5};
  EXPECT_EQ(kq_verifier_linear_score(nullptr, v, 1, &model, &score), KQ_STATUS_NO_MODEL);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(kq_score_model_find(nullptr, &kStagePairs[0], 0), nullptr);
}

}  // namespace

namespace {

using matcher_testing::MakeTemplate;

// A pair whose vectors are 200 values long: two stages that keep their vectors would pass
// the eight-bit count.
kq_status LongFeatures(kq_properties*, kq_template*, kq_template*, uint16_t** vector_out, uint8_t* count_out,
                       kq_transform**) {
  // Zeroed memory, so the last value is the only one that is not 0. No transform is produced, and
  // the vector passes to the caller.
  uint16_t* v = static_cast<uint16_t*>(kq_calloc(200, sizeof(uint16_t)));
  if (v == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  v[199] = 5000;
  *vector_out = v;
  *count_out = 200;
  return KQ_STATUS_OK;
}
// Reads the last value, so the count must be at least 1.
kq_status LastValue(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                    const kq_score_model*, uint16_t* score_out) {
  *score_out = vector[count - 1];
  return KQ_STATUS_OK;
}
const kq_verifier_methods kLongPair = {LongFeatures, LastValue};

class LimitsTest : public ScriptedWorld {};

// Two kept vectors make 200 + 200 = 400 values, which would wrap to 144 in eight bits. The search
// has to fail instead of scoring with a wrong count.
TEST_F(LimitsTest, AccumulatedVectorsNeverWrapTheirCount) {
  for (int i = 0; i < 2; ++i) {
    kq_extractor_chain_append(chain_, kq_extractor_record_create(nullptr, 66, 66, nullptr, &kLongPair, &kLongPair, 0, 0));
  }
  kq_score_model model = {&kLongPair, 0, 200, nullptr, &model_entry_, 1, 0, SimpleThresholds()};
  // The list ends with a null pointer.
  const kq_score_model* list[2] = {&model, nullptr};
  TemplatePtr finger = Finger({1});
  TemplatePtr probe = Probe(2);
  kq_template* raw = finger.get();
  ResultPtr result(kq_verify_result_create(1));
  EXPECT_EQ(kq_verify_staged(&raw, 1, chain_, props_.get(), probe.get(), nullptr, 28, result.get(), list, nullptr),
            KQ_STATUS_FAILED);
}

TEST_F(LimitsTest, StatisticsStopAtSixStagesAndTheSearchGoesOn) {
  // All eight records use the pair of stage 0, so one model and one scripted score serve them all.
  for (int i = 0; i < 8; ++i) AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 3000;
  std::vector<TemplatePtr> fingers;
  fingers.push_back(Finger({1}));
  kq_template* raw = fingers[0].get();
  TemplatePtr probe = Probe(2);
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(kq_verify_staged(&raw, 1, chain_, props_.get(), probe.get(), nullptr, 28, result.get(), Models(), nullptr),
            0u);
  EXPECT_EQ(result->stage, 8u);
  EXPECT_EQ(world_.feature_calls.size(), 8u);
  // The statistics have fewer places than the chain has stages, so the later stages are left out
  // of them; the stage number and the comparisons still reach 8.
  for (uint32_t s = 0; s < KQ_STAT_STAGES; ++s) EXPECT_EQ(result->stats[s].comparisons, 1u);
}

// With equal neighbouring thresholds the width between two columns is 0, so interpolating there
// would divide by it. A score of 4000 goes straight to the maximum.
TEST_F(LimitsTest, FlatThresholdRowsNeverDivideByZero) {
  std::vector<uint16_t> flat(7 * 28, 4000);
  EXPECT_EQ(kq_score_to_level(4000, 3, flat.data()), KQ_LEVEL_MAX);
  // Below the thresholds the level rises from 0 at score 0 to 2048 at 4000, so 3999 gives 2047.
  EXPECT_EQ(kq_score_to_level(3999, 3, flat.data()), 0 + 3999 * 2048 / 4000);
  uint32_t flag = 0;
  // 200 templates lie past the last row of the table and are still decided.
  EXPECT_EQ(kq_far_decide(nullptr, 4001, 200, 3, flat.data(), &flag, nullptr), 0u);
  EXPECT_EQ(flag, 1u);
}

TEST_F(LimitsTest, ForcedLinkKeepsAtMost128FeatureValues) {
  kq_extractor_chain_append(chain_, kq_extractor_record_create(nullptr, 66, 66, nullptr, &kLongPair, &kLongPair, 0, 0));
  kq_score_model model = {&kLongPair, 0, 200, nullptr, &model_entry_, 1, 0, SimpleThresholds()};
  const kq_score_model* list[2] = {&model, nullptr};
  kq_algorithm* alg = kq_algorithm_create(props_.get(), chain_, 66, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  ASSERT_NE(alg, nullptr);
  // The algorithm has taken over the chain, so the fixture must not keep a pointer to it.
  chain_ = nullptr;
  // The list and its model are locals of this test, and they outlive the algorithm, which is
  // deleted at the end.
  kq_algorithm_set_model_list(alg, list);
  TemplatePtr finger = Finger({1});
  kq_template* raw = finger.get();
  TemplatePtr probe = Probe(2);
  ResultPtr result(kq_verify_result_create(1));
  ASSERT_EQ(kq_algorithm_verify_forced_link(alg, &raw, 1, probe.get(), nullptr, 5, result.get()), 0u);
  // The vector has 200 values; the count recorded is the capacity, not the vector's length.
  EXPECT_EQ(result->forced_feature_count, KQ_FORCED_FEATURES);
  kq_algorithm_delete(alg);
}

}  // namespace
