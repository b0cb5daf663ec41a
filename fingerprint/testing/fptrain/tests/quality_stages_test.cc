// The stages of the large quality report: a pair's shared feature vectors against the
// library's own tables called one by one, the frames and pair values as bytes, the split of
// the pairs into row runs, the figures against a direct count, and the worker pool with
// results larger than a pipe's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "testing/fpsynth/rng.h"
#include "fingerprint/testing/fptrain/pair_features.h"
#include "fingerprint/testing/fptrain/quality_report.h"
#include "fingerprint/testing/fptrain/worker_pool.h"

namespace fptrain {
namespace {

// The catalogue ends at an entry whose name is null, and an unknown name returns that entry, so
// callers must pass a name that is in the catalogue.
const kq_variant_entry& Variant(const char* name) {
  const kq_variant_entry* v = kq_variant_catalogue;
  while (v->name != nullptr && std::string(v->name) != name) ++v;
  return *v;
}

// The deleters let unique_ptr release library objects through the library's own calls, also when a
// failed ASSERT leaves a test early.
struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};

// Computes one vector with no sharing, as the reference for PairFeatures. The buffer comes from
// the table's function and is released here after copying. On failure the values stay empty, so a
// comparison then covers the status and an empty vector.
PairVector Direct(const kq_verifier_methods& table, kq_properties* properties, kq_template* a, kq_template* b) {
  PairVector out;
  uint16_t* v = nullptr;
  uint8_t n = 0;
  out.status = table.compute_features(properties, a, b, &v, &n, nullptr);
  if (out.status == KQ_STATUS_OK) out.values.assign(v, v + n);
  kq_free(v);
  return out;
}

// Two variants whose lists read every table the report shares: the spectral, spectral then
// ridge-map, histogram, keypoint and keypoint-first vectors.
TEST(PairFeaturesTest, SharedVectorsAndScoresEqualTheTablesCalledOneByOne) {
  // Two masters with three impressions each give 6 frames, and so 6 x 5 / 2 = 15 pairs.
  const QualityPlan plan = {0x5EED8100, 2, 3};
  for (const char* name : {"ruqsq_xs", "vessa_square_xs"}) {
    SCOPED_TRACE(name);
    const kq_variant_entry& variant = Variant(name);
    const FrameBatch frames = RenderAndExtract({&variant}, {88, 112}, plan, 0, plan.masters);
    ASSERT_EQ(frames.master.size(), 6u);
    std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
    ASSERT_NE(alg, nullptr);
    kq_properties* properties = kq_algorithm_get_properties(alg.get());
    kq_score_model_list list = kq_algorithm_get_model_list(alg.get());
    ASSERT_NE(list, nullptr);
    std::vector<std::unique_ptr<kq_template, TemplateDeleter>> templates;
    // The outer index of templates is the variant; only one was passed, so it is 0.
    for (const TemplateBytes& t : frames.templates[0]) {
      ASSERT_TRUE(t.extracted);
      templates.emplace_back(kq_template_create(t.type, t.data.data(), static_cast<uint32_t>(t.data.size())));
    }
    // The order is part of the test: the first table is the composed one, and the spectral table
    // it builds on follows.
    const kq_verifier_methods* tables[] = {&kq_methods_spectral_ridge, &kq_methods_spectral,
                                           &kq_methods_spectral_histograms, &kq_methods_keypoint_fixed,
                                           &kq_methods_keypoint_spectral_ridge};
    uint32_t composed_ok = 0;
    for (size_t a = 0; a < templates.size(); ++a) {
      for (size_t b = a + 1; b < templates.size(); ++b) {
        SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
        kq_template* x = templates[a].get();
        kq_template* y = templates[b].get();
        PairFeatures pair(properties, x, y);
        // The composed vector first, so that the spectral one comes from its cache.
        for (const kq_verifier_methods* table : tables) {
          const PairVector direct = Direct(*table, properties, x, y);
          const PairVector& shared = pair.Of(table);
          EXPECT_EQ(shared.status, direct.status);
          EXPECT_EQ(shared.values, direct.values);
          // Comparing addresses shows that a second request returns the stored vector, which equal
          // values alone would not prove.
          EXPECT_EQ(&pair.Of(table), &shared) << "computed once";
        }
        // Counts the pairs whose composed vector succeeded, so that the comparisons above cannot
        // all pass on matching failures.
        composed_ok += pair.Of(&kq_methods_spectral_ridge).status == KQ_STATUS_OK;
        for (uint32_t m = 0; list[m] != nullptr; ++m) {
          // The two scores start out different, so a call that reports a status without writing
          // its score makes the comparison below fail.
          uint16_t direct = 1, shared = 2;
          EXPECT_EQ(pair.ModelScore(*list[m], &shared), kq_verifier_score_pair(properties, list[m]->pair, list[m], x, y,
                                                                              &direct, nullptr));
          EXPECT_EQ(shared, direct) << "model " << m;
        }
      }
    }
    EXPECT_EQ(composed_ok, 15u) << "every pair has a spectral and a ridge-map vector";
  }
}

// A model that cannot be applied must fail in the same way through the shared vectors as through
// the library's direct call, with the score set to 0 in both.
TEST(PairFeaturesTest, ModelWithoutEntriesOrOfAnotherCountGivesNoScore) {
  const QualityPlan plan = {0x5EED8100, 1, 2};
  const kq_variant_entry& variant = Variant("ruqsq_xs");
  const FrameBatch frames = RenderAndExtract({&variant}, {88, 112}, plan, 0, 1);
  ASSERT_EQ(frames.master.size(), 2u);
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
  kq_properties* properties = kq_algorithm_get_properties(alg.get());
  std::unique_ptr<kq_template, TemplateDeleter> x(kq_template_create(
      frames.templates[0][0].type, frames.templates[0][0].data.data(), static_cast<uint32_t>(frames.templates[0][0].data.size())));
  std::unique_ptr<kq_template, TemplateDeleter> y(kq_template_create(
      frames.templates[0][1].type, frames.templates[0][1].data.data(), static_cast<uint32_t>(frames.templates[0][1].data.size())));
  // Each broken model is a copy of a working one with a single field changed, so the failure can
  // only come from that field.
  const kq_score_model& real = *kq_algorithm_get_model_list(alg.get())[0];
  kq_score_model no_entries = real;
  no_entries.model_ref_2 = nullptr;
  kq_score_model other_count = real;
  other_count.expected_count = 57;
  kq_score_model no_table = real;
  no_table.pair = nullptr;
  PairFeatures pair(properties, x.get(), y.get());
  for (const kq_score_model* m : {&no_entries, &other_count, &no_table}) {
    // Both scores start at 7, so the zeros expected below prove that each call wrote its output
    // although it failed.
    uint16_t shared = 7, direct = 7;
    EXPECT_EQ(pair.ModelScore(*m, &shared), KQ_STATUS_FAILED);
    EXPECT_EQ(kq_verifier_score_pair(properties, m->pair, m, x.get(), y.get(), &direct, nullptr), KQ_STATUS_FAILED);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(direct, 0);
  }
  // Asking for the vector of a null table must give a failed status too, the case that the model
  // without a table leads to.
  EXPECT_NE(pair.Of(nullptr).status, KQ_STATUS_OK);
}

// PairRowSplit returns boundaries: run r holds rows rows[r] up to but not including rows[r + 1].
// Row a pairs frame a with every later frame, so 5 frames have rows of 4, 3, 2, 1 and 0 pairs, and
// early rows weigh more than late ones.
TEST(QualityStagesTest, RowRunsCoverEveryPairOnceInOrderAndBalance) {
  struct Case {
    size_t frames, parts;
  };
  // The cases include no frames, a single frame without any pair, and more parts than there are
  // rows.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{2, 4}, Case{2, 1}, Case{5, 1}, Case{5, 50}, Case{40, 7}, Case{2500, 24}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.parts) + " parts");
    const std::vector<size_t> rows = PairRowSplit(c.frames, c.parts);
    if (c.frames == 0) {
      EXPECT_EQ(rows, (std::vector<size_t>{0, 0})) << "one empty run";
      continue;
    }
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), 0u);
    EXPECT_EQ(rows.back(), c.frames);
    // Fewer runs than requested are allowed, since 5 rows cannot fill 50 runs, but never more.
    EXPECT_LE(rows.size() - 1, std::max<size_t>(1, c.parts));
    const double total = static_cast<double>(c.frames) * (static_cast<double>(c.frames) - 1) / 2;
    size_t largest = 0;
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
      // Strictly rising boundaries rule out empty runs; with the fixed first and last boundary
      // they put each row into exactly one run.
      EXPECT_LT(rows[r], rows[r + 1]);
      size_t pairs = 0;
      for (size_t a = rows[r]; a < rows[r + 1]; ++a) pairs += c.frames - 1 - a;
      largest = std::max(largest, pairs);
    }
    // Balance is only checked where single rows are small. For 2,500 frames and 24 parts there are
    // 3,123,750 pairs, about 130,156 a run, and the longest row has 2,499, under 2 % of that. With
    // 5 frames one row can hold 4 of the 10 pairs, so no such limit would hold.
    if (c.frames >= 1000) {
      EXPECT_LE(static_cast<double>(largest), 1.05 * total / static_cast<double>(c.parts)) << "runs of about equal size";
    }
  }
}

