#include "fingerprint/matcher/tests/verify_world.h"

namespace matcher_testing {
namespace {

World* g_world = nullptr;

uint8_t NameOf(const kq_template* t) { return t != nullptr && t->size > 0 ? t->data[0] : 0; }

template <int kStage>
kq_status StageFeatures(kq_properties*, kq_template* first, kq_template* second, uint16_t** vector_out,
                        uint8_t* count_out, kq_transform** slot) {
  World& w = *g_world;
  w.feature_calls.push_back({kStage, NameOf(first), NameOf(second), 0});
  uint16_t* v = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t)));
  if (v == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  auto it = w.scores.find({NameOf(first), kStage});
  v[0] = it != w.scores.end() ? it->second : 0;
  if (slot != nullptr) {
    kq_transform* found = kq_transform_create_500(NameOf(first), 0, 0);
    if (found == nullptr) {
      kq_free(v);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    kq_transform_release(*slot);
    *slot = found;
  }
  *vector_out = v;
  *count_out = 1;
  return KQ_STATUS_OK;
}

// The score is the last feature; the count seen is recorded.
template <int kStage>
kq_status StageScore(kq_properties*, kq_template* first, kq_template* second, const uint16_t* vector, uint8_t count,
                     const kq_score_model* model, uint16_t* score_out) {
  g_world->score_calls.push_back({kStage, NameOf(first), NameOf(second), count});
  *score_out = 0;
  if (model == nullptr) return KQ_STATUS_FAILED;
  *score_out = vector[count - 1];
  return KQ_STATUS_OK;
}

std::vector<uint16_t> MakeThresholds(uint16_t offset) {
  std::vector<uint16_t> table(KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS);
  for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
    for (uint32_t j = 0; j < KQ_THRESHOLD_COLUMNS; ++j) {
      table[row * KQ_THRESHOLD_COLUMNS + j] = static_cast<uint16_t>(j == 0 ? 0 : 1000 * j + offset);
    }
  }
  return table;
}

const std::vector<uint16_t> kSimple = MakeThresholds(0);

}  // namespace

World& CurrentWorld() { return *g_world; }

const kq_verifier_methods kStagePairs[3] = {
    {StageFeatures<0>, StageScore<0>}, {StageFeatures<1>, StageScore<1>}, {StageFeatures<2>, StageScore<2>}};

const uint16_t* SimpleThresholds() { return kSimple.data(); }
std::vector<uint16_t> ShiftedThresholds(uint16_t offset) { return MakeThresholds(offset); }

void ScriptedWorld::SetUp() {
  MatcherTest::SetUp();
  g_world = &world_;
  chain_ = kq_extractor_chain_create();
  props_.reset(kq_properties_create());
  models_.reserve(16);
}

void ScriptedWorld::TearDown() {
  kq_extractor_chain_destroy(chain_);
  props_.reset();
  g_world = nullptr;
  MatcherTest::TearDown();
}

TemplatePtr ScriptedWorld::Finger(const std::vector<uint8_t>& names) {
  kq_mt_manager* manager = kq_mt_manager_create(255);
  for (uint8_t name : names) {
    TemplatePtr t = MakeTemplate(kWorldType, {name});
    EXPECT_EQ(kq_multitemplate_add_auto(manager->mt, t.get(), nullptr), 0u);
  }
  TemplatePtr packed(kq_mt_manager_pack(manager, 0));
  kq_mt_manager_release(manager);
  return packed;
}

TemplatePtr ScriptedWorld::Probe(uint8_t name) { return MakeTemplate(kWorldType, {name}); }

kq_extractor_record* ScriptedWorld::AddRecord(int stage, uint16_t flags, uint32_t parameter_1, uint32_t parameter_2) {
  kq_extractor_record* r = kq_extractor_record_create(nullptr, kWorldType, kWorldType, nullptr, &kStagePairs[stage],
                                                      &kStagePairs[stage], parameter_1, parameter_2);
  kq_extractor_record_add_flags(r, flags);
  kq_extractor_chain_append(chain_, r);
  return r;
}

void ScriptedWorld::AddModel(int stage, uint16_t variant, const uint16_t* thresholds) {
  kq_score_model m = {&kStagePairs[stage], variant, 1, nullptr, &model_entry_, 1, 0, thresholds};
  models_.push_back(m);
}

kq_score_model_list ScriptedWorld::Models() {
  model_list_.clear();
  for (const kq_score_model& m : models_) model_list_.push_back(&m);
  model_list_.push_back(nullptr);
  return model_list_.data();
}

}  // namespace matcher_testing
