// The variant catalogue: entries, the chains each family builds, the keys creation writes
// and the order in which a key's value is found (container, process-wide list, creation
// default, read default).
#include "fingerprint/matcher/core/variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/ridge_features.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"

namespace matcher_testing {
namespace {

// Deleting the algorithm also ends its hold on the container, so the point where an AlgorithmPtr
// is reset or leaves scope matters to the tests that look at the container.
struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
using AlgorithmPtr = std::unique_ptr<kq_algorithm, AlgorithmDeleter>;

// Passed as the fallback to kq_setting_get, so getting it back means that no value was found.
// Links uses it too, to tell missing verify limits from a stored limit of 0.
constexpr uint32_t kAbsent = 0xDEADBEEF;

// A flat copy of one chain record, so that tests can index the links. The pointers still refer to
// the originals, which lets a test compare extractors and method tables by address.
struct LinkView {
  const kq_extractor_ops* extractor;
  uint32_t type;
  uint32_t second;
  kq_preprocessor_list preprocessors;
  const kq_verifier_methods* a;
  const kq_verifier_methods* b;
  uint32_t p1;
  uint32_t p2;
  uint8_t limit;
  uint16_t flags;
  uint32_t reject_far;  // kAbsent without verify limits
  uint8_t min_templates;
};

// Walks the chain from its first record and keeps its order, so index 0 is the first link.
std::vector<LinkView> Links(const kq_algorithm* alg) {
  std::vector<LinkView> out;
  for (kq_extractor_record* r = kq_extractor_chain_first(kq_algorithm_get_chain(alg)); r != nullptr;
       r = kq_extractor_record_next(r)) {
    uint32_t far = 0;
    uint8_t min = 0;
    bool limits = kq_extractor_record_get_verify_limits(r, &far, &min) != 0;
    // The typed zero is needed: a plain 0 would make the conditional an int, which brace
    // initialisation refuses to narrow to uint8_t.
    out.push_back({r->extractor, r->template_type, r->second_type, r->preprocessors, r->verifier_a,
                   r->verifier_b, r->parameter_1, r->parameter_2, r->template_limit, r->flags,
                   limits ? far : kAbsent, limits ? min : uint8_t{0}});
  }
  return out;
}

// Returns the keys from the front of the container's list, which is the latest write first; a
// caller interested in writing order has to reverse them.
std::vector<std::string> KeysInOrder(const kq_properties* props) {
  std::vector<std::string> keys;
  auto* list = static_cast<kq_setting_list*>(kq_properties_get(props, KQ_PROP_SETTINGS));
  // A container without a settings list gives an empty result.
  for (kq_setting_entry* e = list != nullptr ? list->first : nullptr; e != nullptr; e = e->next) {
    keys.push_back(e->key);
  }
  return keys;
}

using VariantsTest = MatcherTest;

struct CatalogueCase {
  const char* family;
  // The size code listed in the catalogue, which may differ from own_size, the code the created
  // algorithm reports. For vessa_square_xxs they are 6 and 7.
  uint32_t catalogue_size;
  const char* name;
  const char* models;  // the model list it stores
  uint32_t own_size;
  uint32_t template_type;
  uint32_t links;
};

// The algorithm's size code differs from the catalogue's for entries 8, 10 and 11.
const CatalogueCase kCatalogue[] = {
    {"qox", 6, "qoxsq_xs", "qoxsq_xs", 6, 74, 2},
    {"ruq", 6, "ruqsq_xs", "ruqsq_xs", 6, 78, 3},
    {"ruq", 6, "ruqsq_xs_speed", "ruqsq_xs", 6, 78, 3},
    {"ruq", 7, "ruqsq_xxs", "ruqsq_xxs", 7, 78, 3},
    {"ruq", 7, "ruqsq_xxs_speed", "ruqsq_xxs", 7, 78, 3},
    {"ruq", 9, "ruq_rectangular_s", "ruq_rectangular_s", 9, 78, 3},
    {"vessa", 6, "vessa_square_xs", "vessa_square_xs", 6, 79, 5},
    {"vessa", 6, "vessa_square_xxs", "vessa_square_xxs", 7, 79, 5},
    {"vessa", 9, "vessa_rectangular_s", "vessa_rectangular_s", 9, 79, 5},
    {"ruq", 6, "ruqsq_xs_velcora", "ruqsq_xs_velcora", 9, 78, 3},
    {"vessa", 6, "vessa_square_xs_velcora", "vessa_square_xs_velcora", 9, 79, 5},
    {"vessa", 9, "vessa_rectangular_s_velcora", "vessa_rectangular_s_velcora", 9, 79, 5},
    {"vessa", 7, "vessa_56x64_velcora", "vessa_56x64_velcora", 7, 79, 5},
    {"vessa", 7, "vessa_64x80_velcora", "vessa_64x80_velcora", 7, 79, 5},
};

// kCatalogue is compared by index, so the order of the catalogue is tested along with its content.
// A new entry needs its row at the same position in both tables.
TEST_F(VariantsTest, CatalogueEntriesCreateTheirAlgorithmsWithoutAContainer) {
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    const kq_variant_entry& e = kq_variant_catalogue[i];
    const CatalogueCase& c = kCatalogue[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(e.family, c.family);
    EXPECT_STREQ(e.name, c.name);
    EXPECT_EQ(e.size_code, c.catalogue_size);
    ASSERT_NE(e.descriptor, nullptr);
    // Without a caller's container the algorithm still has properties of its own, from which the
    // sensor size is read back below.
    AlgorithmPtr alg(e.descriptor->create(nullptr));
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(alg->sensor_size, c.own_size);
    EXPECT_EQ(alg->sensor_type, 1u);
    EXPECT_EQ(kq_setting_get(alg->properties, "kq.algorithm.sensor_size", kAbsent), c.own_size);
    EXPECT_EQ(kq_algorithm_get_template_type(alg.get()), c.template_type);
    EXPECT_EQ(Links(alg.get()).size(), c.links);
    // Compares addresses: the algorithm must use the very list found under the expected name, not
    // an equal copy. Velcora entries name their own list here, while the two speed entries share
    // the list of their base variant.
    EXPECT_EQ(kq_algorithm_get_model_list(alg.get()), kq_variant_model_list(c.models)) << "own list";
  }
  // The entry after the last is an all-null terminator, so the catalogue can also be walked
  // without its count.
  const kq_variant_entry& end = kq_variant_catalogue[KQ_VARIANT_COUNT];
  EXPECT_EQ(end.family, nullptr);
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.size_code, 0u);
  EXPECT_EQ(end.descriptor, nullptr);
}

// Goes through what creation does with nothing configured: the three links in order, the keys
// written into the caller's container, and the settings kept in the algorithm.
TEST_F(VariantsTest, RuqsqXsWithAnEmptyContainer) {
  PropertiesPtr props(kq_properties_create());
  AlgorithmPtr alg(kq_algorithm_create_ruqsq_xs(props.get()));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(alg->sensor_size, 6u);
  EXPECT_EQ(alg->template_type, 78u);
  std::vector<LinkView> links = Links(alg.get());
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].extractor, &kq_minutiae_extractor_std);
  EXPECT_EQ(links[0].a, &kq_methods_spectral_histograms);
  // Masked, because other flag bits may be set as well.
  EXPECT_EQ(links[0].flags & KQ_RECORD_FLAG_FREE_VECTOR, KQ_RECORD_FLAG_FREE_VECTOR);
  EXPECT_EQ(links[0].limit, 255);
  EXPECT_EQ(links[1].extractor, &kq_minutiae_extractor_std);
  EXPECT_EQ(links[1].a, &kq_methods_spectral);
  EXPECT_EQ(links[1].p1, 2u);
  EXPECT_EQ(links[1].p2, 2u);
  EXPECT_EQ(links[1].limit, 40);
  EXPECT_EQ(links[2].extractor, &kq_ridgemap_extractor);
  EXPECT_EQ(links[2].type, 77u);
  EXPECT_EQ(links[2].second, 78u);
  // Asserted before the list is indexed. A preprocessor list ends with a null entry, so this one
  // holds a single filter.
  ASSERT_NE(links[2].preprocessors, nullptr);
  EXPECT_EQ(links[2].preprocessors[0], &kq_ruq_filter_record);
  EXPECT_EQ(links[2].preprocessors[1], nullptr);
  EXPECT_EQ(links[2].a, &kq_methods_ridge_a);
  EXPECT_EQ(links[2].b, &kq_methods_spectral_ridge);
  EXPECT_EQ(links[2].limit, 13);
  // The container was empty, so the value 1 under these keys was written by the creation.
  for (const char* key : {"kq.algorithm.360", "kq.qox.spectral_fullsearch",
                          "kq.qox.spectral_increase_hr_search_range"}) {
    EXPECT_EQ(kq_setting_get(props.get(), key, kAbsent), 1u) << key;
  }
  EXPECT_EQ(alg->option_settable[0], 1u);
  EXPECT_EQ(alg->option_settable[1], 0u);
  EXPECT_EQ(alg->option_settable[2], 1u);
  // The default resolution, written since the container had none; RuqSettingsComeFromTheContainer
  // shows that a stored one is kept.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.extractor.dpi", kAbsent), 650u);
  const kq_algorithm_settings& s = alg->settings;
  EXPECT_EQ(s.capacity, 96);
  EXPECT_EQ(s.sample_count, 32u);
  EXPECT_EQ(s.tuning[0], 17u);
  EXPECT_EQ(s.tuning[1], 81u);
  EXPECT_EQ(s.tuning[2], 20u);
  EXPECT_EQ(s.secondary_type, 77u);
  // Stays 0 here, as the container has no kq.multitemplate.max_size.
  EXPECT_EQ(s.max_size, 0u);
}