// The report's scores from frames extracted in batches and pairs scored in row runs equal
// those of one pass: five masters in three batches, one of a single master, and four row runs.
TEST(QualityStagesTest, BatchesAndRowRunsGiveTheScoresOfOnePass) {
  const uint32_t masters = 5;
  const QualityPlan plan = {0x5EED8200, masters, 3};
  const kq_variant_entry& variant = Variant("ruqsq_xs");
  const Geometry geometry = {88, 112};
  // The reference: everything rendered, extracted and scored in one call.
  const std::vector<VerifierScores> whole = CollectScores(variant, geometry, plan);
  ASSERT_EQ(whole.size(), 6u) << "four untrained verifiers and two models";
  FrameBatch frames;
  // The batches are masters 0 to 1, master 2 alone, and masters 3 to 4. They are appended in
  // master order, because frame order decides pair order. Each one also passes through its byte
  // form, so a value lost in serialization would show up in the scores.
  for (uint32_t begin : {0u, 2u, 3u}) {
    const uint32_t end = begin == 0 ? 2 : begin == 2 ? 3 : masters;
    FrameBatch copy;
    ASSERT_TRUE(DeserializeFrames(SerializeFrames(RenderAndExtract({&variant}, geometry, plan, begin, end)), &copy));
    AppendFrames(std::move(copy), &frames);
  }
  ASSERT_EQ(frames.master.size(), 3u * masters);
  EXPECT_EQ(frames.genuine_overlap.size(), 3u * masters) << "three pairs per master";
  const VerifierChoice choice;
  std::vector<VerifierScores> pieces = ChosenVerifiers(variant, choice);
  const std::vector<size_t> rows = PairRowSplit(frames.master.size(), 4);
  // More than three boundaries mean at least three runs, so the pairs really are split.
  ASSERT_GT(rows.size(), 3u);
  // One counter is carried through all the runs and starts at 0 only once, which is why the runs
  // are added in row order.
  size_t genuine_at = 0;
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    PairValues values;
    ASSERT_TRUE(DeserializePairValues(
        SerializePairValues(ScorePairs(variant, choice, frames.templates[0], rows[r], rows[r + 1])), &values));
    ASSERT_TRUE(AddPairValues(frames, rows[r], values, &genuine_at, &pieces));
  }
  ASSERT_EQ(pieces.size(), whole.size());
  // Scores are compared as ordered lists, not as sets, so a run that is added out of place fails
  // even when the values agree.
  for (size_t k = 0; k < whole.size(); ++k) {
    SCOPED_TRACE(whole[k].name);
    EXPECT_EQ(pieces[k].name, whole[k].name);
    EXPECT_EQ(pieces[k].genuine, whole[k].genuine);
    EXPECT_EQ(pieces[k].genuine_overlap, whole[k].genuine_overlap);
    EXPECT_EQ(pieces[k].impostor, whole[k].impostor);
    EXPECT_EQ(pieces[k].failed, whole[k].failed);
    EXPECT_EQ(ScoresDigest(pieces[k]), ScoresDigest(whole[k]));
    EXPECT_EQ(whole[k].genuine.size(), 3u * masters);
    // Two masters with three impressions each form 9 impostor pairs, and 5 masters form 10 master
    // pairs, so 90 are expected. With the 15 genuine pairs that makes all 105 pairs of 15 frames.
    EXPECT_EQ(whole[k].impostor.size(), 9u * masters * (masters - 1) / 2) << "impressions of two masters";
  }
  // Only the chosen verifiers.
  EXPECT_EQ(CollectScores(variant, geometry, plan, {true, false}).size(), 4u);
  // The four untrained verifiers come first in the full list, so the second trained model is entry
  // 4 + 1 = 5 there.
  const std::vector<VerifierScores> trained = CollectScores(variant, geometry, plan, {false, true});
  ASSERT_EQ(trained.size(), 2u);
  EXPECT_EQ(trained[1].impostor, whole[5].impostor);
}

