// Public operations not swept elsewhere, run with each of their allocations failing in
// turn: they must report 9 (or nothing), leave no block behind and never crash.
#include "fingerprint/matcher/core/algorithm.h"

#include <string>

#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/verify_world.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::ForEachAllocationFailure;
using matcher_testing::ImagePtr;
using matcher_testing::MatcherTest;
using matcher_testing::ScriptedWorld;
using matcher_testing::SimpleThresholds;
using matcher_testing::Sweep;
using matcher_testing::SweptFailures;
using matcher_testing::TemplatePtr;

class FailInjectionTest : public MatcherTest {};

TEST_F(FailInjectionTest, TlvTreeParseAndSerialise) {
  const Bytes bytes = {0x7F, 0x2E, 0x0D, 0xA1, 0x03, 0x90, 0x01, 0xAA, 0xA2, 0x06,
                       0xC5, 0x02, 0xBB, 0xCC, 0xC6, 0x00};
  ForEachAllocationFailure([&] {
    kq_tlv_node* root = nullptr;
    kq_status s = kq_tlv_tree_parse(bytes.data(), bytes.size(), &root);
    EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(s == 0, root != nullptr);
    if (root != nullptr) {
      uint8_t* out = nullptr;
      uint32_t size = 0;
      if (kq_tlv_tree_serialise(root, &out, &size) == 0) {
        EXPECT_EQ(Bytes(out, out + size), bytes);
        kq_free(out);
      }
    }
    kq_tlv_node_free(root);
  });
}

TEST_F(FailInjectionTest, Transforms) {
  ForEachAllocationFailure([] {
    kq_transform* a = kq_transform_create_500(10, 20, 30);
    kq_transform* b = kq_transform_copy(a);
    kq_transform* c = a != nullptr && b != nullptr ? kq_transform_relative(a, b) : nullptr;
    kq_transform* d = a != nullptr && b != nullptr ? kq_transform_compose(a, b) : nullptr;
    kq_transform_release(a);
    kq_transform_release(b);
    kq_transform_release(c);
    kq_transform_release(d);
  });
}

// A print of the sensor size that a catalogue entry's size code stands for.
struct VariantPrint {
  int rows;
  int columns;
  Bytes pixels;
};
VariantPrint PrintFor(const kq_variant_entry& entry, uint64_t seed) {
  VariantPrint p;
  p.rows = entry.size_code == 7 ? 64 : entry.size_code == 9 ? 150 : 112;
  p.columns = entry.size_code == 7 ? 56 : entry.size_code == 9 ? 64 : 88;
  p.pixels = matcher_testing::MakePrint(seed, p.columns, p.rows).pixels;
  return p;
}

// After one run of a sweep: true when the injected failure happened, which the status must
// report (counted in *failures); otherwise the run must have succeeded.
bool FailureReported(kq_status status, const char* what, uint32_t* failures) {
  if (kq_alloc_failure_hit() == 0) {
    EXPECT_EQ(status, KQ_STATUS_OK) << what;
    return false;
  }
  ++*failures;
  EXPECT_NE(status, KQ_STATUS_OK) << what << ": allocation " << *failures << " failed unreported";
  return true;
}

// Extraction from an image, and verification of a second touch against what it made, through
// each variant of the catalogue (a case per variant, so that the variants' sweeps run side
// by side): each allocation of the whole path (preprocessors, the extraction pipeline,
// encoders, the container that holds the formats, the verifiers) fails in turn, and every
// failure ends the call with a non-zero status, never with a template
// built or a decision reached without the memory it asked for. (What the records before a
// failing one made stays in the extraction's out, as the extraction hands it over, and is
// released here.)
class FailInjectionVariantTest : public MatcherTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FailInjectionVariantTest, ReportsEachFailedAllocation) {
  const kq_variant_entry& entry = kq_variant_catalogue[GetParam()];
  VariantPrint print = PrintFor(entry, 77);
  kq_algorithm* alg = entry.descriptor->create(nullptr);
  ASSERT_NE(alg, nullptr);
  ImagePtr image(kq_image_create(print.rows, print.columns, 500, 500, print.pixels.data(), 0));
  ASSERT_NE(image, nullptr);
  uint32_t failures = 0;
  ForEachAllocationFailure(
      [&] {
        kq_template* t = nullptr;
        const kq_status s = kq_algorithm_extract_template(alg, image.get(), nullptr, &t);
        if (!FailureReported(s, "extraction", &failures)) {
          EXPECT_NE(t, nullptr);
        }
        kq_template_delete(t);
      },
      Sweep::kSampledUnderEmulator);
  EXPECT_GT(failures, SweptFailures(100, Sweep::kSampledUnderEmulator));