TEST_F(VariantsTest, RuqSettingsComeFromTheContainer) {
  PropertiesPtr props(kq_properties_create());
  // Keys have to be stored before the creation call, which reads them while it fills the settings.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.multitemplate.max_size", 5000), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.multitemplate.ruq_templates", 12), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.extractor.dpi", 500), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_algorithm_create_ruqsq_xxs_speed(props.get()));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(alg->settings.max_size, 5000u);
  EXPECT_EQ(alg->settings.secondary_count, 12);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.extractor.dpi", kAbsent), 500u) << "a stored value stays";
  // The speed variant extracts with the half extractor, where ruqsq_xs uses the standard one.
  EXPECT_EQ(Links(alg.get())[0].extractor, &kq_minutiae_extractor_half);
}

struct SpeedCase {
  uint32_t speed;
  uint8_t second_limit;
};

// The second link's limit is 40 minus the speed, but at least 1. Speed 10 gives 30 and 39 gives 1;
// speed 50 would give -10, which as an 8-bit value would read 246, so the bound has to be applied
// before the value is stored.
TEST_F(VariantsTest, QoxTwoLinkSpeedRule) {
  // L = 40 on qox row 5.
  for (const SpeedCase& c : {SpeedCase{0, 40}, SpeedCase{10, 30}, SpeedCase{39, 1}, SpeedCase{50, 1}}) {
    SCOPED_TRACE(c.speed);
    PropertiesPtr props(kq_properties_create());
    ASSERT_EQ(kq_setting_set(props.get(), "kq.algorithm.speed", c.speed), KQ_STATUS_OK);
    AlgorithmPtr alg(kq_algorithm_create_qoxsq_xs(props.get()));
    ASSERT_NE(alg, nullptr);
    std::vector<LinkView> links = Links(alg.get());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].extractor, &kq_minutiae_extractor_half);
    EXPECT_EQ(links[0].type, 74u);
    EXPECT_EQ(links[0].second, 67u);
    // The second link brings no extractor of its own.
    EXPECT_EQ(links[1].extractor, nullptr);
    EXPECT_EQ(links[1].a, &kq_methods_spectral_fine) << "builder A";
    EXPECT_EQ(links[1].limit, c.second_limit);
  }
}