// A truncated or overlong byte string must be refused as a whole instead of giving a partly filled
// result.
TEST(QualityStagesTest, BytesThatDoNotParseAreRefused) {
  const QualityPlan plan = {0x5EED8200, 1, 2};
  const std::vector<uint8_t> frames =
      SerializeFrames(RenderAndExtract({&Variant("ruqsq_xs")}, {88, 112}, plan, 0, 1));
  PairValues values;
  values.values = {{1, 2, 3}, {4, 5, 6}};
  values.failed = {0, 1};
  values.cpu_seconds = {0.5, 0.25};
  const std::vector<uint8_t> pairs = SerializePairValues(values);
  // The cuts fall near the start, in the middle and one byte before the end; each leaves a strict
  // prefix of valid bytes.
  for (size_t cut : {size_t{1}, size_t{9}, frames.size() / 2, frames.size() - 1}) {
    FrameBatch out;
    EXPECT_FALSE(DeserializeFrames(std::vector<uint8_t>(frames.begin(), frames.begin() + cut), &out)) << cut;
  }
  // One surplus byte must be refused as well, so a reader has to check that it has used up its
  // whole input.
  std::vector<uint8_t> longer = frames;
  longer.push_back(0);
  FrameBatch out;
  EXPECT_FALSE(DeserializeFrames(longer, &out));
  PairValues back;
  // The uncut bytes have to parse first; otherwise the refusals below could come from a bad
  // starting point rather than from the cuts.
  ASSERT_TRUE(DeserializePairValues(pairs, &back));
  EXPECT_EQ(back.values, values.values);
  EXPECT_EQ(back.failed, values.failed);
  EXPECT_EQ(back.cpu_seconds, values.cpu_seconds);
  // This byte string is small enough to try every shorter length, the empty one included.
  for (size_t cut = 0; cut < pairs.size(); ++cut) {
    EXPECT_FALSE(DeserializePairValues(std::vector<uint8_t>(pairs.begin(), pairs.begin() + cut), &back)) << cut;
  }
  // A length field far beyond the bytes.
  std::vector<uint8_t> huge = pairs;
  huge[7] = 0x7F;
  // A reader has to compare a length with the bytes that remain before it relies on it or reserves
  // room for it.
  EXPECT_FALSE(DeserializePairValues(huge, &back));
}

