// The factory families over a probe layer build (one class per kind and weight type, built
// both ways): registration order, compatibility, the choice on NEON and "no NEON" devices,
// and that the NEON build reaches the NEON quantization copy. The environment decides the
// device (PLATFORM_CPU_NEON, or the CPU when unset) and, with VOXLET_NEON_FIRST=1, that the
// NEON family registers first.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/testing/probe_layer_info.h"
#include "speech/utils/has_neon.h"

namespace qel {
namespace {

using voxlet_testing::ProbeLayerInfo;

constexpr char kPortableSite[] = "engines/net/impl/neural_network_layers";
constexpr char kNeonSite[] = "engines/net/impl/neural_network_layers_neon";

bool NeonFirst() {
  const char* v = std::getenv("VOXLET_NEON_FIRST");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

class LayerFactoriesTest : public ::testing::Test {
 protected:
  // Once per process, as at library load: the suite's set-up runs again on every repeat of
  // the tests, and the registries cannot drop a factory.
  static void SetUpTestSuite() {
    static const bool registered = [] {
      if (NeonFirst()) {
        RegisterNeonLayerFactories();
        RegisterPortableLayerFactories();
      } else {
        RegisterPortableLayerFactories();
        RegisterNeonLayerFactories();
      }
      return true;
    }();
    (void)registered;
  }
};

// Builds a layer with `factory` and returns what it reports; the layer is freed after.
template <typename Config>
struct Built {
  std::string site;
  int32_t kind;
  int32_t weight_type;
};
template <typename Config>
Built<Config> Build(const LayerFactory<Config>& factory, const Config& config) {
  LayerData* data = nullptr;
  LayerInference* inference = nullptr;
  auto* connections = new std::vector<Connection*>{new Connection(0, 1)};
  factory.Create(config, 1, connections, 2, 1, 5, &data, &inference);
  delete connections;
  EXPECT_NE(data, nullptr);
  EXPECT_NE(inference, nullptr);
  EXPECT_EQ(inference->Id(), 5);
  EXPECT_EQ(inference->LayerMode(), 2);
  EXPECT_EQ(inference->Connections()->size(), 1u);
  std::unique_ptr<LayerInference> owned(inference);
  const auto* info = dynamic_cast<const ProbeLayerInfo*>(inference);
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(static_cast<void*>(dynamic_cast<Layer*>(data)),
            static_cast<void*>(dynamic_cast<Layer*>(inference)));
  return {info->Site(), info->Kind(), info->WeightType()};
}

// A config of each kind whose tested weight type is `w`.
template <typename Config>
void SetWeightType(Config* c, int32_t w) {
  c->fields.weight_type = w;
}
void SetWeightType(EmbeddingLayerConfig* c, int32_t w) { c->base_config.fields.weight_type = w; }
void SetWeightType(SparseOutputDnnLayerConfig* c, int32_t w) {
  c->base_config.fields.weight_type = w;
}

template <typename Config>
void CheckKind(int32_t kind) {
  SCOPED_TRACE(kind);
  const auto& registered = LayerFactoryRegistry<Config>::Registered();
  ASSERT_EQ(registered.size(), 4u);
  // Registration order: each family float before 8-bit, the families in their order.
  const bool neon_first = NeonFirst();
  const int32_t expected_priority[4] = {neon_first ? 0 : 10, neon_first ? 0 : 10,
                                        neon_first ? 10 : 0, neon_first ? 10 : 0};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Config config;
    SetWeightType(&config, static_cast<int32_t>(i % 2));
    EXPECT_EQ(registered[i]->Priority(), expected_priority[i]);
    const Built<Config> built = Build(*registered[i], config);
    EXPECT_EQ(built.site, expected_priority[i] == 0 ? kNeonSite : kPortableSite);
    EXPECT_EQ(built.kind, kind);
    EXPECT_EQ(built.weight_type, static_cast<int32_t>(i % 2));
  }
  // The choice: the NEON class of the weight type on a NEON device, the portable one elsewhere.
  for (int32_t w : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(w);
    Config config;
    SetWeightType(&config, w);
    // An equal pair of compatible priorities would end the test here.
    const LayerFactory<Config>* chosen = SelectLayerFactory(config, /*id=*/0);
    ASSERT_NE(chosen, nullptr);
    const Built<Config> built = Build(*chosen, config);
    EXPECT_EQ(built.site, HasNeon() ? kNeonSite : kPortableSite);
    EXPECT_EQ(built.weight_type, w);
  }
  // Any other weight type: nothing is compatible.
  for (int32_t w : {2, -1}) {
    Config config;
    SetWeightType(&config, w);
    for (const auto& factory : registered) EXPECT_FALSE(factory->IsCompatible(config));
  }
}

TEST_F(LayerFactoriesTest, EveryKindAndWeightTypeGetsItsFamily) {
  CheckKind<LstmLayerConfig>(LSTM_CONFIG);
  CheckKind<ConvolutionLayerConfig>(CONVOLUTION_CONFIG);
  CheckKind<DnnLayerConfig>(DNN_CONFIG);
  CheckKind<DnnWithAuxInputLayerConfig>(DNN_WITH_AUX_INPUT_CONFIG);
  CheckKind<EmbeddingLayerConfig>(EMBEDDING_CONFIG);
  CheckKind<SparseOutputDnnLayerConfig>(SPARSE_OUTPUT_DNN_CONFIG);
  CheckKind<SvdfLayerConfig>(SVDF_CONFIG);
  CheckKind<RecurrentLayerConfig>(RECURRENT_CONFIG);
}

TEST_F(LayerFactoriesTest, DeviceFollowsTheForcedSetting) {
  const char* forced = std::getenv("PLATFORM_CPU_NEON");
  const std::string setting = forced != nullptr ? forced : "";
#if defined(__arm__)
  const bool cpu = HasNeon();  // qemu's cortex-a15 reports NEON
#else
  const bool cpu = false;
#endif
  const bool expected = setting == "1" ? true : setting == "0" ? false : cpu;
  EXPECT_EQ(HasNeon(), expected);
}

TEST_F(LayerFactoriesTest, TestedWeightTypeFollowsTheKindTable) {
  DnnWithAuxInputLayerConfig aux;
  aux.fields.weight_type = TYPE_UINT8;
  aux.base_dnn.fields.weight_type = TYPE_FLOAT;
  EXPECT_EQ(TestedWeightType(aux), TYPE_UINT8);
  EmbeddingLayerConfig embedding;
  embedding.base_config.fields.weight_type = TYPE_UINT8;
  EXPECT_EQ(TestedWeightType(embedding), TYPE_UINT8);
  const auto* chosen = SelectLayerFactory(embedding, /*id=*/0);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(Build(*chosen, embedding).weight_type, TYPE_UINT8);
  SparseOutputDnnLayerConfig sparse;
  sparse.base_config.fields.weight_type = 2;
  EXPECT_EQ(SelectLayerFactory(sparse, /*id=*/0), nullptr);
}

// Each build's 8-bit classes call their own build's quantization copy: its failed check
// names the copy's site.
TEST_F(LayerFactoriesTest, EachBuildReachesItsOwnQuantizationCopy) {
  const auto& registered = LayerFactoryRegistry<DnnLayerConfig>::Registered();
  for (const auto& factory : registered) {
    DnnLayerConfig config;
    config.fields.weight_type = TYPE_UINT8;
    LayerData* data = nullptr;
    LayerInference* inference = nullptr;
    std::vector<Connection*> none;
    factory->Create(config, 1, &none, 0, 1, 0, &data, &inference);
    std::unique_ptr<LayerInference> owned(inference);
    const auto* info = dynamic_cast<const ProbeLayerInfo*>(inference);
    ASSERT_NE(info, nullptr);
    const bool neon = std::string(info->Site()) == kNeonSite;
    EXPECT_DEATH(info->QuantizeWithoutBatches(),
                 neon ? "quantization_utils_neon:[0-9]+ Check failed"
                      : "quantization_utils:[0-9]+ Check failed");
  }
}

}  // namespace
}  // namespace qel
