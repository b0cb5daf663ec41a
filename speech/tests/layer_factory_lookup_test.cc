// Factory selection and layer creation over registries built in the test: one config type
// per case, so each case has a registry of its own, and each case's factories are retired
// when it ends, so a case run again in the same process meets only the factories of its run.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/testing/log_lines.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

template <int kCase>
struct TestConfig {
  int32_t weight_type = 0;
  int* layers_destroyed = nullptr;
};

// A stateless one-stage layer that remembers which factory built it and counts its end.
class TestLayer : public Layer {
 public:
  TestLayer(int tag, int* destroyed, int32_t max_batch_size,
            std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
            int32_t id)
      : Layer(2, 3, frame_count, layer_mode, max_batch_size, id),
        tag(tag),
        max_batch_size(max_batch_size),
        frame_count(frame_count),
        destroyed_(destroyed) {
    connections_ = *connections;
  }
  ~TestLayer() override {
    for (Connection* c : connections_) delete c;
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  bool HasState() const override { return false; }
  size_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetBatchState(int32_t) override {}
  void ComputeStage(int32_t, int32_t, const int32_t*, int32_t, int32_t, int32_t,
                    ProfilingEvent*) override {}
  void ClearInputs() override { inputs_.clear(); }
  int32_t StageCount() const override { return 1; }

  const int tag;
  const int32_t max_batch_size;
  const int32_t frame_count;

 private:
  int* destroyed_;
};

// Accepts one weight type at one priority while `live` is set; its layers carry `tag`.
template <typename Config>
class TestFactory : public LayerFactory<Config> {
 public:
  TestFactory(int32_t weight_type, int32_t priority, int tag, std::shared_ptr<const bool> live)
      : weight_type_(weight_type), priority_(priority), tag_(tag), live_(std::move(live)) {}
  void Create(const Config& config, int32_t max_batch_size,
              std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
              int32_t id, LayerData** data, LayerInference** inference) const override {
    auto* layer = new TestLayer(tag_, config.layers_destroyed, max_batch_size, connections,
                                layer_mode, frame_count, id);
    *data = layer;
    *inference = layer;
  }
  bool IsCompatible(const Config& config) const override {
    return *live_ && config.weight_type == weight_type_;
  }
  int32_t Priority() const override { return priority_; }

 private:
  int32_t weight_type_;
  int32_t priority_;
  int tag_;
  std::shared_ptr<const bool> live_;
};

// The factories one case registers in `Config`'s registry, retired when the case ends. The
// registry cannot drop a factory (it owns them until exit), so a retired factory stays listed
// but is compatible with nothing, and lookups never compare it: a repeated run of the case
// (--gtest_repeat) chooses as its first run did.
template <typename Config>
class ScopedFactories {
 public:
  ScopedFactories() = default;
  ScopedFactories(const ScopedFactories&) = delete;
  ScopedFactories& operator=(const ScopedFactories&) = delete;
  ~ScopedFactories() { *live_ = false; }

  void Register(int32_t weight_type, int32_t priority, int tag) {
    LayerFactoryRegistry<Config>::Register(
        std::make_unique<TestFactory<Config>>(weight_type, priority, tag, live_));
  }

