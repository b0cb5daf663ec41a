// Speed and heap of the matcher's hot paths, each beside its baseline in the same binary:
// CRC-32 against zlib, packing against a plain copy of the bytes, unpacking without copy
// over growing template sizes, and the staged verification against a loop that calls the
// same verifier pairs and takes the maximum. Peak heap comes from the library's own
// allocator pair. The point-in-quad test of the enrolment picture and the integer root run
// beside their earlier forms, which took a modulo per edge and a quotient per Newton step
// (each a runtime call on the 32-bit target, which has no divide instruction).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/polygon.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/verify_frame.h"

namespace {

// Fills a repeatable pattern, 7, 138, 13, 144 and so on modulo 256. As 131 is odd, each run of 256
// bytes holds every value once.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// Runs op once more outside the timing loop and reports its peak heap above the start.
template <typename Op>
void ReportPeak(benchmark::State& state, Op op) {
  kq_alloc_stats before;
  kq_alloc_get_stats(&before);
  // The reset follows the fixture's setup and comes right before op, so an earlier, higher peak
  // does not hide op's own. Subtracting the bytes already live leaves op's share: 1000 live before
  // and a peak of 1500 give 500.
  kq_alloc_reset_peak();
  op();
  kq_alloc_stats after;
  kq_alloc_get_stats(&after);
  state.counters["peak_heap_bytes"] = static_cast<double>(after.peak_bytes - before.live_bytes);
}

void BM_Crc32_Library(benchmark::State& state) {
  auto data = Bytes(8192);
  // DoNotOptimize makes the result count as used, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(kq_crc32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_Crc32_Library);

void BM_Crc32_Zlib(benchmark::State& state) {
  auto data = Bytes(8192);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), 8192));
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_Crc32_Zlib);

// Builds a container of equal-sized templates that the caller must destroy. Each template is
// deleted right after it is added, so the container cannot rely on the caller's handle. Attributes
// are addressed from 1, hence i + 1.
kq_multitemplate* MakeMultitemplate(uint32_t entries, size_t template_size) {
  kq_multitemplate* mt = kq_multitemplate_create();
  auto bytes = Bytes(template_size);
  for (uint32_t i = 0; i < entries; ++i) {
    kq_template* t = kq_template_create(77, bytes.data(), static_cast<uint32_t>(bytes.size()));
    kq_multitemplate_add_auto(mt, t, nullptr);
    const uint8_t position[6] = {0, 1, 0, 2, 3, 0};
    kq_multitemplate_set_attribute(mt, static_cast<int32_t>(i + 1), 1, position, 6);
    kq_template_delete(t);
  }
  return mt;
}

void BM_Pack_Library(benchmark::State& state) {
  kq_multitemplate* mt = MakeMultitemplate(32, 8192);
  for (auto _ : state) {
    kq_template* packed = nullptr;
    kq_multitemplate_pack(mt, &packed);
    benchmark::DoNotOptimize(packed);
    // Released inside the loop, so the time includes allocation and release, as it does in the
    // copy baseline.
    kq_template_delete(packed);
  }
  ReportPeak(state, [&] {
    kq_template* packed = nullptr;
    kq_multitemplate_pack(mt, &packed);
    kq_template_delete(packed);
  });
  state.SetBytesProcessed(state.iterations() * kq_multitemplate_packed_size(mt));
  kq_multitemplate_destroy(mt);
}
BENCHMARK(BM_Pack_Library);

void BM_Pack_MemcpyBaseline(benchmark::State& state) {
  kq_multitemplate* mt = MakeMultitemplate(32, 8192);
  kq_template* packed = nullptr;
  kq_multitemplate_pack(mt, &packed);
  // Packing once before the loop gives the baseline the real packed size, so both benchmarks move
  // the same number of bytes.
  const uint32_t size = packed->size;
  for (auto _ : state) {
    void* copy = kq_malloc(size);
    std::memcpy(copy, packed->data, size);
    benchmark::DoNotOptimize(copy);
    kq_free(copy);
  }
  state.SetBytesProcessed(state.iterations() * size);
  kq_template_delete(packed);
  kq_multitemplate_destroy(mt);
}
BENCHMARK(BM_Pack_MemcpyBaseline);

