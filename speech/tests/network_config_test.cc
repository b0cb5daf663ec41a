// The LSTM record, the network root, the layer union and the connection records, read from
// bytes that our writer makes from the record tables.
#include "speech/engines/net/network_config.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speech/engines/net/lstm_layer_config.h"
#include "speech/testing/log_lines.h"
#include "speech/testing/memory_input_stream.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::microdata::LayerEntry;
using ::microdata::LstmSettings;
using ::microdata::MicroDataWriter;
using ::testing::Contains;
using ::testing::HasSubstr;

// SetUp empties the captured log, ReadFrom parses bytes into a record, and Lines returns what was
// logged under the "MicroData" tag. Read gives back just a bool, so the cause of a failure is
// checked through the log text. Records pile up within one test, so loops that match a line per
// case clear the log again.
class NetworkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // Takes the DataStruct base, so the same helper drives the LSTM, connection, layer and network
  // records. A false result does not wipe the record: some tests look at its fields after a failed
  // read.
  static bool ReadFrom(speech_data::DataStruct* record, const std::vector<uint8_t>& bytes) {
    voxlet_testing::MemoryInputStream stream(bytes);
    return record->Read(&stream);
  }
  static std::vector<std::string> Lines() { return voxlet_testing::LogLines("MicroData"); }
};

// ---- LstmLayerConfig ----

TEST_F(NetworkConfigTest, LstmConstructorSetsVersionTwoAndDotMinimaToOne) {
  LstmLayerConfig lstm;
  const LstmLayerConfigFields& f = lstm.fields;
  // This is the constructor's version, not the one a read starts from. A record without a version
  // field must come out as version 1, as the next test checks, so the two defaults have to stay
  // apart.
  EXPECT_EQ(f.version, 2);
  const float minima[] = {f.OBSOLETE_input_to_input_dot_input_min,
                          f.OBSOLETE_input_to_forget_dot_input_min,
                          f.OBSOLETE_input_to_cell_dot_input_min,
                          f.OBSOLETE_input_to_output_dot_input_min,
                          f.recurrent_to_input_dot_input_min,
                          f.recurrent_to_forget_dot_input_min,
                          f.recurrent_to_cell_dot_input_min,
                          f.recurrent_to_output_dot_input_min,
                          f.output_weights_dot_block_output_min,
                          f.input_gate_dot_cell_min,
                          f.forget_gate_dot_cell_min,
                          f.output_gate_dot_cell_min};
  // These minima start at 1 while output_gate_dot_cell_max starts at 0, so that pair has its
  // minimum above its maximum until values are read. Not all minima share the default: the
  // obsolete weight range starts at 0.
  for (float m : minima) EXPECT_EQ(m, 1.0f);
  EXPECT_EQ(f.OBSOLETE_input_to_input_weights_range_min, 0.0f);
  EXPECT_EQ(f.output_gate_dot_cell_max, 0.0f);
  EXPECT_EQ(f.input_biases, nullptr);
}

TEST_F(NetworkConfigTest, EmptyLstmRecordReadsAsVersionOne) {
  LstmLayerConfig lstm;
  // A stale value put in before the read. It must be 0 afterwards, which shows that Read resets
  // fields the record does not mention and does not merge into what was there.
  lstm.fields.cell_limit = 3.0f;
  // The single byte 0 is a field count of zero, so the record ends at once and what follows are
  // the defaults of a read: version 1, zero counts, null pointers, and dot minima still at 1.
  ASSERT_TRUE(ReadFrom(&lstm, {0}));
  const LstmLayerConfigFields& f = lstm.fields;
  EXPECT_EQ(f.version, 1);
  EXPECT_EQ(f.n_inputs, 0);
  EXPECT_EQ(f.n_cells, 0);
  EXPECT_EQ(f.cell_limit, 0.0f);
  EXPECT_FALSE(f.has_projection_matrix);
  EXPECT_FALSE(f.couple_input_forget_gates);
  EXPECT_EQ(f.input_to_input_weight_matrices, nullptr);
  EXPECT_EQ(f.recurrent_to_cell_weights_matrix, nullptr);
  EXPECT_EQ(f.input_biases, nullptr);
  EXPECT_EQ(f.input_gate_dot_cell_min, 1.0f);
}