TEST(QualityStagesTest, TailKeepsTheHighestImpostorsInPairOrderAcrossRuns) {
  // The two genuine pairs get the largest values, 900 and 950, so they would head the tail if
  // genuine pairs were not left out.
  FrameBatch frames;
  frames.master = {0, 0, 1, 1, 2};  // pairs (0,1) and (2,3) are genuine
  // Pair order: (0,1) (0,2) (0,3) (0,4) (1,2) (1,3) (1,4) (2,3) (2,4) (3,4).
  const std::vector<uint16_t> all = {900, 5, 7, 7, 3, 8, 1, 950, 7, 2};
  PairValues whole;
  whole.values = {all};
  std::vector<std::vector<TailPair>> one;
  // The list starts empty and the call gives it one tail per verifier, here one. The 0 is the
  // run's first row and the 3 the number of pairs to keep.
  AddImpostorTail(frames, 0, whole, 3, &one);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].size(), 3u);
  EXPECT_EQ(one[0][0].value, 8);
  EXPECT_EQ(one[0][0].first_frame, 1u);
  EXPECT_EQ(one[0][0].second_frame, 3u);
  // Three sevens: the first two in pair order.
  EXPECT_EQ(one[0][1].value, 7);
  EXPECT_EQ(one[0][1].second_frame, 3u);
  EXPECT_EQ(one[0][2].value, 7);
  EXPECT_EQ(one[0][2].second_frame, 4u);
  EXPECT_EQ(one[0][2].first_frame, 0u);
  // Rows 0-1 and 2-4 as two runs.
  PairValues first, second;
  // Rows 0 and 1 hold 4 + 3 = 7 pairs, so the first run takes seven values and the second the
  // remaining three.
  first.values = {std::vector<uint16_t>(all.begin(), all.begin() + 7)};
  second.values = {std::vector<uint16_t>(all.begin() + 7, all.end())};
  std::vector<std::vector<TailPair>> runs;
  AddImpostorTail(frames, 0, first, 3, &runs);
  // The second run starts at row 2, and that offset is needed to name its frames correctly. It
  // brings another 7, from pair (2,4), which must not displace the equal values already kept from
  // earlier pairs.
  AddImpostorTail(frames, 2, second, 3, &runs);
  ASSERT_EQ(runs[0].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[0][i].value, one[0][i].value);
    EXPECT_EQ(runs[0][i].first_frame, one[0][i].first_frame);
    EXPECT_EQ(runs[0][i].second_frame, one[0][i].second_frame);
  }
  // Two pairs are written out, but the closing count covers all three kept ones: masters 0 and 1
  // twice and masters 0 and 2 once, so 2 master pairs. The number after # counts a master's
  // impressions from 0, so frame 3 is master 1 #1.
  EXPECT_EQ(DescribeTail(frames, one[0], 2),
            "8 (master 0 #1, master 1 #1), 7 (master 0 #0, master 1 #1); the top 3 from 2 master pairs");
}