// Unpacking a borrowed view points into the packed bytes: flat in the template size.
void BM_UnpackWithoutCopy(benchmark::State& state) {
  kq_multitemplate* mt = MakeMultitemplate(32, static_cast<size_t>(state.range(0)));
  kq_template* packed = nullptr;
  kq_multitemplate_pack(mt, &packed);
  // The view refers to the bytes of packed, so packed has to outlive it. That is why each unpacked
  // container goes first, then the view, and packed after them.
  kq_template* view = kq_template_wrap(80, packed->data, packed->size, 0, nullptr, nullptr);
  for (auto _ : state) {
    kq_multitemplate* out = nullptr;
    kq_multitemplate_unpack(view, &out);
    benchmark::DoNotOptimize(out);
    kq_multitemplate_destroy(out);
  }
  ReportPeak(state, [&] {
    kq_multitemplate* out = nullptr;
    kq_multitemplate_unpack(view, &out);
    kq_multitemplate_destroy(out);
  });
  kq_template_delete(view);
  kq_template_delete(packed);
  kq_multitemplate_destroy(mt);
}
BENCHMARK(BM_UnpackWithoutCopy)->Arg(1024)->Arg(8192)->Arg(65536);

void BM_UnpackWithCopy(benchmark::State& state) {
  kq_multitemplate* mt = MakeMultitemplate(32, static_cast<size_t>(state.range(0)));
  kq_template* packed = nullptr;
  kq_multitemplate_pack(mt, &packed);
  for (auto _ : state) {
    kq_multitemplate* out = nullptr;
    // The same call as in BM_UnpackWithoutCopy, but given the owning template instead of a wrapped
    // view.
    kq_multitemplate_unpack(packed, &out);
    benchmark::DoNotOptimize(out);
    kq_multitemplate_destroy(out);
  }
  ReportPeak(state, [&] {
    kq_multitemplate* out = nullptr;
    kq_multitemplate_unpack(packed, &out);
    kq_multitemplate_destroy(out);
  });
  kq_template_delete(packed);
  kq_multitemplate_destroy(mt);
}
BENCHMARK(BM_UnpackWithCopy)->Arg(8192);

// Free scripted pairs: a one-value vector from the template's first byte.
kq_status FreeFeatures(kq_properties*, kq_template* first, kq_template*, uint16_t** vector_out, uint8_t* count_out,
                       kq_transform**) {
  uint16_t* v = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t)));
  if (v == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  // A byte times 10 is at most 2550, so it fits in 16 bits. The vector comes from kq_malloc and
  // must be released with kq_free by whoever receives it.
  v[0] = static_cast<uint16_t>(first->data[0] * 10);
  *vector_out = v;
  *count_out = 1;
  return KQ_STATUS_OK;
}
// Takes the last vector value as the score and ignores the model. The count must be at least 1,
// which FreeFeatures ensures by reporting 1 on success.
kq_status FreeScore(kq_properties*, kq_template*, kq_template*, const uint16_t* vector, uint8_t count,
                    const kq_score_model*, uint16_t* score_out) {
  *score_out = vector[count - 1];
  return KQ_STATUS_OK;
}
// Two identical pairs, one per stage. Models and extractor records keep pointers into this array,
// so it needs static lifetime.
const kq_verifier_methods kPairs[2] = {{FreeFeatures, FreeScore}, {FreeFeatures, FreeScore}};

// Five packed fingers of 32 templates each, a probe, and a two-stage chain with its models. The
// models point at entry and thresholds, and list points at the models, so a copied fixture would
// still refer to the original's members.
struct StagedFixture {
  std::vector<uint16_t> thresholds;
  kq_model_entry entry = {0, 65535, 0, 1, 1, 0};
  kq_score_model models[2];
  const kq_score_model* list[3];
  kq_extractor_chain* chain;
  kq_properties* props;
  std::vector<kq_template*> fingers;
  kq_template* probe;

