/*
 * Turns seeded images into scaled feature rows, trains one support vector machine on them and
 * writes the result as C++ source. Samples pass through TrainSvm into a TrainedSvm, which TableOf
 * overlays on the library's compiled-in table; SvmAccuracy, SvmTableCrc32 and FormatSvmTable work
 * with tables in that form. The compiled-in table supplies the feature count, gamma and bound, so
 * those are settled before training and do not change with it. Sample order matters: a +1 sample
 * has to come first, or training is refused.
 */
#include "fingerprint/testing/fptrain/svm_training.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fingerprint/matcher/assess/texture_features.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "testing/fpsynth/rng.h"
#include "fingerprint/testing/fptrain/training_crops.h"
#include "fingerprint/testing/fptrain/training_images.h"

namespace fptrain {
namespace {

// Both feature extractors get this level count, for training and evaluation samples alike; another
// value changes the features and so the trained tables.
constexpr int32_t kGreyLevels = 16;

// The sensors' geometries, and the whole training image.
const Geometry kGeometries[] = {{160, 160}, {88, 112}, {64, 80}, {56, 64}, {64, 150}};

// Draws the geometry first and the crop's own seed second, so swapping the draws changes every
// cropped sample. The seed is mixed with a constant because the caller used the plain one for the
// image itself. The bounds 0 and 4 are the first and last index of kGeometries and must follow its
// length.
std::vector<uint8_t> SeededCrop(const std::vector<uint8_t>& image, uint64_t seed, Geometry* geometry) {
  fpsynth::Rng rng(seed ^ 0xC0FFEEull);
  *geometry = kGeometries[rng.UniformInt(0, 4)];
  if (geometry->width == kTrainingSide && geometry->height == kTrainingSide) return image;
  return CropImage(image, *geometry, rng.Next());
}

// Appends the sample of one image, or nothing when the image or its features are unusable.
void AddSample(Classifier classifier, const std::vector<uint8_t>& image, uint64_t seed, double label,
               std::vector<SvmSample>* out) {
  // Skipped images leave no placeholder, so a plan can give fewer samples than its counts add up
  // to.
  if (image.empty()) return;
  Geometry geometry;
  std::vector<uint8_t> crop = SeededCrop(image, seed, &geometry);
  if (crop.empty()) return;
  const kq_svm_table& table = ClassifierTable(classifier);
  // One buffer serves both classifiers, so the palm feature count must not be smaller than the
  // finger count.
  double raw[KQ_PALM_FEATURES];
  const uint32_t w = static_cast<uint32_t>(geometry.width), h = static_cast<uint32_t>(geometry.height);
  const kq_status status = classifier == Classifier::kFinger
                               ? kq_svm_finger_features(crop.data(), w, h, kGreyLevels, raw)
                               : kq_svm_palm_features(crop.data(), w, h, kGreyLevels, raw);
  if (status != KQ_STATUS_OK) return;
  // One NaN or infinity would spread through the kernel values into the trained coefficients, so
  // the whole sample is dropped before scaling.
  for (uint32_t i = 0; i < table.features; ++i) {
    if (!std::isfinite(raw[i])) return;
  }
  // The extra node leaves room for the terminator of a libsvm row; only the n feature values are
  // kept in the sample.
  std::vector<svm_node> nodes(table.features + 1);
  kq_svm_scale_features(&table, raw, nodes.data());
  SvmSample sample;
  sample.label = label;
  for (uint32_t i = 0; i < table.features; ++i) sample.scaled.push_back(nodes[i].value);
  out->push_back(std::move(sample));
}

// Appends the bytes as they lie in memory, so a checksum over them depends on the machine's byte
// order and double format.
void AppendBytes(std::vector<uint8_t>* bytes, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + length);
}

// Seventeen significant digits let a compiler read back exactly the same double. With 6 values and
// per_line 4, the first line ends after index 3 and the second after index 5, the last value. No
// values give an empty string; per_line must not be zero.
std::string FormatDoubles(const double* values, size_t count, size_t per_line) {
  std::string text;
  char number[40];
  for (size_t i = 0; i < count; ++i) {
    if (i % per_line == 0) text += "    ";
    std::snprintf(number, sizeof(number), "%.17g,", values[i]);
    text += number;
    text += (i % per_line == per_line - 1 || i + 1 == count) ? "\n" : " ";
  }
  return text;
}

// Swallows libsvm's progress text, which by default goes to stdout, where the generated source is
// printed.
void QuietPrint(const char*) {}

}  // namespace

const kq_svm_table& ClassifierTable(Classifier classifier) {
  return classifier == Classifier::kFinger ? kq_svm_finger_table : kq_svm_palm_table;
}

