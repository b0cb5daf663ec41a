// The variant catalogue: family record tables, the chains each family builds and the keys
// each creation function writes.
#include "fingerprint/matcher/core/variants.h"

#include <cstring>

#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/matcher/verify/ridge_features.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"

namespace {

// Search option sets: bit i set means option i.
constexpr uint8_t kOpt0 = 1, kOpt01 = 3, kOpt012 = 7, kOpt02 = 5;

// Chooses the chain builder in kq_qox_algorithm_create_record. kTwoA and kTwoB differ in the
// second link's verifier pair; the low-latency form is kThree after one extra setting has been
// dealt with.
enum class QoxChain { kTwoA, kTwoB, kThreeLowLatency, kThree };

// One qox record. template_type has to agree with the type the chosen builder puts in its links:
// the two-link builder reads it from here, while kq_qox_chain_three writes 74 itself.
struct QoxRow {
  QoxChain chain;
  uint32_t template_type;
  uint8_t capacity;
  uint8_t samples;
  // Starting point of the links' template limits; the speed setting lowers them from here.
  uint8_t levels;
  uint32_t tuning_1;
  uint32_t tuning_2;
  uint8_t tuning_3;
  uint32_t size_code;
  // Bit sets that CountOptions turns into lists of option numbers. An option may be on without
  // being settable, as option 1 is in the rows with kOpt012.
  uint8_t on;
  uint8_t settable;
};

// Rows are addressed by index, so a row must keep its position: qoxsq_xs takes row 5. The bound of
// 20 is repeated in the range checks of the chain builders and the record worker.
constexpr QoxRow kQoxRecord[20] = {
    {QoxChain::kTwoB, 67, 16, 8, 8, 67, 121, 20, 2, kOpt0, kOpt0},
    {QoxChain::kTwoB, 67, 32, 16, 16, 46, 121, 20, 3, kOpt0, kOpt01},
    {QoxChain::kTwoA, 74, 64, 24, 24, 33, 81, 20, 4, kOpt012, kOpt02},
    {QoxChain::kTwoA, 74, 72, 32, 32, 25, 81, 20, 5, kOpt012, kOpt02},
    {QoxChain::kTwoB, 67, 72, 32, 32, 25, 81, 20, 5, kOpt01, kOpt0},
    {QoxChain::kTwoA, 74, 96, 32, 40, 17, 81, 20, 6, kOpt012, kOpt02},
    {QoxChain::kTwoA, 74, 64, 24, 24, 33, 81, 20, 8, kOpt012, kOpt02},
    {QoxChain::kTwoB, 67, 64, 24, 24, 33, 81, 20, 8, kOpt01, kOpt0},
    {QoxChain::kTwoA, 74, 72, 32, 32, 25, 81, 20, 9, kOpt012, kOpt02},
    {QoxChain::kTwoB, 67, 8, 4, 4, 67, 121, 20, 1, kOpt0, kOpt0},
    {QoxChain::kTwoB, 67, 64, 24, 24, 33, 81, 20, 4, kOpt01, kOpt0},
    {QoxChain::kTwoB, 67, 72, 32, 32, 25, 81, 20, 9, kOpt01, kOpt0},
    {QoxChain::kTwoB, 67, 96, 32, 40, 17, 81, 20, 6, kOpt01, kOpt0},
    {QoxChain::kTwoB, 67, 96, 32, 40, 13, 81, 20, 7, kOpt01, kOpt0},
    {QoxChain::kThreeLowLatency, 74, 64, 24, 24, 33, 81, 20, 4, kOpt012, kOpt02},
    {QoxChain::kThreeLowLatency, 74, 72, 32, 32, 25, 81, 20, 5, kOpt012, kOpt02},
    {QoxChain::kThree, 74, 64, 24, 24, 33, 81, 20, 4, kOpt012, kOpt02},
    {QoxChain::kThree, 74, 72, 32, 32, 25, 81, 20, 5, kOpt012, kOpt02},
    {QoxChain::kThree, 74, 64, 24, 24, 33, 81, 20, 8, kOpt012, kOpt02},
    {QoxChain::kThree, 74, 72, 32, 32, 25, 81, 20, 9, kOpt012, kOpt02},
};

// Has no chain, type or option columns because kq_ruq_algorithm_create_record uses the same ones
// for every row.
struct RuqRow {
  uint8_t capacity;
  uint8_t samples;
  uint8_t levels;
  uint32_t tuning_1;
  uint32_t tuning_2;
  uint8_t tuning_3;
  uint32_t size_code;
};

// Rows 6 to 11 repeat rows 0 to 5. The speed variants take rows 8 and 9 where the ordinary ones
// take 2 and 3, so the numbers match and only the extractor passed along differs.
constexpr RuqRow kRuqRecord[12] = {
    {64, 24, 24, 33, 81, 20, 4}, {72, 32, 32, 25, 81, 20, 5}, {96, 32, 40, 17, 81, 20, 6},
    {96, 32, 40, 13, 81, 20, 7}, {64, 24, 24, 33, 81, 20, 8}, {72, 32, 32, 25, 81, 20, 9},
    {64, 24, 24, 33, 81, 20, 4}, {72, 32, 32, 25, 81, 20, 5}, {96, 32, 40, 17, 81, 20, 6},
    {96, 32, 40, 13, 81, 20, 7}, {64, 24, 24, 33, 81, 20, 8}, {72, 32, 32, 25, 81, 20, 9},
};
// Option 1 is on for every ruq algorithm but is not in the settable set.
constexpr uint8_t kRuqOn = kOpt012, kRuqSettable = kOpt02;

struct VessaRow {
  uint32_t template_type;
  uint8_t capacity;
  uint8_t samples;
  // Read only by the mode 0 chain, as the fallback for its template limits.
  uint8_t limit_base;
  uint32_t tuning_1;
  uint32_t tuning_2;
  uint8_t tuning_3;
  uint32_t size_code;
  // Selects the chain in VessaChain: 1 builds one link, 2 five, 3 three, and anything else four.
  uint32_t mode;
  // Used by modes 1 and 2. Mode 0 names its verifiers in the code, and the mode 3 row holds null
  // here.
  const kq_verifier_methods* pair;
  uint8_t on;
  uint8_t settable;
};

// The creation functions below use rows 3, 4 and 6, which are all mode 2 with
// kq_methods_keypoint_spectral_ridge, a pair the vessa model lists have an entry for. Moving a
// variant to a row with another pair also calls for a matching model entry.
const VessaRow kVessaRecord[13] = {
    {79, 32, 16, 16, 46, 121, 20, 3, 1, &kq_methods_keypoint_configured, kOpt01, kOpt0},
    {79, 64, 24, 24, 33, 81, 20, 4, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 72, 32, 32, 25, 81, 20, 5, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 96, 32, 40, 17, 81, 20, 6, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 96, 32, 40, 13, 81, 20, 7, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 64, 24, 24, 33, 81, 20, 8, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 72, 32, 32, 25, 81, 20, 9, 2, &kq_methods_keypoint_spectral_ridge, kOpt012, kOpt02},
    {79, 32, 16, 16, 46, 121, 20, 3, 1, &kq_methods_keypoint_fixed, kOpt01, kOpt0},
    {79, 32, 16, 16, 46, 121, 20, 3, 1, &kq_methods_keypoint_wide, kOpt01, kOpt0},
    {79, 96, 32, 40, 17, 81, 20, 6, 0, &kq_methods_spectral_ridge_keypoint, kOpt012, kOpt02},
    {79, 96, 32, 40, 13, 81, 20, 7, 0, &kq_methods_spectral_ridge_keypoint, kOpt012, kOpt02},
    {79, 72, 32, 32, 25, 81, 20, 9, 0, &kq_methods_spectral_ridge_keypoint, kOpt012, kOpt02},
    {79, 72, 32, 32, 25, 81, 20, 5, 3, nullptr, kOpt012, kOpt02},
};

const kq_preprocessor* const kRuqPreprocessors[] = {&kq_ruq_filter_record, nullptr};
const kq_preprocessor* const kVessaPreprocessors[] = {&kq_vessa_enhance_record, nullptr};

// One link of a chain, as handed to the record constructor plus what is set afterwards.
struct Link {
  // Written as null only in links after the first.
  const kq_extractor_ops* extractor;
  uint32_t template_type;
  uint32_t second_type;
  kq_preprocessor_list preprocessors;
  const kq_verifier_methods* verifier_a;
  const kq_verifier_methods* verifier_b;
  uint32_t parameter_1;
  uint32_t parameter_2;
  uint8_t limit;  // 255: not set
  uint16_t flags;
  bool has_verify_limits;
  uint32_t reject_far;
  uint8_t min_templates;
};

// Fills in the constructor arguments and leaves the later settings neutral: limit 255, no flags,
// no verify limits. Callers overwrite those fields before BuildChain reads them.
Link MakeLink(const kq_extractor_ops* extractor, uint32_t type, uint32_t second,
              kq_preprocessor_list preprocessors, const kq_verifier_methods* a,
              const kq_verifier_methods* b, uint32_t parameter_1 = 0, uint32_t parameter_2 = 0) {
  return Link{extractor, type, second, preprocessors, a, b, parameter_1, parameter_2, 255, 0, false, 0, 0};
}

// Takes the link by value and returns the changed copy, so it can wrap MakeLink inside an array
// initializer. min_templates keeps only its low 8 bits: 300 would become 44.
Link WithLimits(Link link, uint32_t reject_far, uint32_t min_templates) {
  link.has_verify_limits = true;
  link.reject_far = reject_far;
  link.min_templates = static_cast<uint8_t>(min_templates);
  return link;
}

// Builds a chain of the links in order; on any failure releases the records made so far
// and the list.
kq_extractor_chain* BuildChain(const Link* links, uint32_t count) {
  kq_extractor_chain* chain = kq_extractor_chain_create();
  if (chain == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const Link& l = links[i];
    kq_extractor_record* record =
        kq_extractor_record_create(l.extractor, l.template_type, l.second_type, l.preprocessors,
                                   l.verifier_a, l.verifier_b, l.parameter_1, l.parameter_2);
    if (record == nullptr) {
      // Records appended in earlier rounds belong to the chain by now and go with it; the one that
      // failed is null, so nothing else is left to free.
      kq_extractor_chain_destroy(chain);
      return nullptr;
    }
    // Called for every link, also with the unset mark 255.
    kq_extractor_record_set_template_limit(record, l.limit);
    if (l.flags != 0) kq_extractor_record_add_flags(record, l.flags);
    // Needs a marker of its own, since 0 is a real reject_far value, as in the vessa_light
    // defaults.
    if (l.has_verify_limits) kq_extractor_record_set_verify_limits(record, l.reject_far, l.min_templates);
    kq_extractor_chain_append(chain, record);
  }
  return chain;
}

// Cuts rather than clamps: a setting of 256 becomes 0 and 260 becomes 4.
uint8_t Low8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// s of the speed rule: the speed when below the level count, else L - 1.
uint8_t SpeedSteps(uint32_t speed, uint8_t levels) {
  // With 40 levels a speed of 10 stays 10 and a speed of 100 becomes 39, so the level count less s
  // never falls below 1.
  return levels > speed ? Low8(speed) : Low8(levels - 1u);
}

// Builds a histogram link that takes the extractor, then a link with the given pair whose limit
// falls as the speed rises. For row 5 with 40 levels, speed 0 gives a limit of 40, speed 30 gives
// 10, and 39 or more gives 1.
kq_extractor_chain* QoxTwoLink(kq_properties* props, const kq_extractor_ops* extractor, uint32_t row,
                               const kq_verifier_methods* second_pair) {
  if (row >= 20) return nullptr;
  const QoxRow& r = kQoxRecord[row];
  uint8_t s = SpeedSteps(kq_setting_get(props, "kq.algorithm.speed", 0), r.levels);
  Link links[2] = {
      MakeLink(extractor, r.template_type, 67, nullptr, &kq_methods_spectral_histograms,
               &kq_methods_spectral_histograms),
      MakeLink(nullptr, r.template_type, 67, nullptr, second_pair, second_pair),
  };
  links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
  links[1].limit = Low8(r.levels - s);
  return BuildChain(links, 2);
}

// Lists the set bits in ascending order; out needs room for three. kOpt02 is 5, binary 101, so out
// receives 0 and 2 and the result is 2.
int CountOptions(uint8_t bits, uint32_t* out) {
  int n = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    if ((bits >> i) & 1u) out[n++] = i;
  }
  return n;
}