  StagedFixture() {
    thresholds.resize(7 * 28);
    for (uint32_t r = 0; r < 7; ++r) {
      // Each of the 7 rows runs 0, 1000, 2000 up to 27000. The fixture's highest score is 159 * 10
      // = 1590, which falls between the second and third columns.
      for (uint32_t j = 0; j < 28; ++j) thresholds[r * 28 + j] = static_cast<uint16_t>(j == 0 ? 0 : 1000 * j);
    }
    for (int i = 0; i < 2; ++i) models[i] = {&kPairs[i], 0, 1, nullptr, &entry, 1, 0, thresholds.data()};
    list[0] = &models[0];
    list[1] = &models[1];
    // The list is terminated by a null pointer, and its models stand in the same order as the
    // records appended to the chain.
    list[2] = nullptr;
    chain = kq_extractor_chain_create();
    for (int i = 0; i < 2; ++i) {
      kq_extractor_record* r = kq_extractor_record_create(nullptr, 66, 66, nullptr, &kPairs[i], &kPairs[i], 0, 0);
      // FreeFeatures allocates a vector on each call. The baseline frees it by hand, while on the
      // library path this flag is all the fixture sets about it.
      kq_extractor_record_add_flags(r, KQ_RECORD_FLAG_FREE_VECTOR);
      // The record is not released here; the destructor destroys only the chain.
      kq_extractor_chain_append(chain, r);
    }
    props = kq_properties_create();
    for (int f = 0; f < 5; ++f) {
      kq_mt_manager* m = kq_mt_manager_create(255);
      for (int t = 0; t < 32; ++t) {
        // The first byte numbers the templates from 0 to 159 across the fingers, so each one
        // yields a different score. The remaining 63 bytes are zero.
        uint8_t bytes[64] = {static_cast<uint8_t>(f * 32 + t)};
        kq_template* templ = kq_template_create(66, bytes, sizeof(bytes));
        kq_multitemplate_add_auto(m->mt, templ, nullptr);
        kq_template_delete(templ);
      }
      fingers.push_back(kq_mt_manager_pack(m, 0));
      kq_mt_manager_release(m);
    }
    const uint8_t p = 1;
    // FreeFeatures reads only its first template, so in the baseline, where the probe comes
    // second, this byte does not affect the score.
    probe = kq_template_create(66, &p, 1);
  }
  ~StagedFixture() {
    for (kq_template* f : fingers) kq_template_delete(f);
    kq_template_delete(probe);
    kq_properties_delete(props);
    kq_extractor_chain_destroy(chain);
  }
};

void BM_VerifyStaged_Library(benchmark::State& state) {
  StagedFixture fx;
  // One lambda serves both the timed loop and the peak measurement, so both cover the same work,
  // including creating and releasing the result. The 5 must match the number of fingers and the 28
  // the length of a threshold row.
  auto run = [&] {
    kq_verify_result* result = kq_verify_result_create(5);
    kq_verify_staged(fx.fingers.data(), 5, fx.chain, fx.props, fx.probe, nullptr, 28, result, fx.list, nullptr);
    benchmark::DoNotOptimize(result->level);
    kq_verify_result_release(result);
  };
  for (auto _ : state) run();
  ReportPeak(state, run);
}
BENCHMARK(BM_VerifyStaged_Library);