// Finger i uses first_seed + 16 i and impression i % 3, so i = 4 gives first_seed + 64 and
// impression 1. Rejected images start 0x100000 higher, beyond the finger seeds for up to 65,536
// fingers, and add the kind's index; the step of 16 keeps the kinds of neighbouring i apart.
std::vector<SvmSample> SvmTrainingSamples(Classifier classifier, const SvmTrainingPlan& plan) {
  std::vector<SvmSample> samples;
  for (int i = 0; i < plan.fingers; ++i) {
    const uint64_t seed = plan.first_seed + 16 * static_cast<uint64_t>(i);
    AddSample(classifier, GeneratorImpression(seed, static_cast<uint32_t>(i % 3)), seed, 1.0, &samples);
  }
  for (int i = 0; i < plan.per_kind; ++i) {
    const uint64_t seed = plan.first_seed + 0x100000 + 16 * static_cast<uint64_t>(i);
    if (classifier == Classifier::kFinger) {
      const Negative kinds[] = {Negative::kFlat, Negative::kNoise, Negative::kWaterMarks, Negative::kPartialContact};
      for (int k = 0; k < 4; ++k) AddSample(classifier, NegativeImage(kinds[k], seed + k), seed + k, -1.0, &samples);
    } else {
      const PalmLike kinds[] = {PalmLike::kCreased, PalmLike::kCoarse};
      for (int k = 0; k < 2; ++k) AddSample(classifier, PalmLikeImage(kinds[k], seed + k), seed + k, -1.0, &samples);
    }
  }
  return samples;
}

bool TrainSvm(Classifier classifier, const std::vector<SvmSample>& samples, TrainedSvm* out, std::string* error) {
  const kq_svm_table& table = ClassifierTable(classifier);
  const uint32_t n = table.features;
  bool have[2] = {false, false};
  for (const SvmSample& s : samples) have[s.label > 0 ? 0 : 1] = true;
  // The first sample's label also shows that the finger class is present; emptiness is tested
  // before front() is read.
  if (samples.empty() || samples.front().label < 0 || !have[1]) {
    *error = "the samples need fingers first and some of the rejected class";
    return false;
  }
  // All rows share one block that is sized once, so the row pointers stay valid. libsvm's model
  // points into these nodes instead of copying them, so they must live until the support vectors
  // are copied out below.
  std::vector<svm_node> nodes(samples.size() * (n + 1));
  std::vector<svm_node*> rows(samples.size());
  std::vector<double> labels(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    rows[i] = &nodes[i * (n + 1)];
    // libsvm indices count from 1 and a row ends at index -1: with n = 2 a row is {1, a}, {2, b},
    // {-1, 0}.
    for (uint32_t f = 0; f < n; ++f) rows[i][f] = {static_cast<int>(f + 1), samples[i].scaled[f]};
    rows[i][n] = {-1, 0.0};
    labels[i] = samples[i].label;
  }
  svm_problem problem = {static_cast<int>(samples.size()), labels.data(), rows.data()};
  svm_parameter param = {};
  param.svm_type = C_SVC;
  param.kernel_type = RBF;
  // Gamma and C come from the library's table, because the trained numbers only fit the kernel
  // they were trained with.
  param.gamma = table.gamma;
  param.C = table.coefficient_bound;
  param.cache_size = 32;
  param.eps = 1e-3;
  param.shrinking = 1;
  if (const char* refusal = svm_check_parameter(&problem, &param)) {
    *error = refusal;
    return false;
  }
  // Has to be set before svm_train. The setting is global to libsvm and stays in force after this
  // function returns.
  svm_set_print_string_function(&QuietPrint);
  svm_model* model = svm_train(&problem, &param);
  // The signs of the coefficients and of rho depend on which class libsvm took first, so any other
  // order is refused and out stays untouched.
  const bool ordered = model->nr_class == 2 && model->label[0] == 1 && model->label[1] == -1;
  if (ordered) {
    out->per_class[0] = model->nSV[0];
    out->per_class[1] = model->nSV[1];
    out->rho = model->rho[0];
    // Two classes have a single decision function, so row 0 of sv_coef and rho[0] hold all of it.
    out->coefficients.assign(model->sv_coef[0], model->sv_coef[0] + model->l);
    out->vectors.clear();
    for (int j = 0; j < model->l; ++j) {
      // Every training row carries all n indices, so each vector's nodes are 1..n in order.
      for (uint32_t f = 0; f < n; ++f) out->vectors.push_back(model->SV[j][f].value);
    }
  } else {
    *error = "libsvm did not order the classes +1, -1";
  }
  svm_free_and_destroy_model(&model);
  return ordered;
}