// Starts from the library's defaults so that fields without a record column keep their default
// value; the ruq and vessa workers then overwrite max_size and, where used, the secondary fields.
kq_algorithm_settings BaseSettings(uint8_t capacity, uint8_t samples, uint32_t t1, uint32_t t2,
                                   uint8_t t3) {
  kq_algorithm_settings s;
  kq_algorithm_default_settings(&s);
  s.capacity = capacity;
  s.sample_count = samples;
  s.tuning[0] = t1;
  s.tuning[1] = t2;
  s.tuning[2] = t3;
  return s;
}

// Steps 3 to 6 of the common record worker. Takes over the chain: on failure it is released.
// An algorithm whose chain carries into a stage more of a finger's templates than the
// stage's score model was trained for is not built: every verification would refuse it.
kq_algorithm* Construct(kq_properties* props, kq_extractor_chain* chain, uint32_t template_type,
                        uint32_t size_code, uint8_t on, uint8_t settable,
                        const kq_algorithm_settings& settings, kq_score_model_list models) {
  // Lets callers pass a builder's result straight in without testing it.
  if (chain == nullptr) return nullptr;
  uint32_t on_list[3];
  uint32_t settable_list[3];
  int on_count = CountOptions(on, on_list);
  int settable_count = CountOptions(settable, settable_list);
  kq_algorithm* alg = kq_algorithm_create(props, chain, template_type, 1, size_code, on_list,
                                          static_cast<uint32_t>(on_count), settable_list,
                                          static_cast<uint32_t>(settable_count), &settings);
  // No algorithm exists to hold the chain, so it is still freed on its own here.
  if (alg == nullptr) {
    kq_extractor_chain_destroy(chain);
    return nullptr;
  }
  // The list goes in before the check, which gets the same list and the algorithm's own container.
  kq_algorithm_set_model_list(alg, models);
  if (kq_verify_check_carried_templates(chain, kq_algorithm_get_properties(alg), models, "kq_algorithm_create",
                                        nullptr) != KQ_STATUS_OK) {
    // The algorithm owns the chain by now; destroying the chain separately as well would free it
    // twice.
    kq_algorithm_delete(alg);
    return nullptr;
  }
  return alg;
}