TEST(QualityStagesTest, FarCountsAndTheCeiling) {
  VerifierScores s;
  s.genuine = {65535, 65535, 100};
  s.genuine_overlap = {1, 1, 1};
  // Three impostors sit at the highest 16-bit score and the rest cycle through 0 to 49, so the
  // count above a threshold can be worked out by hand.
  for (int i = 0; i < 1000; ++i) s.impostor.push_back(i < 3 ? 65535 : i % 50);
  std::vector<uint16_t> thresholds(KQ_THRESHOLD_COLUMNS, 0);
  // Level j gets threshold 40 + j, so level 1 is 41. Column 0 is not a level and stays 0.
  for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) thresholds[j] = static_cast<uint16_t>(40 + j);
  const QualityFigures f = Measure(s, thresholds.data());
  // At level 4 the rule asks for 30 x 20 = 600 trials, which 1,000 meet.
  ASSERT_EQ(f.far_checks.size(), 4u) << "1000 trials meet the 30/FAR rule to level 4 (FAR 1/20)";
  // Level 1: 50 %; threshold 41: the 3 at the ceiling and the 8 values 42..49 of each of the
  // other 997 / 50 cycles.
  size_t above = 3;
  // Only scores strictly above the threshold count. Each of the 20 cycles has 8 such values, so
  // the total is 160 + 3 = 163.
  for (int i = 3; i < 1000; ++i) above += i % 50 > 41;
  const std::string text = DescribeFarCounts(s, f);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the text after level 1 open.
  EXPECT_EQ(text.rfind("at 65535: 2 genuine, 3 impostor; level 1: " + std::to_string(above) + " above 41 (500.0 expected)", 0),
            0u)
      << text;
}