TEST_F(NetworkConfigTest, WholeLstmRecordReadsEveryMatrix) {
  // Projection decides whether output_weights_matrix exists at all. With it off the pointer must
  // stay null and the read must still succeed.
  for (bool projection : {false, true}) {
    SCOPED_TRACE(projection);
    LstmSettings s;
    s.has_projection_matrix = projection;
    s.input_connection_ids = {4, 9};
    LstmLayerConfig lstm;
    ASSERT_TRUE(ReadFrom(&lstm, microdata::LstmRecord(s, 0))) << ::testing::PrintToString(Lines());
    const LstmLayerConfigFields& f = lstm.fields;
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.n_input_connections, 2);
    EXPECT_EQ(f.input_connection_ids[1], 9);
    ASSERT_NE(f.input_to_forget_weight_matrices, nullptr);
    EXPECT_EQ(f.input_to_output_weight_matrices[1].ElementCount(), 12u);
    EXPECT_EQ(f.input_to_cell_dot_input_max[1], 2.0f);
    ASSERT_NE(f.recurrent_to_output_weights_matrix, nullptr);
    EXPECT_EQ(f.recurrent_to_output_weights_matrix->ElementCount(), 8u);
    EXPECT_EQ(f.output_weights_matrix != nullptr, projection);
    ASSERT_NE(f.forget_gate_weights_matrix, nullptr);
    EXPECT_EQ(f.forget_gate_weights_matrix->ElementCount(), 4u);
    // A gate matrix has one element per cell, 4 here, and uncoupled gates have four bias sets, so
    // 4 x 4 = 16 biases are stored and index 15 is the last one.
    EXPECT_EQ(f.input_biases[15], 0.125f);
    EXPECT_EQ(f.input_gate_dot_cell_min, 0.5f);
    // A version-2 record carries its weights in matrices, so the obsolete flat array stays
    // unallocated.
    EXPECT_EQ(f.OBSOLETE_input_to_input_weights, nullptr);
  }
}