// Lets one front serve both families, so the qox and ruq record workers must keep this signature.
typedef kq_algorithm* (*RecordWorker)(kq_properties*, const kq_extractor_ops*, uint32_t, kq_score_model_list);

// The qox and ruq front: container, the pinned resolution, then the record worker.
kq_algorithm* CreateWithResolution(kq_properties* properties, const kq_extractor_ops* extractor,
                                   uint32_t row, kq_score_model_list models, RecordWorker worker) {
  kq_properties* props = kq_properties_retain_or_create(properties);
  if (props == nullptr) return nullptr;
  // Written only when the key is absent, so a caller's own dpi wins. It has to be in place before
  // the worker runs, because the algorithm is built on this container.
  if (kq_setting_pin(props, "kq.extractor.dpi", 650) != KQ_STATUS_OK) {
    kq_properties_delete(props);
    return nullptr;
  }
  kq_algorithm* alg = worker(props, extractor, row, models);
  // Gives back this function's own reference on success and failure alike.
  kq_properties_delete(props);
  return alg;
}

struct KeyDefault {
  const char* key;
  uint32_t value;
};

// Writes the defaults in order, each only when absent; stops at the first failure.
bool PinAll(kq_properties* props, const KeyDefault* defaults, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Keys written before a failure stay in the container; nothing is rolled back.
    if (kq_setting_pin(props, defaults[i].key, defaults[i].value) != KQ_STATUS_OK) return false;
  }
  return true;
}

