// The finger and palm classifiers: model assembly from the trained tables, scaling, the
// prediction path and its refusals, libsvm's own tool as the oracle of our assembled models,
// and the tables' frozen checksums.
#include "fingerprint/matcher/assess/svm_classifiers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/texture_features.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "testing/fpsynth/rng.h"
#include "fingerprint/testing/fptrain/svm_training.h"
#include "fingerprint/testing/fptrain/training_images.h"

namespace matcher_testing {
namespace {

using SvmClassifiersTest = MatcherTest;
using Pixels = std::vector<uint8_t>;

// The model's arrays are counted by the matcher's allocator, so the model goes back through
// kq_svm_model_release; the leak checks below rely on the counts falling again.
struct ModelDeleter {
  void operator()(svm_model* m) const { kq_svm_model_release(m); }
};
using ModelPtr = std::unique_ptr<svm_model, ModelDeleter>;

const kq_svm_table* const kTables[] = {&kq_svm_finger_table, &kq_svm_palm_table};

size_t LiveBytes() {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  return stats.live_bytes;
}

// Builds a libsvm sparse vector: indices count from 1 and a node of index -1 ends it. {0.5, -1.0}
// becomes (1, 0.5), (2, -1.0), (-1, 0.0).
std::vector<svm_node> Probe(const std::vector<double>& values) {
  std::vector<svm_node> nodes;
  for (size_t i = 0; i < values.size(); ++i) nodes.push_back({static_cast<int>(i + 1), values[i]});
  nodes.push_back({-1, 0.0});
  return nodes;
}

TEST_F(SvmClassifiersTest, AssembledModelsFollowTheLayout) {
  for (const kq_svm_table* table : kTables) {
    SCOPED_TRACE(table->features);
    // Taken before the model is built, so that the count after the release can be compared with it
    // exactly.
    const size_t before = LiveBytes();
    ModelPtr model(kq_svm_build_model(table));
    ASSERT_NE(model, nullptr);
    EXPECT_GT(LiveBytes(), before) << "the model's arrays are counted";
    const int n = static_cast<int>(table->features), l = model->l;
    EXPECT_EQ(model->param.svm_type, C_SVC);
    EXPECT_EQ(model->param.kernel_type, RBF);
    EXPECT_EQ(model->param.gamma, table->gamma);
    // C matters only in training; prediction does not read it.
    EXPECT_EQ(model->param.C, 0.0);
    EXPECT_EQ(model->nr_class, 2);
    // The order of the labels fixes the meaning of the sign: a decision value above 0 gives
    // label[0], which is 1, and otherwise the result is -1.
    EXPECT_EQ(model->label[0], 1);
    EXPECT_EQ(model->label[1], -1);
    EXPECT_GT(l, 0);
    EXPECT_EQ(model->nSV[0] + model->nSV[1], l);
    EXPECT_EQ(model->rho[0], table->rho);
    EXPECT_EQ(model->probA, nullptr);
    EXPECT_EQ(model->probB, nullptr);
    EXPECT_EQ(model->sv_indices, nullptr);
    // In libsvm this flag says that the support vector nodes belong to the model and start at
    // SV[0], which fits the single block checked below.
    EXPECT_EQ(model->free_sv, 1);
    for (int j = 0; j < l; ++j) {
      const double c = model->sv_coef[0][j];
      // Vectors are grouped by class: the first nSV[0] coefficients are positive and the rest
      // negative, each within the table's bound. libsvm finds a vector's class from its position
      // alone.
      if (j < model->nSV[0]) {
        EXPECT_TRUE(c > 0 && c <= table->coefficient_bound) << j << ": " << c;
      } else {
        EXPECT_TRUE(c < 0 && c >= -table->coefficient_bound) << j << ": " << c;
      }
      // Each vector takes n + 1 nodes, the last being its terminator. With 8 features, vector 2
      // starts 18 nodes after SV[0].
      EXPECT_EQ(model->SV[j], model->SV[0] + j * (n + 1)) << "one node block, vector after vector";
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(model->SV[j][k].index, k + 1);
        // The table's rows are vectors_stored wide, which can be more than the feature count: the
        // finger table has 9 columns for 8 features. Stepping by features would drift into
        // neighbouring rows.
        EXPECT_EQ(model->SV[j][k].value, table->vectors[j * table->vectors_stored + k]);
        EXPECT_TRUE(std::isfinite(model->SV[j][k].value));
      }
      EXPECT_EQ(model->SV[j][n].index, -1);
      if (table->vectors_stored == table->features + 1) {
        EXPECT_EQ(model->SV[j][n].value, 0.0);
      }
    }
    // The release must come before the next count, otherwise the live model would still be in it.
    model.reset();
    EXPECT_EQ(LiveBytes(), before) << "the release takes every array out of the counts";
  }
  EXPECT_EQ(kq_svm_finger_table.gamma, 0.125);
  EXPECT_EQ(kq_svm_finger_table.coefficient_bound, 4.0);
  EXPECT_EQ(kq_svm_finger_table.vectors_stored, 9u);
  EXPECT_EQ(kq_svm_palm_table.gamma, 1.0);
  EXPECT_EQ(kq_svm_palm_table.coefficient_bound, 5.0);
  EXPECT_EQ(kq_svm_palm_table.vectors_stored, 10u);
}

// A change to table data covered by the checksum needs the matching crc32 constant changed with
// it, or this test fails.
TEST_F(SvmClassifiersTest, TablesMatchTheirFrozenChecksums) {
  EXPECT_EQ(fptrain::SvmTableCrc32(kq_svm_finger_table), kq_svm_finger_table_crc32);
  EXPECT_EQ(fptrain::SvmTableCrc32(kq_svm_palm_table), kq_svm_palm_table_crc32);
  EXPECT_GE(kq_svm_tables_version, 1u);
}

// The expected values follow scaled = 2 * (raw - minimum) / range - 1. For palm feature 1, with
// minimum 0 and range 47, raw 47 gives 1 and raw 94 gives 2 * 94 / 47 - 1 = 3. For palm feature 0,
// raw 3.5 is the middle of a range of 7 and gives 0.
TEST_F(SvmClassifiersTest, ScalingAtTheRangeBounds) {
  const struct {
    const kq_svm_table* table;
    int feature;
    double raw;
    double scaled;
  } cases[] = {
      {&kq_svm_finger_table, 0, 0.361821, -1.0},
      {&kq_svm_finger_table, 0, 0.361821 + 1.975162, 1.0},
      {&kq_svm_finger_table, 7, 0.067599, -1.0},
      {&kq_svm_palm_table, 1, 47, 1.0},   // bifurcation count: minimum 0
      {&kq_svm_palm_table, 1, 94, 3.0},   // beyond the range, not clamped
      {&kq_svm_palm_table, 0, 0, -1.0},
      {&kq_svm_palm_table, 0, 3.5, 0.0},
  };
  for (const auto& c : cases) {
    // The other features stay at their minimum; only the one under test is changed.
    std::vector<double> raw(c.table->minimum, c.table->minimum + c.table->features);
    raw[c.feature] = c.raw;
    // One node more than there are features, for the terminator.
    std::vector<svm_node> probe(c.table->features + 1);
    kq_svm_scale_features(c.table, raw.data(), probe.data());
    EXPECT_EQ(probe[c.feature].index, c.feature + 1);
    EXPECT_DOUBLE_EQ(probe[c.feature].value, c.scaled) << c.feature << " " << c.raw;
    EXPECT_EQ(probe[c.table->features].index, -1);
  }
}

// One support vector of coefficient 1: the decision value is exp(-gamma |x - s|^2) - rho.
TEST_F(SvmClassifiersTest, KernelOfOneAndTheZeroDecision) {
  const std::vector<double> vector(kq_svm_finger_table.vectors, kq_svm_finger_table.vectors + 9);
  const double one = 1.0;
  // The kernel value is 1, so the decisions are 0, 0.5 and -0.5, and only rho = 0.5 gives label 1.
  for (const double rho : {1.0, 0.5, 1.5}) {
    // A shallow copy whose pointers are redirected to locals. Those are declared outside the loop,
    // so they outlive each model built from them.
    kq_svm_table table = kq_svm_finger_table;
    table.total = 1;
    table.per_class[0] = 1;
    table.per_class[1] = 0;
    table.coefficients = &one;
    table.vectors = vector.data();
    table.rho = rho;
    ModelPtr model(kq_svm_build_model(&table));
    ASSERT_NE(model, nullptr);
    const std::vector<svm_node> probe = Probe({vector.begin(), vector.begin() + 8});
    double decision = 0;
    const double label = svm_predict_values(model.get(), probe.data(), &decision);
    // An exact comparison holds here: the probe equals the support vector, so the squared distance
    // is exactly 0 and exp(0) is exactly 1.
    EXPECT_EQ(decision, 1.0 - rho) << "kernel value exactly 1";
    EXPECT_EQ(label, rho < 1.0 ? 1.0 : -1.0) << "a decision value of 0 rejects";
  }
}

// Writes a libsvm model file from a table at full precision.
void WriteModelFile(const kq_svm_table& table, const std::string& path) {
  std::ofstream out(path);
  char number[40];
  // 17 significant digits are enough to read back the same double, so the tool works with the very
  // values in the table. The longest such number takes 24 characters, which fits the buffer.
  auto put = [&](double v) {
    std::snprintf(number, sizeof(number), "%.17g", v);
    out << number;
  };
  out << "svm_type c_svc\nkernel_type rbf\ngamma ";
  put(table.gamma);
  out << "\nnr_class 2\ntotal_sv " << table.total << "\nrho ";
  put(table.rho);
  out << "\nlabel 1 -1\nnr_sv " << table.per_class[0] << " " << table.per_class[1] << "\nSV\n";
  // Each line is a coefficient followed by index:value pairs counted from 1. The tool assigns
  // lines to classes by the nr_sv counts, so the table's class order must be kept. Only the
  // feature columns are written; an extra stored column is skipped.
  for (int j = 0; j < table.total; ++j) {
    put(table.coefficients[j]);
    for (uint32_t k = 0; k < table.features; ++k) {
      out << " " << k + 1 << ":";
      put(table.vectors[j * table.vectors_stored + k]);
    }
    out << "\n";
  }
}

// svm-predict, reading a model file written from the same tables, labels random vectors,
// the support vectors themselves and vectors at and beyond the range bounds as our
// assembled models do.
TEST_F(SvmClassifiersTest, LibsvmToolAgreesWithTheAssembledModels) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_EQ(std::system("command -v svm-predict > /dev/null 2>&1"), 0) << "libsvm-tools is installed by install-deps";
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, which
  // is why dir is a writable string.
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/svm_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  fpsynth::Rng rng(2150);
  int index = 0;
  for (const kq_svm_table* table : kTables) {
    SCOPED_TRACE(table->features);
    const int n = static_cast<int>(table->features);
    std::vector<std::vector<double>> vectors;
    // The draws reach 1.3 on either side, past the scaled range of -1 to 1, so unclamped inputs
    // are compared too.
    for (int i = 0; i < 200; ++i) {
      std::vector<double> v;
      for (int k = 0; k < n; ++k) v.push_back(rng.Uniform(-1.3, 1.3));
      vectors.push_back(v);
    }
    for (int j = 0; j < table->total; ++j) {
      vectors.emplace_back(table->vectors + j * table->vectors_stored, table->vectors + j * table->vectors_stored + n);
    }
    for (const double bound : {-1.0, 1.0, 0.0, 3.0}) vectors.emplace_back(n, bound);
    const std::string model_path = dir + "/model" + std::to_string(index);
    const std::string data_path = dir + "/data" + std::to_string(index);
    const std::string out_path = dir + "/out" + std::to_string(index);
    ++index;
    WriteModelFile(*table, model_path);
    {
      // The enclosing scope closes the stream, so the data is flushed to disk before svm-predict
      // reads it.
      std::ofstream data(data_path);
      char number[40];
      for (const auto& v : vectors) {
        // The format wants a label first; 0 only fills the place, as the predicted labels do not
        // depend on it.
        data << "0";
        for (int k = 0; k < n; ++k) {
          std::snprintf(number, sizeof(number), "%.17g", v[k]);
          data << " " << k + 1 << ":" << number;
        }
        data << "\n";
      }
    }
    const std::string command = "svm-predict -q " + data_path + " " + model_path + " " + out_path + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream predicted(out_path);
    ModelPtr model(kq_svm_build_model(table));
    ASSERT_NE(model, nullptr);
    int positives = 0;
    // The tool writes one label per input line in order, so the two sequences are compared step by
    // step.
    for (const auto& v : vectors) {
      double tool_label = 0;
      ASSERT_TRUE(predicted >> tool_label);
      const double ours = svm_predict(model.get(), Probe(v).data());
      EXPECT_EQ(ours, tool_label);
      positives += ours > 0;
    }
    EXPECT_GT(positives, 0);
    EXPECT_LT(positives, static_cast<int>(vectors.size())) << "both labels occur";
    // index has already moved on, hence index - 1. The files must go before the rmdir below, which
    // removes only an empty directory.
    for (const char* name : {"model", "data", "out"}) std::remove((dir + "/" + name + std::to_string(index - 1)).c_str());
  }
  rmdir(dir.c_str());
}