// Row 0 goes to the other two-link builder. It differs from row 5 above in its method table,
// kq_methods_spectral instead of the fine one, and in its limit of 8.
TEST_F(VariantsTest, QoxTwoLinkBuilderBUsesThePlainSpectralPair) {
  AlgorithmPtr alg(kq_qox_algorithm_create(nullptr, &kq_minutiae_extractor_std, 0, nullptr));
  ASSERT_NE(alg, nullptr);
  std::vector<LinkView> links = Links(alg.get());
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].a, &kq_methods_spectral);
  EXPECT_EQ(links[1].limit, 8);
  EXPECT_EQ(alg->template_type, 67u);
  EXPECT_EQ(alg->sensor_size, 2u);
  EXPECT_EQ(alg->option_value[1], 0u);
  EXPECT_EQ(alg->option_value[2], 0u);
}

TEST_F(VariantsTest, QoxThreeLinkDefaultSpeed) {
  // Row 16: L = 24, default speed 17: link 2 limit 24 - 5, link 3 limit 7 / 2.
  PropertiesPtr props(kq_properties_create());
  AlgorithmPtr alg(kq_qox_algorithm_create(props.get(), &kq_minutiae_extractor_std, 16, nullptr));
  ASSERT_NE(alg, nullptr);
  std::vector<LinkView> links = Links(alg.get());
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].type, 74u);
  EXPECT_EQ(links[0].second, 74u);
  // The default speed takes off a third of itself in whole numbers: 17 / 3 = 5, so 24 - 5 = 19.
  // The third link gets half of what the full speed leaves, (24 - 17) / 2 = 3.
  EXPECT_EQ(links[1].limit, 19);
  EXPECT_EQ(links[1].p1, 2u);
  EXPECT_EQ(links[1].p2, 4u) << "kq.algorithm.reject_far default";
  EXPECT_NE(links[1].flags & KQ_RECORD_FLAG_FREE_VECTOR, 0);
  EXPECT_EQ(links[2].a, &kq_methods_spectral_fine);
  EXPECT_EQ(links[2].limit, 3);
  // This builder must not write the low-latency key; the rows in the next test do.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.qox.spectral_low_latency", kAbsent), kAbsent);

  // Speed 23 = L - 1 leaves one level: link 3 gets 1.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.algorithm.speed", 23), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.algorithm.reject_far", 7), KQ_STATUS_OK);
  // The separate reset is needed. In alg.reset(create(...)) the creation runs first and the old
  // algorithm is deleted afterwards, so the new one would meet a container still in use.
  alg.reset();  // a container serves one algorithm at a time
  alg.reset(kq_qox_algorithm_create(props.get(), &kq_minutiae_extractor_std, 16, nullptr));
  ASSERT_NE(alg, nullptr);
  links = Links(alg.get());
  // 23 / 3 is 7 in whole numbers, which makes the limit 17.
  EXPECT_EQ(links[1].limit, 24 - 23 / 3);
  EXPECT_EQ(links[1].p2, 7u);
  // Half of the remaining 1 would be 0, so the limit is raised to 1.
  EXPECT_EQ(links[2].limit, 1);
}

