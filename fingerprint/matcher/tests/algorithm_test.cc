#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/tests/verify_world.h"
#include "fingerprint/ta/libfpalgorithm.h"

namespace {

using matcher_testing::ImagePtr;
using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;
using matcher_testing::TemplatePtr;

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
using AlgorithmPtr = std::unique_ptr<kq_algorithm, AlgorithmDeleter>;

// Scripted extractors: each makes a one-byte template of the type asked for, and notes
// the reference count of the image it was given.
std::vector<int32_t> g_image_refs;
kq_status g_extract_status = 0;

kq_status ExtractOne(kq_properties*, kq_image* image, kq_context*, uint32_t type, kq_template** out) {
  g_image_refs.push_back(image->refcount);
  if (g_extract_status != 0) return g_extract_status;
  const uint8_t byte = static_cast<uint8_t>(type);
  *out = kq_template_create(type, &byte, 1);
  return *out != nullptr ? KQ_STATUS_OK : KQ_STATUS_OUT_OF_MEMORY;
}

const kq_extractor_ops kExtractor = {ExtractOne, nullptr};

// A preprocessor that fails but still hands over an image.
kq_status FailingPreprocessor(kq_properties*, kq_image* image, kq_image** out) {
  *out = kq_image_create(image->rows, image->columns, image->row_resolution, image->column_resolution, nullptr, 0);
  return KQ_STATUS_FAILED;
}
const kq_preprocessor kFailing = {FailingPreprocessor};
const kq_preprocessor* const kFailingList[] = {&kFailing, nullptr};

class AlgorithmTest : public MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    g_image_refs.clear();
    g_extract_status = 0;
    props_.reset(kq_properties_create());
  }
  void TearDown() override {
    props_.reset();
    MatcherTest::TearDown();
  }
  AlgorithmPtr Create(kq_extractor_chain* chain, std::vector<uint32_t> on = {}, std::vector<uint32_t> settable = {},
                      const kq_algorithm_settings* settings = nullptr) {
    return AlgorithmPtr(kq_algorithm_create(props_.get(), chain, 77, 5, 3, on.data(), static_cast<uint32_t>(on.size()),
                                            settable.data(), static_cast<uint32_t>(settable.size()), settings));
  }
  kq_extractor_chain* Chain(std::vector<std::pair<const kq_extractor_ops*, uint32_t>> records) {
    kq_extractor_chain* chain = kq_extractor_chain_create();
    for (const auto& r : records) {
      kq_extractor_chain_append(chain, kq_extractor_record_create(r.first, r.second, r.second, nullptr, nullptr,
                                                                  nullptr, 0, 0));
    }
    return chain;
  }
  PropertiesPtr props_;
};

TEST_F(AlgorithmTest, CreationPublishesSettingsAndDeletionRemovesThem) {
  AlgorithmPtr alg = Create(Chain({}), {0, 2}, {1});
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_properties_get_algorithm(props_.get()), alg.get());
  EXPECT_EQ(kq_setting_get(props_.get(), "kq.algorithm.sensor_type", 0), 5u);
  EXPECT_EQ(kq_setting_get_sensor_size(props_.get()), 3u);
  EXPECT_EQ(kq_setting_get_360(props_.get()), 1u);
  EXPECT_EQ(kq_setting_get(props_.get(), "kq.qox.spectral_fullsearch", 9), 0u);
  EXPECT_EQ(kq_setting_get(props_.get(), "kq.qox.spectral_increase_hr_search_range", 9), 1u);
  EXPECT_EQ(props_->refcount, 2);
  kq_extractor_chain* spare = Chain({});
  AlgorithmPtr second = Create(spare);
  EXPECT_EQ(second, nullptr);
  kq_extractor_chain_destroy(spare);  // a failed creation leaves the chain with its caller
  EXPECT_EQ(kq_properties_get_algorithm(props_.get()), alg.get());
  alg.reset();
  EXPECT_EQ(kq_properties_get(props_.get(), KQ_PROP_ALGORITHM), nullptr);
  for (const char* key : {"kq.algorithm.sensor_size", "kq.algorithm.sensor_type", "kq.qox.spectral_fullsearch",
                          "kq.qox.spectral_increase_hr_search_range", "kq.algorithm.360"}) {
    EXPECT_EQ(kq_setting_get(props_.get(), key, 77), 77u) << key;
  }
  EXPECT_EQ(props_->refcount, 1);
}

