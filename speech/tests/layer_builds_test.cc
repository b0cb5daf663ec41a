// Which layer build computes each kind: for every layer of the eight-kind network, float and
// 8-bit, the factory lookup builds the class of the kind and weight type from the NEON build
// where the CPU has NEON and from the portable build otherwise. Run with NEON forced off and
// on, and under qemu as the preset says.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config.h"
#include "speech/testing/engine_layers.h"
#include "speech/utils/has_neon.h"
#include "tools/microdata/eight_kind_network.h"

namespace qel {
namespace {

// The class the lookup builds for layer `layer` of `config`, as its mangled name.
std::string BuiltClass(const LayerConfigFields& layer, LayerMap* layers) {
  std::vector<Connection*> none;
  const LayerBuildTarget target{2, 1, layers};
  LayerData* data = nullptr;
  switch (layer.config_type) {
    case LSTM_CONFIG:
      data = FindLayerFactory(target, *static_cast<const LstmLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    case DNN_CONFIG:
      data = FindLayerFactory(target, *static_cast<const DnnLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    case RECURRENT_CONFIG:
      data = FindLayerFactory(target, *static_cast<const RecurrentLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    case CONVOLUTION_CONFIG:
      data = FindLayerFactory(target, *static_cast<const ConvolutionLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    case DNN_WITH_AUX_INPUT_CONFIG:
      data = FindLayerFactory(
          target, *static_cast<const DnnWithAuxInputLayerConfig*>(layer.config), layer.id, 0,
          &none);
      break;
    case EMBEDDING_CONFIG:
      data = FindLayerFactory(target, *static_cast<const EmbeddingLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    case SPARSE_OUTPUT_DNN_CONFIG:
      data = FindLayerFactory(
          target, *static_cast<const SparseOutputDnnLayerConfig*>(layer.config), layer.id, 0,
          &none);
      break;
    case SVDF_CONFIG:
      data = FindLayerFactory(target, *static_cast<const SvdfLayerConfig*>(layer.config),
                              layer.id, 0, &none);
      break;
    default:
      break;
  }
  if (data == nullptr) return "";
  const auto& built = *layers->at(layer.id);
  return typeid(built).name();
}

TEST(LayerBuildsTest, EveryKindComesFromTheBuildTheCpuSelects) {
  voxlet_testing::RegisterEngineLayersOnce();
  const char* const kinds[] = {"LstmLayer",      "DnnLayer",       "RecurrentLayer",
                               "ConvolutionLayer", "DnnWithAuxInputLayer", "EmbeddingLayer",
                               "SparseOutputDnnLayer", "SvdfLayer"};
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const std::vector<uint8_t> bytes = microdata::EightKindNetwork(weight_type, 3, 5);
    NeuralNetworkConfig config;
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    ASSERT_TRUE(config.Read(&stream));
    LayerMap layers;
    for (uint32_t i = 0; i < config.fields.layers_size; ++i) {
      const LayerConfigFields& layer = config.fields.layers[i]->fields;
      const std::string built = BuiltClass(layer, &layers);
      SCOPED_TRACE(built);
      ASSERT_FALSE(built.empty());
      // Mangled: qel::neon::FloatSvdfLayer is N3qel4neon14FloatSvdfLayerE.
      const std::string prefix = weight_type == TYPE_FLOAT ? "Float" : "Quantized";
      const std::string kind = prefix + kinds[layer.config_type];
      EXPECT_NE(built.find(std::to_string(kind.size()) + kind + "E"), std::string::npos);
      EXPECT_EQ(built.find("4neon") != std::string::npos, HasNeon());
    }
  }
}

}  // namespace
}  // namespace qel