// These values displace the fallbacks in VessaChain's five-link case, because they are pinned
// before the chain is built: the light link's limit becomes 32 instead of 16 and its minimum 12
// instead of 14, while the vessa limit becomes 6 instead of 8. A key the caller has already set
// keeps its value.
constexpr KeyDefault kVessaSetA[] = {
    {"kq.extractor.dpi", 650},
    {"kq.vessa_light.far.reject", 1},
    {"kq.vessa_light.verify.max_templates", 32},
    {"kq.vessa.verify.max_templates", 6},
    {"kq.vessa_light.verify.reject_far", 0},
    {"kq.vessa_light.verify.min_templates", 12},
    {"kq.vessa.verify.reject_far", 9},
    {"kq.vessa.verify.min_templates", 3},
};
// Set A plus kq.vessa.verify.descriptors and kq.vessa.verify.use_qox, two keys that VessaChain
// itself does not read.
constexpr KeyDefault kVessaSetB[] = {
    {"kq.extractor.dpi", 650},
    {"kq.vessa_light.far.reject", 1},
    {"kq.vessa_light.verify.max_templates", 32},
    {"kq.vessa.verify.max_templates", 6},
    {"kq.vessa_light.verify.reject_far", 0},
    {"kq.vessa_light.verify.min_templates", 12},
    {"kq.vessa.verify.reject_far", 9},
    {"kq.vessa.verify.min_templates", 3},
    {"kq.vessa.verify.descriptors", 6},
    {"kq.vessa.verify.use_qox", 0},
};
// Set A without kq.extractor.dpi: the rectangular vessa creation does not write that key, even
// when the caller has left it unset.
constexpr KeyDefault kVessaSetC[] = {
    {"kq.vessa_light.far.reject", 1},
    {"kq.vessa_light.verify.max_templates", 32},
    {"kq.vessa.verify.max_templates", 6},
    {"kq.vessa_light.verify.reject_far", 0},
    {"kq.vessa_light.verify.min_templates", 12},
    {"kq.vessa.verify.reject_far", 9},
    {"kq.vessa.verify.min_templates", 3},
};
// Holds the same values as set C plus kq.algorithm.quality_passon. CreateVelcora pins it first, so
// where the inner creation pins the same keys again it finds them present and changes nothing.
constexpr KeyDefault kVelcoraSet[] = {
    {"kq.algorithm.quality_passon", 0},
    {"kq.vessa_light.verify.reject_far", 0},
    {"kq.vessa_light.verify.min_templates", 12},
    {"kq.vessa_light.far.reject", 1},
    {"kq.vessa_light.verify.max_templates", 32},
    {"kq.vessa.verify.reject_far", 9},
    {"kq.vessa.verify.min_templates", 3},
    {"kq.vessa.verify.max_templates", 6},
};

// Taking the set as an array reference lets N be deduced, so the count passed to PinAll matches
// the table.
template <size_t N>
kq_algorithm* CreateVessa(kq_properties* properties, const KeyDefault (&defaults)[N], uint32_t row,
                          kq_score_model_list models) {
  kq_properties* props = kq_properties_retain_or_create(properties);
  if (props == nullptr) return nullptr;
  kq_algorithm* alg = nullptr;
  // The chain reads its limits while it is being built, so the defaults must be written first. If
  // one write fails, no algorithm is built and null is returned.
  if (PinAll(props, defaults, N)) alg = kq_vessa_algorithm_create_record(props, row, models);
  kq_properties_delete(props);
  return alg;
}

// A general creation with the model list the algorithm ends up with: the composite variants
// build the general variant's chain with their own list, so that creation checks the chain
// against the list its verifications use.
typedef kq_algorithm* (*GeneralCreation)(kq_properties* properties, kq_score_model_list models);

// Shared by the plain variant and the 56x64 and 64x80 velcora variants, which differ from it in
// model list and pinned keys.
kq_algorithm* VessaSquareXxs(kq_properties* p, kq_score_model_list models) {
  return CreateVessa(p, kVessaSetB, 4, models);
}
kq_algorithm* VessaRectangularS(kq_properties* p, kq_score_model_list models) {
  return CreateVessa(p, kVessaSetC, 6, models);
}
// Used for ruq_rectangular_s and ruqsq_xs_velcora, which differ only in the model list they pass.
kq_algorithm* RuqRectangularS(kq_properties* p, kq_score_model_list models) {
  return kq_ruq_algorithm_create(p, &kq_minutiae_extractor_std, 5, models);
}

// The sensor-maker front: the velcora set, then the general creation with its own model list.
kq_algorithm* CreateVelcora(kq_properties* properties, GeneralCreation inner, kq_score_model_list models) {
  kq_properties* props = kq_properties_retain_or_create(properties);
  if (props == nullptr) return nullptr;
  kq_algorithm* alg = nullptr;
  // The inner creation takes and drops a reference of its own; the one taken above holds the
  // container across the call and is dropped afterwards.
  if (PinAll(props, kVelcoraSet, sizeof(kVelcoraSet) / sizeof(kVelcoraSet[0]))) alg = inner(props, models);
  kq_properties_delete(props);
  return alg;
}