TEST_F(AlgorithmTest, CreationWithoutContainerAndUnderAllocationFailure) {
  kq_algorithm* alg = kq_algorithm_create(nullptr, Chain({}), 77, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(alg->properties->refcount, 1);
  EXPECT_EQ(alg->settings.capacity, 96);
  kq_algorithm_delete(alg);
  ASSERT_EQ(kq_setting_set(props_.get(), "kq.other", 1), 0u);  // the container's own list exists
  matcher_testing::ForEachAllocationFailure([&] {
    kq_extractor_chain* chain = kq_extractor_chain_create();
    kq_algorithm* a = kq_algorithm_create(props_.get(), chain, 77, 1, 2, nullptr, 0, nullptr, 0, nullptr);
    if (a == nullptr) {
      kq_extractor_chain_destroy(chain);
      EXPECT_EQ(kq_properties_get(props_.get(), KQ_PROP_ALGORITHM), nullptr);
    }
    kq_algorithm_delete(a);
  });
}

kq_status Hook(void) { return 0; }

TEST_F(AlgorithmTest, SettingsBlockIsCopiedButNeverItsHook) {
  kq_algorithm_settings settings;
  kq_algorithm_default_settings(&settings);
  EXPECT_EQ(settings.capacity, 96);
  EXPECT_EQ(settings.sample_count, 32u);
  EXPECT_EQ(settings.link_flag_b, 1u);
  EXPECT_EQ(settings.verification_hook, nullptr);
  settings.capacity = 40;
  settings.verification_hook = Hook;
  AlgorithmPtr alg = Create(Chain({}), {}, {}, &settings);
  EXPECT_EQ(kq_algorithm_get_settings(alg.get())->capacity, 40);
  EXPECT_EQ(kq_algorithm_get_settings(alg.get())->verification_hook, nullptr);
  kq_algorithm_set_verification_hook(alg.get(), Hook);
  EXPECT_EQ(kq_algorithm_get_settings(alg.get())->verification_hook, Hook);
}

TEST_F(AlgorithmTest, SearchOptionsOnlyChangeWhenSettable) {
  AlgorithmPtr alg = Create(Chain({}), {}, {2});
  EXPECT_EQ(kq_algorithm_set_search_option(alg.get(), 1, 1), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(kq_setting_get(props_.get(), "kq.qox.spectral_fullsearch", 9), 0u);
  EXPECT_EQ(kq_algorithm_set_search_option(alg.get(), 2, 1), 0u);
  EXPECT_EQ(kq_setting_get(props_.get(), "kq.qox.spectral_increase_hr_search_range", 9), 1u);
  EXPECT_EQ(kq_algorithm_set_search_option(alg.get(), 3, 1), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(AlgorithmTest, RecordsAndChains) {
  kq_extractor_chain* chain = Chain({{&kExtractor, 77}, {nullptr, 79}});
  AlgorithmPtr alg = Create(chain);
  EXPECT_EQ(kq_extractor_chain_count(chain), 2u);
  kq_extractor_record* r = kq_algorithm_get_record(alg.get(), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(kq_algorithm_get_record(alg.get(), 2), nullptr);
  EXPECT_EQ(kq_algorithm_get_record(alg.get(), -1), nullptr);
  EXPECT_EQ(kq_extractor_record_get_template_limit(r), 255);
  uint32_t far = 9;
  uint8_t min = 0;
  EXPECT_EQ(kq_extractor_record_get_verify_limits(r, &far, &min), 0u);
  EXPECT_EQ(far, 0u);
  EXPECT_EQ(min, 255);
  kq_extractor_record_set_verify_limits(r, 4, 14);
  EXPECT_EQ(kq_extractor_record_get_verify_limits(r, &far, &min), 1u);
  EXPECT_EQ(far, 4u);
  EXPECT_EQ(kq_extractor_record_is_bit1_clear(r), 1u);
  kq_extractor_record_add_flags(r, 2);
  kq_extractor_record_add_flags(r, 4);
  EXPECT_EQ(kq_extractor_record_get_flags(r), 6);
  EXPECT_EQ(kq_extractor_record_is_bit1_clear(r), 0u);
  EXPECT_EQ(kq_extractor_record_next(r), kq_extractor_chain_last(chain));
  EXPECT_EQ(kq_extractor_record_get_template_limit(nullptr), 0);
}

TEST_F(AlgorithmTest, ExtractionMergesEveryRecordIntoOneContainer) {
  AlgorithmPtr alg = Create(Chain({{&kExtractor, 77}, {&kExtractor, 79}, {nullptr, 79}}));
  ImagePtr image(kq_image_create(4, 4, 500, 500, nullptr, 0));
  kq_template* out = reinterpret_cast<kq_template*>(1);
  ASSERT_EQ(kq_algorithm_extract_template(alg.get(), image.get(), nullptr, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->type, 84u);
  EXPECT_EQ(kq_container_has(out, 77), 1u);
  EXPECT_EQ(kq_container_has(out, 79), 1u);
  // Already holding every type: nothing to do, the same template comes back.
  kq_template* before = out;
  g_image_refs.clear();
  ASSERT_EQ(kq_algorithm_extract_template_ex(alg.get(), image.get(), nullptr, &out), 0u);
  EXPECT_EQ(out, before);
  EXPECT_TRUE(g_image_refs.empty());
  kq_template_delete(out);
  EXPECT_EQ(kq_algorithm_extract_template_ex(alg.get(), nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(kq_algorithm_extract_template_ex(alg.get(), image.get(), nullptr, nullptr), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(AlgorithmTest, ExtractionErrors) {
  AlgorithmPtr no_extractors = Create(Chain({{nullptr, 77}}));
  ImagePtr image(kq_image_create(4, 4, 500, 500, nullptr, 0));
  kq_template* out = nullptr;
  EXPECT_EQ(kq_algorithm_extract_template(no_extractors.get(), image.get(), nullptr, &out), KQ_STATUS_INVALID_ARGUMENT);
  no_extractors.reset();
  AlgorithmPtr empty = Create(Chain({}));
  EXPECT_EQ(kq_algorithm_extract_template(empty.get(), image.get(), nullptr, &out), KQ_STATUS_FAILED);
  empty.reset();
  AlgorithmPtr alg = Create(Chain({{&kExtractor, 77}}));
  g_extract_status = 13;
  EXPECT_EQ(kq_algorithm_extract_template(alg.get(), image.get(), nullptr, &out), 13u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(AlgorithmTest, AFailedMergeGives17AfterReleasingTheCallersContainer) {
  AlgorithmPtr alg = Create(Chain({{&kExtractor, 60}}));
  kq_template* acc = nullptr;
  for (uint32_t f = 20; f < 30; ++f) {
    auto t = MakeTemplate(f, {1});
    kq_template* merged = kq_template_merge(acc, t.get());
    kq_template_delete(acc);
    acc = merged;
  }
  ImagePtr image(kq_image_create(4, 4, 500, 500, nullptr, 0));
  kq_template* out = acc;
  const uint64_t live = matcher_testing::LiveBlocks();
  EXPECT_EQ(kq_algorithm_extract_template_ex(alg.get(), image.get(), nullptr, &out), KQ_STATUS_FAILED);
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(matcher_testing::LiveBlocks(), live);  // the caller's container was released
}

TEST_F(AlgorithmTest, AFailingPreprocessorThatMadeAnImageDoesNotStopExtraction) {
  kq_extractor_chain* chain = kq_extractor_chain_create();
  kq_extractor_chain_append(chain, kq_extractor_record_create(&kExtractor, 77, 77, kFailingList, nullptr, nullptr, 0, 0));
  AlgorithmPtr alg = Create(chain);
  ImagePtr image(kq_image_create(4, 4, 500, 500, nullptr, 0));
  kq_template* out = nullptr;
  ASSERT_EQ(kq_algorithm_extract_template(alg.get(), image.get(), nullptr, &out), 0u);
  EXPECT_EQ(out->type, 77u);
  kq_template_delete(out);
}

TEST_F(AlgorithmTest, AConsumableImageIsHeldWhileALaterExtractorNeedsIt) {
  AlgorithmPtr alg = Create(Chain({{&kExtractor, 77}, {&kExtractor, 79}}));
  ImagePtr image(kq_image_create(4, 4, 500, 500, nullptr, 0));
  kq_image_mark_consumable(image.get());
  kq_template* out = nullptr;
  ASSERT_EQ(kq_algorithm_extract_template(alg.get(), image.get(), nullptr, &out), 0u);
  EXPECT_EQ(g_image_refs, (std::vector<int32_t>{2, 1}));
  kq_template_delete(out);
}

kq_status CaptureFar(kq_algorithm*, kq_template* const*, uint32_t, kq_template*, kq_image*, uint32_t far_level,
                     kq_verify_result* result) {
  result->level = static_cast<uint16_t>(1000 + far_level);
  result->decision = 1;
  result->matched_finger_index = 0;
  result->matched_entry_index = 2;
  return KQ_STATUS_OK;
}

TEST_F(AlgorithmTest, VerificationFramesCheckArgumentsAndCopyTheResult) {
  AlgorithmPtr alg = Create(Chain({}));
  auto probe = MakeTemplate(77, {1});
  auto candidate = MakeTemplate(80, {1});
  kq_template* candidates[1] = {candidate.get()};
  uint32_t decision = 7;
  int32_t finger = 7, entry = 7;
  EXPECT_EQ(kq_algorithm_verify(alg.get(), candidates, 1, nullptr, 5, &decision, nullptr, &finger, &entry),
            KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_algorithm_verify(alg.get(), candidates, 0, probe.get(), 5, &decision, nullptr, &finger, &entry),
            KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(decision, 7u);
  EXPECT_EQ(finger, 7);
  alg->verify = CaptureFar;
  ASSERT_EQ(kq_algorithm_verify(alg.get(), candidates, 1, probe.get(), 5, &decision, nullptr, &finger, &entry), 0u);
  EXPECT_EQ(decision, 1u);
  EXPECT_EQ(entry, 2);
  uint16_t level = 0;
  ASSERT_EQ(kq_algorithm_verify_score(alg.get(), candidates, 1, probe.get(), &level), 0u);
  EXPECT_EQ(level, 1028);  // always FAR level 28
  kq_verify_result* result = kq_verify_result_create(1);
  alg->verify = kq_algorithm_verify_candidates;
  ImagePtr image(kq_image_create(2, 2, 500, 500, nullptr, 0));
  EXPECT_EQ(kq_algorithm_verify_candidates(alg.get(), candidates, 1, probe.get(), image.get(), 5, result),
            KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_algorithm_verify_candidates(alg.get(), candidates, 1, nullptr, nullptr, 5, result),
            KQ_STATUS_INVALID_ARGUMENT);
  kq_verify_result_release(result);
}

TEST_F(AlgorithmTest, CandidatesThatAreNotPackedGoThroughTheDynamicUpdate) {
  AlgorithmPtr alg = Create(Chain({}));
  auto probe = MakeTemplate(77, {1});
  auto plain = MakeTemplate(77, {2});
  kq_template* candidates[1] = {plain.get()};
  uint32_t decision = 0;
  // The update links the plain template on its own and reads its minutiae for the point
  // list: format 77 has no minutiae reader, so the update fails with 17, the failure comes
  // back and nothing leaks.
  EXPECT_EQ(kq_algorithm_verify(alg.get(), candidates, 1, probe.get(), 5, &decision, nullptr, nullptr, nullptr),
            KQ_STATUS_FAILED);
}

TEST_F(AlgorithmTest, UpdateRepacksOnlyWhenTheUpdateChangedSomething) {
  AlgorithmPtr alg = Create(Chain({}));
  kq_mt_manager* manager = kq_mt_manager_create(5);
  TemplatePtr packed(kq_mt_manager_pack(manager, 0));
  kq_mt_manager_release(manager);
  // A fresh multi-template unpacks with the random selector (kq.dynupdate.fast 2): the
  // fast path admits the newcomer.
  auto probe = MakeTemplate(77, {3});
  kq_template* probes[1] = {probe.get()};
  kq_template* updated = nullptr;
  ASSERT_EQ(kq_algorithm_update_multitemplate(alg.get(), packed.get(), probes, 1, &updated), 0u);
  ASSERT_NE(updated, nullptr);
  kq_multitemplate* mt = nullptr;
  ASSERT_EQ(kq_multitemplate_unpack(updated, &mt), 0u);
  EXPECT_EQ(kq_multitemplate_get_count(mt), 1u);
  kq_multitemplate_destroy(mt);
  kq_template_delete(updated);
  ASSERT_EQ(kq_algorithm_update_multitemplate(alg.get(), packed.get(), probes, 0, &updated), 0u);
  EXPECT_EQ(updated, nullptr);
  auto bad = MakeTemplate(80, {1, 2, 3});
  EXPECT_EQ(kq_algorithm_update_multitemplate(alg.get(), bad.get(), probes, 1, &updated), KQ_STATUS_INVALID_DATA);
}

TEST_F(AlgorithmTest, LibraryFeedbackSetsTheAdapterFlag) {
  fp_enrol_session adapter = {7};
  const kq_feedback_ops& ops = kq_feedback_ops_default;
  EXPECT_EQ(ops.feedback(props_.get(), 0xF001, nullptr), 0u);  // no adapter context: nothing
  kq_properties_set(props_.get(), &adapter, KQ_PROP_ADAPTER_CONTEXT, nullptr);
  const struct {
    uint32_t code, flag;
  } cases[] = {{0xF001, 1}, {0x1008, 0}, {0x1007, 1}, {0x200B, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ops.feedback(props_.get(), c.code, nullptr), 0u);
    EXPECT_EQ(adapter.event, c.flag) << std::hex << c.code;
  }
  EXPECT_EQ(ops.coverage_picture(props_.get(), nullptr), 0u);
  EXPECT_EQ(ops.unused_slot(props_.get()), 1u);
  EXPECT_EQ(ops.progress(props_.get(), 3, 12), 1u);
}

TEST_F(AlgorithmTest, LibraryIslandReportFreesTheReport) {
  kq_enrol_island* report = static_cast<kq_enrol_island*>(kq_calloc(1, sizeof(kq_enrol_island)));
  report[0].entries = static_cast<kq_enrol_island_entry*>(kq_calloc(1, sizeof(kq_enrol_island_entry)));
  report[0].entry_count = 1;
  report[0].entries[0].templ = kq_template_create(77, "x", 1);
  EXPECT_EQ(kq_feedback_ops_default.island_report(props_.get(), report, 1), 0u);
  // The fixture's heap check finds the report, its entries and the template freed.
}

}  // namespace
