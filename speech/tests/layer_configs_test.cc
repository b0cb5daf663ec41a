/*
 * Feeds hand-built byte records to the layer configuration readers and checks the fields, the
 * result and the exact log lines. A record is a field count followed by field ids with their data,
 * and arrays are sized from scalars that were read earlier, so the order of fields decides what
 * the reader expects. Tests build the bytes with MicroDataWriter, pass them through ReadFrom and
 * look at the messages afterwards. The log is shared state: it is cleared before each test, and
 * again inside a test wherever the lines must belong to one read. The last test calls the
 * allocation methods directly on the records.
 */
#include "speech/engines/net/layer_configs.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/testing/log_lines.h"
#include "speech/testing/memory_input_stream.h"
#include "tools/microdata/micro_data_writer.h"

namespace qel {
namespace {

using ::microdata::MicroDataWriter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LayerConfigsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // Wraps the bytes in a new stream on each call, so the same record can be read repeatedly. It
  // returns the reader's own result, which lets tests expect failure.
  static bool ReadFrom(speech_data::DataStruct* record, const std::vector<uint8_t>& bytes) {
    voxlet_testing::MemoryInputStream stream(bytes);
    return record->Read(&stream);
  }
  static std::vector<std::string> Lines() { return voxlet_testing::LogLines("MicroData"); }
  // Messages from the matrix code carry a different log tag from those of the record reader, so a
  // bad matrix can leave lines in both lists.
  static std::vector<std::string> EngineLines() { return voxlet_testing::LogLines("native"); }
};

// A dense record with sizes and, optionally, the weight type and version written first.
MicroDataWriter DenseHead(int extra_fields, int32_t n_inputs, int32_t n_outputs) {
  MicroDataWriter w;
  // The count byte announces extra_fields more fields than are written here, and the caller must
  // append exactly that many. DenseHead(2, 3, 2) is followed by the weight type and by id 4, for
  // example.
  w.Count(static_cast<uint8_t>(2 + extra_fields)).FieldI32(1, n_inputs).FieldI32(2, n_outputs);
  return w;
}

TEST_F(LayerConfigsTest, ConstructorValuesDifferFromPresets) {
  DnnLayerConfig dnn;
  // A newly built record has version 2, while a record read without a version field becomes
  // version 1. The next test shows the second value.
  EXPECT_EQ(dnn.fields.version, 2);
  EXPECT_EQ(dnn.fields.activation, 1);
  // The default minimum lies above the default maximum, so the untouched pair cannot be taken for
  // a real range.
  EXPECT_EQ(dnn.fields.OBSOLETE_weight_dot_input_min, 1.0f);
  EXPECT_EQ(dnn.fields.OBSOLETE_weight_dot_input_max, 0.0f);
  EXPECT_EQ(dnn.fields.biases, nullptr);
  RecurrentLayerConfig rnn;
  EXPECT_EQ(rnn.fields.version, 2);
  EXPECT_EQ(rnn.fields.activation, 1);
  EXPECT_EQ(rnn.fields.OBSOLETE_weight_dot_input_min, 1.0f);
  EXPECT_EQ(rnn.fields.recurrent_dot_hidden_min, 1.0f);
  EXPECT_EQ(rnn.fields.recurrent_weight_matrix, nullptr);
  ConvolutionLayerConfig conv;
  EXPECT_EQ(conv.fields.version, 2);
  EXPECT_EQ(conv.fields.activation, 1);
  EXPECT_EQ(conv.fields.filters_dot_input_min, 1.0f);
  SvdfLayerConfig svdf;
  EXPECT_EQ(svdf.fields.version, 2);
  EXPECT_EQ(svdf.fields.activation, 1);
  DnnWithAuxInputLayerConfig aux;
  EXPECT_EQ(aux.fields.version, 2);
  // The pointer refers to a member of the same object, so it stays valid only as long as that
  // object does.
  EXPECT_EQ(aux.fields.base_dnn, &aux.base_dnn);
  EmbeddingLayerConfig embedding;
  EXPECT_EQ(embedding.fields.version, 2);
  SparseOutputDnnLayerConfig sparse;
  EXPECT_EQ(sparse.fields.version, 2);
}

TEST_F(LayerConfigsTest, DenseWithOnlySizesReadsAsVersionOne) {
  DnnLayerConfig dnn;
  // Both fields get values that a record without them must not keep. Read puts back 1 and 1.0, so
  // nothing is carried over from an earlier use of the object.
  dnn.fields.activation = 7;
  dnn.fields.OBSOLETE_weight_dot_input_min = 5.0f;
  // With zero outputs the expected length of the weights and biases is 0, so leaving the arrays
  // out is allowed.
  ASSERT_TRUE(ReadFrom(&dnn, DenseHead(0, 3, 0).bytes()));
  EXPECT_EQ(dnn.fields.n_inputs, 3);
  EXPECT_EQ(dnn.fields.version, 1);
  EXPECT_EQ(dnn.fields.activation, 1);
  EXPECT_EQ(dnn.fields.OBSOLETE_weight_dot_input_min, 1.0f);
  EXPECT_EQ(dnn.fields.biases, nullptr);
  EXPECT_EQ(dnn.fields.OBSOLETE_weights, nullptr);
  EXPECT_EQ(dnn.fields.weight_matrices, nullptr);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(LayerConfigsTest, AbsentArraysMustHaveCountZero) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      // Version 1, float, 3 x 2 and no OBSOLETE_weights: the first check that fails.
      {DenseHead(0, 3, 2).bytes(),
       "Check failed: 0 == ((this->weight_type == TYPE_FLOAT && this->version <= 1) ? "
       "(this->n_outputs * this->n_inputs) : 0) (0 vs. 6)"},
      {DenseHead(2, 3, 2).FieldI32(7, TYPE_UINT8).Id(4).bytes(),
       "Check failed: 0 == ((this->weight_type == TYPE_UINT8 && this->version <= 1) ? "
       "(this->n_outputs * this->n_inputs) : 0) (0 vs. 6)"},
      {DenseHead(1, 3, 2).FieldU16(17, 2).bytes(), "Check failed: 0 == (this->n_outputs) (0 vs. 2)"},
      {DenseHead(1, 3, 0).FieldI16(12, 2).bytes(),
       "Check failed: 0 == (this->n_input_connections) (0 vs. 2)"},
  };
  for (const auto& c : cases) {
    platform_testing::ClearLogRecords();
    DnnLayerConfig dnn;
    EXPECT_FALSE(ReadFrom(&dnn, c.bytes)) << c.message;
    // One line is expected even when several arrays are missing. The first case also lacks its two
    // biases, but reading ends at the first failed check.
    EXPECT_THAT(Lines(), ElementsAre(c.message));
  }
}