// The label starts at 0.25, which is neither 1 nor -1, so any write to it would show.
TEST_F(SvmClassifiersTest, RefusalsLeaveTheLabelUntouched) {
  Pixels pixels(161 * 161, 128);
  double label = 0.25;
  EXPECT_EQ(kq_svm_predict_finger(nullptr, 64, 80, &label), 1);
  EXPECT_EQ(kq_svm_predict_palm(nullptr, 64, 80, &label), 1);
  const struct {
    int32_t width, height;
    // With -64 by -80 the product is positive, so each side has to be checked and not just the
    // area. 161 is one past the largest side accepted here. The last three sizes have an odd side:
    // the finger classifier takes them and the palm classifier does not.
    bool finger_refuses;
  } sizes[] = {{0, 80, true}, {64, 0, true}, {-64, -80, true}, {161, 160, true},
               {160, 161, true}, {63, 80, false}, {64, 81, false}, {1, 1, false}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const int finger = kq_svm_predict_finger(pixels.data(), s.width, s.height, &label);
    EXPECT_EQ(finger != 0, s.finger_refuses);
    if (s.finger_refuses) {
      EXPECT_EQ(finger, KQ_STATUS_INVALID_ARGUMENT);
      EXPECT_EQ(label, 0.25);
    } else {
      EXPECT_TRUE(label == 1.0 || label == -1.0);
    }
    // Reset because an accepted finger call has just written the label, and the palm check needs
    // the marker value again.
    label = 0.25;
    EXPECT_EQ(kq_svm_predict_palm(pixels.data(), s.width, s.height, &label), KQ_STATUS_INVALID_ARGUMENT)
        << "palm sides must also be even";
    EXPECT_EQ(label, 0.25);
  }
  EXPECT_EQ(kq_svm_predict_finger(pixels.data(), 64, 80, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_svm_predict_palm(pixels.data(), 64, 80, nullptr), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(SvmClassifiersTest, FailedAllocationsLeaveTheLabelUntouched) {
  const Pixels print = fptrain::GeneratorPrint(0x5EED2150AA);
  ASSERT_FALSE(print.empty());
  for (const bool palm : {false, true}) {
    SCOPED_TRACE(palm ? "palm" : "finger");
    // Each pass must end in one of two ways: status 0 with a real label, or out of memory with the
    // label unchanged. The live byte count must be the same in both.
    ForEachAllocationFailure([&] {
      Pixels copy = print;
      double label = 0.25;
      const size_t bytes = LiveBytes();
      const int status = palm ? kq_svm_predict_palm(copy.data(), 160, 160, &label)
                              : kq_svm_predict_finger(copy.data(), 160, 160, &label);
      EXPECT_EQ(LiveBytes(), bytes);
      if (status == 0) {
        EXPECT_TRUE(label == 1.0 || label == -1.0);
      } else {
        EXPECT_EQ(status, KQ_STATUS_OUT_OF_MEMORY);
        EXPECT_EQ(label, 0.25);
      }
    });
  }
}

TEST_F(SvmClassifiersTest, RepeatedCallsHoldNothing) {
  const Pixels print = fptrain::GeneratorPrint(0x5EED2150AB);
  const size_t bytes = LiveBytes();
  // Resets the peak so that the reading at the end covers these calls alone.
  kq_alloc_reset_peak();
  for (int i = 0; i < 20; ++i) {
    Pixels copy = print;
    double label = 0;
    ASSERT_EQ(kq_svm_predict_finger(print.data(), 160, 160, &label), 0);
    ASSERT_EQ(kq_svm_predict_palm(copy.data(), 160, 160, &label), 0);
    ASSERT_EQ(LiveBytes(), bytes) << "call " << i;
  }
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  // Without this, the equal live counts above would also hold if the classifiers' allocations were
  // never counted.
  EXPECT_GT(stats.peak_bytes, bytes) << "the models and working buffers were counted";
}

// Accuracy claimed on synthetic data only: held-out generator prints against false triggers
// and palm-like contacts, at full size and at a sensor geometry.
TEST_F(SvmClassifiersTest, SeparateSyntheticFingersFromTheRejectedKinds) {
  int finger_right = 0, trigger_right = 0, palm_right = 0, prints = 0;
  for (int i = 0; i < 12; ++i) {
    const Pixels print = fptrain::GeneratorImpression(0x5EED2159F0 + 16 * i, 1);
    ASSERT_FALSE(print.empty());
    ++prints;
    double label = 0;
    ASSERT_EQ(kq_svm_predict_finger(print.data(), 160, 160, &label), 0);
    // A genuine print should be accepted by both classifiers, so a positive label counts as right
    // here and for the palm below.
    finger_right += label > 0;
    Pixels copy = print;
    ASSERT_EQ(kq_svm_predict_palm(copy.data(), 160, 160, &label), 0);
    palm_right += label > 0;
    // Even passes use a flat image and odd passes noise, so 12 passes give six of each.
    const fptrain::Negative trigger = i % 2 == 0 ? fptrain::Negative::kFlat : fptrain::Negative::kNoise;
    const Pixels negative = fptrain::NegativeImage(trigger, 0x5EED2159F0 + i);
    ASSERT_EQ(kq_svm_predict_finger(negative.data(), 160, 160, &label), 0);
    trigger_right += label < 0;
    Pixels palm_like = fptrain::PalmLikeImage(fptrain::PalmLike::kCreased, 0x5EED2159F0 + i);
    ASSERT_EQ(kq_svm_predict_palm(palm_like.data(), 160, 160, &label), 0);
    palm_right += label < 0;
  }
  // With 12 prints the floors are 9 of 12 prints accepted, 10 of 12 triggers rejected and 18 of 24
  // palm decisions right. The palm total is doubled because each pass tests it on a print and on a
  // palm-like image.
  EXPECT_GE(finger_right, prints * 3 / 4);
  EXPECT_GE(trigger_right, 10);
  EXPECT_GE(palm_right, 2 * prints * 3 / 4);
}

// A flat image leaves the palm's masked statistics without a single pair: not-a-number
// features classify as a rejection, with result 0.
TEST_F(SvmClassifiersTest, NotANumberFeaturesReject) {
  Pixels flat(80 * 80, 120);
  double features[KQ_PALM_FEATURES];
  // The feature call gets its own copy, so the prediction below starts from the untouched flat
  // image.
  Pixels copy = flat;
  ASSERT_EQ(kq_svm_palm_features(copy.data(), 80, 80, 16, features), KQ_STATUS_OK);
  bool any_nan = false;
  for (double f : features) any_nan |= std::isnan(f);
  ASSERT_TRUE(any_nan);
  double label = 0.25;
  EXPECT_EQ(kq_svm_predict_palm(flat.data(), 80, 80, &label), 0);
  // A decision value that is not a number is not greater than 0, so the second label, -1, is
  // chosen, and the call still counts as a success.
  EXPECT_EQ(label, -1.0);
}

}  // namespace
}  // namespace matcher_testing
