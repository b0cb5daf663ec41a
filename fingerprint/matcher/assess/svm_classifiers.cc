/*
 * Turns a raw sensor image into a +1 or -1 label with a support-vector model rebuilt from constant
 * tables on each call. The two entry points check their arguments, then hand Predict a table, log
 * texts and a callable that computes the raw features. Predict builds the model first, computes
 * and scales the features, asks libsvm for the label and releases both of its allocations on each
 * path out. Two allocators are in play: model memory comes from kq_calloc_foreign and ends in
 * free(), while the probe comes from kq_malloc and ends in kq_free.
 */
#include "fingerprint/matcher/assess/svm_classifiers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/assess/region_mask.h"
#include "fingerprint/matcher/assess/texture_features.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/ta_services.h"

namespace {

constexpr int32_t kGreyLevels = 16;
// Sizes the raw array in Predict, so the feature count of a table must not exceed it; the palm
// vector, with 10 values against 8, is the longer one.
constexpr uint32_t kMaxFeatures = KQ_PALM_FEATURES;

// Nodes in the block that SV[0] starts: every vector's features, then its terminator.
size_t NodeBlockCount(const svm_model* model) {
  if (model->SV == nullptr || model->SV[0] == nullptr || model->l <= 0) return 0;
  // The first vector's length stands for all of them, because the builder gives each vector n + 1
  // nodes. For n = 8 the scan stops at the ninth node and the result is 9 x l.
  size_t per_vector = 1;
  while (model->SV[0][per_vector - 1].index != -1) ++per_vector;
  return per_vector * static_cast<size_t>(model->l);
}

// Takes each array the model holds out of the heap pair's counts; libsvm then frees them.
void UncountModel(const svm_model* model) {
  // The sizes below mirror the builder's requests one for one. An array added to the builder needs
  // its own line here, or the heap totals drift. Null checks let a half-built model pass through.
  const size_t l = model->l > 0 ? static_cast<size_t>(model->l) : 0;
  if (model->free_sv && model->SV != nullptr && model->SV[0] != nullptr) {
    kq_alloc_foreign_released(NodeBlockCount(model) * sizeof(svm_node));
  }
  if (model->sv_coef != nullptr) {
    for (int i = 0; i < model->nr_class - 1; ++i) {
      if (model->sv_coef[i] != nullptr) kq_alloc_foreign_released(l * sizeof(double));
    }
    kq_alloc_foreign_released((model->nr_class - 1) * sizeof(double*));
  }
  if (model->SV != nullptr) kq_alloc_foreign_released(l * sizeof(svm_node*));
  if (model->rho != nullptr) kq_alloc_foreign_released(sizeof(double));
  if (model->label != nullptr) kq_alloc_foreign_released(2 * sizeof(int));
  if (model->nSV != nullptr) kq_alloc_foreign_released(2 * sizeof(int));
  kq_alloc_foreign_released(sizeof(svm_model));
}

template <typename T>
T* ForeignArray(size_t count) {
  return static_cast<T*>(kq_calloc_foreign(count, sizeof(T)));
}

bool AnyNotANumber(const double* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (std::isnan(values[i])) return true;
  }
  return false;
}

bool SizeAccepted(int32_t width, int32_t height, bool even_sides) {
  if (width <= 0 || height <= 0) return false;
  // The product is taken in 64 bits because 65,536 x 65,536 would wrap to 0 in 32 bits and pass
  // the limit.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > KQ_REGION_MAX_PIXELS) return false;
  return !even_sides || (width % 2 == 0 && height % 2 == 0);
}

struct ClassifierRun {
  const kq_svm_table* table;
  const char* built_message;
  const char* predicted_message;
  const char* result_format;
};