// Version-1 dense layers carry their old weights; the weight type picks the array.
TEST_F(LayerConfigsTest, OldWeightsFollowWeightTypeAndVersion) {
  // weight_type, n_outputs, n_inputs, then OBSOLETE_weights (6 floats) or _uint8 (6 bytes).
  auto old_layer = [](int32_t weight_type, int version_after) {
    MicroDataWriter w;
    const bool with_version = version_after != 0;
    // The count covers the three scalars, both weight arrays and the biases, plus the version if
    // present. The scalars come first because the arrays cannot be sized without them.
    w.Count(static_cast<uint8_t>(6 + with_version)).FieldI32(7, weight_type);
    w.FieldI32(2, 2).FieldI32(1, 3);
    // Both array ids are written for either weight type, but only the matching one has data. The
    // other has an expected length of 0 and is an id without padding or values.
    w.Id(4);
    if (weight_type == TYPE_FLOAT) {
      // Array data starts at a multiple of 16 bytes in the record. The reader skips the same
      // padding, so leaving it out would shift all the values that follow.
      w.Align(16);
      for (int i = 0; i < 6; ++i) w.F32(static_cast<float>(i));
    }
    w.Id(6);
    if (weight_type == TYPE_UINT8) {
      w.Align(16);
      for (int i = 0; i < 6; ++i) w.Byte(static_cast<uint8_t>(10 + i));
    }
    w.Id(5).Align(16).F32(0.5f).F32(0.25f);
    // A version that comes after the arrays does not change how they were sized.
    if (with_version) w.FieldU16(17, static_cast<uint16_t>(version_after));
    return w.bytes();
  };
  {
    DnnLayerConfig dnn;
    ASSERT_TRUE(ReadFrom(&dnn, old_layer(TYPE_FLOAT, 0)));
    ASSERT_NE(dnn.fields.OBSOLETE_weights, nullptr);
    EXPECT_EQ(dnn.fields.OBSOLETE_weights[5], 5.0f);
    EXPECT_EQ(dnn.fields.OBSOLETE_weights_uint8, nullptr);
    EXPECT_EQ(dnn.fields.biases[1], 0.25f);
    // No version field was written, so the record ends up as version 1 although the constructor
    // had set 2.
    EXPECT_EQ(dnn.fields.version, 1);
  }
  {
    DnnLayerConfig dnn;
    ASSERT_TRUE(ReadFrom(&dnn, old_layer(TYPE_UINT8, 0))) << testing::PrintToString(Lines());
    EXPECT_EQ(dnn.fields.OBSOLETE_weights, nullptr);  // its id byte alone
    ASSERT_NE(dnn.fields.OBSOLETE_weights_uint8, nullptr);
    // The bytes start at 10, so element 5 is 15.
    EXPECT_EQ(dnn.fields.OBSOLETE_weights_uint8[5], 15);
  }
  {
    DnnLayerConfig dnn;
    ASSERT_TRUE(ReadFrom(&dnn, old_layer(TYPE_FLOAT, 2)));
    ASSERT_NE(dnn.fields.OBSOLETE_weights, nullptr);
    EXPECT_EQ(dnn.fields.OBSOLETE_weights[4], 4.0f);
    EXPECT_EQ(dnn.fields.version, 2);
  }
  {
    // Version 2 first: no old weights are expected, so the 6 floats are not read as such.
    MicroDataWriter w;
    // Id 4 is followed directly by id 5. If the old weights were still expected here, the reader
    // would take the biases and their id for weight data.
    w.Count(6).FieldU16(17, 2).FieldI32(7, TYPE_FLOAT).FieldI32(2, 2).FieldI32(1, 3).Id(4);
    w.Id(5).Align(16).F32(0).F32(0);
    DnnLayerConfig dnn;
    ASSERT_TRUE(ReadFrom(&dnn, w.bytes()));
    EXPECT_EQ(dnn.fields.OBSOLETE_weights, nullptr);
    EXPECT_EQ(dnn.fields.n_outputs, 2);
  }
}