// Row 14 with an empty container writes 1. Row 15 with a stored 0 must keep that 0: a default
// fills a gap and does not overrule the caller, even when the stored value is zero.
TEST_F(VariantsTest, LowLatencyBuilderSetsItsKeyOnlyWhenAbsent) {
  PropertiesPtr props(kq_properties_create());
  AlgorithmPtr alg(kq_qox_algorithm_create(props.get(), &kq_minutiae_extractor_std, 14, nullptr));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.qox.spectral_low_latency", kAbsent), 1u);
  alg.reset();
  PropertiesPtr stored(kq_properties_create());
  ASSERT_EQ(kq_setting_set(stored.get(), "kq.qox.spectral_low_latency", 0), KQ_STATUS_OK);
  alg.reset(kq_qox_algorithm_create(stored.get(), &kq_minutiae_extractor_std, 15, nullptr));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_setting_get(stored.get(), "kq.qox.spectral_low_latency", kAbsent), 0u);
  EXPECT_EQ(Links(alg.get()).size(), 3u);
}

// The row numbers count from 0 and the first one past each table is tried: 20 for qox, 12 for ruq,
// 13 for vessa, whose row 12 is still used in VessaModeThreeAndModeOneChains. The chain builders
// have to check the row themselves too, as they can be called directly.
TEST_F(VariantsTest, RowsBeyondTheTablesGiveNothing) {
  EXPECT_EQ(kq_qox_algorithm_create(nullptr, &kq_minutiae_extractor_std, 20, nullptr), nullptr);
  EXPECT_EQ(kq_ruq_algorithm_create(nullptr, &kq_minutiae_extractor_std, 12, nullptr), nullptr);
  EXPECT_EQ(kq_vessa_algorithm_create_record(nullptr, 13, nullptr), nullptr);
  EXPECT_EQ(kq_qox_chain_two_a(nullptr, nullptr, 20), nullptr);
  EXPECT_EQ(kq_qox_chain_three(nullptr, nullptr, 20), nullptr);
  PropertiesPtr props(kq_properties_create());
  EXPECT_EQ(kq_ruq_algorithm_create(props.get(), &kq_minutiae_extractor_std, 99, nullptr), nullptr);
  // A refused creation leaves no trace in the container: no algorithm is registered and the
  // reference count is back at the caller's 1.
  EXPECT_EQ(kq_properties_get(props.get(), KQ_PROP_ALGORITHM), nullptr);
  EXPECT_EQ(props->refcount, 1);
}

TEST_F(VariantsTest, VelcoraVariantsReportTheirOwnSizeAndList) {
  AlgorithmPtr velcora(kq_algorithm_create_ruqsq_xs_velcora(nullptr));
  // Both variants report size 9, so the size code cannot be what selects the model list.
  AlgorithmPtr base(kq_algorithm_create_ruq_rectangular_s(nullptr));
  ASSERT_NE(velcora, nullptr);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(velcora->sensor_size, 9u);
  EXPECT_NE(kq_algorithm_get_model_list(velcora.get()), kq_algorithm_get_model_list(base.get()));
  // Looks up the entry for the same method table and variant 0 in both lists, so the two can be
  // compared field by field.
  const kq_score_model* own = kq_score_model_find(kq_algorithm_get_model_list(velcora.get()),
                                                  &kq_methods_spectral, 0);
  const kq_score_model* shared = kq_score_model_find(kq_variant_model_list("ruqsq_xs"), &kq_methods_spectral, 0);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(own->option, 0u);
  EXPECT_EQ(shared->option, 1u);
  // Equal addresses show that the lists differ in their options while pointing at the same model
  // data.
  EXPECT_EQ(own->model_ref_2, shared->model_ref_2) << "the 30-value model data is shared";
}

// One lookup by list name and method table, with the number of values the model found must expect.
struct ModelCase {
  const char* variant;
  const kq_verifier_methods* pair;
  uint16_t count;
};

TEST_F(VariantsTest, ModelListsHoldTheirFamilysEntries) {
  const ModelCase cases[] = {
      {"qoxsq_xs", &kq_methods_spectral_fine, 30},
      {"ruqsq_xs", &kq_methods_spectral, 30},
      {"ruqsq_xxs", &kq_methods_spectral_ridge, 57},
      {"ruq_rectangular_s", &kq_methods_spectral_ridge, 57},
      {"vessa_square_xs", &kq_methods_keypoint_fixed, 1},
      {"vessa_64x80_velcora", &kq_methods_keypoint_spectral_ridge, 58},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.variant);
    const kq_score_model* m = kq_score_model_find(kq_variant_model_list(c.variant), c.pair, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->expected_count, c.count);
    EXPECT_EQ(m->variant, 0);
    EXPECT_NE(m->thresholds, nullptr);
  }
  // A method table that the family's list has no model for gives null, as do an unknown and a null
  // list name below.
  EXPECT_EQ(kq_score_model_find(kq_variant_model_list("qoxsq_xs"), &kq_methods_spectral, 0), nullptr);
  EXPECT_EQ(kq_variant_model_list("nonesuch"), nullptr);
  EXPECT_EQ(kq_variant_model_list(nullptr), nullptr);
  EXPECT_NE(kq_variant_model_list("vessa_56x64_velcora"), kq_variant_model_list("vessa_64x80_velcora"));
}