// Coupled gates: three bias sets and no forget-gate input set; the flag counts only when it
// came before the biases.
TEST_F(NetworkConfigTest, CouplingChangesThreeCountsWhenItComesFirst) {
  // With 8 cells the bias array holds 3 x 8 = 24 floats when coupling is already known and 4 x 8 =
  // 32 otherwise. The array has no length of its own that could correct a wrong guess, so the
  // fields before it must settle its size.
  struct Case {
    const char* name;
    bool flag_first;
    bool coupled;
    size_t biases;
  };
  const Case cases[] = {{"coupled first", true, true, 24},
                        {"not coupled", true, false, 32},
                        {"coupled after the biases", false, true, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MicroDataWriter w;
    w.Count(4).FieldI32(3, 8).FieldU16(95, 2);
    if (c.flag_first) w.Id(104).Byte(c.coupled ? 1 : 0);
    microdata::F32Array(w, 9, std::vector<float>(c.biases, 1.0f));
    // Here the biases were already read as four sets of 8. The late flag is still stored as true,
    // but it does not change the array that was read before it.
    if (!c.flag_first) w.Id(104).Byte(c.coupled ? 1 : 0);
    LstmLayerConfig lstm;
    EXPECT_TRUE(ReadFrom(&lstm, w.bytes())) << ::testing::PrintToString(Lines());
    EXPECT_EQ(lstm.fields.input_biases[c.biases - 1], 1.0f);
    EXPECT_EQ(lstm.fields.couple_input_forget_gates, c.coupled);
  }
}

// Version 2 with one cell, one input and two input connections. Every matrix has 1 x 1 element,
// and each set is two matrices followed by two minima and two maxima. The forget set is left out,
// which the final consistency check accepts for coupled gates alone.
TEST_F(NetworkConfigTest, MissingForgetMatricesAreConsistentOnlyWhenCoupled) {
  for (bool coupled : {true, false}) {
    SCOPED_TRACE(coupled);
    platform_testing::ClearLogRecords();
    MicroDataWriter w;
    // The count of 16 must match what is written: six fields up to the connection ids, three sets
    // of three fields, and the biases. Changing a set means changing this number, or the reader
    // stops early or runs past the end.
    w.Count(16).FieldI32(1, 1).FieldI32(3, 1).FieldU16(95, 2).Id(104).Byte(coupled ? 1 : 0).FieldI16(81, 2);
    microdata::I16Array(w, 82, {0, 1});
    // Every per-connection set but the forget gate's.
    const uint8_t sets[3][3] = {{83, 84, 85}, {89, 90, 91}, {92, 93, 94}};
    for (const auto& set : sets) {
      w.Id(set[0]);
      microdata::FloatMatrix(w, 1);
      microdata::FloatMatrix(w, 1);
      microdata::F32Array(w, set[1], {0.0f, 0.0f});
      microdata::F32Array(w, set[2], {1.0f, 1.0f});
    }
    // One cell gives one bias per set: three when coupled, four when not. The size must follow the
    // flag so that the uncoupled case fails on the missing matrices and not on the biases.
    microdata::F32Array(w, 9, std::vector<float>(coupled ? 3 : 4, 0.0f));
    LstmLayerConfig lstm;
    EXPECT_EQ(ReadFrom(&lstm, w.bytes()), coupled) << ::testing::PrintToString(Lines());
    if (!coupled) {
      // Uncoupled gates call for one forget matrix per input connection, so 2 are expected while 0
      // were read. That is the "(0 vs. 2)" at the end of the line.
      EXPECT_THAT(Lines(), Contains("Check failed: 0 == (this->couple_input_forget_gates ? 0 : "
                                    "this->n_input_connections) (0 vs. 2)"));
    }
  }
}

TEST_F(NetworkConfigTest, GateMatrixChecksItsSizeAgainstTheCells) {
  struct Case {
    uint32_t values_size;
    bool ok;
  };
  // Eight cells need 8 floats of 4 bytes, or 32 bytes. 28 bytes is one float short and 36 is one
  // too many, and both must be refused, so the size check is an exact match and not a lower bound.
  for (const Case& c : {Case{32, true}, Case{28, false}, Case{36, false}}) {
    SCOPED_TRACE(c.values_size);
    MicroDataWriter w;
    w.Count(4).FieldI32(3, 8).FieldU16(95, 2).Id(101).MatrixRecord(c.values_size, 0, c.values_size);
    microdata::F32Array(w, 9, std::vector<float>(32, 0.0f));
    LstmLayerConfig lstm;
    EXPECT_EQ(ReadFrom(&lstm, w.bytes()), c.ok);
  }
}

// Field 8 is read while the version is still 1: projection off gives it no elements, so the
// next field's id follows its id byte; projection on gives it n_outputs x n_cells floats.
TEST_F(NetworkConfigTest, ProjectionDecidesTheObsoleteOutputWeights) {
  for (bool projection : {false, true}) {
    SCOPED_TRACE(projection);
    MicroDataWriter w;
    w.Count(9).FieldI32(3, 2).FieldI32(2, 3).Id(5).Byte(projection ? 1 : 0).FieldI32(20, 0);
    if (projection) {
      microdata::F32Array(w, 8, std::vector<float>(6, 2.5f));
    } else {
      w.Id(8);
    }
    w.FieldI32(1, 7).FieldU16(95, 2);
    // The version is 2 by now and the gates are uncoupled, so 2 cells take 4 x 2 = 8 biases. The
    // array after it has 3 floats, one per output.
    microdata::F32Array(w, 9, std::vector<float>(8, 0.0f));
    microdata::F32Array(w, 10, std::vector<float>(3, 0.0f));
    LstmLayerConfig lstm;
    ASSERT_TRUE(ReadFrom(&lstm, w.bytes())) << ::testing::PrintToString(Lines());
    EXPECT_EQ(lstm.fields.OBSOLETE_output_weights != nullptr, projection);
    if (projection) {
      EXPECT_EQ(lstm.fields.OBSOLETE_output_weights[5], 2.5f);
    }
    // Field 1 comes right after field 8. If the reader took any bytes for the empty array, it
    // would lose its place and this 7 would not arrive.
    EXPECT_EQ(lstm.fields.n_inputs, 7);
  }
}

TEST_F(NetworkConfigTest, ObsoleteArraysBeforeTheVersionAreSizedAsVersionOne) {
  MicroDataWriter w;
  // No version field has been read at this point, so field 6 is sized by the version-1 rule: 2
  // inputs x 3 cells = 6 floats. The version field then raises the version to 2, and the array
  // already read must survive that.
  w.Count(6).FieldI32(1, 2).FieldI32(3, 3).FieldI32(20, 0);
  microdata::F32Array(w, 6, std::vector<float>(6, 1.5f));
  w.FieldU16(95, 2);
  microdata::F32Array(w, 9, std::vector<float>(12, 0.0f));
  LstmLayerConfig lstm;
  ASSERT_TRUE(ReadFrom(&lstm, w.bytes())) << ::testing::PrintToString(Lines());
  EXPECT_EQ(lstm.fields.OBSOLETE_input_to_input_weights[5], 1.5f);
  EXPECT_EQ(lstm.fields.version, 2);
}

TEST_F(NetworkConfigTest, ObsoleteArrayNeedsTheWeightTypeFirst) {
  MicroDataWriter w;
  // The record gives the cell count and then goes straight to field 6, with no field 20 before it.
  // The element type is needed to read the array, so the reader must stop there instead of
  // assuming a type.
  w.Count(2).FieldI32(3, 1).Id(6);
  LstmLayerConfig lstm;
  EXPECT_FALSE(ReadFrom(&lstm, w.bytes()));
  EXPECT_THAT(Lines(), Contains(HasSubstr("weight_type has not been set yet, but is a "
                                          "dependency for OBSOLETE_input_to_input_weights.")));
}

TEST_F(NetworkConfigTest, ShortWeightTypeLeavesTheStoredValue) {
  MicroDataWriter w;
  // Only two of the four bytes of the value are present. The 7 stored beforehand must remain, so
  // the reader may not write a partly read number into the field.
  w.Count(1).Id(20).Byte(1).Byte(0);
  LstmLayerConfig lstm;
  lstm.fields.weight_type = 7;
  EXPECT_FALSE(ReadFrom(&lstm, w.bytes()));
  EXPECT_EQ(lstm.fields.weight_type, 7);
  EXPECT_THAT(Lines(), Contains(HasSubstr("Failed to read weight_type")));
}

TEST_F(NetworkConfigTest, LstmAllocationServicesFollowTheCounts) {
  LstmLayerConfig lstm;
  lstm.fields.n_input_connections = 3;
  lstm.fields.n_cells = 4;
  lstm.fields.n_inputs = 5;
  lstm.fields.n_outputs = 2;
  // One matrix is made per input connection, each with n_cells x n_inputs elements: 4 x 5 = 20.
  // Index 2 is the last of the three.
  ASSERT_TRUE(lstm.AllocateInputToCellWeightMatrices());
  EXPECT_EQ(lstm.fields.input_to_cell_weight_matrices[2].ElementCount(), 20u);
  ASSERT_TRUE(lstm.AllocateInputToForgetDotInputMax());
  ASSERT_NE(lstm.fields.input_to_forget_dot_input_max, nullptr);
  lstm.fields.couple_input_forget_gates = true;
  // With coupled gates the forget arrays have zero elements. The call still succeeds, and the
  // array from the earlier call must be replaced by null, so no stale pointer is left behind.
  ASSERT_TRUE(lstm.AllocateInputToForgetDotInputMax());
  EXPECT_EQ(lstm.fields.input_to_forget_dot_input_max, nullptr);
  ASSERT_TRUE(lstm.AllocateInputToForgetWeightMatrices());
  EXPECT_EQ(lstm.fields.input_to_forget_weight_matrices, nullptr);
  QelMatrix* projection = lstm.AllocateOutputWeightsMatrix();
  ASSERT_NE(projection, nullptr);
  // The projection matrix has 2 outputs x 4 cells = 8 elements, and the gate matrix below has one
  // element per cell.
  EXPECT_EQ(projection->ElementCount(), 8u);
  EXPECT_EQ(lstm.AllocateInputGateWeightsMatrix()->ElementCount(), 4u);
  // A negative count must make the allocation return false and log it, before it can be turned
  // into a huge unsigned size.
  lstm.fields.n_input_connections = -1;
  EXPECT_FALSE(lstm.AllocateInputConnectionIds());
  EXPECT_THAT(Lines(), Contains("Failed to alloc input_connection_ids"));
}

// ---- Connection, LayerConfig ----

TEST_F(NetworkConfigTest, ConnectionIsSevenBytesAndDefaultsToMinusOne) {
  MicroDataWriter w;
  microdata::ConnectionRecord(w, 3, 11);
  // One count byte, then two fields of one id byte and a 16-bit value each: 1 + 2 x 3 = 7.
  EXPECT_EQ(w.size(), 7u);
  Connection c;
  EXPECT_EQ(c.fields.id, -1);
  ASSERT_TRUE(ReadFrom(&c, w.bytes()));
  EXPECT_EQ(c.fields.id, 3);
  EXPECT_EQ(c.fields.to, 11);
  Connection empty;
  // Both fields are absent, so both must keep -1. Zero could not stand for "not set", as it is a
  // usable id: the two-layer model below connects with id 0.
  ASSERT_TRUE(ReadFrom(&empty, {0}));
  EXPECT_EQ(empty.fields.id, -1);
  EXPECT_EQ(empty.fields.to, -1);
}

// A record with no fields: just its zero count byte. It reads as a dense layer member with default
// values.
std::vector<uint8_t> EmptyDnnMember() { return {0}; }

TEST_F(NetworkConfigTest, LayerConfigUnionCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    const char* line;
  };
  // config_type selects the class that parses the member, so it has to come first, and its valid
  // ids are 0 to 7. The member must also be present: a type on its own is an error. Each failing
  // case names the log line that tells these rules apart, since the result is false for all of
  // them.
  const Case cases[] = {
      {"type then member", MicroDataWriter().Count(2).FieldI32(2, 1).Id(1).Count(0).bytes(), true,
       nullptr},
      {"member before type", MicroDataWriter().Count(2).Id(1).Count(0).FieldI32(2, 1).bytes(),
       false, "config_type has not been set yet, but is a dependency for config."},
      {"union id 8", MicroDataWriter().Count(2).FieldI32(2, 8).Id(1).Count(0).bytes(), false,
       "8 is not a valid union id for config"},
      {"type without member", MicroDataWriter().Count(1).FieldI32(2, 3).bytes(), false,
       "Not implemented yet"},
      {"no type", MicroDataWriter().Count(1).FieldI16(3, 4).bytes(), false,
       "config_type has not been set yet."},
      {"member read fails", MicroDataWriter().Count(2).FieldI32(2, 0).Id(1).Count(1).Id(77).bytes(),
       false, "Failed to read config.lstm"},
      {"config_type cut short", MicroDataWriter().Count(1).Id(2).Byte(3).Byte(0).bytes(), false,
       "Failed to read config_type"},
      {"connections without count",
       MicroDataWriter().Count(3).FieldI32(2, 1).Id(1).Count(0).Id(5).bytes(), false,
       "n_connections has not been set yet, but is a dependency for connections."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    LayerConfig layer;
    EXPECT_EQ(ReadFrom(&layer, c.bytes), c.ok);
    // Both names are C strings, and comparing them directly would compare addresses, so one is
    // turned into a std::string.
    if (std::string(c.name) == "config_type cut short") {
      EXPECT_EQ(layer.fields.config_type, DNN_CONFIG);  // read through a temporary
    }
    if (c.line != nullptr) {
      EXPECT_THAT(Lines(), Contains(HasSubstr(c.line)));
    }
  }
}

TEST_F(NetworkConfigTest, EveryKindReadsIntoItsOwnClass) {
  for (int32_t kind = 0; kind < 8; ++kind) {
    SCOPED_TRACE(kind);
    // The recurrent record has two required fields and three kinds a dense base; the others
    // read empty.
    MicroDataWriter w;
    w.Count(2).FieldI32(2, kind).Id(1);
    if (kind == RECURRENT_CONFIG) {
      // Ids 6 and 8 have no data after them: with both numbers before them at zero, their arrays
      // are empty and take up just the id byte.
      w.Count(4).FieldI32(9, 0).FieldI32(2, 0).Id(6).Id(8);
    } else if (kind >= DNN_WITH_AUX_INPUT_CONFIG && kind <= SPARSE_OUTPUT_DNN_CONFIG) {
      w.Count(1).Id(1).Count(0);
    } else {
      w.Count(0);
    }
    LayerConfig layer;
    ASSERT_TRUE(ReadFrom(&layer, w.bytes())) << ::testing::PrintToString(Lines());
    const speech_data::DataStruct* member = layer.fields.config;
    ASSERT_NE(member, nullptr);
    // The member is held by its base pointer, so dynamic_cast tells which class was really built:
    // it gives null for a class that does not match the kind.
    const bool right = kind == 0   ? dynamic_cast<const LstmLayerConfig*>(member) != nullptr
                       : kind == 1 ? dynamic_cast<const DnnLayerConfig*>(member) != nullptr
                       : kind == 2 ? dynamic_cast<const RecurrentLayerConfig*>(member) != nullptr
                       : kind == 3 ? dynamic_cast<const ConvolutionLayerConfig*>(member) != nullptr
                       : kind == 4
                           ? dynamic_cast<const DnnWithAuxInputLayerConfig*>(member) != nullptr
                       : kind == 5 ? dynamic_cast<const EmbeddingLayerConfig*>(member) != nullptr
                       : kind == 6
                           ? dynamic_cast<const SparseOutputDnnLayerConfig*>(member) != nullptr
                           : dynamic_cast<const SvdfLayerConfig*>(member) != nullptr;
    EXPECT_TRUE(right);
  }
}

TEST_F(NetworkConfigTest, LayerConfigReadsConnectionsAndName) {
  LayerEntry e;
  e.member = EmptyDnnMember();
  e.id = 6;
  e.layer_mode = 3;
  e.connections = {{0, 7}, {2, 8}};
  e.name = "out";
  MicroDataWriter w;
  microdata::LayerConfigRecord(w, e);
  LayerConfig layer;
  ASSERT_TRUE(ReadFrom(&layer, w.bytes())) << ::testing::PrintToString(Lines());
  const LayerConfigFields& f = layer.fields;
  EXPECT_EQ(f.id, 6);
  EXPECT_EQ(f.layer_mode, 3);
  ASSERT_EQ(f.n_connections, 2);
  EXPECT_EQ(f.connections[1].fields.id, 2);
  EXPECT_EQ(f.connections[1].fields.to, 8);
  // The stored length counts the terminating zero, so "out" has length 4 and can be used as a C
  // string.
  ASSERT_EQ(f.name_length, 4);
  EXPECT_STREQ(f.name, "out");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.name) % 16, 0u);
}