// The baseline reads the same packed fingers and calls the same pairs on every template
// for both stages, keeping the maximum score.
void BM_VerifyStaged_ScoreAllBaseline(benchmark::State& state) {
  StagedFixture fx;
  for (auto _ : state) {
    uint16_t best = 0;
    for (kq_template* finger : fx.fingers) {
      kq_multitemplate* mt = nullptr;
      kq_multitemplate_unpack(finger, &mt);
      for (kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
        // With 5 fingers, 32 templates and 2 pairs, this makes 320 feature and score computations
        // per iteration, with no early exit.
        for (const kq_verifier_methods& pair : kPairs) {
          uint16_t* v = nullptr;
          uint8_t n = 0;
          pair.compute_features(fx.props, e->templ, fx.probe, &v, &n, nullptr);
          uint16_t score = 0;
          // Passing the first model for both pairs makes no difference, because FreeScore does not
          // read it.
          pair.compute_score(fx.props, e->templ, fx.probe, v, n, &fx.models[0], &score);
          kq_free(v);
          if (score > best) best = score;
        }
      }
      // Unpacking and destroying the container stay inside the timed loop, so the baseline also
      // pays for reading the packed fingers.
      kq_multitemplate_destroy(mt);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_VerifyStaged_ScoreAllBaseline);

void BM_Merge(benchmark::State& state) {
  auto bytes = Bytes(8192);
  kq_template* a = kq_template_create(77, bytes.data(), 8192);
  kq_template* b = kq_template_create(79, bytes.data(), 8192);
  for (auto _ : state) {
    kq_template* m = kq_template_merge(a, b);
    benchmark::DoNotOptimize(m);
    kq_template_delete(m);
  }
  // The inputs are left intact for reuse and only the merged template is deleted, both here and in
  // the timed loop.
  ReportPeak(state, [&] { kq_template_delete(kq_template_merge(a, b)); });
  kq_template_delete(a);
  kq_template_delete(b);
}
BENCHMARK(BM_Merge);

// The earlier containment test: the area's wrap index and the edge's by `% n`, the side
// triangle through the general area loop (kept out of line, as the library's was).
__attribute__((noinline)) int32_t ModuloSignedArea(const kq_point* points, int32_t n) {
  if (points == nullptr || n <= 0) return 0;
  int32_t area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const kq_point a = points[i];
    const kq_point b = points[(i + 1) % n];
    // Shoelace sum whose sign gives the winding. For (0,0), (4,0), (0,4) the terms are 0, 8 and 0.
    // Each term is halved on its own with truncation, so halving the total instead could give
    // another result.
    area += (static_cast<int32_t>(a.x) * b.y - static_cast<int32_t>(b.x) * a.y) / 2;
  }
  return area;
}

int32_t ModuloTriangle(kq_point a, kq_point b, kq_point c) {
  kq_point p[3] = {a, b, c};
  return ModuloSignedArea(p, 3);
}

// Compares the signs of the two triangles that b and c form with the segment. A zero for either
// point counts as the same side, so an edge that merely touches the line is not a crossing.
uint32_t ModuloSameSide(const kq_point* segment, kq_point b, kq_point c) {
  int32_t t1 = ModuloTriangle(segment[0], segment[1], b);
  int32_t t2 = ModuloTriangle(segment[0], segment[1], c);
  if (t1 == 0 || (t1 > 0 && t2 >= 0) || (t1 < 0 && t2 <= 0)) return 1;
  return 0;
}

// The segments cross only if each one separates the other's end points, so the second test is
// needed only when the first finds opposite sides.
uint32_t ModuloSegmentsCross(const kq_point* s, const kq_point* t) {
  if (ModuloSameSide(s, t[0], t[1]) == 1) return 0;
  return 1 - ModuloSameSide(t, s[0], s[1]);
}

// Even-odd test: a vertex counts as inside, fewer than three points contain nothing, and otherwise
// an odd number of crossings by a ray towards larger x means inside. Being out of line, it costs a
// real call for each pixel.
__attribute__((noinline)) uint32_t ModuloContains(kq_point point, const kq_point* points, int32_t n) {
  if (points == nullptr || n <= 2) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (points[i].x == point.x && points[i].y == point.y) return 1;
  }
  const kq_point ray[2] = {point, {32767, point.y}};
  uint32_t crossings = 0;
  for (int32_t i = 0; i < n; ++i) {
    const kq_point edge[2] = {points[i], points[(i + 1) % n]};
    if (ModuloSegmentsCross(ray, edge) != 0) {
      ++crossings;
      continue;
    }
    // Edges with an end on the ray fail the crossing test, so they count by their end with the
    // larger y. For (100,31) in the benchmark's quad, vertex (141,31) is that end for the edge
    // from (22,9) but not for the edge to (128,150). It counts once, and the point is inside.
    const kq_point upper = edge[0].y > edge[1].y ? edge[0] : edge[1];
    if (upper.y != point.y) continue;
    if (point.x != 32767) {
      int32_t bound = point.x < 32767 ? point.x : 32767;
      if (upper.x != 32767 && upper.x > bound) ++crossings;
    } else if (upper.x == 32767) {
      ++crossings;
    }
  }
  return crossings & 1;
}