// Follows the five-link chain with no stored keys, so the numbers are creation defaults. Links 0
// and 1 form the light stage, with its own limit of 32; links 2 to 4 share the limit 6.
TEST_F(VariantsTest, VessaModeTwoChain) {
  PropertiesPtr props(kq_properties_create());
  AlgorithmPtr alg(kq_algorithm_create_vessa_square_xs(props.get()));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.extractor.dpi", kAbsent), 650u);
  std::vector<LinkView> l = Links(alg.get());
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].extractor, &kq_vessa_extractor);
  EXPECT_EQ(l[0].a, &kq_methods_keypoint_pair);
  ASSERT_NE(l[0].preprocessors, nullptr);
  EXPECT_EQ(l[0].preprocessors[0], &kq_vessa_enhance_record);
  EXPECT_EQ(l[1].second, 67u);
  EXPECT_EQ(l[1].p1, 3u);
  EXPECT_EQ(l[1].p2, 1u) << "creation default of kq.vessa_light.far.reject";
  EXPECT_EQ(l[1].limit, 32);
  // A stored limit of 0, not a missing one: Links would have given kAbsent for a record without
  // verify limits.
  EXPECT_EQ(l[1].reject_far, 0u);
  EXPECT_EQ(l[1].min_templates, 12);
  EXPECT_EQ(l[2].extractor, &kq_minutiae_extractor_std);
  // Both bits of the mask, 2 and 4, have to be set; other bits are ignored.
  EXPECT_EQ(l[2].flags & 6, 6);
  EXPECT_EQ(l[3].extractor, &kq_ridgemap_extractor);
  EXPECT_EQ(l[3].flags & 6, 6);
  ASSERT_NE(l[3].preprocessors, nullptr);
  EXPECT_EQ(l[3].preprocessors[0], &kq_ruq_filter_record);
  EXPECT_EQ(l[4].a, &kq_methods_keypoint_spectral_ridge);
  EXPECT_EQ(l[4].reject_far, 9u);
  EXPECT_EQ(l[4].min_templates, 3);
  for (int i : {2, 3, 4}) EXPECT_EQ(l[i].limit, 6) << i;
  EXPECT_EQ(l[4].reject_far, 9u);
  // The defaults are fetched from the library instead of being repeated here, so the test checks
  // that creation left them alone, whatever they are.
  kq_algorithm_settings defaults;
  kq_algorithm_default_settings(&defaults);
  EXPECT_EQ(alg->settings.secondary_type, defaults.secondary_type) << "mode 2 writes no secondary type";
  EXPECT_EQ(alg->settings.secondary_count, defaults.secondary_count);
}

// The velcora variants build vessa_square_xxs's chain (its key set B included) with lists
// trained on all templates, so a stored limit reaches every link of that chain.
TEST_F(VariantsTest, AStoredVessaLimitWinsEverywhere) {
  PropertiesPtr props(kq_properties_create());
  // 10 differs from the creation default of 6, so finding it in links 2 to 4 shows that the stored
  // value was used.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.max_templates", 10), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_algorithm_create_vessa_56x64_velcora(props.get()));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.vessa.verify.max_templates", kAbsent), 10u);
  std::vector<LinkView> l = Links(alg.get());
  ASSERT_EQ(l.size(), 5u);
  for (int i : {2, 3, 4}) EXPECT_EQ(l[i].limit, 10) << i;
  // Two keys from key set B, written although the caller had stored something else: a partly
  // filled container still receives the missing defaults.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.vessa.verify.descriptors", kAbsent), 6u);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.vessa.verify.use_qox", kAbsent), 0u);
}