// The old weights need the weight type, then the outputs, then the inputs. Each of the first three
// cases supplies one more of these and must name the next one missing. The zero counts show that a
// dependency is required even if the array would be empty.
TEST_F(LayerConfigsTest, DependenciesAreTestedInOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {MicroDataWriter().Count(1).Id(4).bytes(),
       "weight_type has not been set yet, but is a dependency for OBSOLETE_weights."},
      {MicroDataWriter().Count(2).FieldI32(7, 0).Id(4).bytes(),
       "n_outputs has not been set yet, but is a dependency for OBSOLETE_weights."},
      {MicroDataWriter().Count(3).FieldI32(7, 0).FieldI32(2, 0).Id(6).bytes(),
       "n_inputs has not been set yet, but is a dependency for OBSOLETE_weights_uint8."},
      {MicroDataWriter().Count(2).FieldI16(12, 0).Id(14).bytes(),
       "n_inputs has not been set yet, but is a dependency for weight_matrices."},
      {MicroDataWriter().Count(1).Id(5).bytes(),
       "n_outputs has not been set yet, but is a dependency for biases."},
  };
  for (const auto& c : cases) {
    platform_testing::ClearLogRecords();
    DnnLayerConfig dnn;
    EXPECT_FALSE(ReadFrom(&dnn, c.bytes)) << c.message;
    EXPECT_THAT(Lines(), ElementsAre(c.message));
  }
}

