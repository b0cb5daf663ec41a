// The score model lists of the catalogue's variants. Each variant has its own list and its
// own entries, looked up by verifier pair and model variant (0 throughout).
//
// The model weights and score-to-FAR tables here are neutral starting tables: every
// feature weighs the same and no FAR level is defined (0xFFFF), so a verification with
// them accepts nothing. Trained, versioned tables from the calibration trainer replace
// them.
#include <cstring>

#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/verify/verifier_methods.h"

namespace {

constexpr uint32_t kMaxFeatures = 58;
constexpr uint32_t kThresholdCells = KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS;

struct NeutralModel {
  kq_model_entry entries[kMaxFeatures];
};
struct NeutralThresholds {
  uint16_t cells[kThresholdCells];
};

constexpr NeutralModel MakeNeutralModel() {
  NeutralModel m{};
  for (uint32_t i = 0; i < kMaxFeatures; ++i) m.entries[i] = kq_model_entry{0, 65535, 0, 65536, 1, 0};
  return m;
}
constexpr NeutralThresholds MakeNeutralThresholds() {
  NeutralThresholds t{};
  for (uint32_t i = 0; i < kThresholdCells; ++i) t.cells[i] = 0xFFFF;
  return t;
}

constexpr NeutralModel kNeutralModel = MakeNeutralModel();
constexpr NeutralThresholds kNeutralThresholds = MakeNeutralThresholds();

#define KQ_MODEL(var, pair, count, option) \
  const kq_score_model var = {&pair, 0, count, nullptr, kNeutralModel.entries, option, 0, kNeutralThresholds.cells}

KQ_MODEL(kQoxsqXs30, kq_methods_spectral_fine, 30, 1);
const kq_score_model* const kQoxsqXs[] = {&kQoxsqXs30, nullptr};

#define KQ_RUQ_LIST(list, option)                                  \
  KQ_MODEL(list##30, kq_methods_spectral, 30, option);             \
  KQ_MODEL(list##57, kq_methods_spectral_ridge, 57, 1);            \
  const kq_score_model* const list[] = {&list##30, &list##57, nullptr}

KQ_RUQ_LIST(kRuqsqXs, 1);
KQ_RUQ_LIST(kRuqsqXxs, 1);
KQ_RUQ_LIST(kRuqRectangularS, 1);
KQ_RUQ_LIST(kRuqsqXsVelcora, 0);  // shares the 30-value model data, flag field 0

#define KQ_VESSA_LIST(list)                                            \
  KQ_MODEL(list##1, kq_methods_keypoint_fixed, 1, 1);                  \
  KQ_MODEL(list##58, kq_methods_keypoint_spectral_ridge, 58, 1);       \
  const kq_score_model* const list[] = {&list##1, &list##58, nullptr}

KQ_VESSA_LIST(kVessaSquareXs);
KQ_VESSA_LIST(kVessaSquareXxs);
KQ_VESSA_LIST(kVessaRectangularS);
KQ_VESSA_LIST(kVessaSquareXsVelcora);
KQ_VESSA_LIST(kVessaRectangularSVelcora);
KQ_VESSA_LIST(kVessa56x64Velcora);
KQ_VESSA_LIST(kVessa64x80Velcora);

#undef KQ_VESSA_LIST
#undef KQ_RUQ_LIST
#undef KQ_MODEL

struct NamedList {
  const char* name;
  kq_score_model_list list;
};

const NamedList kLists[] = {
    {"qoxsq_xs", kQoxsqXs},
    {"ruqsq_xs", kRuqsqXs},
    {"ruqsq_xxs", kRuqsqXxs},
    {"ruq_rectangular_s", kRuqRectangularS},
    {"ruqsq_xs_velcora", kRuqsqXsVelcora},
    {"vessa_square_xs", kVessaSquareXs},
    {"vessa_square_xxs", kVessaSquareXxs},
    {"vessa_rectangular_s", kVessaRectangularS},
    {"vessa_square_xs_velcora", kVessaSquareXsVelcora},
    {"vessa_rectangular_s_velcora", kVessaRectangularSVelcora},
    {"vessa_56x64_velcora", kVessa56x64Velcora},
    {"vessa_64x80_velcora", kVessa64x80Velcora},
};

}  // namespace

kq_score_model_list kq_variant_model_list(const char* variant_name) {
  if (variant_name == nullptr) return nullptr;
  for (const NamedList& l : kLists) {
    if (std::strcmp(l.name, variant_name) == 0) return l.list;
  }
  return nullptr;
}