// A held-out level is above its nominal FAR only when the count is beyond chance both as a
// binomial count and against the spread over masters: 40 masters, all 780 master pairs with
// 10 impostor pairs each; at level 3 (1/10) the same 1,170 of 7,800 pairs pass (15 %), once
// spread evenly over the master pairs and once all from the pairs of three alike masters,
// whose share a new population may or may not hold.
TEST(QualityStagesTest, LevelsAboveTheirFarBeyondTheSpreadOverMasters) {
  std::vector<uint16_t> thresholds(KQ_THRESHOLD_COLUMNS, 0);
  for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) thresholds[j] = static_cast<uint16_t>(1000 * j);
  // Builds the trials of either population in the same order, and records the two masters of each
  // trial so that the spread over masters can be estimated.
  auto population = [](bool clustered) {
    VerifierScores s;
    uint32_t index = 0;
    for (uint32_t a = 0; a < 40; ++a) {
      for (uint32_t b = a + 1; b < 40; ++b, ++index) {
        for (int k = 0; k < 10; ++k) {
          bool pass = false;
          if (clustered) {
            // Masters 0, 1 and 2 are the lower master of 39 + 38 + 37 = 114 pairs, which gives
            // 1,140 passing trials.
            pass = a < 3 && k < 10;  // the 3 x 37 + 3 pairs of masters 0 to 2, all passing
          } else {
            // The residue runs over two consecutive master pairs: the first passes 3 of its 10
            // trials and the second none. Over 780 master pairs that is 390 x 3 = 1,170. The score
            // 3500 lies above the thresholds of levels 1 to 3 and below that of level 4.
            pass = (index * 10 + k) % 20 < 3;  // 15 % of every master's pairs
          }
          s.impostor.push_back(pass ? 3500 : 100);
          s.impostor_masters.emplace_back(a, b);
        }
      }
    }
    return s;
  };
  const VerifierScores even = population(false), alike = population(true);
  const QualityFigures f_even = Measure(even, thresholds.data()), f_alike = Measure(alike, thresholds.data());
  ASSERT_GE(f_even.far_checks.size(), 3u);
  ASSERT_GE(f_alike.far_checks.size(), 3u);
  // The checks start at level 1, so index 2 is level 3.
  const LevelCheck& e = f_even.far_checks[2];
  const LevelCheck& c = f_alike.far_checks[2];
  ASSERT_EQ(e.level, 3u);
  EXPECT_EQ(e.above, 1170u);
  EXPECT_EQ(c.above, 1140u);
  EXPECT_EQ(e.trials, 7800u);
  EXPECT_LT(e.tail, 1e-12);
  EXPECT_LT(c.tail, 1e-12);
  EXPECT_GT(e.interval.low, e.nominal) << "the Clopper-Pearson interval lies above 1/10";
  // The even population lies 0.05 above the nominal 0.1, over five times its error of less than
  // 0.01. The clustered one lies about 0.046 above, at most about 1.5 times an error of more than
  // 0.03, so chance among masters could explain it.
  EXPECT_LT(e.master_error, 0.01);
  EXPECT_GT(c.master_error, 0.03);
  EXPECT_TRUE(ExceedsNominal(e));
  EXPECT_FALSE(ExceedsNominal(c)) << "three alike masters are not evidence against the level";
  EXPECT_NE(DescribeFarCounts(even, f_even).find("level 3: 1170 above 3000 (780.1 expected)"), std::string::npos);
  EXPECT_NE(DescribeFarCounts(even, f_even).find("ABOVE NOMINAL"), std::string::npos);
  // Without master indices the binomial count decides alone.
  VerifierScores no_masters = alike;
  // Only the master indices are removed and the scores stay the same, so the changed verdict comes
  // from the missing spread estimate.
  no_masters.impostor_masters.clear();
  EXPECT_TRUE(ExceedsNominal(Measure(no_masters, thresholds.data()).far_checks[2]));
}