// The catalogue's 58-value model of vessa_square_xxs was trained on the templates its light
// stage carries into the final stage by default (kq.vessa.verify.max_templates, 6): an
// algorithm whose chain would carry more is not created, as its every verification would be
// refused, and the container keeps the stored keys and no algorithm, so a corrected limit
// creates one. The velcora lists, trained on all templates, take any limit.
TEST_F(VariantsTest, CreationRefusesALimitBeyondTheModelsTrainedCount) {
  const struct {
    const char* name;
    kq_algorithm_create_fn create;
    uint32_t limit;  // 0: the creation default
    bool created;
  } cases[] = {
      {"vessa_square_xxs", kq_algorithm_create_vessa_square_xxs, 0, true},
      {"vessa_square_xxs", kq_algorithm_create_vessa_square_xxs, 4, true},
      {"vessa_square_xxs", kq_algorithm_create_vessa_square_xxs, 6, true},
      {"vessa_square_xxs", kq_algorithm_create_vessa_square_xxs, 7, false},
      {"vessa_square_xxs", kq_algorithm_create_vessa_square_xxs, 10, false},
      {"vessa_56x64_velcora", kq_algorithm_create_vessa_56x64_velcora, 10, true},
      {"vessa_64x80_velcora", kq_algorithm_create_vessa_64x80_velcora, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " with limit " << c.limit);
    PropertiesPtr props(kq_properties_create());
    // With 0 the key is left unset, so that the chain takes its own default; storing 0 would be a
    // different case.
    if (c.limit != 0) {
      ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.max_templates", c.limit), KQ_STATUS_OK);
    }
    AlgorithmPtr alg(c.create(props.get()));
    if (!c.created) {
      EXPECT_EQ(alg.get(), nullptr);
      // After the refusal the caller's key is still there, but neither the algorithm nor its
      // sensor size has been published.
      EXPECT_EQ(kq_setting_get(props.get(), "kq.vessa.verify.max_templates", kAbsent), c.limit);
      EXPECT_EQ(kq_properties_get(props.get(), KQ_PROP_ALGORITHM), nullptr);
      EXPECT_EQ(kq_setting_get(props.get(), "kq.algorithm.sensor_size", kAbsent), kAbsent);
      // Raising no new container here is the point: the failed attempt must not block a second one
      // on the same container.
      ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.max_templates", 6), KQ_STATUS_OK);
      AlgorithmPtr corrected(c.create(props.get()));
      EXPECT_NE(corrected.get(), nullptr) << "the same container with the trained limit";
      // The checks below need an algorithm, and a refused case has none.
      continue;
    }
    ASSERT_NE(alg, nullptr);
    // The release function is given as the deleter, so the result is freed even when an ASSERT
    // leaves the test early.
    std::unique_ptr<kq_verify_result, void (*)(kq_verify_result*)> result(kq_verify_result_create(1),
                                                                          kq_verify_result_release);
    ASSERT_NE(result, nullptr);
    // Template type 79 is the one that the vessa algorithms report in kCatalogue.
    TemplatePtr probe = MakeTemplate(79, {0});
    // No enrolled templates are passed, so nothing is compared and the status shows whether the
    // chain and its model list are accepted together.
    EXPECT_EQ(kq_verify_staged(nullptr, 0, kq_algorithm_get_chain(alg.get()), props.get(), probe.get(), nullptr, 5,
                               result.get(), kq_algorithm_get_model_list(alg.get()), &alg->settings),
              KQ_STATUS_OK);
  }
  // The count comes from the model itself, and is the chain's default.
  kq_score_model_list xxs = kq_variant_model_list("vessa_square_xxs");
  ASSERT_NE(xxs, nullptr);
  // Guards the reads of the second entry below.
  ASSERT_NE(xxs[1], nullptr);
  EXPECT_EQ(xxs[1]->expected_count, 58);
  // 6 equals the chain's default limit, so the default just fits. A count of 0, as in the first
  // entry, sets no bound.
  EXPECT_EQ(xxs[1]->carried_templates, 6u);
  EXPECT_EQ(xxs[0]->carried_templates, 0u) << "the light stage meets all templates";
}

// A model list that an algorithm takes after creation is checked again by every
// verification: refused with NOT_SUPPORTED, before anything is compared, and the reason
// (the stage, the templates reaching it and the model's trained count) is what the log
// line reports.
TEST_F(VariantsTest, VerificationRefusesAModelListTheChainCarriesTooManyTemplatesFor) {
  PropertiesPtr props(kq_properties_create());
  // The velcora list accepts a limit of 10, so creation succeeds here; the conflict arises later,
  // with the other list.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.max_templates", 10), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_algorithm_create_vessa_56x64_velcora(props.get()));
  ASSERT_NE(alg, nullptr);
  const kq_extractor_chain* chain = kq_algorithm_get_chain(alg.get());
  kq_score_model_list xxs = kq_variant_model_list("vessa_square_xxs");
  // Filled with 99 so that a check which passes can be seen to leave the record alone.
  kq_carried_templates_misfit misfit = {99, 99, 99};
  EXPECT_EQ(kq_verify_check_carried_templates(chain, props.get(), kq_algorithm_get_model_list(alg.get()), "test",
                                              &misfit),
            KQ_STATUS_OK);
  EXPECT_EQ(misfit.stage, 99u) << "untouched when the chain fits";
  // The same chain and container with a different list: 10 templates would reach a stage whose
  // model was trained on 6.
  EXPECT_EQ(kq_verify_check_carried_templates(chain, props.get(), xxs, "test", &misfit), KQ_STATUS_NOT_SUPPORTED);
  // Stages are counted from 0, so 4 is the last of the five links.
  EXPECT_EQ(misfit.stage, 4u) << "the final keypoint stage";
  EXPECT_EQ(misfit.carried, 10u) << "the limit after the light stage";
  EXPECT_EQ(misfit.trained, 6u);

  // From here on the algorithm itself carries the unsuitable list, and kq_verify_staged has to
  // arrive at the refusal without the explicit check above.
  kq_algorithm_set_model_list(alg.get(), xxs);
  std::unique_ptr<kq_verify_result, void (*)(kq_verify_result*)> result(kq_verify_result_create(1),
                                                                        kq_verify_result_release);
  ASSERT_NE(result, nullptr);
  TemplatePtr probe = MakeTemplate(79, {0});
  // The set of enrolled templates is empty, yet the call is refused: the test depends on the
  // configured limit and not on how many templates happen to be present.
  EXPECT_EQ(kq_verify_staged(nullptr, 0, chain, props.get(), probe.get(), nullptr, 5, result.get(),
                             kq_algorithm_get_model_list(alg.get()), &alg->settings),
            KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(result->far_level, 0u) << "the result record untouched";
}

// The rectangular variant leaves the resolution key unwritten, so kAbsent comes back; the two
// square ones store 650.
TEST_F(VariantsTest, OnlyTheSquareVessaVariantsPinTheResolution) {
  const struct {
    kq_algorithm_create_fn create;
    uint32_t dpi;
  } cases[] = {{kq_algorithm_create_vessa_rectangular_s, kAbsent},
               {kq_algorithm_create_vessa_square_xs, 650},
               {kq_algorithm_create_vessa_square_xxs, 650}};
  for (const auto& c : cases) {
    PropertiesPtr props(kq_properties_create());
    AlgorithmPtr alg(c.create(props.get()));
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(kq_setting_get(props.get(), "kq.extractor.dpi", kAbsent), c.dpi);
  }
}

TEST_F(VariantsTest, RidgeMapPreprocessorCanBeSwitchedOff) {
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_set(props.get(), "kq.ruq.extractor.preprocessor", 0), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_algorithm_create_vessa_rectangular_s(props.get()));
  ASSERT_NE(alg, nullptr);
  // Link 3 is the ridge-map link, which has kq_ruq_filter_record by default in VessaModeTwoChain.
  // With the key at 0 the whole list is null, not an empty list.
  EXPECT_EQ(Links(alg.get())[3].preprocessors, nullptr);
}