// A tilted enrolment quad over a 160 x 160 picture, every pixel tested as the picture
// drawing does.
template <uint32_t (*Contains)(kq_point, const kq_point*, int32_t)>
void QuadCoverage(benchmark::State& state) {
  const kq_point quad[4] = {{22, 9}, {141, 31}, {128, 150}, {12, 119}};
  uint32_t inside = 0;
  for (auto _ : state) {
    // Reset on each pass, so the reported counter is the pixel count of one pass and can be
    // compared between the two implementations.
    inside = 0;
    for (int16_t r = 0; r < 160; ++r) {
      // The column is x and the row is y. One pass makes 25600 calls, the figure used for the
      // items processed.
      for (int16_t c = 0; c < 160; ++c) inside += Contains(kq_point{c, r}, quad, 4);
    }
    benchmark::DoNotOptimize(inside);
  }
  state.counters["inside"] = inside;
  state.SetItemsProcessed(state.iterations() * 160 * 160);
}

void BM_QuadCoverage_Library(benchmark::State& state) { QuadCoverage<kq_polygon_contains>(state); }
BENCHMARK(BM_QuadCoverage_Library);

void BM_QuadCoverage_ModuloBaseline(benchmark::State& state) { QuadCoverage<ModuloContains>(state); }
BENCHMARK(BM_QuadCoverage_ModuloBaseline);

// The earlier root: Newton steps from a power of two at or above the root, one quotient each.
__attribute__((noinline)) uint32_t NewtonFloorRoot(uint32_t x) {
  // Also keeps zero away from __builtin_clz, whose result is undefined for it.
  if (x < 2) return x;
  const uint32_t bits = 32 - static_cast<uint32_t>(__builtin_clz(x));
  // Starting at or above the root lets the steps fall until they stop improving. For x = 100, 7
  // bits give a start of 16, then 11, then 10; the next step is 10 again, so 10 is returned.
  uint32_t root = 1u << ((bits + 1) / 2);
  for (;;) {
    const uint32_t next = (root + x / root) >> 1;
    if (next >= root) return root;
    root = next;
  }
}

uint32_t NewtonIsqrt16(uint32_t x) {
  // The floor root of 4x is twice the root in whole units, so adding 1 and halving rounds to
  // nearest: x = 3 gives 3 and then 2, x = 2 gives 2 and then 1. From 16384 on, the root is
  // rounded down instead, so 16640 gives 128.
  if (x < 16384) return (NewtonFloorRoot(x * 4) + 1) >> 1;
  return NewtonFloorRoot(x);
}

// Every input of the 16-bit root once: squared gradient magnitudes and minutia distances.
template <uint32_t (*Root)(uint32_t)>
void Isqrt16Sweep(benchmark::State& state) {
  uint32_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    // The total stays below 65536 * 256, so it cannot overflow 32 bits. Equal sums from both
    // benchmarks are a quick sign that the roots agree.
    for (uint32_t x = 0; x < 65536; ++x) sum += Root(x);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * 65536);
}

void BM_Isqrt16_Library(benchmark::State& state) { Isqrt16Sweep<kq_isqrt16>(state); }
BENCHMARK(BM_Isqrt16_Library);

void BM_Isqrt16_NewtonBaseline(benchmark::State& state) { Isqrt16Sweep<NewtonIsqrt16>(state); }
BENCHMARK(BM_Isqrt16_NewtonBaseline);

}  // namespace

// Expands to main, which handles the benchmark flags and runs what the BENCHMARK lines registered
// during static initialisation.
BENCHMARK_MAIN();
