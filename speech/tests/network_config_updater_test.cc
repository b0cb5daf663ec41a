// The configuration upgrade over models written by tools/microdata: version-1 chains get
// their graph fields and matrices, version-2 8-bit matrices their quantization type, and
// content the upgrade cannot handle fails the load with its log line instead of the process.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/engines/net/network_config_updater.h"
#include "speech/testing/log_lines.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads a model the way a caller would, through the loader with the upgrade switched on or off.
// The tests expect 2 for a load that went through, with or without the upgrade, and 0 when the
// upgrade refuses the content. Several pass a temporary as bytes and look at matrix values later,
// so the config may not point into the input.
int Load(const std::vector<uint8_t>& bytes, NeuralNetworkConfig* config, bool update = true) {
  std::unique_ptr<NetworkConfigLoader> reader(speech_data::NewModelReader(config));
  reader->SetUpdateToLatest(update);
  speech_data::BufferInputStream stream(bytes.data(), bytes.size());
  return reader->Load(&stream);
}

// A version-1 chain of dense layers, each 2 inputs by 3 outputs; `edit` may change an entry.
template <typename Edit>
std::vector<uint8_t> Version1Chain(uint16_t version, uint32_t layers, int32_t weight_type,
                                   Edit edit) {
  return microdata::NetworkConfigRecord(version, 2, 3, layers, [&](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    // -1 is the default id, which a version-1 layer must still have: the upgrade assigns ids
    // itself and refuses a layer that already has one.
    e.id = -1;
    e.member = microdata::DnnVersion1Record(2, 3, weight_type, offset);
    // Runs after the defaults are in place, so an edit can override any part of the entry,
    // including the whole member.
    edit(i, offset, &e);
    return e;
  });
}
std::vector<uint8_t> Version1Chain(uint16_t version, uint32_t layers, int32_t weight_type) {
  return Version1Chain(version, layers, weight_type, [](uint32_t, size_t, microdata::LayerEntry*) {});
}

// The cast is unchecked, so this may be used only on layers whose config_type is the dense kind.
const DnnLayerConfigFields& Dnn(const NeuralNetworkConfig& config, uint32_t i) {
  return static_cast<const DnnLayerConfig*>(config.fields.layers[i]->fields.config)->fields;
}

std::vector<int16_t> InputIds(const DnnLayerConfigFields& f) {
  return std::vector<int16_t>(f.input_connection_ids, f.input_connection_ids + f.n_input_connections);
}

class NetworkConfigUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
};

TEST_F(NetworkConfigUpdaterTest, Version1ChainOfThreeGetsIdsModesAndConnections) {
  NeuralNetworkConfig config;
  ASSERT_EQ(Load(Version1Chain(1, 3, TYPE_FLOAT), &config), 2);
  EXPECT_EQ(config.fields.version, 3);
  // Bit 1 marks the layer that reads the network input and bit 2 the one that writes its output,
  // so a chain of three gets 1, 0 and 2.
  const int expected_modes[] = {1, 0, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const LayerConfigFields& layer = config.fields.layers[i]->fields;
    EXPECT_EQ(layer.id, static_cast<int16_t>(i));
    EXPECT_EQ(layer.layer_mode, expected_modes[i]);
    // Layer i leads to layer i + 1 through a connection whose id is also i + 1, and the next layer
    // lists that id among its inputs. For example, layer 0 has connection 1 to layer 1, and layer
    // 1 has input id 1. The last layer leads nowhere, so it has no connections.
    if (i < 2) {
      ASSERT_EQ(layer.n_connections, 1);
      EXPECT_EQ(layer.connections[0].fields.id, static_cast<int16_t>(i + 1));
      EXPECT_EQ(layer.connections[0].fields.to, static_cast<int16_t>(i + 1));
    } else {
      EXPECT_EQ(layer.n_connections, 0);
      EXPECT_EQ(layer.connections, nullptr);
    }
    const DnnLayerConfigFields& dnn = Dnn(config, i);
    EXPECT_EQ(dnn.version, 2);
    // Input id 0 of the first layer belongs to no connection in the chain: it stands for the
    // network input.
    EXPECT_THAT(InputIds(dnn), ElementsAre(static_cast<int16_t>(i)));
    ASSERT_NE(dnn.weight_matrices, nullptr);
    const QelMatrix& m = dnn.weight_matrices[0];
    EXPECT_EQ(m.storage_type(), STORAGE_FLOAT);
    EXPECT_EQ(m.quantization_type(), 0);  // float matrices keep type 0
    EXPECT_EQ(m.range_min(), -3.0f);
    EXPECT_EQ(m.range_max(), 5.0f);
    ASSERT_EQ(m.ElementCount(), 6);
    ASSERT_NE(m.values(), nullptr);
    // The matrix hands out its values as bytes, so the six floats (2 x 3) are copied out before
    // they are compared.
    float values[6];
    std::memcpy(values, m.values(), sizeof(values));
    EXPECT_THAT(values, ElementsAre(0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f));
    // The layer has one input connection after the upgrade, so index 0 is the only entry of these
    // per-connection arrays.
    EXPECT_EQ(dnn.weight_dot_input_min[0], -7.0f);
    EXPECT_EQ(dnn.weight_dot_input_max[0], 9.0f);
  }
}