// Row 9 with three stored keys gives the four-link chain with fast extractors and search stops;
// row 11 with an empty container is the counterpart without them.
TEST_F(VariantsTest, VessaModeZeroChain) {
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.speed", 1), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.dynupdate.fast", 1), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.multitemplate.vessa_templates", 7), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_vessa_algorithm_create_record(props.get(), 9, nullptr));
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(alg->sensor_size, 6u);
  // Taken from kq.multitemplate.vessa_templates. Unlike mode 2, this mode also writes the
  // secondary type.
  EXPECT_EQ(alg->settings.secondary_count, 7);
  EXPECT_EQ(alg->settings.secondary_type, 79u);
  std::vector<LinkView> l = Links(alg.get());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].extractor, &kq_minutiae_extractor_fast);
  EXPECT_EQ(l[1].extractor, &kq_minutiae_extractor_fast);
  EXPECT_EQ(l[1].p1, 6u);
  EXPECT_EQ(l[1].limit, 40) << "C";
  EXPECT_EQ(l[1].reject_far, 0u);
  EXPECT_EQ(l[1].min_templates, 14);
  // The third and fourth links get half of the second link's limit, 40 / 2 = 20.
  EXPECT_EQ(l[2].limit, 20) << "C / 2";
  EXPECT_EQ(l[2].reject_far, 3u);
  EXPECT_EQ(l[2].min_templates, 5);
  EXPECT_EQ(l[2].flags & KQ_RECORD_FLAG_SEARCH_STOP, KQ_RECORD_FLAG_SEARCH_STOP);
  EXPECT_EQ(l[3].a, &kq_methods_keypoint_descriptors);
  EXPECT_EQ(l[3].b, &kq_methods_spectral_ridge_keypoint);
  EXPECT_EQ(l[3].limit, 20);
  EXPECT_EQ(l[3].flags & KQ_RECORD_FLAG_SEARCH_STOP, KQ_RECORD_FLAG_SEARCH_STOP);

  PropertiesPtr plain(kq_properties_create());
  // Here the new algorithm may be created before the old one is deleted, because the two use
  // different containers.
  alg.reset(kq_vessa_algorithm_create_record(plain.get(), 11, nullptr));
  ASSERT_NE(alg, nullptr);
  l = Links(alg.get());
  EXPECT_EQ(l[0].extractor, &kq_minutiae_extractor_std);
  EXPECT_EQ(l[2].flags & KQ_RECORD_FLAG_SEARCH_STOP, 0);
  // Row 11 has its own, lower limit for this link, 16 in place of 20.
  EXPECT_EQ(l[2].limit, 16);
}

// The shortest chains: row 12 gives three links without preprocessors on the first, and rows 0, 7
// and 8 give a single extracting link.
TEST_F(VariantsTest, VessaModeThreeAndModeOneChains) {
  AlgorithmPtr three(kq_vessa_algorithm_create_record(nullptr, 12, nullptr));
  ASSERT_NE(three, nullptr);
  std::vector<LinkView> l = Links(three.get());
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].preprocessors, nullptr);
  EXPECT_EQ(l[1].extractor, nullptr);
  EXPECT_EQ(l[1].limit, 16);
  EXPECT_EQ(l[1].reject_far, 0u);
  EXPECT_EQ(l[1].min_templates, 14);
  EXPECT_EQ(l[2].a, &kq_methods_keypoint_configured);
  EXPECT_EQ(l[2].limit, 4);
  for (uint32_t row : {0u, 7u, 8u}) {
    AlgorithmPtr one(kq_vessa_algorithm_create_record(nullptr, row, nullptr));
    ASSERT_NE(one, nullptr);
    l = Links(one.get());
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].type, 79u);
    EXPECT_EQ(l[0].extractor, &kq_vessa_extractor);
    // Option 2 cannot be set on these one-link algorithms.
    EXPECT_EQ(one->option_settable[2], 0u);
  }
}

