// identifyImage against five enrolled candidates, and the same library calls made
// directly (algorithm, images, chip preprocessing, verification from the image, and the
// quality estimate the adapter runs when nothing matched). QSR3420 parameter set, 56 x 64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/image/quality_estimate.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"

namespace {

struct Fixture {
  Fixture() {
    std::memset(&config, 0, sizeof config);
    set_config_for_3420(&config);
    config.dual_mode = 0;
    fp_config = &config;
    for (uint64_t finger = 0; finger < 5; ++finger) {
      fp_adapter_session* s = enrolstart_v2(56, 64);
      int progress = 0;
      for (uint64_t n = 0; n < 60 && progress < 100; ++n) {
        std::vector<uint8_t> p = matcher_testing::MakePrint(10000 + finger * 1000 + n * 17, 56, 64).pixels;
        fp_image image{56, 64, 508, 8, 1, 0, 1, p.data(), 56 * 64};
        progress = enrolAddImage(s, &image, nullptr);
      }
      enrolFinalize(s, &candidates[finger]);
      enrolFinish(s);
    }
    probe = matcher_testing::MakePrint(10000 + 3 * 1000 + 999, 56, 64).pixels;
  }
  ~Fixture() {
    for (auto* c : candidates) templateDelete(c);
    fp_config = nullptr;
  }
  struct fp_config config;
  fp_template_handle* candidates[5] = {};
  std::vector<uint8_t> probe;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_AdapterIdentify(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<uint8_t> pixels(f.probe.size());
  for (auto _ : state) {
    std::memcpy(pixels.data(), f.probe.data(), pixels.size());
    fp_image image{56, 64, 508, 8, 1, 0, 1, pixels.data(), 56 * 64};
    int32_t winning = 0, score = 0;
    fp_quality_record quality{};
    benchmark::DoNotOptimize(identifyImage(&image, f.candidates, 5, &winning, &score, &quality, 1, nullptr));
  }
}
BENCHMARK(BM_AdapterIdentify)->Unit(benchmark::kMicrosecond);

void BM_DirectLibrary(benchmark::State& state) {
  Fixture& f = Shared();
  const kq_algorithm_descriptor* descriptor = nullptr;
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    if (std::strcmp(kq_variant_catalogue[i].name, "vessa_square_xxs") == 0) descriptor = kq_variant_catalogue[i].descriptor;
  }
  kq_template* list[5];
  for (int i = 0; i < 5; ++i) list[i] = f.candidates[i]->regular;
  std::vector<uint8_t> pixels(f.probe.size());
  for (auto _ : state) {
    std::memcpy(pixels.data(), f.probe.data(), pixels.size());
    kq_algorithm* alg = descriptor->create(nullptr);
    kq_algorithm_get_settings(alg)->capacity = 40;
    kq_algorithm_get_settings(alg)->sample_count = 16;
    kq_algorithm_set_search_option(alg, 0, 1);
    kq_image* raw = kq_image_create(64, 56, 508, 508, pixels.data(), 0);
    kq_chip_preprocess_image(pixels.data(), 56, 64);
    kq_image* processed = kq_image_create(64, 56, 508, 508, pixels.data(), 0);
    uint32_t decision = 0;
    int32_t match = -1;
    kq_template* updated = nullptr;
    kq_algorithm_verify_image(alg, list, 5, processed, 21, &decision, nullptr, &match, nullptr, &updated);
    kq_template_delete(updated);
    if (decision != 1) {
      kq_properties* props = kq_properties_create();
      kq_quality* q = nullptr;
      kq_quality_estimate(props, raw, &q);
      kq_quality_delete(q);
      kq_properties_delete(props);
    }
    kq_image_delete(processed);
    kq_image_delete(raw);
    kq_algorithm_delete(alg);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_DirectLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