// Only a stored 0 turns the filter off; an absent key counts as 1. The ruq family's own worker
// does not ask this setting and passes kRuqPreprocessors directly.
kq_preprocessor_list RuqPreprocessorsIfEnabled(kq_properties* props) {
  return kq_setting_get(props, "kq.ruq.extractor.preprocessor", 1) != 0 ? kRuqPreprocessors : nullptr;
}

// Builds the chain for one vessa row. The settings are read while the links are filled in and
// handed on as plain numbers, so they must be in the container before this runs.
kq_extractor_chain* VessaChain(kq_properties* props, const VessaRow& r) {
  const kq_extractor_ops* k = &kq_vessa_extractor;
  const uint8_t c = r.limit_base;
  switch (r.mode) {
    case 1: {
      Link link = MakeLink(k, 79, 79, kVessaPreprocessors, r.pair, r.pair);
      return BuildChain(&link, 1);
    }
    // Five links, counted from 0. Links 0 and 1 use the keypoint extractor, links 2 and 3 bring in
    // template types 67 and 77, and link 4 returns to keypoints with the row's pair. The vessa
    // model lists have entries for the pairs of links 1 and 4.
    case 2: {
      // One limit for links 2, 3 and 4, so the minutiae, ridge-map and last keypoint links carry
      // the same number.
      uint8_t vessa_limit = Low8(kq_setting_get(props, "kq.vessa.verify.max_templates", 8));
      Link links[5] = {
          MakeLink(k, 79, 79, kVessaPreprocessors, &kq_methods_keypoint_pair, &kq_methods_keypoint_pair),
          WithLimits(MakeLink(k, 79, 67, kVessaPreprocessors, &kq_methods_keypoint_fixed,
                              &kq_methods_keypoint_fixed, 3,
                              kq_setting_get(props, "kq.vessa_light.far.reject", 2)),
                     kq_setting_get(props, "kq.vessa_light.verify.reject_far", 0),
                     kq_setting_get(props, "kq.vessa_light.verify.min_templates", 14)),
          MakeLink(&kq_minutiae_extractor_std, 67, 67, nullptr, &kq_methods_spectral, &kq_methods_spectral),
          MakeLink(&kq_ridgemap_extractor, 77, 67, RuqPreprocessorsIfEnabled(props), &kq_methods_ridge_a,
                   &kq_methods_spectral_ridge),
          WithLimits(MakeLink(k, 79, 67, kVessaPreprocessors, r.pair, r.pair),
                     kq_setting_get(props, "kq.vessa.verify.reject_far", 4),
                     kq_setting_get(props, "kq.vessa.verify.min_templates", 4)),
      };
      links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
      links[1].flags = KQ_RECORD_FLAG_FREE_VECTOR;
      links[1].limit = Low8(kq_setting_get(props, "kq.vessa_light.verify.max_templates", 16));
      // The pairs of links 2 and 3 have no entry in the vessa model lists, which matters if the
      // skip flag is ever taken off.
      links[2].flags = KQ_RECORD_FLAG_FREE_VECTOR | KQ_RECORD_FLAG_SKIP_COMPARE;
      links[2].limit = vessa_limit;
      links[3].flags = KQ_RECORD_FLAG_FREE_VECTOR | KQ_RECORD_FLAG_SKIP_COMPARE;
      links[3].limit = vessa_limit;
      links[4].limit = vessa_limit;
      return BuildChain(links, 5);
    }
    // Reads no settings: limits, reject FAR and minimum are fixed numbers, so the max_templates
    // and min_templates keys do not change these links.
    case 3: {
      Link links[3] = {
          MakeLink(k, 79, 79, nullptr, &kq_methods_keypoint_pair, &kq_methods_keypoint_pair),
          WithLimits(MakeLink(nullptr, 79, 67, nullptr, &kq_methods_keypoint_fixed,
                              &kq_methods_keypoint_fixed, 2, 2),
                     0, 14),
          MakeLink(nullptr, 79, 67, nullptr, &kq_methods_keypoint_configured,
                   &kq_methods_keypoint_configured),
      };
      links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
      links[1].flags = KQ_RECORD_FLAG_FREE_VECTOR;
      links[1].limit = 16;
      links[2].limit = 4;
      return BuildChain(links, 3);
    }
    // Mode 0, and the fallback for a mode not listed above. The limits start from the row's base:
    // with c = 40, links 1, 2 and 3 get 40, 20 and 20 unless the max_templates settings say
    // otherwise.
    default: {
      // Only the exact value 1 picks the fast extractor, which then serves both minutiae links.
      const kq_extractor_ops* m = kq_setting_get(props, "kq.vessa.speed", 0) == 1
                                      ? &kq_minutiae_extractor_fast
                                      : &kq_minutiae_extractor_std;
      Link links[4] = {
          MakeLink(m, 67, 67, nullptr, &kq_methods_spectral_histograms, &kq_methods_spectral_histograms),
          WithLimits(MakeLink(m, 67, 67, nullptr, &kq_methods_spectral, &kq_methods_spectral, 6,
                              kq_setting_get(props, "kq.qox.far.reject", 0)),
                     kq_setting_get(props, "kq.qox.verify.reject_far", 0),
                     kq_setting_get(props, "kq.qox.verify.min_templates", 14)),
          WithLimits(MakeLink(&kq_ridgemap_extractor, 77, 67, RuqPreprocessorsIfEnabled(props),
                              &kq_methods_ridge_a, &kq_methods_spectral_ridge, 6,
                              kq_setting_get(props, "kq.ruq.far.reject", 0)),
                     kq_setting_get(props, "kq.ruq.verify.reject_far", 3),
                     kq_setting_get(props, "kq.ruq.verify.min_templates", 5)),
          WithLimits(MakeLink(k, 79, 67, kVessaPreprocessors, &kq_methods_keypoint_descriptors,
                              &kq_methods_spectral_ridge_keypoint),
                     kq_setting_get(props, "kq.vessa.verify.reject_far", 4),
                     kq_setting_get(props, "kq.vessa.verify.min_templates", 4)),
      };
      links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
      links[1].limit = Low8(kq_setting_get(props, "kq.qox.verify.max_templates", c));
      links[2].limit = Low8(kq_setting_get(props, "kq.ruq.verify.max_templates", c / 2u));
      // Link 3 carries this flag unconditionally, link 2 only when the setting is exactly 1.
      if (kq_setting_get(props, "kq.dynupdate.fast", 0) == 1) links[2].flags = KQ_RECORD_FLAG_SEARCH_STOP;
      links[3].limit = Low8(kq_setting_get(props, "kq.vessa.verify.max_templates", c / 2u));
      links[3].flags = KQ_RECORD_FLAG_SEARCH_STOP;
      return BuildChain(links, 4);
    }
  }
}

}  // namespace