TEST_F(VariantsTest, KeyValueOrderContainerThenProcessListThenDefaults) {
  // Process-wide list beats the creation default; the container beats the list.
  ASSERT_EQ(kq_setting_set(nullptr, "kq.vessa.verify.min_templates", 2), KQ_STATUS_OK);
  ASSERT_EQ(kq_setting_set(nullptr, "kq.vessa.verify.reject_far", 5), KQ_STATUS_OK);
  PropertiesPtr props(kq_properties_create());
  // reject_far now has three candidates: 7 in the container, 5 in the process-wide list and 9 as
  // the default. The container's 7 must win.
  ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.reject_far", 7), KQ_STATUS_OK);
  AlgorithmPtr alg(kq_algorithm_create_vessa_square_xs(props.get()));
  ASSERT_NE(alg, nullptr);
  std::vector<LinkView> l = Links(alg.get());
  EXPECT_EQ(l[4].min_templates, 2);
  EXPECT_EQ(l[4].reject_far, 7u);
  // Creation copies the value it settled on into the container, so the container then shows what
  // the chain was built with.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.vessa.verify.min_templates", kAbsent), 2u)
      << "the pinned value is stored in the container";
}

TEST_F(VariantsTest, VelcoraDefaultsAreWrittenInTheirOrder) {
  PropertiesPtr props(kq_properties_create());
  AlgorithmPtr alg(kq_algorithm_create_vessa_56x64_velcora(props.get()));
  ASSERT_NE(alg, nullptr);
  // The list holds the most recent write first.
  std::vector<std::string> keys = KeysInOrder(props.get());
  // Reversed into the order of writing, which is how the expected list is written down.
  std::reverse(keys.begin(), keys.end());
  const std::vector<std::string> expected = {
      "kq.algorithm.quality_passon",         "kq.vessa_light.verify.reject_far",
      "kq.vessa_light.verify.min_templates", "kq.vessa_light.far.reject",
      "kq.vessa_light.verify.max_templates", "kq.vessa.verify.reject_far",
      "kq.vessa.verify.min_templates",       "kq.vessa.verify.max_templates",
      "kq.extractor.dpi"};
  // Makes sure that begin() + 9 below stays inside the vector.
  ASSERT_GE(keys.size(), expected.size());
  // Just the first nine writes are compared, since creation may store further keys after these
  // defaults.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 9), expected);
  EXPECT_EQ(alg->sensor_size, 7u);
}

// The algorithm takes a reference of its own, 1 to 2, and gives it back on deletion, so the
// container outlives it and remains the caller's to release.
TEST_F(VariantsTest, ACallersContainerKeepsItsReference) {
  PropertiesPtr props(kq_properties_create());
  {
    AlgorithmPtr alg(kq_algorithm_create_vessa_square_xs_velcora(props.get()));
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(props->refcount, 2);
    EXPECT_EQ(kq_setting_get(props.get(), "kq.algorithm.quality_passon", kAbsent), 0u);
  }
  EXPECT_EQ(props->refcount, 1);
  // The sensor size describes the algorithm and not the caller's configuration, so it has to go
  // when the algorithm does.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.algorithm.sensor_size", kAbsent), kAbsent)
      << "published keys leave with the algorithm";
}

// Goes through the whole catalogue with and without a caller's container, as the two paths
// allocate differently. A creation may fail or succeed under a failed allocation, but it may not
// leave a half-built algorithm or a changed reference count.
TEST_F(VariantsTest, EveryCreationSurvivesEachAllocationFailure) {
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    const kq_variant_entry& e = kq_variant_catalogue[i];
    SCOPED_TRACE(e.name);
    for (bool with_container : {false, true}) {
      ForEachAllocationFailure([&] {
        kq_properties* props = with_container ? kq_properties_create() : nullptr;
        // The failing allocation may be the container's own; then there is nothing to test in this
        // round.
        if (with_container && props == nullptr) return;
        kq_algorithm* alg = e.descriptor->create(props);
        // An algorithm that is returned has to be complete, which its size code stands for here.
        if (alg != nullptr) {
          EXPECT_EQ(alg->sensor_size, kCatalogue[i].own_size);
          kq_algorithm_delete(alg);
        }
        if (props != nullptr) {
          // Holds on both paths: after a failed creation and after a successful one followed by
          // the delete, the container must be free of the algorithm and hold the caller's
          // reference alone.
          EXPECT_EQ(kq_properties_get(props, KQ_PROP_ALGORITHM), nullptr);
          EXPECT_EQ(props->refcount, 1);
          kq_properties_delete(props);
        }
      });
    }
  }
}

}  // namespace
}  // namespace matcher_testing