  kq_template* enrolled = nullptr;
  ASSERT_EQ(kq_algorithm_extract_template(alg, image.get(), nullptr, &enrolled), KQ_STATUS_OK);
  ImagePtr touch(kq_image_create(print.rows, print.columns, 500, 500, print.pixels.data(), 0));
  auto verify = [&](uint32_t* decision) {
    kq_transform* transform = nullptr;
    int32_t candidate = -1, entry_index = -1;
    kq_template* probe = nullptr;
    const kq_status s = kq_algorithm_verify_image(alg, &enrolled, 1, touch.get(), 5, decision, &transform,
                                                  &candidate, &entry_index, &probe);
    kq_transform_release(transform);
    kq_template_delete(probe);
    return s;
  };
  uint32_t plain_decision = 0;
  ASSERT_EQ(verify(&plain_decision), KQ_STATUS_OK);
  failures = 0;
  ForEachAllocationFailure(
      [&] {
        uint32_t decision = 0;
        const kq_status s = verify(&decision);
        if (!FailureReported(s, "verification", &failures)) {
          EXPECT_EQ(decision, plain_decision);
        }
      },
      Sweep::kSampledUnderEmulator);
  EXPECT_GT(failures, SweptFailures(10, Sweep::kSampledUnderEmulator));
  kq_template_delete(enrolled);
  image.reset();
  touch.reset();
  kq_algorithm_delete(alg);
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, FailInjectionVariantTest, ::testing::Range(0u, KQ_VARIANT_COUNT),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::string(kq_variant_catalogue[info.param].name);
                         });

class ForcedLinkTest : public ScriptedWorld {};

TEST_F(ForcedLinkTest, ScoresEveryCandidateWithTheLastRecordsSecondPair) {
  AddRecord(1, 0);
  AddRecord(0, 0);
  AddModel(0, 0, SimpleThresholds());
  world_.scores[{1, 0}] = 4000;
  world_.scores[{2, 0}] = 4000;
  world_.scores[{3, 0}] = 4000;  // the second finger fuses to the same score: the later one wins
  kq_algorithm* alg = kq_algorithm_create(props_.get(), chain_, 66, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  ASSERT_NE(alg, nullptr);
  chain_ = nullptr;  // the algorithm owns it now
  kq_algorithm_set_model_list(alg, Models());
  TemplatePtr f0 = Finger({1}), f1 = Finger({3, 2});
  kq_template* candidates[2] = {f0.get(), f1.get()};
  TemplatePtr probe = Probe(9);
  kq_verify_result* result = kq_verify_result_create(2);
  ASSERT_EQ(alg->verify_forced(alg, candidates, 2, probe.get(), nullptr, 5, result), 0u);
  EXPECT_EQ(result->matched_finger_index, 1);
  EXPECT_EQ(result->matched_entry_index, 0);
  EXPECT_EQ(result->matched_entry_id, 1);
  EXPECT_EQ(result->forced_best_score, 4000);
  EXPECT_EQ(result->forced_feature_count, 1u);
  EXPECT_EQ(result->forced_features[0], 4000);
  ASSERT_NE(result->probe_template, nullptr);
  EXPECT_NE(result->probe_template, probe.get());  // a copy
  kq_verify_result_release(result);
  // Without a model for the pair there is nothing to score with.
  ASSERT_EQ(kq_setting_set(props_.get(), "kq.verifier.force_model_variant", 4), 0u);
  result = kq_verify_result_create(2);
  EXPECT_EQ(alg->verify_forced(alg, candidates, 2, probe.get(), nullptr, 5, result), KQ_STATUS_FAILED);
  kq_verify_result_release(result);
  ASSERT_EQ(kq_setting_set(props_.get(), "kq.verifier.force_model_variant", 0), 0u);
  ForEachAllocationFailure([&] {
    kq_verify_result* r = kq_verify_result_create(2);
    if (r != nullptr) {
      kq_status s = alg->verify_forced(alg, candidates, 2, probe.get(), nullptr, 5, r);
      // A failure before the first successful scoring reads as "no entry could be scored".
      EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY || s == KQ_STATUS_INVALID_DATA) << s;
    }
    kq_verify_result_release(r);
  });
  kq_algorithm_delete(alg);
}

TEST_F(ForcedLinkTest, MatchSearchUnderAllocationFailure) {
  AddRecord(0, 0);
  AddRecord(1, KQ_RECORD_FLAG_FREE_VECTOR);
  AddModel(0, 0, SimpleThresholds());
  AddModel(1, 0, SimpleThresholds());
  TemplatePtr t1 = Probe(1), t2 = Probe(2), t3 = Probe(3);
  kq_template* all[3] = {t1.get(), t2.get(), t3.get()};
  ForEachAllocationFailure([&] {
    kq_match_result results[3] = {};
    uint8_t count = 3;
    kq_status s = kq_match_search(all, 3, chain_, props_.get(), t3.get(), 5, &count, results, Models());
    EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY) << s;
    for (uint8_t i = 0; i < count; ++i) kq_transform_release(results[i].transform);
  });
}

}  // namespace