// Steps 2 to 8 of a prediction, once the features are known to be computable.
template <typename FeatureFn>
int Predict(const ClassifierRun& run, FeatureFn compute_features, double* label_out) {
  // Both allocations come before the features are computed, so when either fails the palm image
  // has not yet been overwritten.
  svm_model* model = kq_svm_build_model(run.table);
  if (model == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  fp_log("%s", run.built_message);
  const uint32_t n = run.table->features;
  svm_node* probe = static_cast<svm_node*>(kq_malloc((n + 1) * sizeof(svm_node)));
  if (probe == nullptr) {
    kq_svm_model_release(model);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  double raw[kMaxFeatures];
  const kq_status status = compute_features(raw);
  if (status != KQ_STATUS_OK) {
    kq_free(probe);
    kq_svm_model_release(model);
    return status;
  }
  // The label starts at -1 and stays there when a feature is not a number, for example when an
  // image 3 pixels wide has no horizontal pair at distance 3.
  double label = -1.0;
  if (!AnyNotANumber(raw, n)) {
    kq_svm_scale_features(run.table, raw, probe);
    label = svm_predict(model, probe);
  }
  *label_out = label;
  fp_log("%s", run.predicted_message);
  kq_free(probe);
  kq_svm_model_release(model);
  fp_log(run.result_format, static_cast<int>(label));
  return KQ_STATUS_OK;
}

}  // namespace

// Features: entropy, energy, contrast, homogeneity, horizontal then vertical.
const double kq_svm_finger_minimum[8] = {0.361821, 0.005356, 0.525315, 0.111004,
                                         0.34325,  0.006744, 0.665972, 0.067599};
const double kq_svm_finger_divisor[8] = {1.975162, 0.725046, 87.040021, 0.803153,
                                         1.984295, 0.737999, 94.466013, 0.855026};
// Features: region ratio, bifurcation count, then the masked statistics as above.
const double kq_svm_palm_minimum[10] = {0, 0, 1.060184, 0.004364, 3.282051, 0.073716,
                                        1.061362, 0.004366, 2.398408, 0.071795};
const double kq_svm_palm_divisor[10] = {7, 47, 1.317175, 0.409771, 77.187983, 0.666903,
                                        1.318766, 0.402429, 83.534321, 0.672246};

svm_model* kq_svm_build_model(const kq_svm_table* table) {
  // The record must start zeroed: fields that are not assigned here, such as probA and sv_indices,
  // are passed to free() by svm_free_model_content.
  svm_model* model = ForeignArray<svm_model>(1);
  if (model == nullptr) return nullptr;
  const uint32_t n = table->features;
  const size_t l = static_cast<size_t>(table->total);
  model->param.svm_type = C_SVC;
  model->param.kernel_type = RBF;
  model->param.gamma = table->gamma;
  model->nr_class = 2;
  model->l = table->total;
  model->rho = ForeignArray<double>(1);
  // Each allocation is tried only if the one before it succeeded, so a failure leaves the later
  // pointers null and the single check on nodes catches them all.
  model->label = model->rho == nullptr ? nullptr : ForeignArray<int>(2);
  model->nSV = model->label == nullptr ? nullptr : ForeignArray<int>(2);
  model->sv_coef = model->nSV == nullptr ? nullptr : ForeignArray<double*>(1);
  if (model->sv_coef != nullptr) model->sv_coef[0] = ForeignArray<double>(l);
  model->SV = model->sv_coef == nullptr || model->sv_coef[0] == nullptr ? nullptr : ForeignArray<svm_node*>(l);
  svm_node* nodes = model->SV == nullptr ? nullptr : ForeignArray<svm_node>(l * (n + 1));
  if (nodes == nullptr) {
    kq_svm_model_release(model);
    return nullptr;
  }
  model->rho[0] = table->rho;
  model->label[0] = 1;
  model->label[1] = -1;
  model->nSV[0] = table->per_class[0];
  model->nSV[1] = table->per_class[1];
  std::memcpy(model->sv_coef[0], table->coefficients, l * sizeof(double));
  // Node k: index (k + 1) mod (n + 1), -1 where that is 0. A table of n + 1 values per vector
  // gives every node its value, terminators included; one of n values fills the features.
  const double* value = table->vectors;
  for (size_t k = 0; k < l * (n + 1); ++k) {
    // With n = 8, k = 0..7 gives indices 1..8, k = 8 gives 0 and so the terminator -1, and k = 9
    // starts the next vector at index 1.
    const int index = static_cast<int>((k + 1) % (n + 1));
    nodes[k].index = index == 0 ? -1 : index;
    if (index != 0 || table->vectors_stored == n + 1) nodes[k].value = *value++;
  }
  for (size_t j = 0; j < l; ++j) model->SV[j] = nodes + j * (n + 1);
  // Set only once SV[0] points at the node block; it tells both UncountModel and libsvm that the
  // model owns that block.
  model->free_sv = 1;
  return model;
}

svm_model* kq_svm_build_finger_model(void) { return kq_svm_build_model(&kq_svm_finger_table); }
svm_model* kq_svm_build_palm_model(void) { return kq_svm_build_model(&kq_svm_palm_table); }

void kq_svm_model_release(svm_model* model) {
  if (model == nullptr) return;
  // Counting comes first because it reads SV[0] and sv_coef, which the next call frees. That call
  // leaves the record itself, so the record is freed last.
  UncountModel(model);
  svm_free_model_content(model);
  std::free(model);
}

void kq_svm_scale_features(const kq_svm_table* table, const double* raw, svm_node* probe) {
  const uint32_t n = table->features;
  for (uint32_t i = 0; i < n; ++i) {
    probe[i].index = static_cast<int>(i + 1);
    // The training minimum maps to -1 and minimum + divisor to 1. For the palm bifurcation count
    // (minimum 0, divisor 47), 47 gives 1 and 94 gives 3.
    probe[i].value = (2.0 * (raw[i] - table->minimum[i])) / table->divisor[i] - 1.0;
  }
  probe[n].index = -1;
  probe[n].value = 0.0;
}

int kq_svm_predict_finger(const uint8_t* pixels, int32_t width, int32_t height, double* label_out) {
  if (pixels == nullptr) return 1;
  if (label_out == nullptr || !SizeAccepted(width, height, false)) return KQ_STATUS_INVALID_ARGUMENT;
  const ClassifierRun run = {&kq_svm_finger_table, "finger gen_svm_model success", "finger predict finish",
                             "predict result = %d"};
  return Predict(
      run,
      [&](double* raw) {
        return kq_svm_finger_features(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                      kGreyLevels, raw);
      },
      label_out);
}

int kq_svm_predict_palm(uint8_t* pixels, int32_t width, int32_t height, double* label_out) {
  if (pixels == nullptr) return 1;
  if (label_out == nullptr || !SizeAccepted(width, height, true)) return KQ_STATUS_INVALID_ARGUMENT;
  const ClassifierRun run = {&kq_svm_palm_table, "palm gen_svm_model success", "palm predict finish",
                             "palm predict result = %d"};
  return Predict(
      run,
      [&](double* raw) {
        return kq_svm_palm_features(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    kGreyLevels, raw);
      },
      label_out);
}
