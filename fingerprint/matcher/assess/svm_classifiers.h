// The finger and palm classifiers: two radial-basis support-vector machines that decide
// whether a raw sensor image shows a finger (+1) rather than a false trigger, or rather than
// a palm or other large flat contact (-1). Every call assembles its model in libsvm's
// structures from the constant trained tables, predicts one scaled feature vector and
// releases everything, so nothing is held between calls. Any thread; no shared state.
//
// libsvm releases what a model owns with free(), so the model record and its arrays come
// from the C allocator; they still pass the heap pair's failure injection and are counted
// in its byte and block totals until kq_svm_model_release gives them back.
#ifndef FINGERPRINT_MATCHER_ASSESS_SVM_CLASSIFIERS_H_
#define FINGERPRINT_MATCHER_ASSESS_SVM_CLASSIFIERS_H_

#include <libsvm/svm.h>

#include <cstdint>

// One trained two-class model and the ranges that scale its raw features to [-1, 1].
struct kq_svm_table {
  double gamma;
  uint32_t features;         // n; feature indices 1..n
  uint32_t vectors_stored;   // values stored per support vector: n, or n + 1 with the terminator's
  int32_t total;             // l
  int32_t per_class[2];      // nSV of class +1, then of class -1
  double rho;
  double coefficient_bound;  // C of the training: |coefficient| <= bound
  const double* coefficients;     // l values in support-vector order
  const double* vectors;          // l x vectors_stored scaled values
  const double* minimum;          // n training minima
  const double* divisor;          // n divisors (maximum - minimum, as stored)
};

// The fixed training parameters and feature ranges; the trainer scales with the same.
constexpr double KQ_SVM_FINGER_GAMMA = 0.125;
constexpr double KQ_SVM_FINGER_BOUND = 4.0;
constexpr double KQ_SVM_PALM_GAMMA = 1.0;
constexpr double KQ_SVM_PALM_BOUND = 5.0;
extern const double kq_svm_finger_minimum[8];
extern const double kq_svm_finger_divisor[8];
extern const double kq_svm_palm_minimum[10];
extern const double kq_svm_palm_divisor[10];

// The trained models (a generated source of the calibration trainer).
extern const kq_svm_table kq_svm_finger_table;
extern const kq_svm_table kq_svm_palm_table;
// Version of the trained tables and the CRC-32 of each table's numbers as the trainer
// wrote them (counts, bias, bound, then every coefficient, vector value, minimum and
// divisor in IEEE-754 byte order); a test recomputes them to catch a hand-edited table.
extern const uint32_t kq_svm_tables_version;
extern const uint32_t kq_svm_finger_table_crc32;
extern const uint32_t kq_svm_palm_table_crc32;

// A newly assembled model: C-SVC, RBF, the table's gamma, labels {+1, -1}, one node block
// of l x (n + 1) nodes (indices 1..n, then -1), free_sv 1. Null on a failed allocation,
// with nothing left allocated. Release with kq_svm_model_release.
svm_model* kq_svm_build_finger_model(void);
svm_model* kq_svm_build_palm_model(void);
svm_model* kq_svm_build_model(const kq_svm_table* table);
// svm_free_model_content, then the record itself; the heap pair's counts drop by what the
// builder added. Null is ignored.
void kq_svm_model_release(svm_model* model);

// Scales raw feature i to 2 (v - minimum_i) / divisor_i - 1 into nodes 0..n-1 (indices
// 1..n) and puts the terminator (-1) at node n. No clamping.
void kq_svm_scale_features(const kq_svm_table* table, const double* raw, svm_node* probe);

// Classify one 8-bit grey image (row-major, width x height bytes) and store +1.0 or -1.0
// through label_out. 1 for null pixels; 2 unless 0 < width x height <= 25,600 (the palm
// classifier also needs even sides) or label_out is null; 9 when working memory cannot be
// had. On every non-zero result the label is left untouched. A feature that is not a
// number (no pairs to count) classifies as -1. The palm classifier overwrites the pixels
// with their normalised form: pass a copy when the image is still needed.
int kq_svm_predict_finger(const uint8_t* pixels, int32_t width, int32_t height, double* label_out);
int kq_svm_predict_palm(uint8_t* pixels, int32_t width, int32_t height, double* label_out);

#endif  // FINGERPRINT_MATCHER_ASSESS_SVM_CLASSIFIERS_H_