// ---- NeuralNetworkConfig ----

std::vector<uint8_t> TwoDenseLayers(uint16_t version) {
  return microdata::NetworkConfigRecord(version, 3, 2, 2, [](uint32_t i, size_t offset) {
    LayerEntry e;
    e.id = static_cast<int16_t>(i);
    e.member = i == 0 ? microdata::DnnRecord(3, 4, 0, offset) : microdata::DnnRecord(4, 2, 1, offset);
    if (i == 0) e.connections = {{0, 1}};
    if (i == 1) e.name = "out";
    return e;
  });
}

TEST_F(NetworkConfigTest, NetworkReadsItsLayers) {
  NeuralNetworkConfig net;
  // The constructor's version is 3, and so is the stored one. A record with no version field reads
  // as 2 instead, as NetworkCases checks.
  EXPECT_EQ(net.fields.version, 3);
  ASSERT_TRUE(ReadFrom(&net, TwoDenseLayers(3))) << ::testing::PrintToString(Lines());
  const NeuralNetworkConfigFields& f = net.fields;
  EXPECT_EQ(f.version, 3);
  EXPECT_EQ(f.n_inputs, 3);
  EXPECT_EQ(f.n_outputs, 2);
  ASSERT_EQ(f.layers_size, 2u);
  const auto* second = dynamic_cast<const DnnLayerConfig*>(f.layers[1]->fields.config);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->fields.weight_type, TYPE_UINT8);
  EXPECT_EQ(second->fields.weight_matrices[0].ElementCount(), 8u);
  EXPECT_STREQ(f.layers[1]->fields.name, "out");
}

