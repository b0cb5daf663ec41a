// The matcher's assessment and template operations (finger and palm classification,
// thinning, enrolment, the multi-template update and verification), timed per call, each
// with the peak heap it takes: the classifiers' model
// assembly, prediction and release against svm_predict on a model loaded once from a file
// of the same tables; the classifier features; kq_thin against OpenCV's ximgproc thinning;
// an enrolment image; the dynamic update at 32 and 96 entries; and kq_algorithm_verify for
// 1 and 5 fingers of 32 and 96 templates, one variant per family, genuine and impostor.
#include <benchmark/benchmark.h>
#include <libsvm/svm.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/palm_binarise.h"
#include "fingerprint/matcher/assess/svm_classifiers.h"
#include "fingerprint/matcher/assess/texture_features.h"
#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/testing/fptrain/training_crops.h"
#include "fingerprint/testing/fptrain/training_images.h"

namespace {

// Restarts the allocator's high-water mark and returns the bytes live at that moment. Call it
// after the fixtures are built and just before the timed loop; ReportPeak subtracts the returned
// value, so what was already held does not count towards the operation.
size_t ResetPeak() {
  kq_alloc_reset_peak();
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  return stats.live_bytes;
}

// Publishes the highest level reached since ResetPeak, less the starting level. It is one maximum
// over the whole loop, not a sum over iterations, so the iteration count does not scale it. The
// subtraction is unsigned: start must come from the ResetPeak that precedes the loop.
void ReportPeak(benchmark::State& state, size_t start) {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  state.counters["peak_heap_bytes"] = static_cast<double>(stats.peak_bytes - start);
}

// Built on the first call and shared afterwards by const reference. Code that lets the palm
// functions overwrite pixels must work on a copy. Callers pass it as 160 x 160, which is 25,600
// pixels and so exactly the largest size the feature functions accept.
const std::vector<uint8_t>& Print() {
  static const std::vector<uint8_t> print = fptrain::GeneratorPrint(0x5EEDBE00);
  return print;
}

const kq_svm_table& TableOf(int64_t palm) { return palm != 0 ? kq_svm_palm_table : kq_svm_finger_table; }

// The scaled features of the print, as the classifier would pass them.
std::vector<svm_node> ProbeOf(int64_t palm) {
  // Sized for the larger palm set of 10; the finger features fill only the first 8.
  double raw[KQ_PALM_FEATURES];
  std::vector<uint8_t> pixels = Print();
  if (palm != 0) {
    kq_svm_palm_features(pixels.data(), 160, 160, 16, raw);
  } else {
    kq_svm_finger_features(pixels.data(), 160, 160, 16, raw);
  }
  // One node more than there are features, because libsvm finds the end of a vector by a closing
  // node with index -1.
  std::vector<svm_node> probe(TableOf(palm).features + 1);
  kq_svm_scale_features(&TableOf(palm), raw, probe.data());
  return probe;
}

void BM_SvmAssemblePredictRelease(benchmark::State& state) {
  // The probe is computed before the peak is reset, so neither the time nor the heap figure
  // includes feature extraction.
  const std::vector<svm_node> probe = ProbeOf(state.range(0));
  const size_t start = ResetPeak();
  for (auto _ : state) {
    svm_model* model = state.range(0) != 0 ? kq_svm_build_palm_model() : kq_svm_build_finger_model();
    // The prediction's result is otherwise unused; DoNotOptimize keeps the compiler from dropping
    // the work. Assembly and release sit inside the loop on purpose, since their cost is what the
    // loaded-once baseline leaves out.
    benchmark::DoNotOptimize(svm_predict(model, probe.data()));
    kq_svm_model_release(model);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_SvmAssemblePredictRelease)->Arg(0)->Arg(1);

// Baseline: libsvm's own loader reads a model file of the same tables once.
void BM_SvmPredictLoadedOnce(benchmark::State& state) {
  const kq_svm_table& t = TableOf(state.range(0));
  // A writable array, not a pointer to a literal: mkstemp replaces the six X characters in place,
  // and the resulting name is used again below.
  char path[] = "/tmp/fp_svm_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp");
    return;
  }
  close(fd);
  std::FILE* f = std::fopen(path, "w");
  // Seventeen significant digits let a double survive the trip through text unchanged, so the
  // loaded model holds the same values as the tables. The order of the two nr_sv counts must
  // follow the order of the labels, 1 then -1.
  std::fprintf(f, "svm_type c_svc\nkernel_type rbf\ngamma %.17g\nnr_class 2\ntotal_sv %d\nrho %.17g\nlabel 1 -1\n"
               "nr_sv %d %d\nSV\n", t.gamma, t.total, t.rho, t.per_class[0], t.per_class[1]);
  // With two classes libsvm stores one coefficient per support vector, written first on its line.
  // Vectors must be listed class by class, as nr_sv announces them.
  for (int j = 0; j < t.total; ++j) {
    std::fprintf(f, "%.17g", t.coefficients[j]);
    // File indices start at 1, hence k + 1. The row stride is vectors_stored while only the first
    // features values are written, so the two must not be interchanged.
    for (uint32_t k = 0; k < t.features; ++k) std::fprintf(f, " %u:%.17g", k + 1, t.vectors[j * t.vectors_stored + k]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  svm_model* model = svm_load_model(path);
  // The loaded model lives in memory, so the file can go at once; doing it before the null check
  // also cleans up when loading fails.
  std::remove(path);
  if (model == nullptr) {
    state.SkipWithError("svm_load_model");
    return;
  }
  const std::vector<svm_node> probe = ProbeOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(svm_predict(model, probe.data()));
  svm_free_and_destroy_model(&model);
}
BENCHMARK(BM_SvmPredictLoadedOnce)->Arg(0)->Arg(1);

void BM_ClassifierFeatures(benchmark::State& state) {
  double out[KQ_PALM_FEATURES];
  std::vector<uint8_t> pixels = Print();
  const size_t start = ResetPeak();
  for (auto _ : state) {
    if (state.range(0) != 0) {
      // The palm features overwrite their input, so without this copy the second iteration would
      // measure an already normalised image. The copy is part of the palm timing; the finger
      // branch needs none because its pixels stay unmodified.
      std::memcpy(pixels.data(), Print().data(), pixels.size());
      kq_svm_palm_features(pixels.data(), 160, 160, 16, out);
    } else {
      kq_svm_finger_features(pixels.data(), 160, 160, 16, out);
    }
    benchmark::DoNotOptimize(out);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_ClassifierFeatures)->Arg(0)->Arg(1);

// Times the complete classification from pixels to label, where the benchmarks above time its
// parts. The palm branch again restores the print before each call so that iterations start from
// equal input.
void BM_Classifier(benchmark::State& state) {
  std::vector<uint8_t> pixels = Print();
  const size_t start = ResetPeak();
  for (auto _ : state) {
    double label = 0;
    if (state.range(0) != 0) {
      std::memcpy(pixels.data(), Print().data(), pixels.size());
      kq_svm_predict_palm(pixels.data(), 160, 160, &label);
    } else {
      kq_svm_predict_finger(pixels.data(), 160, 160, &label);
    }
    benchmark::DoNotOptimize(label);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_Classifier)->Arg(0)->Arg(1);

// A two-level ridge image (0 ridge, 255 background) of the print, ridges several pixels wide.
std::vector<uint8_t> RidgeImage() {
  std::vector<uint8_t> image = Print();
  // Splits at mid-grey: 127 becomes ridge (0), 128 becomes background (255).
  for (uint8_t& p : image) p = p < 128 ? 0 : 255;
  // Clears a one-pixel frame, so no ridge touches the image edge. One index serves the four sides
  // because the image is square: i = 5 clears offsets 5 (top), 25,445 (bottom), 800 (left) and 959
  // (right).
  for (int i = 0; i < 160; ++i) {
    image[i] = image[159 * 160 + i] = image[i * 160] = image[i * 160 + 159] = 255;
  }
  return image;
}

void BM_Thin_Ours(benchmark::State& state) {
  const std::vector<uint8_t> ridges = RidgeImage();
  std::vector<uint8_t> work(ridges.size());
  const size_t start = ResetPeak();
  for (auto _ : state) {
    // Thinning works in place, so each iteration needs the thick ridges back; otherwise later
    // calls would thin a finished skeleton. The copy is included in the time.
    std::memcpy(work.data(), ridges.data(), ridges.size());
    kq_thin(work.data(), 160, 160);
    benchmark::DoNotOptimize(work.data());
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_Thin_Ours);

void BM_Thin_OpenCvXimgproc(benchmark::State& state) {
  std::vector<uint8_t> ridges = RidgeImage();
  for (uint8_t& p : ridges) p = static_cast<uint8_t>(255 - p);  // OpenCV thins the non-zero pixels
  // The Mat wraps the vector's storage without copying, so ridges must outlive it. The result goes
  // to a separate Mat, and the input needs no restoring between iterations.
  cv::Mat input(160, 160, CV_8U, ridges.data());
  cv::Mat output;
  for (auto _ : state) {
    cv::ximgproc::thinning(input, output, cv::ximgproc::THINNING_ZHANGSUEN);
    benchmark::DoNotOptimize(output.data);
  }
}
BENCHMARK(BM_Thin_OpenCvXimgproc);

// --- Algorithm-level operations on one variant per family.

const char* const kFamilies[] = {"qoxsq_xs", "ruqsq_xs", "vessa_square_xs"};

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
using TemplatePtr = std::unique_ptr<kq_template, TemplateDeleter>;

// Per variant: the algorithm and up to 96 templates of each of six masters (the sixth
// gives the impostor probes), made once and kept for every benchmark of the binary.
struct World {
  // Declared first and therefore destroyed last: the templates and packed fingers below are
  // released while the algorithm still exists. Non-null also marks the world as built.
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg;
  fptrain::Geometry geometry = {0, 0};
  std::vector<std::vector<TemplatePtr>> templates;  // [master][impression]
  std::vector<std::vector<uint8_t>> probe_pixels;   // impression 96 of each master
  std::map<uint32_t, std::vector<TemplatePtr>> packed;  // entries -> packed fingers 0..4
};

// Linear search up to the entry with a null name. An unknown name yields that closing entry, so
// callers must pass names present in the catalogue.
const kq_variant_entry& Variant(const char* name) {
  const kq_variant_entry* v = kq_variant_catalogue;
  while (v->name != nullptr && std::strcmp(v->name, name) != 0) ++v;
  return *v;
}

// Builds a family's world on first use and returns the same one afterwards. Map nodes do not move
// on insertion, so a reference held by one benchmark stays valid when another family is added.
World& WorldOf(int64_t family) {
  static std::map<int64_t, World> worlds;
  World& w = worlds[family];
  if (w.alg != nullptr) return w;
  const kq_variant_entry& v = Variant(kFamilies[family]);
  w.alg.reset(v.descriptor->create(nullptr));
  w.geometry = fptrain::PresetGeometries(v.size_code).front();
  w.templates.resize(6);
  w.probe_pixels.resize(6);
  for (const fptrain::TrainingCrop& c : fptrain::TrainingCrops(v, 0x5EEDBE10, 6, 97)) {
    // Only the variant's first geometry is used; crops of its other sizes are dropped.
    if (!(c.geometry == w.geometry)) continue;
    // Master seeds count up from the base seed, so the difference is the master's index, 0 to 5.
    // The base must match the one passed to TrainingCrops.
    const size_t m = static_cast<size_t>(c.master_seed - 0x5EEDBE10);
    if (c.impression == 96) {
      w.probe_pixels[m] = c.pixels;
      continue;
    }
    kq_image* image = kq_image_create(static_cast<uint16_t>(c.geometry.height), static_cast<uint16_t>(c.geometry.width),
                                      500, 500, c.pixels.data(), 0);
    kq_template* t = nullptr;
    kq_algorithm_extract_template(w.alg.get(), image, nullptr, &t);
    kq_image_delete(image);
    // The entry is stored even if t is still null, which is why Packed tests each template before
    // adding it.
    w.templates[m].emplace_back(t);
  }
  return w;
}

// Packs the five fingers together on the first request for an entry count and keeps them; the
// returned pointer is borrowed from the world. A finger holds fewer than entries templates if some
// are null or the master has too few. The sixth master is never packed, so finger must be below 5.
kq_template* Packed(World& w, uint32_t entries, size_t finger) {
  std::vector<TemplatePtr>& list = w.packed[entries];
  if (list.empty()) {
    for (size_t f = 0; f < 5; ++f) {
      kq_mt_manager* manager = kq_mt_manager_create(255);
      for (uint32_t i = 0; i < entries && i < w.templates[f].size(); ++i) {
        if (w.templates[f][i] != nullptr) kq_multitemplate_add_auto(manager->mt, w.templates[f][i].get(), nullptr);
      }
      list.emplace_back(kq_mt_manager_pack(manager, 0));
      kq_mt_manager_release(manager);
    }
  }
  return list[finger].get();
}

// Arguments: family, fingers (1 or 5), templates per finger (32 or 96), genuine (1) or not.
void BM_Verify(benchmark::State& state) {
  World& w = WorldOf(state.range(0));
  const size_t fingers = static_cast<size_t>(state.range(1));
  const uint32_t entries = static_cast<uint32_t>(state.range(2));
  std::vector<kq_template*> candidates;
  // Packing happens here, ahead of the peak reset, so a first call's template building is not
  // charged to verification.
  for (size_t f = 0; f < fingers; ++f) candidates.push_back(Packed(w, entries, f));
  // Genuine: the probe is an unseen impression of finger 0; impostor: of the sixth master.
  kq_template* probe = state.range(3) != 0 ? w.templates[0].back().get() : w.templates[5].back().get();
  const size_t start = ResetPeak();
  uint32_t accepted = 0;
  for (auto _ : state) {
    uint32_t decision = 0;
    kq_algorithm_verify(w.alg.get(), candidates.data(), static_cast<uint32_t>(fingers), probe, 6, &decision, nullptr,
                        nullptr, nullptr);
    accepted += decision;
  }
  ReportPeak(state, start);
  // Mean decision per iteration, so a run's outcome can be read beside its time.
  state.counters["accepted_share"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Verify)
    ->ArgsProduct({{0, 1, 2}, {1, 5}, {32, 96}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

void BM_UpdateMultitemplate(benchmark::State& state) {
  World& w = WorldOf(1);
  kq_template* packed = Packed(w, static_cast<uint32_t>(state.range(0)), 0);
  kq_template* probes[] = {w.templates[0].back().get()};
  const size_t start = ResetPeak();
  for (auto _ : state) {
    kq_template* updated = nullptr;
    kq_algorithm_update_multitemplate(w.alg.get(), packed, probes, 1, &updated);
    // Deleting the result in the loop keeps the peak at the cost of one update instead of letting
    // results pile up; the deletion is timed too.
    kq_template_delete(updated);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_UpdateMultitemplate)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond);

// One image offered to a session that already holds `range(0)` accepted images.
void BM_EnrolAddImage(benchmark::State& state) {
  World& w = WorldOf(1);
  std::vector<uint8_t> pixels = w.probe_pixels[0];
  const size_t start = ResetPeak();
  for (auto _ : state) {
    // A session changes as images are added, so each iteration needs a fresh one. Its set-up is
    // kept off the clock.
    state.PauseTiming();
    kq_image* reference = kq_image_create(static_cast<uint16_t>(w.geometry.height),
                                          static_cast<uint16_t>(w.geometry.width), 500, 500, pixels.data(), 0);
    kq_enrol_session* session = kq_enrol_session_create(w.alg.get(), nullptr, &kq_feedback_ops_default, reference);
    uint8_t progress = 0;
    // Fills the session from ready templates, passing no image. The argument must not exceed the
    // number of templates held for master 0.
    for (int64_t i = 0; i < state.range(0); ++i) {
      kq_enrol_add_image(session, nullptr, w.templates[0][static_cast<size_t>(i)].get(), &progress);
    }
    state.ResumeTiming();
    // The only timed call: it passes an image and no template, unlike the filling calls above.
    kq_enrol_add_image(session, reference, nullptr, &progress);
    state.PauseTiming();
    kq_enrol_session_delete(session);
    kq_image_delete(reference);
    // The timer must be running again when the iteration ends, since the library stops it itself
    // after the last one.
    state.ResumeTiming();
  }
  // Pausing stops the clock but not the allocator's count, so this peak also covers the session's
  // set-up and filling.
  ReportPeak(state, start);
}
BENCHMARK(BM_EnrolAddImage)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
