// A scripted world for the verification tests: templates whose first byte names them,
// verifier pairs whose features are looked up in a score table per template and stage,
// and threshold tables with one simple shape (score 1000 j needed at FAR level j).
#ifndef FINGERPRINT_MATCHER_TESTS_VERIFY_WORLD_H_
#define FINGERPRINT_MATCHER_TESTS_VERIFY_WORLD_H_

#include <map>
#include <utility>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/verify_frame.h"

namespace matcher_testing {

constexpr uint32_t kWorldType = 66;

// What the scripted pairs saw, in call order.
struct WorldCall {
  int stage;
  uint8_t enrolled;
  uint8_t probe;
  uint8_t count;  // vector length seen by compute_score
};

struct World {
  std::map<std::pair<uint8_t, int>, uint16_t> scores;  // (template name, stage) -> feature
  std::vector<WorldCall> feature_calls;
  std::vector<WorldCall> score_calls;
};

// The world the scripted pairs read; set by ScriptedWorld's constructor.
World& CurrentWorld();

extern const kq_verifier_methods kStagePairs[3];

// Threshold table: every row needs 1000 j at FAR level j (column 0 needs 0).
const uint16_t* SimpleThresholds();
// The same shape shifted by `offset` (for telling models apart).
std::vector<uint16_t> ShiftedThresholds(uint16_t offset);

class ScriptedWorld : public MatcherTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A packed multi-template (type 80) whose entries are templates named by names.
  TemplatePtr Finger(const std::vector<uint8_t>& names);
  TemplatePtr Probe(uint8_t name);
  kq_extractor_record* AddRecord(int stage, uint16_t flags, uint32_t parameter_1 = 0, uint32_t parameter_2 = 0);

  World world_;
  kq_extractor_chain* chain_ = nullptr;
  PropertiesPtr props_;
  kq_model_entry model_entry_ = {0, 65535, 0, 1, 1, 0};
  std::vector<kq_score_model> models_;
  std::vector<const kq_score_model*> model_list_;

  // Adds a score model (variant) for the pair of `stage` with the given thresholds.
  void AddModel(int stage, uint16_t variant, const uint16_t* thresholds);
  kq_score_model_list Models();
};

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_VERIFY_WORLD_H_
