// The verification paths on generator impressions: type-74 extraction at 160 x 160 and
// 88 x 112, the minutiae-map matcher of a probe against one print, the spectral search with
// 3 and 24 candidate angles, sampled and not, the spectral correlation against a plain loop
// over the same cell pairs (its baseline), the ridge map extraction against FFTW3 doing the
// same 32 x 32 block transforms, and the ridge map comparison. Each library benchmark
// reports its peak heap above the start.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/bench/verify_inputs.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/verify/minutiae_map.h"
#include "fingerprint/matcher/verify/qox_block.h"
#include "fingerprint/matcher/verify/ridgemap.h"
#include "fingerprint/matcher/verify/ridgemap_compare.h"
#include "fingerprint/testing/fppeer/peer_extractor.h"
#include "fingerprint/testing/fppeer/peer_verifier.h"

namespace {

using verify_inputs::Block;
using verify_inputs::Extract74;
using verify_inputs::Impression;

// Clears the recorded peak and returns the bytes live at this moment. Call it after the fixtures
// are built and just before the timed loop, so that their memory belongs to the baseline.
size_t StartPeak() {
  kq_alloc_reset_peak();
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  return stats.live_bytes;
}

// Reports how far the peak rose above the baseline from StartPeak. It reads the peak and not the
// live bytes, because the loops free their output on every pass: with 1000 bytes live at the start
// and a peak of 5000, the counter shows 4000.
void ReportPeak(benchmark::State& state, size_t start) {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  state.counters["peak_heap_bytes"] = static_cast<double>(stats.peak_bytes - start);
}

// The frame and the properties are made once, outside the timing. Each pass deletes its template,
// so the peak is that of one extraction and does not grow with the number of iterations.
void BM_Extract74(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> pixels = Impression(width, height, 0);
  kq_properties* props = kq_properties_create();
  kq_setting_set_sensor_size(props, 6);
  const size_t start = StartPeak();
  for (auto _ : state) {
    kq_template* t = Extract74(props, pixels, width, height);
    benchmark::DoNotOptimize(t);
    kq_template_delete(t);
  }
  ReportPeak(state, start);
  kq_properties_delete(props);
}
// Each pair is width, then height, in the order that range(0) and range(1) are read.
BENCHMARK(BM_Extract74)->Args({160, 160})->Args({88, 112})->Unit(benchmark::kMillisecond);

// Type-74 minutiae and the type-77 ridge map of one frame, beside the peer's minutiae
// detection of the same frame. The peer detects on a worker thread of its library, so both
// report wall time.
void BM_Extract74And77(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> pixels = Impression(width, height, 0);
  kq_properties* props = kq_properties_create();
  kq_setting_set_sensor_size(props, 6);
  kq_ridgemap_params params;
  kq_ridgemap_default_params(&params);
  const size_t start = StartPeak();
  for (auto _ : state) {
    // The template stays alive while the ridge map is extracted, so the reported peak covers both
    // results of a frame held together.
    kq_template* t = Extract74(props, pixels, width, height);
    uint8_t* data = nullptr;
    uint16_t length = 0;
    // This call takes height before width, unlike Extract74. For the 88 x 112 frame a swap would
    // read the rows with the wrong stride.
    benchmark::DoNotOptimize(kq_ridgemap_extract(pixels.data(), static_cast<int16_t>(height),
                                                 static_cast<int16_t>(width), &data, &length, nullptr, nullptr,
                                                 &params));
    benchmark::DoNotOptimize(t);
    kq_template_delete(t);
    // The extraction hands over the buffer, which has to go back through kq_free on each pass.
    kq_free(data);
  }
  ReportPeak(state, start);
  kq_properties_delete(props);
}
BENCHMARK(BM_Extract74And77)->Args({160, 160})->Args({88, 112})->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports no heap counter, only the number of minutiae left by the last pass, as a check that the
// peer found a plausible amount of work in the frame.
void BM_PeerExtract(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> pixels = Impression(width, height, 0);
  std::vector<fppeer::PeerMinutia> found;
  std::string error;
  for (auto _ : state) {
    if (!fppeer::PeerMinutiae(pixels, width, height, &found, &error)) {
      // SkipWithError only marks the run as failed; the loop must still be left by hand.
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["minutiae"] = static_cast<double>(found.size());
}
BENCHMARK(BM_PeerExtract)->Args({160, 160})->Args({88, 112})->Unit(benchmark::kMillisecond)->UseRealTime();

// Two type-67 templates of the same finger at 160 x 160.
struct Pair {
  kq_template* first = nullptr;
  kq_template* second = nullptr;
  // Takes two impressions of the one master that differ in placement and noise. The templates are
  // used after the properties are deleted, so they must not depend on them.
  Pair() {
    kq_properties* props = kq_properties_create();
    kq_setting_set_sensor_size(props, 6);
    first = Extract74(props, Impression(160, 160, 1), 160, 160);
    second = Extract74(props, Impression(160, 160, 2), 160, 160);
    kq_properties_delete(props);
  }
};
// The pair is built on the first call and then kept for the life of the process. That first call
// has to come before StartPeak, or the two extractions would count towards the measured peak.
const Pair& Templates() {
  static const Pair pair;
  return pair;
}

void BM_MinutiaeMapMatch(benchmark::State& state) {
  const uint8_t *a = nullptr, *b = nullptr;
  uint32_t la = 0, lb = 0;
  // The pointers received here are never freed by the benchmark; the static pair keeps the
  // templates behind them alive.
  kq_template_get_format_data(Templates().first, 2, &a, &la);
  kq_template_get_format_data(Templates().second, 2, &b, &lb);
  const size_t start = StartPeak();
  for (auto _ : state) {
    // The result array goes in with preset values and comes back overwritten. Declaring it inside
    // the loop gives each match the same starting state instead of the output of the one before.
    uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
    kq_minutiae_alignment alignment{};
    benchmark::DoNotOptimize(kq_minutiae_map_match(a, la, b, lb, result, 0, nullptr, &alignment, 3));
    benchmark::DoNotOptimize(result[0]);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_MinutiaeMapMatch)->Unit(benchmark::kMicrosecond);

// A probe verified against one print: ours extracts the probe's template of the argument's
// type (67, or 74 which holds the same type-67 entry and adds the fine maps) and matches its
// minutiae with the minutiae-map matcher; the peer verifies the probe frame on its
// virtual-image device against the print it enrolled. Wall time, as the peer works on its
// library's threads.
void BM_ProbeVerify(benchmark::State& state) {
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> enrol = Impression(160, 160, 1), probe = Impression(160, 160, 2);
  kq_properties* props = kq_properties_create();
  kq_setting_set_sensor_size(props, 6);
  // The enrolled side is a type-74 template whatever the argument is; only the probe's type
  // varies. It is made before the loop, so the timing covers probe extraction and matching alone.
  kq_template* enrolled = Extract74(props, enrol, 160, 160);
  const uint8_t* a = nullptr;
  uint32_t la = 0;
  kq_template_get_format_data(enrolled, 2, &a, &la);
  uint16_t score = 0;
  const size_t start = StartPeak();
  for (auto _ : state) {
    kq_template* t = verify_inputs::Extract(props, probe, 160, 160, type);
    const uint8_t* b = nullptr;
    uint32_t lb = 0;
    kq_template_get_format_data(t, 2, &b, &lb);
    uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
    kq_minutiae_alignment alignment{};
    benchmark::DoNotOptimize(kq_minutiae_map_match(a, la, b, lb, result, 0, nullptr, &alignment, 3));
    score = result[0];
    // The minutiae pointer was obtained from this template, so the template may go only after the
    // match has run.
    kq_template_delete(t);
  }
  ReportPeak(state, start);
  state.counters["score"] = score;
  kq_template_delete(enrolled);
  kq_properties_delete(props);
}
BENCHMARK(BM_ProbeVerify)->Arg(67)->Arg(74)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the device and enrolling the print happen before the loop, so only the verification of
// the probe is timed, as in BM_ProbeVerify.
void BM_PeerProbeVerify(benchmark::State& state) {
  std::string error;
  const std::unique_ptr<fppeer::PeerVerifier> peer = fppeer::PeerVerifier::Open(&error);
  const fppeer::PeerFrame enrol{Impression(160, 160, 1), 160, 160}, probe{Impression(160, 160, 2), 160, 160};
  // The null test comes first, so Enrol is never called on a peer that failed to open. Either
  // failure leaves its text in error, and the run ends before the loop starts.
  if (peer == nullptr || !peer->Enrol(enrol, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  fppeer::PeerVerdict verdict;
  for (auto _ : state) {
    if (!peer->Verify(probe, &verdict, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["score"] = verdict.score;
}
BENCHMARK(BM_PeerProbeVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second block is the first one moved by (2, 1), so the search has a real displacement to
// find. The benchmark argument is passed on unchanged as the flag word.
void BM_QoxSearch(benchmark::State& state) {
  const std::vector<uint8_t> a = Block(0, 0), b = Block(2, 1);
  const uint32_t flags = static_cast<uint32_t>(state.range(0));
  // The work size depends on the flags, so the buffer is sized for each argument. It is allocated
  // once and reused, which keeps allocation out of the timing.
  std::vector<uint8_t> work(kq_qox_work_size(a.data(), a.size(), b.data(), b.size(), flags) * 9 + 64);
  for (auto _ : state) {
    uint16_t result[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
    kq_qox_alignment alignment{};
    benchmark::DoNotOptimize(kq_qox_search(work.data(), work.size(), a.data(), a.size(), b.data(), b.size(), 0,
                                           result, nullptr, &alignment, flags));
  }
}
// 3 and 24 angles, each sampled (the default) and not.
BENCHMARK(BM_QoxSearch)
    ->Arg(0x18)
    ->Arg(0x18 | KQ_QOX_NO_SAMPLING)
    ->Arg(0x18 | KQ_QOX_ALL_ANGLES)
    ->Arg(0x18 | KQ_QOX_ALL_ANGLES | KQ_QOX_NO_SAMPLING)
    ->Unit(benchmark::kMicrosecond);

// Two blocks displaced by (2, 1) with their extents, shared by the library correlation and the
// plain loop so that both read identical cells. The vectors are filled by their initialisers
// before the constructor body reads them. The offset of 10 skips the block's header; 24 x 24 cells
// of two bytes follow, 1152 bytes in all.
struct Maps {
  std::vector<uint8_t> a = Block(0, 0), b = Block(2, 1);
  kq_qox_extent_record ea{}, eb{};
  Maps() {
    kq_qox_extents(a.data() + 10, 24, 24, &ea, 0);
    kq_qox_extents(b.data() + 10, 24, 24, &eb, 0);
  }
};

void BM_QoxCorrelate(benchmark::State& state) {
  const Maps m;
  for (auto _ : state) {
    uint32_t score = 0;
    // The moved block goes first and the shift is given as (2, 1), the same pairing that
    // BM_PlainCorrelate spells out in its index arithmetic.
    benchmark::DoNotOptimize(kq_qox_correlate(m.b.data() + 10, 24, 24, &m.eb, m.a.data() + 10, 24, 24, &m.ea, 2, 1,
                                              &score, 1, 0, 59));
    benchmark::DoNotOptimize(score);
  }
}
BENCHMARK(BM_QoxCorrelate);

// The baseline: the same cell pairs of the overlap in a plain double loop.
void BM_PlainCorrelate(benchmark::State& state) {
  const Maps m;
  const uint8_t* a = m.a.data() + 10;
  const uint8_t* b = m.b.data() + 10;
  for (auto _ : state) {
    uint64_t sum = 0;
    uint32_t pairs = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        // Cell (5, 3) of the moved block is paired with cell (3, 2) of the other. Columns 0 and 1
        // and row 0 have no partner, which leaves at most 22 x 23 = 506 pairs.
        const int x1 = x - 2, y1 = y - 1;
        if (x1 < 0 || y1 < 0) continue;
        const uint8_t* p = b + 2 * (y * 24 + x);
        const uint8_t* q = a + 2 * (y1 * 24 + x1);
        // A zero second byte marks an empty cell, as Block writes outside its disc. Such pairs add
        // nothing and are not counted.
        if (p[1] == 0 || q[1] == 0) continue;
        const int df = std::abs(int(q[1]) - p[1]);
        // The first byte is cyclic, so the difference is wrapped to eight signed bits: 4 against
        // 250 gives -246, which wraps to 10 and not 246.
        const int d_o = std::abs(int(static_cast<int8_t>(static_cast<uint8_t>(q[0] - p[0]))));
        // Each factor falls from 21 to 0 as the difference grows. Equal cells add 441, differences
        // of 3 and 5 add 18 x 16 = 288, and a difference of 21 or more adds 0 but still counts as
        // a pair.
        sum += static_cast<uint64_t>(std::max(0, 21 - df) * std::max(0, 21 - d_o));
        ++pairs;
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_PlainCorrelate);

void BM_RidgemapExtract(benchmark::State& state) {
  const std::vector<uint8_t> pixels = Impression(160, 160, 3);
  kq_ridgemap_params params;
  kq_ridgemap_default_params(&params);
  // Taken after the pixels and parameters exist, so the peak is that of one extraction; the map is
  // freed on each pass.
  const size_t start = StartPeak();
  for (auto _ : state) {
    uint8_t* data = nullptr;
    uint16_t length = 0;
    benchmark::DoNotOptimize(kq_ridgemap_extract(pixels.data(), 160, 160, &data, &length, nullptr, nullptr, &params));
    kq_free(data);
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_RidgemapExtract)->Unit(benchmark::kMillisecond);

// The baseline: the same 40 x 40 tapered 32 x 32 windows through FFTW3's real transform and
// their power, in single precision.
void BM_FftwBlockTransforms(benchmark::State& state) {
  const std::vector<uint8_t> pixels = Impression(160, 160, 3);
  float* window = fftwf_alloc_real(32 * 32);
  // A real transform over 32 columns yields 32 / 2 + 1 = 17 distinct columns; the rest are their
  // conjugates and are not stored.
  fftwf_complex* spectrum = fftwf_alloc_complex(32 * 17);
  // FFTW_MEASURE times trial transforms and overwrites both arrays, so planning must come before
  // the window is filled. It is also slow, hence outside the loop.
  fftwf_plan plan = fftwf_plan_dft_r2c_2d(32, 32, window, spectrum, FFTW_MEASURE);
  float taper[32];
  // A symmetric ramp computed with integer division before the cast: entries 0 and 31 become 0,
  // entry 1 becomes 17, and entries 15 and 16 become 248.
  for (int i = 0; i < 32; ++i) taper[i] = static_cast<float>((127 + 4228 * (i < 16 ? i : 31 - i)) / 256);
  for (auto _ : state) {
    float total = 0;
    for (int by = 0; by < 40; ++by) {
      for (int bx = 0; bx < 40; ++bx) {
        float sum = 0;
        int n = 0;
        for (int k = 0; k < 32; ++k) {
          for (int j = 0; j < 32; ++j) {
            // The window reaches 14 pixels beyond its 4 x 4 block on each side. Block 0 spans -14
            // to 17, so a corner window holds only 18 x 18 pixels of the frame, and the mean is
            // taken over those alone.
            const int y = by * 4 - 14 + k, x = bx * 4 - 14 + j;
            if (y < 0 || x < 0 || y >= 160 || x >= 160) continue;
            sum += pixels[y * 160 + x];
            ++n;
          }
        }
        const float mean = n > 0 ? sum / n : 0;
        for (int k = 0; k < 32; ++k) {
          for (int j = 0; j < 32; ++j) {
            const int y = by * 4 - 14 + k, x = bx * 4 - 14 + j;
            const bool inside = y >= 0 && x >= 0 && y < 160 && x < 160;
            // The mean is removed before tapering, so plain brightness does not leak into the
            // spectrum. Pixels outside the frame become 0, the same level as the mean.
            window[k * 32 + j] = inside ? (pixels[y * 160 + x] - mean) * taper[j] * taper[k] : 0;
          }
        }
        fftwf_execute(plan);
        // Adding up the power of each bin does the work being compared and makes the result depend
        // on each transform, so none can be dropped.
        for (int i = 0; i < 32 * 17; ++i) total += spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1];
      }
    }
    benchmark::DoNotOptimize(total);
  }
  fftwf_destroy_plan(plan);
  // Memory from the fftwf_alloc functions must go back through fftwf_free, not free or delete.
  fftwf_free(spectrum);
  fftwf_free(window);
}
BENCHMARK(BM_FftwBlockTransforms)->Unit(benchmark::kMillisecond);

void BM_RidgemapCompare(benchmark::State& state) {
  kq_ridgemap_params params;
  kq_ridgemap_default_params(&params);
  const std::vector<uint8_t> a = Impression(160, 160, 4), b = Impression(160, 160, 5);
  uint8_t *da = nullptr, *db = nullptr;
  uint16_t la = 0, lb = 0;
  kq_ridgemap_extract(a.data(), 160, 160, &da, &la, nullptr, nullptr, &params);
  kq_ridgemap_extract(b.data(), 160, 160, &db, &lb, nullptr, nullptr, &params);
  // Both maps are already live here, so the peak shows only what the comparison itself allocates.
  const size_t start = StartPeak();
  for (auto _ : state) {
    int16_t features[KQ_RIDGEMAP_FEATURES];
    // The count goes in as the size of the features array and is passed by pointer, so it is set
    // again for each comparison.
    uint8_t count = KQ_RIDGEMAP_FEATURES;
    kq_ridgemap_alignment alignment{};
    benchmark::DoNotOptimize(kq_ridgemap_compare(da, la, db, lb, features, &count, &alignment, nullptr));
  }
  ReportPeak(state, start);
  kq_free(da);
  kq_free(db);
}
BENCHMARK(BM_RidgemapCompare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