// Every record: an empty record, an unknown id and a truncated scalar.
TEST_F(LayerConfigsTest, EveryRecordNamesItselfAndItsFailures) {
  struct Case {
    const char* name;
    // Builds a new record for each of the four reads below, so a failed read cannot influence the
    // next one.
    std::function<std::unique_ptr<speech_data::DataStruct>()> make;
    const char* empty_message;  // null: an empty record reads
    // Id of a scalar that takes more than two bytes, used for the cut-off read at the end of the
    // loop.
    uint8_t scalar_id;
  };
  const Case cases[] = {
      {"DnnLayerConfig", [] { return std::make_unique<DnnLayerConfig>(); }, nullptr, 3},
      {"DnnWithAuxInputLayerConfig", [] { return std::make_unique<DnnWithAuxInputLayerConfig>(); },
       "Not implemented yet", 5},
      {"EmbeddingLayerConfig", [] { return std::make_unique<EmbeddingLayerConfig>(); },
       "Not implemented yet", 2},
      {"SparseOutputDnnLayerConfig", [] { return std::make_unique<SparseOutputDnnLayerConfig>(); },
       "Not implemented yet", 2},
      {"SvdfLayerConfig", [] { return std::make_unique<SvdfLayerConfig>(); }, nullptr, 4},
      {"RecurrentLayerConfig", [] { return std::make_unique<RecurrentLayerConfig>(); },
       "OBSOLETE_recurrent_weights has not been set yet.", 3},
      {"ConvolutionLayerConfig", [] { return std::make_unique<ConvolutionLayerConfig>(); },
       nullptr, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    // The single byte is a field count of 0. The temporary record lives until the end of the whole
    // expression, so the raw pointer is valid during the read.
    EXPECT_EQ(ReadFrom(c.make().get(), {0}), c.empty_message == nullptr);
    if (c.empty_message != nullptr) {
      EXPECT_THAT(Lines(), ElementsAre(c.empty_message));
    }

    platform_testing::ClearLogRecords();
    // One field with an id that no record knows. It must end the read, since the reader cannot
    // tell how many bytes to skip.
    EXPECT_FALSE(ReadFrom(c.make().get(), {1, 99}));
    EXPECT_THAT(Lines(), ElementsAre("Unknown field id 99 in " + std::string(c.name) + "\n"));

    platform_testing::ClearLogRecords();
    // Here even the count byte is missing, which is a different failure from a count of 0.
    EXPECT_FALSE(ReadFrom(c.make().get(), {}));
    EXPECT_THAT(Lines(), Contains("Failed to read field_count for " + std::string(c.name)));

    platform_testing::ClearLogRecords();
    // The count and the id are complete, but two data bytes are too few for the scalar.
    EXPECT_FALSE(ReadFrom(c.make().get(), {1, c.scalar_id, 1, 2}));
    EXPECT_THAT(Lines(), Contains(HasSubstr("Failed to read ")));
  }
}

TEST_F(LayerConfigsTest, ShortEnumReadKeepsTheValue) {
  DnnLayerConfig dnn;
  dnn.fields.weight_type = 3;
  // The weight type takes four bytes and the record ends after two. The value is stored only after
  // a full read, so the 3 set above remains.
  EXPECT_FALSE(ReadFrom(&dnn, {1, 7, 1, 1}));
  EXPECT_EQ(dnn.fields.weight_type, 3);
  EXPECT_THAT(Lines(), Contains("Failed to read weight_type"));
}

TEST_F(LayerConfigsTest, RecurrentRequiresBothOldRecurrentArrays) {
  {
    RecurrentLayerConfig rnn;
    MicroDataWriter w;
    // Zero outputs mean that the recurrent arrays would be empty, yet their ids must still appear.
    // Most other arrays may simply be left out in that case.
    w.Count(3).FieldU16(23, 2).FieldI32(9, TYPE_FLOAT).FieldI32(2, 0);
    EXPECT_FALSE(ReadFrom(&rnn, w.bytes()));
    EXPECT_THAT(Lines(), ElementsAre("OBSOLETE_recurrent_weights has not been set yet."));
  }
  {
    platform_testing::ClearLogRecords();
    RecurrentLayerConfig rnn;
    MicroDataWriter w;
    // Adding id 6 satisfies the first requirement, and the reader then asks for the second array.
    w.Count(4).FieldU16(23, 2).FieldI32(9, TYPE_FLOAT).FieldI32(2, 0).Id(6);
    EXPECT_FALSE(ReadFrom(&rnn, w.bytes()));
    EXPECT_THAT(Lines(), ElementsAre("OBSOLETE_recurrent_weights_uint8 has not been set yet."));
  }
  {
    // Version 1, float, 2 outputs: 4 recurrent floats; the uint8 array is its id alone.
    platform_testing::ClearLogRecords();
    RecurrentLayerConfig rnn;
    MicroDataWriter w;
    // Two outputs give a 2 x 2 recurrent matrix, hence four floats after id 6.
    w.Count(6).FieldI32(9, TYPE_FLOAT).FieldI32(2, 2).Id(6).Align(16);
    for (int i = 0; i < 4; ++i) w.F32(static_cast<float>(i + 1));
    w.Id(8).Id(5).Align(16).F32(0).F32(0);
    // Sixteen bytes are the same 2 x 2 floats in the newer matrix form. Both dimensions come from
    // the number of outputs.
    w.Id(24).MatrixRecord(16, 0, 16);
    ASSERT_TRUE(ReadFrom(&rnn, w.bytes())) << testing::PrintToString(Lines());
    EXPECT_EQ(rnn.fields.OBSOLETE_recurrent_weights[3], 4.0f);
    EXPECT_EQ(rnn.fields.OBSOLETE_recurrent_weights_uint8, nullptr);
    ASSERT_NE(rnn.fields.recurrent_weight_matrix, nullptr);
    EXPECT_EQ(rnn.fields.recurrent_weight_matrix->Rows(), 2);
    EXPECT_EQ(rnn.fields.recurrent_weight_matrix->Cols(), 2);
  }
}

// A dense layer with two connections, each a 3 x 2 float matrix (24 bytes).
MicroDataWriter DenseWithMatrices(uint32_t second_size) {
  MicroDataWriter w;
  // The sizes and the connection count are written before the arrays that depend on them. Version
  // 2 comes first, so no old weights are expected for the 3 x 2 layer.
  w.Count(9).FieldU16(17, 2).FieldI32(1, 3).FieldI32(2, 2).Id(5).Align(16).F32(0).F32(0).FieldI16(12, 2);
  w.Id(13).Align(16).I16(4).I16(9);
  // Only the second matrix takes its size from the caller, so a wrong size is met after the first
  // matrix has been read.
  w.Id(14).MatrixRecord(24, 0, 24).MatrixRecord(second_size, 0, second_size);
  // One minimum and one maximum per connection, so these arrays have two floats here, as the
  // connection ids have two entries.
  w.Id(15).Align(16).F32(-1).F32(-2).Id(16).Align(16).F32(1).F32(2);
  return w;
}

TEST_F(LayerConfigsTest, WeightMatricesAreCheckedAgainstTheLayer) {
  DnnLayerConfig dnn;
  ASSERT_TRUE(ReadFrom(&dnn, DenseWithMatrices(24).bytes())) << testing::PrintToString(Lines());
  EXPECT_EQ(dnn.fields.input_connection_ids[1], 9);
  for (int i = 0; i < 2; ++i) {
    const QelMatrix& m = dnn.fields.weight_matrices[i];
    EXPECT_EQ(m.Rows(), 3);
    EXPECT_EQ(m.Cols(), 2);
    EXPECT_EQ(m.ElementCount(), 6);
    ASSERT_NE(m.values(), nullptr);
    // The payload bytes count up from 0, so the last of the 3 * 2 * 4 = 24 bytes is 23. This shows
    // that the whole matrix was read from the right place.
    EXPECT_EQ(m.values()[23], 23);
  }
  // Read again into the same record: everything is replaced.
  ASSERT_TRUE(ReadFrom(&dnn, DenseWithMatrices(24).bytes()));
  EXPECT_EQ(dnn.fields.weight_matrices[1].values()[7], 7);

  platform_testing::ClearLogRecords();
  DnnLayerConfig bad;
  // Twenty bytes are five floats, but 3 inputs by 2 outputs need six.
  EXPECT_FALSE(ReadFrom(&bad, DenseWithMatrices(20).bytes()));
  EXPECT_THAT(Lines(), Contains("Failed to read weight_matrices"));
  // The matrix code gives the reason under its own tag, while the reader names only the field that
  // failed.
  EXPECT_THAT(EngineLines(), Contains(HasSubstr("Loaded matrix does not match size expression")));
}

TEST_F(LayerConfigsTest, AuxiliaryMatrixAndTruncatedBase) {
  // Writes the nested dense record with its own field count. It has zero outputs, so no weights or
  // biases are needed inside it.
  auto base = [](MicroDataWriter* w) { w->Count(2).FieldI32(1, 3).FieldI32(2, 0); };
  {
    DnnWithAuxInputLayerConfig aux;
    MicroDataWriter w;
    w.Count(4).Id(1);
    base(&w);
    // A single zero byte in place of a matrix record means there is no matrix. The read succeeds
    // and the pointer stays null.
    w.FieldI32(3, 4).FieldI32(2, 2).Id(6).Byte(0);
    ASSERT_TRUE(ReadFrom(&aux, w.bytes()));
    EXPECT_EQ(aux.fields.auxiliary_weight_matrix, nullptr);
    EXPECT_EQ(aux.base_dnn.fields.n_inputs, 3);
    EXPECT_EQ(aux.fields.version, 1);
  }
  {
    DnnWithAuxInputLayerConfig aux;
    MicroDataWriter w;
    w.Count(4).Id(1);
    base(&w);
    // Four auxiliary inputs by two outputs of four bytes each make 32 bytes. The outputs are those
    // of the outer record, not the zero of the nested one.
    w.FieldI32(3, 4).FieldI32(2, 2).Id(6).MatrixRecord(32, 0, 32);
    ASSERT_TRUE(ReadFrom(&aux, w.bytes())) << testing::PrintToString(Lines());
    ASSERT_NE(aux.fields.auxiliary_weight_matrix, nullptr);
    EXPECT_EQ(aux.fields.auxiliary_weight_matrix->Rows(), 4);
    EXPECT_EQ(aux.fields.auxiliary_weight_matrix->Cols(), 2);
    EXPECT_EQ(aux.fields.auxiliary_weight_matrix->values()[31], 31);
  }
  {
    // The base record ends inside n_outputs.
    platform_testing::ClearLogRecords();
    DnnWithAuxInputLayerConfig aux;
    // The outer record announces two fields and opens the base, which announces two as well. Its
    // n_inputs is complete, but a single byte is left for n_outputs. The failure inside the base
    // must fail the outer read.
    EXPECT_FALSE(ReadFrom(&aux, {2, 1, 2, 1, 3, 0, 0, 0, 2, 0}));
    EXPECT_THAT(Lines(), Contains("Failed to read n_outputs"));
  }
  {
    // The matrix needs n_auxiliary and n_outputs before it.
    platform_testing::ClearLogRecords();
    DnnWithAuxInputLayerConfig aux;
    EXPECT_FALSE(ReadFrom(&aux, {1, 6, 0}));
    EXPECT_THAT(Lines(), ElementsAre("n_auxiliary has not been set yet, but is a dependency for "
                                     "auxiliary_weight_matrix."));
  }
}

TEST_F(LayerConfigsTest, EmbeddingAndSparseOutputReadTheirBase) {
  auto record = [](uint8_t count_id) {
    MicroDataWriter w;
    // The nested count ends the base record after two fields, so the next id belongs to the outer
    // record again. Id 2 is therefore n_outputs inside the base and the sparse count outside it.
    w.Count(2).Id(1).Count(2).FieldI32(1, 5).FieldI32(2, 0).FieldI32(count_id, 11);
    return w.bytes();
  };
  EmbeddingLayerConfig embedding;
  ASSERT_TRUE(ReadFrom(&embedding, record(2)));
  EXPECT_EQ(embedding.base_config.fields.n_inputs, 5);
  EXPECT_EQ(embedding.fields.n_sparse_inputs, 11);
  EXPECT_EQ(embedding.fields.version, 1);
  SparseOutputDnnLayerConfig sparse;
  ASSERT_TRUE(ReadFrom(&sparse, record(2)));
  EXPECT_EQ(sparse.fields.n_sparse_outputs, 11);
}

TEST_F(LayerConfigsTest, SvdfMatricesUseRank) {
  // 3 inputs, 2 outputs, rank 2, memory 5; one connection.
  MicroDataWriter w;
  w.Count(9).FieldI32(1, 3).FieldI32(2, 2).FieldI32(5, 2).FieldI32(6, 5).FieldI16(8, 1);
  w.Id(7).Align(16).F32(0).F32(0);
  w.Id(9).Align(16).I16(0);
  // The feature matrix has rank * outputs = 2 * 2 = 4 rows and 3 input columns, which is 12 floats
  // or 48 bytes.
  w.Id(11).MatrixRecord(48, 0, 48);
  // The time matrix has the same 4 rows and one column for each of the 5 memory steps. It is
  // stored as single bytes, so 20 bytes are enough.
  w.Id(12).MatrixRecord(20, 1, 20);
  SvdfLayerConfig svdf;
  ASSERT_TRUE(ReadFrom(&svdf, w.bytes())) << testing::PrintToString(Lines());
  const QelMatrix& feature = svdf.fields.feature_weight_matrices[0];
  EXPECT_EQ(feature.Rows(), 4);
  EXPECT_EQ(feature.Cols(), 3);
  EXPECT_EQ(feature.ElementCount(), 12);
  ASSERT_NE(svdf.fields.time_weight_matrix, nullptr);
  EXPECT_EQ(svdf.fields.time_weight_matrix->storage_type(), STORAGE_UINT8);
  EXPECT_EQ(svdf.fields.time_weight_matrix->Rows(), 4);
  EXPECT_EQ(svdf.fields.time_weight_matrix->Cols(), 5);
  EXPECT_EQ(svdf.fields.version, 1);
  EXPECT_EQ(svdf.fields.activation, 1);

  // The feature matrices need rank: it is tested last of the four.
  platform_testing::ClearLogRecords();
  SvdfLayerConfig early;
  MicroDataWriter e;
  // There are no connections and so no matrices to read, but the missing rank is reported all the
  // same.
  e.Count(4).FieldI16(8, 0).FieldI32(1, 3).FieldI32(2, 2).Id(11);
  EXPECT_FALSE(ReadFrom(&early, e.bytes()));
  EXPECT_THAT(Lines(),
              ElementsAre("rank has not been set yet, but is a dependency for "
                          "feature_weight_matrices."));
}

TEST_F(LayerConfigsTest, ConvolutionFilters) {
  // 4 filters of dimension 3, version 1 uint8: 12 old filter bytes and a filter matrix.
  MicroDataWriter w;
  // Id 7, the float filters, stands alone because the weight type is 8-bit. The data follows id 9:
  // 4 filters * 3 values = 12 bytes.
  w.Count(7).FieldI32(10, TYPE_UINT8).FieldI32(4, 4).FieldI32(3, 3).Id(7).Id(9).Align(16);
  for (int i = 0; i < 12; ++i) w.Byte(static_cast<uint8_t>(i));
  // The same 4 x 3 shape as the old filters, again with one byte per value.
  w.Id(18).MatrixRecord(12, 1, 12);
  w.Id(8).Align(16);
  for (int i = 0; i < 4; ++i) w.F32(1.5f);
  ConvolutionLayerConfig conv;
  ASSERT_TRUE(ReadFrom(&conv, w.bytes())) << testing::PrintToString(Lines());
  EXPECT_EQ(conv.fields.OBSOLETE_filters, nullptr);
  EXPECT_EQ(conv.fields.OBSOLETE_filters_uint8[11], 11);
  EXPECT_EQ(conv.fields.filter_matrix->Rows(), 4);
  EXPECT_EQ(conv.fields.filter_matrix->Cols(), 3);
  EXPECT_EQ(conv.fields.biases[3], 1.5f);
  EXPECT_EQ(conv.fields.filters_dot_input_min, 1.0f);

  platform_testing::ClearLogRecords();
  ConvolutionLayerConfig missing;
  // Two filters are declared, but no array sized by them follows.
  EXPECT_FALSE(ReadFrom(&missing, MicroDataWriter().Count(1).FieldI32(4, 2).bytes()));
  EXPECT_THAT(Lines(), ElementsAre("Check failed: 0 == (this->n_filters) (0 vs. 2)"));
}

TEST_F(LayerConfigsTest, AllocationServices) {
  DnnLayerConfig dnn;
  ASSERT_TRUE(ReadFrom(&dnn, DenseWithMatrices(24).bytes()));
  // No connections: the matrices go, whatever they held.
  dnn.fields.n_input_connections = 0;
  // A count of 0 is a success that leaves a null pointer, so callers must check the count and not
  // only the result before they use the array.
  EXPECT_TRUE(dnn.AllocateWeightMatrices());
  EXPECT_EQ(dnn.fields.weight_matrices, nullptr);
  EXPECT_TRUE(dnn.AllocateInputConnectionIds());
  EXPECT_EQ(dnn.fields.input_connection_ids, nullptr);

  dnn.fields.n_input_connections = 3;
  // The two outputs from the earlier read still apply, so the new matrices are 5 x 2 with 10
  // elements.
  dnn.fields.n_inputs = 5;
  ASSERT_TRUE(dnn.AllocateWeightMatrices());
  for (int i = 0; i < 3; ++i) {
    QelMatrix& m = dnn.fields.weight_matrices[i];
    EXPECT_EQ(m.storage_type(), STORAGE_FLOAT);
    // The matrices know their shape at this point but have no storage. AllocateValues has to be
    // called on a matrix before its values are used.
    EXPECT_EQ(m.values(), nullptr);
    EXPECT_EQ(m.Rows(), 5);
    EXPECT_EQ(m.ElementCount(), 10);
  }
  ASSERT_TRUE(dnn.fields.weight_matrices[2].AllocateValues());
  EXPECT_EQ(dnn.fields.weight_matrices[2].values()[39], 39);
  ASSERT_TRUE(dnn.AllocateInputConnectionIds());
  ASSERT_TRUE(dnn.AllocateWeightDotInputMin());
  ASSERT_TRUE(dnn.AllocateWeightDotInputMax());
  // The arrays made here are aligned to 16 bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dnn.fields.input_connection_ids) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dnn.fields.weight_dot_input_max) % 16, 0u);
  // Writes to the last of three elements, so an array that is too short shows up under the address
  // sanitizer.
  dnn.fields.input_connection_ids[2] = 1;
  dnn.fields.weight_dot_input_min[2] = 1.0f;

  // A negative count cannot be allocated.
  dnn.fields.n_input_connections = -1;
  EXPECT_FALSE(dnn.AllocateInputConnectionIds());
  EXPECT_THAT(Lines(), Contains("Failed to alloc input_connection_ids"));
  // A failed allocation leaves null and not the earlier array, which no longer fits the changed
  // count.
  EXPECT_EQ(dnn.fields.input_connection_ids, nullptr);

  RecurrentLayerConfig rnn;
  rnn.fields.n_outputs = 3;
  rnn.fields.n_input_connections = 1;
  ASSERT_TRUE(rnn.AllocateWeightMatrices());
  ASSERT_TRUE(rnn.AllocateInputConnectionIds());
  ASSERT_TRUE(rnn.AllocateWeightDotInputMin());
  ASSERT_TRUE(rnn.AllocateWeightDotInputMax());
  QelMatrix* first = rnn.AllocateRecurrentWeightMatrix();
  ASSERT_NE(first, nullptr);
  QelMatrix* second = rnn.AllocateRecurrentWeightMatrix();
  // The record keeps only the newest matrix, so a caller should use the latest returned pointer
  // and not hold on to an earlier one.
  EXPECT_EQ(rnn.fields.recurrent_weight_matrix, second);
  // The recurrent matrix is square: 3 outputs give 3 * 3 = 9 elements.
  EXPECT_EQ(second->ElementCount(), 9);
  ASSERT_TRUE(second->AllocateValues());

  ConvolutionLayerConfig conv;
  conv.fields.n_filters = 2;
  conv.fields.filter_dimension = 7;
  // The shape is taken from n_filters and filter_dimension at the time of the call, so both must
  // be set first.
  QelMatrix* filter = conv.AllocateFilterMatrix();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Rows(), 2);
  EXPECT_EQ(filter->Cols(), 7);
  conv.fields.n_input_connections = 2;
  EXPECT_TRUE(conv.AllocateInputConnectionIds());
  EXPECT_NE(conv.fields.input_connection_ids, nullptr);
}

}  // namespace
}  // namespace qel