// Levels beyond the 30/FAR rule are checked too: their thresholds come from the trainer's tail
// fit, which the held-out count can still prove too low. 7,800 impostor pairs of 40 masters
// hold levels 1 to 7 measured; at level 12 (about 1/10,000, 0.8 pairs expected) twelve pairs of
// twelve unrelated master pairs pass: beyond chance and beyond the spread over masters.
TEST(QualityStagesTest, DeepLevelsAreCheckedAgainstTheirFarToo) {
  std::vector<uint16_t> thresholds(KQ_THRESHOLD_COLUMNS, 0);
  for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) thresholds[j] = static_cast<uint16_t>(1000 * j);
  VerifierScores s;
  for (uint32_t a = 0; a < 40; ++a) {
    for (uint32_t b = a + 1; b < 40; ++b) {
      for (int k = 0; k < 10; ++k) {
        // The passing pairs share no master, so no single master can account for the excess. The
        // even values of a below 24 give twelve pairs with one passing trial each.
        const bool pass = b == a + 1 && a % 2 == 0 && a < 24 && k == 0;  // pairs (0, 1), (2, 3), ... (22, 23)
        // The score 12500 exceeds the thresholds of levels 1 to 12, which end at 12000, but not
        // the 13000 of level 13.
        s.impostor.push_back(pass ? 12500 : 100);
        s.impostor_masters.emplace_back(a, b);
      }
    }
  }
  const QualityFigures f = Measure(s, thresholds.data());
  ASSERT_EQ(f.far_checks.size(), 7u) << "7,800 pairs meet the 30/FAR rule to level 7";
  // Column 0 is no level, so there is one level fewer than columns; seven of them are measured,
  // and the rest are tail checks.
  ASSERT_EQ(f.tail_checks.size(), KQ_THRESHOLD_COLUMNS - 8u);
  const std::vector<LevelCheck> all = AllLevelChecks(f);
  ASSERT_EQ(all.size(), KQ_THRESHOLD_COLUMNS - 1u);
  for (const LevelCheck& c : all) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(c.above, c.level <= 12 ? 12u : 0u);
    // The same twelve trials are judged at every level up to 12. They are far fewer than the 780
    // or so expected at level 3, and only at levels 11 and 12 is the expected number small enough
    // for twelve to be beyond chance.
    EXPECT_EQ(ExceedsNominal(c), c.level >= 11 && c.level <= 12);
  }
  EXPECT_NE(DescribeFarCounts(s, f).find("level 12: 12 above 12000 (0.8 expected)"), std::string::npos);
}

// Rates and thresholds by plain counting over the unsorted trials, the first of equal gaps
// setting the EER.
QualityFigures Counted(const VerifierScores& s) {
  // A score equal to the threshold counts as rejected: the false accept rate counts scores above
  // it, the false reject rate those at or below it. An empty list gives the rate 0.
  auto rate = [](const std::vector<double>& v, double t, bool above) {
    if (v.empty()) return 0.0;
    size_t n = 0;
    for (double x : v) n += above ? x > t : x <= t;
    return static_cast<double>(n) / static_cast<double>(v.size());
  };
  // Takes a copy because it sorts. At most the allowed number of impostors may lie above the
  // result: 11 trials at a rate of 0.5 allow 5, so v[5], the sixth highest, is returned. If all
  // may pass, the threshold goes just below the lowest. The list must not be empty.
  auto threshold = [](std::vector<double> v, double far) {
    std::sort(v.begin(), v.end(), std::greater<double>());
    const size_t allowed = static_cast<size_t>(std::floor(far * static_cast<double>(v.size())));
    return allowed < v.size() ? v[allowed] : v.back() - 1;
  };
  QualityFigures f;
  std::vector<double> candidates(s.genuine);
  candidates.insert(candidates.end(), s.impostor.begin(), s.impostor.end());
  // Both rates change only at trial values, so these are all the thresholds worth trying. The
  // extra -1 lies below the non-negative scores of this test and stands for accepting everything.
  candidates.push_back(-1);
  // Two rates differ by at most 1, so the first candidate always replaces this start value.
  double best = 2;
  for (double t : candidates) {
    const double far = rate(s.impostor, t, true), frr = rate(s.genuine, t, false);
    if (std::fabs(far - frr) < best) {
      best = std::fabs(far - frr);
      f.eer = (far + frr) / 2;
    }
  }
  for (int k = 0; k < 2; ++k) {
    // The table stores the rate as a negative binary logarithm in steps of 1/2048, so an entry of
    // 20480 would mean 2 to the power -10, or 1/1024.
    const double far = std::exp2(-kq_far_level_table[14 + k] / 2048.0);
    f.frr_at_level[k] = rate(s.genuine, threshold(s.impostor, far), false);
  }
  return f;
}