TEST_F(NetworkConfigTest, NetworkCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    const char* line;
  };
  // Both layers_size and layers are required, in that order. Even a network of zero layers must
  // contain field 3: the first case has it and reads, while "no layers" gives the size 0 without
  // it and fails.
  const Case cases[] = {
      {"no version field reads as two",
       MicroDataWriter().Count(2).Id(252).U32(0).Id(3).bytes(), true, nullptr},
      {"no layers_size", MicroDataWriter().Count(1).FieldU16(1, 3).bytes(), false,
       "layers_size has not been set yet."},
      {"no layers", MicroDataWriter().Count(1).Id(252).U32(0).bytes(), false,
       "layers has not been set yet."},
      {"layers before their count", MicroDataWriter().Count(1).Id(3).bytes(), false,
       "layers_size has not been set yet, but is a dependency for layers."},
      {"a layer cut short", MicroDataWriter().Count(2).Id(252).U32(2).Id(3).Count(0).bytes(),
       false, "Failed to read layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    NeuralNetworkConfig net;
    EXPECT_EQ(ReadFrom(&net, c.bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(net.fields.version, 2);
    }
    if (c.line != nullptr) {
      EXPECT_THAT(Lines(), Contains(HasSubstr(c.line)));
    }
  }
}

TEST_F(NetworkConfigTest, EveryTruncationOfAModelFailsCleanly) {
  const std::vector<uint8_t> whole = TwoDenseLayers(3);
  // Covers each proper prefix, from no bytes to one byte short of the whole. The config is
  // destroyed on each pass too, so releasing a half-read network is exercised at every possible
  // cut.
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    NeuralNetworkConfig net;
    EXPECT_FALSE(ReadFrom(&net, cut)) << n;
  }
}

}  // namespace
}  // namespace qel