kq_extractor_chain* kq_qox_chain_two_a(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row) {
  // The fine spectral pair is the one the qoxsq_xs model list is keyed by.
  return QoxTwoLink(properties, extractor, row, &kq_methods_spectral_fine);
}

kq_extractor_chain* kq_qox_chain_two_b(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row) {
  // Only the second link's pair differs from the other two-link chain; the speed rule is the same.
  return QoxTwoLink(properties, extractor, row, &kq_methods_spectral);
}

// Limits shrink with the speed: by a third of s in the middle link, and by all of s and then by
// half in the last. With 24 levels and no speed set, s is 17, so the middle limit is 24 - 5 = 19
// and the last is 7 / 2 = 3.
kq_extractor_chain* kq_qox_chain_three(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row) {
  if (row >= 20) return nullptr;
  const QoxRow& r = kQoxRecord[row];
  // Three quarters of the levels, less one: 32 levels give 24 - 1 = 23.
  const uint8_t default_speed = Low8(((3u * r.levels) >> 2) - 1u);
  const uint8_t s = SpeedSteps(kq_setting_get(properties, "kq.algorithm.speed", default_speed), r.levels);
  const uint32_t reject_far = kq_setting_get(properties, "kq.algorithm.reject_far", 4);
  Link links[3] = {
      MakeLink(extractor, 74, 74, nullptr, &kq_methods_spectral_histograms, &kq_methods_spectral_histograms),
      MakeLink(nullptr, 74, 74, nullptr, &kq_methods_spectral, &kq_methods_spectral, 2, reject_far),
      MakeLink(nullptr, 74, 74, nullptr, &kq_methods_spectral_fine, &kq_methods_spectral_fine),
  };
  links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
  links[1].limit = Low8(r.levels - s / 3u);
  links[1].flags = KQ_RECORD_FLAG_FREE_VECTOR;
  const uint8_t rest = Low8(r.levels - s);
  // Keeps the last limit from becoming 0: at the highest speed rest is 1, and 1 / 2 would be 0.
  links[2].limit = rest > 1 ? Low8(rest / 2u) : 1;
  return BuildChain(links, 3);
}

kq_extractor_chain* kq_qox_chain_three_low_latency(kq_properties* properties,
                                                   const kq_extractor_ops* extractor, uint32_t row) {
  // Checked here as well as in kq_qox_chain_three, so that a bad row is refused before the setting
  // is written.
  if (row >= 20) return nullptr;
  // 4711 is the fallback that marks the key as absent; any other stored value, 0 included, is
  // kept. The key is written before the chain is built, and a failed write ends the creation.
  if (kq_setting_get(properties, "kq.qox.spectral_low_latency", 4711) == 4711 &&
      kq_setting_set(properties, "kq.qox.spectral_low_latency", 1) != KQ_STATUS_OK) {
    return nullptr;
  }
  return kq_qox_chain_three(properties, extractor, row);
}

// Pins no resolution itself; kq_qox_algorithm_create does that before calling it. The row is
// tested before the table is read, and a builder that fails hands null to Construct, which returns
// null in turn.
kq_algorithm* kq_qox_algorithm_create_record(kq_properties* properties,
                                             const kq_extractor_ops* extractor, uint32_t row,
                                             kq_score_model_list models) {
  if (row >= 20) return nullptr;
  const QoxRow& r = kQoxRecord[row];
  kq_algorithm_settings settings = BaseSettings(r.capacity, r.samples, r.tuning_1, r.tuning_2, r.tuning_3);
  kq_extractor_chain* chain = nullptr;
  switch (r.chain) {
    case QoxChain::kTwoA: chain = kq_qox_chain_two_a(properties, extractor, row); break;
    case QoxChain::kTwoB: chain = kq_qox_chain_two_b(properties, extractor, row); break;
    case QoxChain::kThreeLowLatency: chain = kq_qox_chain_three_low_latency(properties, extractor, row); break;
    case QoxChain::kThree: chain = kq_qox_chain_three(properties, extractor, row); break;
  }
  return Construct(properties, chain, r.template_type, r.size_code, r.on, r.settable, settings, models);
}