// Compares Measure with the slow count on 40 random score sets from a fixed seed. The results must
// be equal bit for bit, so both have to divide the same counts in the same way.
TEST(QualityStagesTest, FiguresEqualAPlainCount) {
  fpsynth::Rng rng(0x5EED8300);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    VerifierScores s;
    // Both lists hold at least one score, which the threshold search in Counted needs.
    const int genuine = 1 + static_cast<int>(rng.Next() % 60), impostor = 1 + static_cast<int>(rng.Next() % 400);
    const int spread = 1 + static_cast<int>(rng.Next() % 30);  // small spreads give many ties
    for (int i = 0; i < genuine; ++i) {
      // Genuine scores are shifted up by a third of the spread. With a spread of 30 they cover 10
      // to 39 against 0 to 29 for impostors; with a spread of 1 all scores are 0 and the two
      // classes cannot be told apart.
      s.genuine.push_back(static_cast<double>(rng.Next() % spread + spread / 3));
      s.genuine_overlap.push_back(static_cast<double>(rng.Next() % 100) / 100);
    }
    for (int i = 0; i < impostor; ++i) s.impostor.push_back(static_cast<double>(rng.Next() % spread));
    // Without a threshold table only the figures that come from the scores themselves are
    // compared.
    const QualityFigures fast = Measure(s, nullptr), counted = Counted(s);
    EXPECT_EQ(fast.eer, counted.eer);
    EXPECT_EQ(fast.frr_at_level[0], counted.frr_at_level[0]);
    EXPECT_EQ(fast.frr_at_level[1], counted.frr_at_level[1]);
  }
}

// Seven tasks share three workers, so tasks have to wait for a free worker, and results may finish
// in another order than they started.
TEST(WorkerPoolTest, LargeResultsComeBackInTaskOrderAndAFailureIsReported) {
  std::vector<WorkerTask> tasks;
  for (uint8_t k = 0; k < 7; ++k) {
    tasks.push_back([k](std::vector<uint8_t>* bytes) {
      // Several pipe buffers; the later tasks are the smaller, so they end first.
      bytes->assign((8 - k) * 300000u, k);
      (*bytes)[0] = static_cast<uint8_t>(100 + k);
      // Task 5 fails after filling its buffer, so the test also shows that the bytes of a failed
      // task are dropped.
      return k != 5;
    });
  }
  std::vector<std::vector<uint8_t>> results;
  EXPECT_FALSE(RunInWorkers(tasks, 3, &results)) << "task 5 failed";
  // A failure must not cost the other results: every task keeps its slot, and only slot 5 is
  // empty.
  ASSERT_EQ(results.size(), tasks.size());
  for (uint8_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(static_cast<int>(k));
    if (k == 5) {
      EXPECT_TRUE(results[k].empty());
      continue;
    }
    ASSERT_EQ(results[k].size(), (8 - k) * 300000u);
    EXPECT_EQ(results[k][0], 100 + k);
    // All bytes but the marked first one must equal k, so a lost or mixed-in block from another
    // task changes the count.
    EXPECT_EQ(std::count(results[k].begin(), results[k].end(), k), static_cast<std::ptrdiff_t>(results[k].size() - 1));
  }
  // Without the failing task the same work must succeed, here with a single worker that takes the
  // six tasks in turn.
  tasks.erase(tasks.begin() + 5);
  EXPECT_TRUE(RunInWorkers(tasks, 1, &results));
  // No tasks count as success, and the results of the previous call must be cleared.
  EXPECT_TRUE(RunInWorkers({}, 4, &results));
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace fptrain