// The only layer is both the chain's first and last: it reads the network input (mode bit 1)
// and writes the network output (bit 2).
TEST_F(NetworkConfigUpdaterTest, Version1SingleLayerIsInputAndOutputLayer) {
  NeuralNetworkConfig config;
  ASSERT_EQ(Load(Version1Chain(1, 1, TYPE_FLOAT), &config), 2);
  const LayerConfigFields& layer = config.fields.layers[0]->fields;
  EXPECT_EQ(layer.id, 0);
  EXPECT_EQ(layer.layer_mode, 3);
  EXPECT_EQ(layer.n_connections, 0);
  EXPECT_EQ(layer.connections, nullptr);
  EXPECT_THAT(InputIds(Dnn(config, 0)), ElementsAre(0));
}

TEST_F(NetworkConfigUpdaterTest, Version1Uint8DnnGetsByteMatrixThenQuantizationType1) {
  NeuralNetworkConfig config;
  // Two steps run here. The step from 1 builds the byte matrix out of the old flat weights, and
  // the step from 2 then sets its quantization type to 1. The order matters, because the second
  // step works on matrices the first has made.
  ASSERT_EQ(Load(Version1Chain(1, 2, TYPE_UINT8), &config), 2);
  const QelMatrix& m = Dnn(config, 1).weight_matrices[0];
  EXPECT_EQ(m.storage_type(), STORAGE_UINT8);
  EXPECT_EQ(m.quantization_type(), 1);
  ASSERT_NE(m.values(), nullptr);
  EXPECT_THAT(std::vector<uint8_t>(m.values(), m.values() + 6), ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST_F(NetworkConfigUpdaterTest, Version0RunsBothLaterSteps) {
  NeuralNetworkConfig config;
  ASSERT_EQ(Load(Version1Chain(0, 2, TYPE_UINT8), &config), 2);
  EXPECT_EQ(config.fields.version, 3);
  // The id shows that the chain step ran, and the quantization type on the next line shows that
  // the step from 2 ran after it.
  EXPECT_EQ(config.fields.layers[1]->fields.id, 1);
  EXPECT_EQ(Dnn(config, 0).weight_matrices[0].quantization_type(), 1);
}

TEST_F(NetworkConfigUpdaterTest, VersionTargets) {
  struct Case {
    uint16_t version;
    uint16_t target;
    bool result;
    uint16_t version_after;
  };
  const Case cases[] = {
      {3, 3, true, 3},   // already there: untouched
      {4, 3, false, 4},  // newer than the target
      {3, 2, false, 3},  // target below the version
      {3, 4, false, 3},  // no step from 3
      {2, 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " -> " << c.target);
    NeuralNetworkConfig config;
    const auto bytes = microdata::NetworkConfigRecord(c.version, 3, 2, 1, [](uint32_t, size_t o) {
      microdata::LayerEntry e;
      e.member = microdata::DnnRecord(3, 2, TYPE_UINT8, o);
      return e;
    });
    // The upgrade must be off here. Otherwise the loader would raise the version 2 model to 3
    // before Update is called with its own target.
    ASSERT_EQ(Load(bytes, &config, /*update=*/false), 2);
    // Update succeeds only if it can end exactly at the target. When it cannot, because the target
    // is older or no step leads on from 3, the version must stay as it was. For 2 to 2 it returns
    // true without running the step from 2.
    EXPECT_EQ(NetworkConfigUpdater().Update(&config, c.target), c.result);
    EXPECT_EQ(config.fields.version, c.version_after);
    // Only the step from 2 may touch the matrices, and here none ran.
    EXPECT_EQ(Dnn(config, 0).weight_matrices[0].quantization_type(), 0);
  }
}

TEST_F(NetworkConfigUpdaterTest, Version2FixesOnlyUnsetTypesOfByteLayers) {
  struct Case {
    const char* name;
    int32_t weight_type;
    int32_t type_before;
    int32_t type_after;
  };
  const Case cases[] = {
      {"uint8, unset", TYPE_UINT8, 0, 1},
      {"uint8, symmetric", TYPE_UINT8, 2, 2},
      {"float", TYPE_FLOAT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeuralNetworkConfig config;
    const auto bytes = microdata::NetworkConfigRecord(2, 3, 2, 1, [&](uint32_t, size_t o) {
      microdata::LayerEntry e;
      e.member = microdata::DnnRecord(3, 2, c.weight_type, o);
      return e;
    });
    ASSERT_EQ(Load(bytes, &config, /*update=*/false), 2);
    // The reference is taken before the upgrade and read after it, so this relies on the step from
    // 2 changing matrices in place and not allocating new ones.
    QelMatrix& m = static_cast<DnnLayerConfig*>(config.fields.layers[0]->fields.config)
                       ->fields.weight_matrices[0];
    // Set in memory after loading, so that one case can start with a type that is already chosen.
    // The upgrade may fill in a 0 but must leave the 2 alone.
    m.set_quantization_type(c.type_before);
    ASSERT_TRUE(NetworkConfigUpdater().UpdateToLatest(&config));
    EXPECT_EQ(m.quantization_type(), c.type_after);
  }
}

TEST_F(NetworkConfigUpdaterTest, Version2LstmCoupledGatesKeepType0OnForgetMatrices) {
  for (bool coupled : {false, true}) {
    SCOPED_TRACE(coupled ? "coupled" : "separate gates");
    microdata::LstmSettings s;
    s.weight_type = TYPE_UINT8;
    s.couple_input_forget_gates = coupled;
    NeuralNetworkConfig config;
    const auto bytes = microdata::NetworkConfigRecord(2, 3, 2, 1, [&](uint32_t, size_t o) {
      microdata::LayerEntry e;
      e.config_type = LSTM_CONFIG;
      e.member = microdata::LstmRecord(s, o);
      return e;
    });
    ASSERT_EQ(Load(bytes, &config), 2);
    const LstmLayerConfigFields& f =
        static_cast<LstmLayerConfig*>(config.fields.layers[0]->fields.config)->fields;
    EXPECT_EQ(f.input_to_input_weight_matrices[0].quantization_type(), 1);
    EXPECT_EQ(f.input_to_cell_weight_matrices[0].quantization_type(), 1);
    EXPECT_EQ(f.recurrent_to_output_weights_matrix->quantization_type(), 1);
    EXPECT_EQ(f.input_gate_weights_matrix->quantization_type(), 1);
    // With coupled gates the recurrent and gate matrices for the forget gate are still in the
    // record, but the upgrade passes them over and they stay at 0.
    const int32_t forget = coupled ? 0 : 1;
    EXPECT_EQ(f.recurrent_to_forget_weights_matrix->quantization_type(), forget);
    EXPECT_EQ(f.forget_gate_weights_matrix->quantization_type(), forget);
    // Coupled gates have no forget matrices on the input side, so there is no element 0 to look at
    // in that case.
    if (!coupled) {
      EXPECT_EQ(f.input_to_forget_weight_matrices[0].quantization_type(), 1);
    }
    EXPECT_EQ(f.output_weights_matrix, nullptr);  // no projection: nothing to fix
  }
}

TEST_F(NetworkConfigUpdaterTest, BadVersion1ContentFailsTheLoadWithItsText) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing. The index picks
    // which layer of the two-layer chain is spoiled; the other stays a valid version-1 layer.
    void (*edit)(uint32_t i, size_t offset, microdata::LayerEntry* e);
    const char* text;
  };
  const Case cases[] = {
      {"layer with an id", [](uint32_t i, size_t, microdata::LayerEntry* e) { if (i == 1) e->id = 4; },
       "Check failed: config->layers[i]->id == default_layer.id"},
      {"middle layer with a connection",
       [](uint32_t i, size_t, microdata::LayerEntry* e) { if (i == 0) e->connections = {{1, 1}}; },
       "Check failed: config->layers[i]->n_connections == default_layer.n_connections"},
      {"last layer with a connection",
       [](uint32_t i, size_t, microdata::LayerEntry* e) { if (i == 1) e->connections = {{2, 2}}; },
       "Check failed: config->layers[i]->n_connections == default_layer.n_connections"},
      {"a kind version 1 did not have",
       [](uint32_t i, size_t, microdata::LayerEntry* e) {
         // Layer 0 stays dense, so the upgrade gets through a good layer before it meets the
         // unknown kind.
         if (i != 1) return;
         e->config_type = SVDF_CONFIG;
         e->member = {0};  // an SVDF record with no fields
       },
       "Unknown layer type: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    NeuralNetworkConfig config;
    EXPECT_EQ(Load(Version1Chain(1, 2, TYPE_FLOAT, c.edit), &config), 0);
    // The upgrade logs under "native", unlike the record reader, whose errors the configuration
    // tests look up under "MicroData".
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(c.text)));
  }
}

TEST_F(NetworkConfigUpdaterTest, Version2LayerOfUnknownTypeFails) {
  NeuralNetworkConfig config;
  const auto bytes = microdata::NetworkConfigRecord(2, 3, 2, 1, [](uint32_t, size_t o) {
    microdata::LayerEntry e;
    e.member = microdata::DnnRecord(3, 2, TYPE_FLOAT, o);
    return e;
  });
  ASSERT_EQ(Load(bytes, &config, /*update=*/false), 2);
  // The reader refuses such a union id; a configuration edited in memory can still hold one.
  int32_t& type = config.fields.layers[0]->fields.config_type;
  // The layer is a float one, which needs no quantization fix, and yet the upgrade must fail: the
  // kind is checked whether or not there is anything to change.
  type = 9;
  EXPECT_FALSE(NetworkConfigUpdater().UpdateToLatest(&config));
  type = DNN_CONFIG;  // so that the record is released as what it is
  // A failed step must not advance the version, or a later load or update would take the
  // configuration for an upgraded one.
  EXPECT_EQ(config.fields.version, 2);
  EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr("Invalid layer type: 9")));
}

}  // namespace
}  // namespace qel