// Builds two minutiae links and a ridge-map link. Row 2 has 40 levels, so link 1 gets a limit of
// 40 and link 2 gets 40 / 3 = 13.
kq_algorithm* kq_ruq_algorithm_create_record(kq_properties* properties,
                                             const kq_extractor_ops* extractor, uint32_t row,
                                             kq_score_model_list models) {
  if (row >= 12) return nullptr;
  const RuqRow& r = kRuqRecord[row];
  kq_algorithm_settings settings = BaseSettings(r.capacity, r.samples, r.tuning_1, r.tuning_2, r.tuning_3);
  settings.max_size = kq_setting_get(properties, "kq.multitemplate.max_size", 0);
  settings.secondary_count = Low8(kq_setting_get(properties, "kq.multitemplate.ruq_templates", 0));
  // The same type as the ridge-map link below extracts, so the two belong together when either
  // changes.
  settings.secondary_type = 77;
  const uint8_t c = r.levels;
  Link links[3] = {
      MakeLink(extractor, 67, 67, nullptr, &kq_methods_spectral_histograms, &kq_methods_spectral_histograms),
      MakeLink(extractor, 67, 67, nullptr, &kq_methods_spectral, &kq_methods_spectral, 2, 2),
      MakeLink(&kq_ridgemap_extractor, 77, 78, kRuqPreprocessors, &kq_methods_ridge_a,
               &kq_methods_spectral_ridge),
  };
  links[0].flags = KQ_RECORD_FLAG_FREE_VECTOR;
  links[1].limit = c;
  links[2].limit = Low8(c / 3u);
  // The algorithm's own type is 78, which is the second type of the ridge-map link and not the 67
  // or 77 given as the links' first types.
  return Construct(properties, BuildChain(links, 3), 78, r.size_code, kRuqOn, kRuqSettable, settings,
                   models);
}

kq_algorithm* kq_vessa_algorithm_create_record(kq_properties* properties, uint32_t row,
                                               kq_score_model_list models) {
  if (row >= 13) return nullptr;
  const VessaRow& r = kVessaRecord[row];
  kq_algorithm_settings settings = BaseSettings(r.capacity, r.samples, r.tuning_1, r.tuning_2, r.tuning_3);
  settings.max_size = kq_setting_get(properties, "kq.multitemplate.max_size", 0);
  // Only mode 0 sets secondary templates; the other modes keep what BaseSettings left in those
  // fields.
  if (r.mode == 0) {
    settings.secondary_count = Low8(kq_setting_get(properties, "kq.multitemplate.vessa_templates", 0));
    settings.secondary_type = 79;
  }
  return Construct(properties, VessaChain(properties, r), r.template_type, r.size_code, r.on, r.settable,
                   settings, models);
}

kq_algorithm* kq_qox_algorithm_create(kq_properties* properties, const kq_extractor_ops* extractor,
                                      uint32_t row, kq_score_model_list models) {
  return CreateWithResolution(properties, extractor, row, models, kq_qox_algorithm_create_record);
}

kq_algorithm* kq_ruq_algorithm_create(kq_properties* properties, const kq_extractor_ops* extractor,
                                      uint32_t row, kq_score_model_list models) {
  return CreateWithResolution(properties, extractor, row, models, kq_ruq_algorithm_create_record);
}

