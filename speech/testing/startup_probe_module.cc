// Test support: a loadable module of the library's start-up unit, the probe layer build (or,
// with VOXLET_PROBE_REAL_LAYERS, the library's own layers), the engine's registries and
// gemmlowp, exporting VoxletStartupProbe. Two initializers of its
// own bracket the start-up: one before it (priority 900) notes the state before and raises
// gemmlowp's worker limit to 4, so that the start-up's limit of 1 is what a product sees
// afterwards; one after the error-code registrations (priority 1002) notes the state then.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#include "speech/common/error_code.h"
#include "speech/common/status.h"
#include "speech/engines/net/layer_factory_registry.h"
#ifndef VOXLET_PROBE_REAL_LAYERS
#include "speech/testing/probe_layer_info.h"
#endif

namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

template <typename Config>
size_t Registered() {
  return qel::LayerFactoryRegistry<Config>::Registered().size();
}

size_t AllFactories() {
  return Registered<qel::LstmLayerConfig>() + Registered<qel::ConvolutionLayerConfig>() +
         Registered<qel::DnnLayerConfig>() + Registered<qel::DnnWithAuxInputLayerConfig>() +
         Registered<qel::EmbeddingLayerConfig>() + Registered<qel::SparseOutputDnnLayerConfig>() +
         Registered<qel::SvdfLayerConfig>() + Registered<qel::RecurrentLayerConfig>();
}

struct Snapshot {
  size_t factories = 0;
  std::string trovi_name;
  std::string speech_name;
  int threads = 0;
};

Snapshot Take() {
  return {AllFactories(), trovi::ErrorCodeToString(trovi::INITIALIZATION_ERROR),
          trovi::ErrorCodeToString(trovi::FILE_NOT_FOUND), ThreadCount()};
}

// Constructed before either initializer writes them.
__attribute__((init_priority(800))) Snapshot before_startup;
__attribute__((init_priority(800))) Snapshot after_startup;

struct BeforeStartup {
  BeforeStartup() {
    before_startup = Take();
    gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(4);
  }
};
__attribute__((init_priority(900))) BeforeStartup kBefore;

struct AfterStartup {
  AfterStartup() { after_startup = Take(); }
};
__attribute__((init_priority(1002))) AfterStartup kAfter;

class Report {
 public:
  void Check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures_;
    text_ += what + "\n";
  }
  int failures() const { return failures_; }
  const std::string& text() const { return text_; }

 private:
  int failures_ = 0;
  std::string text_;
};

#ifdef VOXLET_PROBE_REAL_LAYERS
// The weight type a kind's factories test, written into a default record.
template <typename Config>
void SetTestedWeightType(Config* config, int32_t type) {
  config->fields.weight_type = type;
}
template <>
void SetTestedWeightType(qel::EmbeddingLayerConfig* config, int32_t type) {
  config->base_config.fields.weight_type = type;
}
template <>
void SetTestedWeightType(qel::SparseOutputDnnLayerConfig* config, int32_t type) {
  config->base_config.fields.weight_type = type;
}

// The real layer build: factory i accepts weight type i % 2 and not the other one.
template <typename Config, typename Factory>
bool FactoryFits(const Factory& factory, size_t i) {
  Config own;
  Config other;
  SetTestedWeightType(&own, int32_t(i % 2));
  SetTestedWeightType(&other, int32_t(1 - i % 2));
  return factory.IsCompatible(own) && !factory.IsCompatible(other);
}
#else
// The probe layer build: factory i makes a layer of the NEON site for i >= 2, with weight
// type i % 2.
template <typename Config, typename Factory>
bool FactoryFits(const Factory& factory, size_t i) {
  Config config;
  qel::LayerData* data = nullptr;
  qel::LayerInference* inference = nullptr;
  std::vector<qel::Connection*> none;
  factory.Create(config, 1, &none, 0, 1, 0, &data, &inference);
  std::unique_ptr<qel::LayerInference> owned(inference);
  const auto* info = dynamic_cast<const voxlet_testing::ProbeLayerInfo*>(inference);
  const std::string site = info != nullptr ? info->Site() : "";
  const bool neon = site == "engines/net/impl/neural_network_layers_neon";
  return info != nullptr && neon == (i >= 2) && info->WeightType() == int32_t(i % 2);
}
#endif  // VOXLET_PROBE_REAL_LAYERS

// The kind's registry in order: portable float, portable 8-bit, NEON float, NEON 8-bit.
template <typename Config>
void CheckKind(Report* r, const char* kind) {
  const auto& factories = qel::LayerFactoryRegistry<Config>::Registered();
  r->Check(factories.size() == 4, std::string(kind) + ": not 4 factories");
  if (factories.size() != 4) return;
  for (size_t i = 0; i < 4; ++i) {
    r->Check(FactoryFits<Config>(*factories[i], i) &&
                 factories[i]->Priority() == (i >= 2 ? 0 : 10),
             std::string(kind) + ": factory " + std::to_string(i) + " out of order");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int VoxletStartupProbe(char* text,
                                                                        size_t size) {
  Report r;
  r.Check(before_startup.factories == 0, "factories registered before the start-up");
  r.Check(before_startup.trovi_name == std::to_string(trovi::INITIALIZATION_ERROR),
          "error codes registered before the start-up: " + before_startup.trovi_name);
  r.Check(after_startup.factories == 32,
          "after the start-up: " + std::to_string(after_startup.factories) + " factories");
  r.Check(after_startup.trovi_name == "trovi::INITIALIZATION_ERROR",
          "trovi codes not registered right after the start-up: " + after_startup.trovi_name);
  r.Check(after_startup.speech_name == "speech::FILE_NOT_FOUND",
          "speech codes not registered right after the start-up: " + after_startup.speech_name);
  CheckKind<qel::LstmLayerConfig>(&r, "lstm");
  CheckKind<qel::ConvolutionLayerConfig>(&r, "convolution");
  CheckKind<qel::DnnLayerConfig>(&r, "dnn");
  CheckKind<qel::DnnWithAuxInputLayerConfig>(&r, "dnn_with_aux_input");
  CheckKind<qel::EmbeddingLayerConfig>(&r, "embedding");
  CheckKind<qel::SparseOutputDnnLayerConfig>(&r, "sparse_output_dnn");
  CheckKind<qel::SvdfLayerConfig>(&r, "svdf");
  CheckKind<qel::RecurrentLayerConfig>(&r, "recurrent");
  r.Check(ThreadCount() == before_startup.threads, "a thread started at load");
  // A product large enough for gemmlowp to shard over its workers, were it allowed to.
  constexpr int kSide = 256;
  std::vector<uint8_t> a(kSide * kSide, 3), b(kSide * kSide, 5);
  std::vector<float> c(kSide * kSide);
  const int threads_before = ThreadCount();
  gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
      true, false, false, kSide, kSide, kSide, a.data(), 0, kSide, b.data(), 0, kSide, c.data(),
      1.0f, kSide, gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
  r.Check(c[0] == 3.0f * 5.0f * kSide, "the product is wrong");
  r.Check(ThreadCount() == threads_before,
          "the product started worker threads: " + std::to_string(ThreadCount()));
  std::snprintf(text, size, "%s", r.text().c_str());
  return r.failures();
}