 private:
  std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

template <typename Config>
int ChosenTag(const Config& config) {
  LayerMap layers;
  std::vector<Connection*> connections;
  LayerData* data = FindLayerFactory(LayerBuildTarget{1, 1, &layers}, config, 0, 0, &connections);
  return data == nullptr ? -1 : static_cast<TestLayer*>(data)->tag;
}

class LayerFactoryLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
};

TEST_F(LayerFactoryLookupTest, LowerPriorityWinsAndALaterEqualOneIsHarmless) {
  using Config = TestConfig<1>;
  ScopedFactories<Config> factories;
  const Config config;
  factories.Register(0, 10, 1);
  EXPECT_EQ(ChosenTag(config), 1);
  factories.Register(0, 0, 2);
  EXPECT_EQ(ChosenTag(config), 2);
  factories.Register(0, 10, 3);  // meets the priority-0 factory, not its equal
  EXPECT_EQ(ChosenTag(config), 2);
}

TEST_F(LayerFactoryLookupTest, EqualCompatiblePairIsFatalEvenWithABetterOneAfter) {
  using Config = TestConfig<2>;
  ScopedFactories<Config> factories;
  factories.Register(0, 10, 1);
  factories.Register(0, 10, 2);
  factories.Register(0, 0, 3);
  EXPECT_DEATH(SelectLayerFactory(Config(), 5),
               "Found multiple factories with equal priority: 10 for layer with id: 5");
}

TEST_F(LayerFactoryLookupTest, IncompatibleFactoriesAreNeverCompared) {
  using Config = TestConfig<3>;
  ScopedFactories<Config> factories;
  factories.Register(1, 0, 1);
  factories.Register(1, 0, 2);
  factories.Register(0, 10, 3);
  EXPECT_EQ(ChosenTag(Config()), 3);
  Config uint8;
  uint8.weight_type = 1;
  EXPECT_DEATH(SelectLayerFactory(uint8, 0), "equal priority: 0");
}

TEST_F(LayerFactoryLookupTest, NoCompatibleFactoryLogsAndDeletesTheConnections) {
  using Config = TestConfig<4>;
  ScopedFactories<Config> factories;
  Config config;
  config.weight_type = 2;
  LayerMap layers;
  // No factory first (an empty registry; on a repeated run, only the retired factories of the
  // run before), then one that accepts only float weights.
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    if (registered) factories.Register(0, 10, 1);
    platform_testing::ClearLogRecords();
    std::vector<Connection*> connections = {new Connection(1, 2)};
    EXPECT_EQ(FindLayerFactory(LayerBuildTarget{1, 1, &layers}, config, 7, 0, &connections),
              nullptr);
    EXPECT_TRUE(connections.empty());  // deleted, not leaked (the sanitizer build checks)
    EXPECT_TRUE(layers.empty());
    EXPECT_THAT(voxlet_testing::LogLines("native"),
                Contains(HasSubstr("Check failed: factory != nullptr Unable to find compatible "
                                   "factory for layer with id: 7")));
  }
}

TEST_F(LayerFactoryLookupTest, LayerIsFiledUnderItsIdAndARepeatedIdIsRefused) {
  using Config = TestConfig<5>;
  ScopedFactories<Config> factories;
  factories.Register(0, 10, 1);
  int destroyed = 0;
  Config config;
  config.layers_destroyed = &destroyed;
  LayerMap layers;
  const LayerBuildTarget target{4, 3, &layers};
  std::vector<Connection*> first = {new Connection(1, 4)};
  LayerData* data = FindLayerFactory(target, config, 3, 2, &first);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(layers.count(3), 1u);
  auto* layer = static_cast<TestLayer*>(data);
  // Both interfaces of one object; the build dimensions and arguments reached it.
  EXPECT_EQ(static_cast<LayerInference*>(layer), layers.at(3).get());
  EXPECT_EQ(layer->max_batch_size, 4);
  EXPECT_EQ(layer->frame_count, 3);
  EXPECT_EQ(layer->LayerMode(), 2);
  EXPECT_EQ(layer->Id(), 3);
  ASSERT_EQ(layer->Connections()->size(), 1u);
  EXPECT_EQ((*layer->Connections())[0]->fields.to, 4);

  std::vector<Connection*> second = {new Connection(2, 5)};
  EXPECT_EQ(FindLayerFactory(target, config, 3, 0, &second), nullptr);
  EXPECT_EQ(destroyed, 1);  // the second layer, with its connection
  EXPECT_EQ(layers.at(3).get(), static_cast<LayerInference*>(layer));
  EXPECT_THAT(voxlet_testing::LogLines("native"),
              Contains(HasSubstr("Check failed: insert_ret.second == true Conflicting layer id "
                                 "exists.")));
  layers.clear();
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace qel