kq_algorithm* kq_algorithm_create_qoxsq_xs(kq_properties* p) {
  // Row 5 builds a kTwoA chain with template type 74 and size code 6.
  return kq_qox_algorithm_create(p, &kq_minutiae_extractor_half, 5, kq_variant_model_list("qoxsq_xs"));
}
kq_algorithm* kq_algorithm_create_ruqsq_xs(kq_properties* p) {
  return kq_ruq_algorithm_create(p, &kq_minutiae_extractor_std, 2, kq_variant_model_list("ruqsq_xs"));
}
kq_algorithm* kq_algorithm_create_ruqsq_xs_speed(kq_properties* p) {
  // Row 8 holds the same numbers as row 2, so only the extractor differs from ruqsq_xs. It names
  // that variant's model list because none is registered under the speed name, and an unknown name
  // gives null.
  return kq_ruq_algorithm_create(p, &kq_minutiae_extractor_half, 8, kq_variant_model_list("ruqsq_xs"));
}
kq_algorithm* kq_algorithm_create_ruqsq_xxs(kq_properties* p) {
  return kq_ruq_algorithm_create(p, &kq_minutiae_extractor_std, 3, kq_variant_model_list("ruqsq_xxs"));
}
kq_algorithm* kq_algorithm_create_ruqsq_xxs_speed(kq_properties* p) {
  // The same arrangement with rows 3 and 9 and the ruqsq_xxs list.
  return kq_ruq_algorithm_create(p, &kq_minutiae_extractor_half, 9, kq_variant_model_list("ruqsq_xxs"));
}
kq_algorithm* kq_algorithm_create_ruq_rectangular_s(kq_properties* p) {
  return RuqRectangularS(p, kq_variant_model_list("ruq_rectangular_s"));
}
kq_algorithm* kq_algorithm_create_vessa_square_xs(kq_properties* p) {
  return CreateVessa(p, kVessaSetA, 3, kq_variant_model_list("vessa_square_xs"));
}
kq_algorithm* kq_algorithm_create_vessa_square_xxs(kq_properties* p) {
  return VessaSquareXxs(p, kq_variant_model_list("vessa_square_xxs"));
}
kq_algorithm* kq_algorithm_create_vessa_rectangular_s(kq_properties* p) {
  return VessaRectangularS(p, kq_variant_model_list("vessa_rectangular_s"));
}
kq_algorithm* kq_algorithm_create_ruqsq_xs_velcora(kq_properties* p) {
  // Does not go through CreateVelcora, so the velcora keys are not pinned for this variant.
  return RuqRectangularS(p, kq_variant_model_list("ruqsq_xs_velcora"));
}
// Accepts any model list, and two catalogue variants are built through it, each with its own.
kq_algorithm* kq_vessa_rectangular_create_with_models(kq_properties* p, kq_score_model_list models) {
  return CreateVelcora(p, VessaRectangularS, models);
}
kq_algorithm* kq_algorithm_create_vessa_rectangular_s_velcora(kq_properties* p) {
  return kq_vessa_rectangular_create_with_models(p, kq_variant_model_list("vessa_rectangular_s_velcora"));
}
kq_algorithm* kq_algorithm_create_vessa_square_xs_velcora(kq_properties* p) {
  // Uses the rectangular chain of row 6 and not the row 3 that vessa_square_xs takes; only the
  // model list sets it apart from vessa_rectangular_s_velcora.
  return kq_vessa_rectangular_create_with_models(p, kq_variant_model_list("vessa_square_xs_velcora"));
}
kq_algorithm* kq_algorithm_create_vessa_56x64_velcora(kq_properties* p) {
  return CreateVelcora(p, VessaSquareXxs, kq_variant_model_list("vessa_56x64_velcora"));
}
kq_algorithm* kq_algorithm_create_vessa_64x80_velcora(kq_properties* p) {
  // Built like the 56x64 variant; only the model list differs.
  return CreateVelcora(p, VessaSquareXxs, kq_variant_model_list("vessa_64x80_velcora"));
}

namespace {
// Pastes the name twice: qoxsq_xs gives a descriptor k_qoxsq_xs that holds
// kq_algorithm_create_qoxsq_xs. A new variant's creation function has to follow that naming, and
// its descriptor must come before the catalogue that takes its address.
#define KQ_DESCRIPTOR(fn) const kq_algorithm_descriptor k_##fn = {kq_algorithm_create_##fn}
KQ_DESCRIPTOR(qoxsq_xs);
KQ_DESCRIPTOR(ruqsq_xs);
KQ_DESCRIPTOR(ruqsq_xs_speed);
KQ_DESCRIPTOR(ruqsq_xxs);
KQ_DESCRIPTOR(ruqsq_xxs_speed);
KQ_DESCRIPTOR(ruq_rectangular_s);
KQ_DESCRIPTOR(vessa_square_xs);
KQ_DESCRIPTOR(vessa_square_xxs);
KQ_DESCRIPTOR(vessa_rectangular_s);
KQ_DESCRIPTOR(ruqsq_xs_velcora);
KQ_DESCRIPTOR(vessa_square_xs_velcora);
KQ_DESCRIPTOR(vessa_rectangular_s_velcora);
KQ_DESCRIPTOR(vessa_56x64_velcora);
KQ_DESCRIPTOR(vessa_64x80_velcora);
#undef KQ_DESCRIPTOR
}  // namespace

// Fourteen variants and a closing row of nulls, so a loop can stop at a null name without knowing
// the length. A new entry goes before that row and needs the bound raised, or the initializer no
// longer fits.
const kq_variant_entry kq_variant_catalogue[15] = {
    {"qox", 6, "qoxsq_xs", &k_qoxsq_xs},
    {"ruq", 6, "ruqsq_xs", &k_ruqsq_xs},
    {"ruq", 6, "ruqsq_xs_speed", &k_ruqsq_xs_speed},
    {"ruq", 7, "ruqsq_xxs", &k_ruqsq_xxs},
    {"ruq", 7, "ruqsq_xxs_speed", &k_ruqsq_xxs_speed},
    {"ruq", 9, "ruq_rectangular_s", &k_ruq_rectangular_s},
    {"vessa", 6, "vessa_square_xs", &k_vessa_square_xs},
    {"vessa", 6, "vessa_square_xxs", &k_vessa_square_xxs},
    {"vessa", 9, "vessa_rectangular_s", &k_vessa_rectangular_s},
    {"ruq", 6, "ruqsq_xs_velcora", &k_ruqsq_xs_velcora},
    {"vessa", 6, "vessa_square_xs_velcora", &k_vessa_square_xs_velcora},
    {"vessa", 9, "vessa_rectangular_s_velcora", &k_vessa_rectangular_s_velcora},
    {"vessa", 7, "vessa_56x64_velcora", &k_vessa_56x64_velcora},
    {"vessa", 7, "vessa_64x80_velcora", &k_vessa_64x80_velcora},
    {nullptr, 0, nullptr, nullptr},
};
