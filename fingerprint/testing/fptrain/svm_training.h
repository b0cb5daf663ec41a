// The classifiers' part of a calibration training run: seeded synthetic images of three
// kinds (fingers, false triggers, palm-like contacts) cropped to the sensor geometries, their
// raw features computed by the library, scaled with the library's fixed ranges, and a C-SVC
// with the radial-basis kernel trained on them by libsvm at the fixed gamma and C. The
// result is written as the library's table source. Test and calibration tooling only;
// deterministic for given seeds; single-threaded.
#ifndef FINGERPRINT_TESTING_FPTRAIN_SVM_TRAINING_H_
#define FINGERPRINT_TESTING_FPTRAIN_SVM_TRAINING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/svm_classifiers.h"

namespace fptrain {

enum class Classifier { kFinger, kPalm };

// The library's table (ranges, gamma and bound) of one classifier.
const kq_svm_table& ClassifierTable(Classifier classifier);

struct SvmSample {
  double label;                // +1 finger, -1 the rejected class
  std::vector<double> scaled;  // the table's n scaled features
};

struct SvmTrainingPlan {
  uint64_t first_seed = 0;
  int fingers = 0;   // finger images (+1)
  int per_kind = 0;  // images of each rejected kind (-1)
};

// The samples of one classifier: the fingers first (so libsvm orders the labels +1, -1),
// then per_kind images of each rejected kind (finger: flat, noise, water marks, partial
// contact; palm: creased, coarse). Each image is cropped to a seeded geometry of the
// sensors (or kept whole at 160 x 160). Images whose features are not numbers are left out.
std::vector<SvmSample> SvmTrainingSamples(Classifier classifier, const SvmTrainingPlan& plan);

struct TrainedSvm {
  int32_t per_class[2] = {0, 0};
  double rho = 0;
  std::vector<double> coefficients;  // l values, class +1's vectors first
  std::vector<double> vectors;       // l x n scaled values
};

// libsvm's C-SVC on the samples at the table's gamma and bound. False with `error` set when
// a class is missing or libsvm refuses the parameters.
bool TrainSvm(Classifier classifier, const std::vector<SvmSample>& samples, TrainedSvm* out, std::string* error);

// Share of samples that the trained model (assembled as the library assembles it) labels
// correctly.
double SvmAccuracy(const kq_svm_table& table, const std::vector<SvmSample>& samples);

// CRC-32 of a table's numbers in the order the library header documents.
uint32_t SvmTableCrc32(const kq_svm_table& table);

// The table as C++ definitions named kq_svm_<name>_table and kq_svm_<name>_table_crc32 (with
// its coefficient and vector arrays); the finger layout stores the terminator's 0.0 after
// each vector.
std::string FormatSvmTable(const char* name, Classifier classifier, const TrainedSvm& trained);

// The trained model wrapped in a table whose arrays point into `trained`.
kq_svm_table TableOf(Classifier classifier, const TrainedSvm& trained, std::vector<double>* stored_vectors);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_SVM_TRAINING_H_
