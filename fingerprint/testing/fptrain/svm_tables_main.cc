// Trains the finger and palm classifiers on seeded synthetic images and prints their table
// source (fingerprint/matcher/assess/svm_tables.cc) on stdout. The seeds and counts are fixed
// below, so a run reproduces the checked-in tables byte for byte; the accuracies on a
// disjoint evaluation range go into the header. Usage: fptrain_svm_tables.
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/testing/fptrain/svm_training.h"

namespace {

constexpr int kToolVersion = 1;
constexpr fptrain::SvmTrainingPlan kFingerTraining = {0x5EED215000, 144, 24};
constexpr fptrain::SvmTrainingPlan kFingerEvaluation = {0x5EED215800, 40, 10};
constexpr fptrain::SvmTrainingPlan kPalmTraining = {0x5EED215100, 60, 30};
constexpr fptrain::SvmTrainingPlan kPalmEvaluation = {0x5EED215900, 40, 20};

struct Trained {
  fptrain::TrainedSvm model;
  size_t training_samples = 0;
  size_t evaluation_samples = 0;
  double training_accuracy = 0;
  double evaluation_accuracy = 0;
};

bool Train(fptrain::Classifier classifier, const fptrain::SvmTrainingPlan& training,
           const fptrain::SvmTrainingPlan& evaluation, Trained* out) {
  const std::vector<fptrain::SvmSample> samples = fptrain::SvmTrainingSamples(classifier, training);
  std::string error;
  if (!fptrain::TrainSvm(classifier, samples, &out->model, &error)) {
    std::fprintf(stderr, "fptrain_svm_tables: %s\n", error.c_str());
    return false;
  }
  std::vector<double> stored;
  const kq_svm_table table = fptrain::TableOf(classifier, out->model, &stored);
  const std::vector<fptrain::SvmSample> held_out = fptrain::SvmTrainingSamples(classifier, evaluation);
  out->training_samples = samples.size();
  out->evaluation_samples = held_out.size();
  out->training_accuracy = fptrain::SvmAccuracy(table, samples);
  out->evaluation_accuracy = fptrain::SvmAccuracy(table, held_out);
  return true;
}

void PrintPlan(const char* what, const fptrain::SvmTrainingPlan& plan, const char* kinds) {
  std::printf("//   %s: %d fingers (seeds 0x%llX + 16 i) and %d of each of %s\n//     (seeds 0x%llX + 16 i + kind)\n",
              what, plan.fingers, static_cast<unsigned long long>(plan.first_seed), plan.per_kind, kinds,
              static_cast<unsigned long long>(plan.first_seed + 0x100000));
}

}  // namespace

int main() {
  Trained finger, palm;
  if (!Train(fptrain::Classifier::kFinger, kFingerTraining, kFingerEvaluation, &finger) ||
      !Train(fptrain::Classifier::kPalm, kPalmTraining, kPalmEvaluation, &palm)) {
    return 1;
  }
  std::printf("// The trained tables of the finger and palm classifiers, version %d, written by\n", kToolVersion);
  std::printf("// fptrain_svm_tables version %d (fingerprint/testing/fptrain) with libsvm %d's C-SVC\n",
              kToolVersion, libsvm_version);
  std::printf("// (radial basis; gamma and C as in svm_classifiers.h) on features of fpsynth generator\n"
              "// images of this tree, cropped to seeded sensor geometries. Do not edit by hand: rerun the\n"
              "// trainer; fp_matcher_svm_tables_reproduce compares its output with this file.\n");
  PrintPlan("finger training", kFingerTraining, "flat, noise, water marks, partial contact");
  PrintPlan("finger evaluation", kFingerEvaluation, "the same kinds");
  PrintPlan("palm training", kPalmTraining, "creased, coarse");
  PrintPlan("palm evaluation", kPalmEvaluation, "the same kinds");
  std::printf("// Accuracy on synthetic data only: finger %.3f of %zu training, %.3f of %zu evaluation\n"
              "// samples; palm %.3f of %zu training, %.3f of %zu evaluation samples.\n",
              finger.training_accuracy, finger.training_samples, finger.evaluation_accuracy,
              finger.evaluation_samples, palm.training_accuracy, palm.training_samples, palm.evaluation_accuracy,
              palm.evaluation_samples);
  std::printf("#include \"fingerprint/matcher/assess/svm_classifiers.h\"\n\n");
  std::printf("const uint32_t kq_svm_tables_version = %d;\n\n", kToolVersion);
  std::printf("%s\n%s", fptrain::FormatSvmTable("finger", fptrain::Classifier::kFinger, finger.model).c_str(),
              fptrain::FormatSvmTable("palm", fptrain::Classifier::kPalm, palm.model).c_str());
  return 0;
}