// Copies the library's table and replaces only the trained parts. The result points into trained
// and stored_vectors, so both must outlive it and stay unchanged while it is used.
kq_svm_table TableOf(Classifier classifier, const TrainedSvm& trained, std::vector<double>* stored_vectors) {
  kq_svm_table table = ClassifierTable(classifier);
  const uint32_t n = table.features;
  const size_t l = trained.coefficients.size();
  stored_vectors->clear();
  for (size_t j = 0; j < l; ++j) {
    stored_vectors->insert(stored_vectors->end(), trained.vectors.begin() + j * n, trained.vectors.begin() + (j + 1) * n);
    // With n = 3 and two vectors, a layout of four stored values per vector gives 8 numbers, one
    // of three gives 6.
    if (table.vectors_stored == n + 1) stored_vectors->push_back(0.0);
  }
  table.total = static_cast<int32_t>(l);
  table.per_class[0] = trained.per_class[0];
  table.per_class[1] = trained.per_class[1];
  table.rho = trained.rho;
  table.coefficients = trained.coefficients.data();
  table.vectors = stored_vectors->data();
  return table;
}

// Returns 0 both for an empty sample set and when no model can be built from the table.
double SvmAccuracy(const kq_svm_table& table, const std::vector<SvmSample>& samples) {
  if (samples.empty()) return 0;
  svm_model* model = kq_svm_build_model(&table);
  if (model == nullptr) return 0;
  std::vector<svm_node> probe(table.features + 1);
  size_t right = 0;
  for (const SvmSample& s : samples) {
    for (uint32_t f = 0; f < table.features; ++f) probe[f] = {static_cast<int>(f + 1), s.scaled[f]};
    probe[table.features] = {-1, 0.0};
    // svm_predict returns one of the model's class labels, so comparing it exactly with +1 or -1
    // is sound.
    if (svm_predict(model, probe.data()) == s.label) ++right;
  }
  kq_svm_model_release(model);
  return static_cast<double>(right) / samples.size();
}

// The order and width of the appended fields define the checksum: five 32-bit counts, three
// doubles, then the arrays. Vectors are taken at their stored stride, so a trailing 0.0 per vector
// counts too.
uint32_t SvmTableCrc32(const kq_svm_table& table) {
  std::vector<uint8_t> bytes;
  const uint32_t counts[] = {table.features, table.vectors_stored, static_cast<uint32_t>(table.total),
                             static_cast<uint32_t>(table.per_class[0]), static_cast<uint32_t>(table.per_class[1])};
  AppendBytes(&bytes, counts, sizeof(counts));
  const double scalars[] = {table.gamma, table.rho, table.coefficient_bound};
  AppendBytes(&bytes, scalars, sizeof(scalars));
  const size_t l = static_cast<size_t>(table.total);
  AppendBytes(&bytes, table.coefficients, l * sizeof(double));
  AppendBytes(&bytes, table.vectors, l * table.vectors_stored * sizeof(double));
  AppendBytes(&bytes, table.minimum, table.features * sizeof(double));
  AppendBytes(&bytes, table.divisor, table.features * sizeof(double));
  return kq_crc32(bytes.data(), bytes.size());
}

// The checksum is taken over the doubles in memory, which the printed digits reproduce exactly.
// The title in the array names lets the finger and palm tables share one source file.
std::string FormatSvmTable(const char* name, Classifier classifier, const TrainedSvm& trained) {
  std::vector<double> stored;
  const kq_svm_table table = TableOf(classifier, trained, &stored);
  const uint32_t crc = SvmTableCrc32(table);
  const bool finger = classifier == Classifier::kFinger;
  const char* upper = finger ? "FINGER" : "PALM";
  const char* title = finger ? "Finger" : "Palm";
  std::string text;
  char line[512];
  text += "namespace {\n\n";
  std::snprintf(line, sizeof(line), "const double k%sCoefficients[%d] = {\n", title, table.total);
  text += line;
  text += FormatDoubles(table.coefficients, static_cast<size_t>(table.total), 4);
  text += "};\n\n";
  std::snprintf(line, sizeof(line), "const double k%sVectors[%zu] = {\n", title, stored.size());
  text += line;
  text += FormatDoubles(stored.data(), stored.size(), table.vectors_stored);
  text += "};\n\n}  // namespace\n\n";
  // Gamma, bound, minimum and divisor are written as names rather than numbers, so the source
  // keeps following the library's definitions.
  std::snprintf(line, sizeof(line),
                "const kq_svm_table kq_svm_%s_table = {KQ_SVM_%s_GAMMA, %u, %u, %d, {%d, %d}, %.17g,\n"
                "                                       KQ_SVM_%s_BOUND, k%sCoefficients, k%sVectors,\n"
                "                                       kq_svm_%s_minimum, kq_svm_%s_divisor};\n"
                "const uint32_t kq_svm_%s_table_crc32 = 0x%08Xu;\n",
                name, upper, table.features, table.vectors_stored, table.total, table.per_class[0],
                table.per_class[1], table.rho, upper, title, title, name, name, name, crc);
  text += line;
  return text;
}

}  // namespace fptrain
