// The extraction stages against their baselines on the same frames: block orientation
// against an OpenCV Sobel and box-filter structure tensor, contour thinning against
// OpenCV's ximgproc thinning, the block spectra and the tile enhancement against FFTW3
// computing the same window transforms; the quality estimation and the quality and skin
// assessment per call; the pipeline with and without the ridge tracer, and the peer
// extractor (libfprint-2's minutiae detection) on the same frames. Each benchmark reports the
// peak heap of the library operation (bytes above the start).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/skin_assessment.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/extract/enhance.h"
#include "fingerprint/matcher/extract/pipeline.h"
#include "fingerprint/matcher/extract/ridge_period.h"
#include "fingerprint/matcher/image/contour_thinning.h"
#include "fingerprint/matcher/image/quality_estimate.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/image/segmentation.h"
#include "fingerprint/testing/fppeer/peer_extractor.h"
#include "testing/fpsynth/master_print.h"

namespace {

// Pixels are row-major, rows * columns bytes. Rows come first here, while some callees take the
// width first.
struct Frame {
  uint32_t rows, columns;
  std::vector<uint8_t> pixels;
};

// A synthetic master print cut to the frame size (the finger fills the frame).
Frame MakeFrame(uint32_t rows, uint32_t columns) {
  // The master is twice the frame's size on each side and the cut is taken from its middle: for
  // 160 x 160 the master is 320 x 320 and x runs from 80 to 239.
  fpsynth::MasterOptions options;
  options.width = static_cast<int>(columns * 2);
  options.height = static_cast<int>(rows * 2);
  fpsynth::MasterPrint master;
  std::string error;
  fpsynth::MasterPrint::Make(options, 7, &master, &error);
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double v = master.Intensity(columns / 2.0 + x, rows / 2.0 + y);
      // Clamping must precede the narrowing cast, which would otherwise wrap: -3.2 gives 0, 254.6
      // rounds to 255 and 300 gives 255.
      f.pixels[y * columns + x] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
    }
  }
  return f;
}

// The first call builds both frames, whichever is asked for; later calls share them. Call it
// before the timed loop. Index 0 is 160 x 160, any other value 360 rows by 256 columns.
const Frame& FrameOf(int which) {
  static const Frame small = MakeFrame(160, 160);
  static const Frame large = MakeFrame(360, 256);
  return which == 0 ? small : large;
}

// Expects the value ResetPeak returned for the same run; the difference is the largest extra heap
// held at one moment of the loop.
void ReportPeak(benchmark::State& state, size_t start) {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  state.counters["peak_heap_bytes"] = static_cast<double>(stats.peak_bytes - start);
}

// Call after inputs and output buffers exist, so that the peak starts from their level and shows
// only what the measured operation adds.
size_t ResetPeak() {
  kq_alloc_reset_peak();
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  return stats.live_bytes;
}

void BM_BlockOrientation_Ours(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  // Only whole blocks count: 160 / 12 gives 13, leaving 4 pixels over, and the large frame gives
  // 30 x 21 blocks. The output buffers hold one byte per block.
  const uint32_t b = 12, nbr = f.rows / b, nbc = f.columns / b;
  std::vector<uint8_t> orientation(nbr * nbc), coherence(nbr * nbc);
  size_t start = ResetPeak();
  for (auto _ : state) {
    kq_block_orientation(f.pixels.data(), f.rows, f.columns, nullptr, orientation.data(),
                         coherence.data(), nbr, nbc, b, nullptr, 0);
    benchmark::DoNotOptimize(orientation.data());
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_BlockOrientation_Ours)->Arg(0)->Arg(1);

void BM_BlockOrientation_OpenCvTensor(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const int b = 12;
  // The Mat wraps the shared frame without a copy. The const_cast is needed for the constructor
  // only; the image must stay a source, since other benchmarks use the same frame.
  cv::Mat image(static_cast<int>(f.rows), static_cast<int>(f.columns), CV_8U,
                const_cast<uint8_t*>(f.pixels.data()));
  cv::Mat gx, gy, xx, yy, xy, sxx, syy, sxy;
  std::vector<uint8_t> orientation((f.rows / b) * (f.columns / b));
  for (auto _ : state) {
    // The 3 x 3 Sobel weights add up to 8 in magnitude, so the factor 1/8 turns a ramp of one grey
    // level per pixel into a gradient of 1.
    cv::Sobel(image, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(image, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    cv::multiply(gx, gx, xx);
    cv::multiply(gy, gy, yy);
    cv::multiply(gx, gy, xy);
    // With an even size the default anchor is 6, so the window at centre r covers r - 6 to r + 5.
    // Sampled at r = 6 it averages rows 0 to 11, exactly the first block.
    cv::boxFilter(xx, sxx, -1, cv::Size(b, b));
    cv::boxFilter(yy, syy, -1, cv::Size(b, b));
    cv::boxFilter(xy, sxy, -1, cv::Size(b, b));
    size_t k = 0;
    // Steps through block centres and stops before a partial block. For 160 rows r runs 6, 18, ...
    // 150, which is 13 values and matches the size of orientation, so k stays in range.
    for (int r = b / 2; r + b / 2 <= image.rows; r += b) {
      for (int c = b / 2; c + b / 2 <= image.cols; c += b) {
        // The tensor gives the doubled gradient angle: its tangent is 2 Sxy / (Sxx - Syy). Using
        // means instead of sums changes nothing, as the scale cancels. With gx = gy = 1, a = 2 and
        // d = 0, a doubled angle of 90 degrees.
        float a = 2 * sxy.at<float>(r, c), d = sxx.at<float>(r, c) - syy.at<float>(r, c);
        orientation[k++] = static_cast<uint8_t>(std::atan2(a, d) * 128 / M_PI);
      }
    }
    benchmark::DoNotOptimize(orientation.data());
  }
}
BENCHMARK(BM_BlockOrientation_OpenCvTensor)->Arg(0)->Arg(1);

// Binary ridge image of a frame: ridges (dark) are objects.
std::vector<uint8_t> RidgeImage(const Frame& f, uint8_t object, uint8_t background) {
  std::vector<uint8_t> out(f.pixels.size());
  // The two thinning routines mark objects differently, so the caller chooses the values: 0 on 1
  // for the library's own, 255 on 0 for OpenCV.
  for (size_t i = 0; i < out.size(); ++i) out[i] = f.pixels[i] < 128 ? object : background;
  // Clears a border two pixels wide on each side, so no object reaches the edge. The frame must
  // have at least two rows and two columns for these offsets to be valid.
  for (uint32_t c = 0; c < f.columns; ++c) {
    out[c] = out[f.columns + c] = background;
    out[(f.rows - 1) * f.columns + c] = out[(f.rows - 2) * f.columns + c] = background;
  }
  for (uint32_t r = 0; r < f.rows; ++r) {
    out[r * f.columns] = out[r * f.columns + 1] = background;
    out[r * f.columns + f.columns - 1] = out[r * f.columns + f.columns - 2] = background;
  }
  return out;
}

void BM_ThinContours_Ours(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const std::vector<uint8_t> ridges = RidgeImage(f, 0, 1);
  std::vector<uint8_t> work(ridges.size());
  std::vector<uint8_t*> rows(f.rows);
  // The row pointers refer to work's storage, so work must not be resized afterwards. The memcpy
  // in the loop refills it in place and keeps them valid.
  kq_img_row_table(work.data(), f.rows, f.columns, rows.data());
  size_t start = ResetPeak();
  for (auto _ : state) {
    // Thinning is in place; without the refill, iterations after the first would measure an
    // already thin image. The copy counts towards the time.
    std::memcpy(work.data(), ridges.data(), ridges.size());
    kq_thin_contours(rows.data(), f.rows, f.columns);
    benchmark::DoNotOptimize(work.data());
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_ThinContours_Ours)->Arg(0)->Arg(1);

void BM_ThinContours_OpenCvXimgproc(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  std::vector<uint8_t> ridges = RidgeImage(f, 255, 0);
  cv::Mat input(static_cast<int>(f.rows), static_cast<int>(f.columns), CV_8U, ridges.data());
  cv::Mat output;
  for (auto _ : state) {
    cv::ximgproc::thinning(input, output, cv::ximgproc::THINNING_ZHANGSUEN);
    benchmark::DoNotOptimize(output.data);
  }
}
BENCHMARK(BM_ThinContours_OpenCvXimgproc)->Arg(0)->Arg(1);

void BM_BlockSpectrum_Ours(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const uint32_t b = 12, nbr = f.rows / b, nbc = f.columns / b;
  // One byte per block in each of the three maps, allocated before the peak reset and reused by
  // all iterations.
  std::vector<uint8_t> period(nbr * nbc), frequency(nbr * nbc), angle(nbr * nbc);
  size_t start = ResetPeak();
  for (auto _ : state) {
    kq_block_spectrum(f.pixels.data(), f.rows, f.columns, b, 18, 5, nbr, nbc, period.data(),
                      frequency.data(), angle.data());
    benchmark::DoNotOptimize(period.data());
  }
  ReportPeak(state, start);
}
BENCHMARK(BM_BlockSpectrum_Ours)->Arg(0)->Arg(1);

// The same windows (32 x 32 around each block, windowed) through FFTW's real transform,
// with the power of the half spectrum.
void BM_BlockSpectrum_Fftw(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const int b = 12, nbr = static_cast<int>(f.rows) / b, nbc = static_cast<int>(f.columns) / b;
  float* in = fftwf_alloc_real(32 * 32);
  // A real 32 x 32 transform has a symmetric spectrum, so FFTW stores only 32 / 2 + 1 = 17 columns
  // for each of the 32 rows.
  fftwf_complex* out = fftwf_alloc_complex(32 * 17);
  // FFTW_MEASURE times trial transforms and overwrites both arrays, so planning comes before any
  // input is written and stays outside the timed loop.
  fftwf_plan plan = fftwf_plan_dft_r2c_2d(32, 32, in, out, FFTW_MEASURE);
  std::vector<float> window(32), power(32 * 17);
  // Half-sine taper sampled at half steps, which makes it symmetric: about 0.05 at both ends and
  // 0.999 at 15 and 16.
  for (int j = 0; j < 32; ++j) window[j] = static_cast<float>(std::sin(M_PI * (j + 0.5) / 32));
  for (auto _ : state) {
    for (int br = 0; br < nbr; ++br) {
      for (int bc = 0; bc < nbc; ++bc) {
        // Centres the 32-pixel window on the 12-pixel block: (32 - 12) / 2 = 10 pixels of margin.
        // Block 0 therefore covers -10 to 21 and reaches outside the frame.
        const int top = br * b - 10, left = bc * b - 10;
        for (int i = 0; i < 32; ++i) {
          for (int j = 0; j < 32; ++j) {
            int r = top + i, c = left + j;
            // Subtracting 128 makes mid-grey zero, so the zeros used outside the frame act as
            // mid-grey and not as a black edge. The bounds are tested before the pixel is read.
            float p = (r >= 0 && c >= 0 && r < static_cast<int>(f.rows) &&
                       c < static_cast<int>(f.columns))
                          ? f.pixels[r * f.columns + c] - 128.0f
                          : 0.0f;
            in[i * 32 + j] = window[i] * window[j] * p;
          }
        }
        fftwf_execute(plan);
        for (int k = 0; k < 32 * 17; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        // Placed inside the block loops because power is overwritten for each block; this keeps
        // every block's result observable.
        benchmark::DoNotOptimize(power.data());
      }
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_BlockSpectrum_Fftw)->Arg(0)->Arg(1);

// Period, orientation and quality hold one value per pixel, the mask one per block of side b. The
// two counters let the FFTW baseline run a matching number of transforms.
struct EnhanceInputs {
  uint32_t b, nbr, nbc;
  std::vector<uint8_t> period, orientation, quality, mask;
  uint32_t transforms = 0;  // distinct filters summed over the tiles: inverse transforms
  uint32_t tiles = 0;
};

EnhanceInputs InputsOf(const Frame& f) {
  EnhanceInputs in;
  in.b = 12;
  in.nbr = f.rows / 12;
  in.nbc = f.columns / 12;
  std::vector<uint8_t> codes(in.nbr * in.nbc), coherence(in.nbr * in.nbc);
  kq_block_orientation(f.pixels.data(), f.rows, f.columns, nullptr, codes.data(),
                       coherence.data(), in.nbr, in.nbc, 12, nullptr, 0);
  in.orientation.resize(f.pixels.size());
  // Spreads the block codes over the pixels, since the enhancement and the filter count below read
  // an orientation for each pixel.
  kq_orientation_upsample(codes.data(), in.nbr, in.nbc, 12, in.orientation.data(), f.rows,
                          f.columns);
  // Period, quality and mask are constant, so only the orientation makes the filters within a tile
  // differ.
  in.period.assign(f.pixels.size(), 9);
  in.quality.assign(f.pixels.size(), 80);
  in.mask.assign(in.nbr * in.nbc, 1);
  // Tiles of 16 x 16, clipped at the frame edge: the small frame has 10 x 10 = 100, the large one
  // 23 x 16 = 368, its last row being half height.
  for (uint32_t ty = 0; ty < f.rows; ty += 16) {
    for (uint32_t tx = 0; tx < f.columns; tx += 16) {
      // A fresh set of flags for each tile, so a filter used in two tiles counts twice. Indexing
      // is unchecked: filter indices must stay below 528.
      std::vector<bool> seen(528);
      for (uint32_t y = ty; y < ty + 16 && y < f.rows; ++y) {
        for (uint32_t x = tx; x < tx + 16 && x < f.columns; ++x) {
          size_t p = y * f.columns + x;
          // The literals 80 and 1 repeat the quality and mask values filled in above; change them
          // together or the count no longer describes the inputs.
          uint32_t index = kq_enhance_filter_index(in.period[p], in.orientation[p], 80, 1);
          if (!seen[index]) ++in.transforms;
          seen[index] = true;
        }
      }
      ++in.tiles;
    }
  }
  return in;
}

void BM_EnhanceTiles_Ours(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const EnhanceInputs in = InputsOf(f);
  std::vector<int8_t> out(f.pixels.size());
  size_t start = ResetPeak();
  for (auto _ : state) {
    kq_enhance_tiles(f.pixels.data(), f.rows, f.columns, in.period.data(), in.orientation.data(),
                     in.mask.data(), in.quality.data(), in.nbr, in.nbc, in.b, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  ReportPeak(state, start);
  // Average number of distinct filters per tile, which helps explain the time: more orientations
  // in a tile mean more inverse transforms.
  state.counters["inverse_per_tile"] = static_cast<double>(in.transforms) / in.tiles;
}
BENCHMARK(BM_EnhanceTiles_Ours)->Arg(0)->Arg(1);

// FFTW doing the same transforms: one forward per tile and one inverse per distinct filter.
void BM_EnhanceTiles_Fftw(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const EnhanceInputs in = InputsOf(f);
  float* real = fftwf_alloc_real(32 * 32);
  fftwf_complex* spectrum = fftwf_alloc_complex(32 * 17);
  fftwf_complex* filtered = fftwf_alloc_complex(32 * 17);
  // Both plans are made before real and spectrum hold data, because measuring destroys their
  // contents.
  fftwf_plan forward = fftwf_plan_dft_r2c_2d(32, 32, real, spectrum, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_2d(32, 32, filtered, real, FFTW_MEASURE);
  // Rounds up, so the baseline runs at least as many inverse transforms as were counted: 250 over
  // 100 tiles gives 349 / 100 = 3 each.
  const uint32_t per_tile = (in.transforms + in.tiles - 1) / in.tiles;
  for (auto _ : state) {
    for (uint32_t t = 0; t < in.tiles; ++t) {
      // Refilled for each tile because the inverse writes into the same buffer. The tiles all take
      // the same leading pixels; a transform's cost depends on its size, not on the picture. The
      // modulo guards frames smaller than 1,024 pixels.
      for (int k = 0; k < 32 * 32; ++k) real[k] = static_cast<float>(f.pixels[k % f.pixels.size()]);
      fftwf_execute(forward);
      for (uint32_t i = 0; i < per_tile; ++i) {
        for (int k = 0; k < 32 * 17; ++k) {
          // Plays the part of applying a filter. It must also be redone before each inverse, since
          // FFTW's multi-dimensional complex-to-real transform destroys its input; spectrum itself
          // stays intact for the tile's next filter.
          filtered[k][0] = spectrum[k][0] * 0.5f;
          filtered[k][1] = spectrum[k][1] * 0.5f;
        }
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(real);
      }
    }
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  fftwf_free(real);
  fftwf_free(spectrum);
  fftwf_free(filtered);
}
BENCHMARK(BM_EnhanceTiles_Fftw)->Arg(0)->Arg(1);

void BM_QualityEstimate(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  kq_image* image = kq_image_create(static_cast<uint16_t>(f.rows),
                                    static_cast<uint16_t>(f.columns), 500, 500,
                                    f.pixels.data(), 0);
  size_t start = ResetPeak();
  for (auto _ : state) {
    // Each iteration receives a new record and deletes it, so records do not accumulate in the
    // peak; the release is timed.
    kq_quality* q = nullptr;
    kq_quality_estimate(nullptr, image, &q);
    kq_quality_delete(q);
  }
  ReportPeak(state, start);
  kq_image_delete(image);
}
BENCHMARK(BM_QualityEstimate)->Arg(0)->Arg(1);

// The whole pipeline per frame: arg 0 the frame (160 x 160 or 256 x 360), arg 1 the path
// (0 full, 1 reduced, 2 half: the frame halved first, 3 full with the ridge tracer's summary
// and features).
void BM_PipelineRun(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  const int path = static_cast<int>(state.range(1));
  std::vector<uint8_t> pixels = f.pixels;
  uint32_t rows = f.rows, columns = f.columns;
  if (path == 2) {
    // Halving happens before the loop and before the peak reset, so path 2 shows the pipeline on
    // the smaller frame alone: 80 x 80, or 180 rows by 128 columns.
    std::vector<uint8_t> half((rows / 2) * (columns / 2));
    kq_img_smooth_halve(f.pixels.data(), rows, columns, half.data());
    pixels = half;
    rows /= 2;
    columns /= 2;
  }
  uint32_t options = 0;
  if (path == 1) options = KQ_PIPELINE_REDUCED;
  if (path == 2) options = KQ_PIPELINE_HALF;
  if (path == 3) options = KQ_PIPELINE_TRACE_SUMMARY | KQ_PIPELINE_TRACE_FEATURES;
  size_t start = ResetPeak();
  uint32_t found = 0;
  for (auto _ : state) {
    // A new context per iteration keeps one run's results out of the next; its creation and
    // release are part of the time. Options and the minutiae limit must be set before the run.
    kq_extract_context* set = kq_extract_context_create();
    set->options = options;
    set->record.maximum_count = 255;
    kq_pipeline_run(pixels.data(), rows, columns, set);
    // Read before the release, which ends the record's life. The counter shows the last
    // iteration's value.
    found = set->record.count;
    kq_extract_context_release(set);
  }
  ReportPeak(state, start);
  state.counters["minutiae"] = found;
}
BENCHMARK(BM_PipelineRun)
    ->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({0, 3})
    ->Args({1, 0})->Args({1, 1})->Args({1, 2})->Args({1, 3});

// The peer extracting the same frames (the baseline of the full, reduced and half paths).
void BM_PipelineRun_Peer(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  std::vector<fppeer::PeerMinutia> found;
  std::string error;
  for (auto _ : state) {
    // The peer takes the width before the height, the reverse of the library's own calls.
    if (!fppeer::PeerMinutiae(f.pixels, static_cast<int>(f.columns), static_cast<int>(f.rows),
                              &found, &error)) {
      // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["minutiae"] = static_cast<double>(found.size());
}
// Detection runs on a worker thread of the library: wall time, not this thread's CPU time.
BENCHMARK(BM_PipelineRun_Peer)->Arg(0)->Arg(1)->UseRealTime();

void BM_QualityAndSkin(benchmark::State& state) {
  const Frame& f = FrameOf(static_cast<int>(state.range(0)));
  kq_image* image = kq_image_create(static_cast<uint16_t>(f.rows), static_cast<uint16_t>(f.columns), 500,
                                    500, f.pixels.data(), 0);
  // The properties object is created once and passed to each call, so its creation is neither
  // timed nor part of the reported peak.
  kq_properties* properties = kq_properties_create();
  size_t start = ResetPeak();
  // Declared outside the loop because skin is reported after it; the values written inside the
  // loop body are dropped with each iteration.
  uint16_t skin = 0, artificial = 0;
  for (auto _ : state) {
    uint8_t quality, area, condition;
    kq_image_quality_and_skin(properties, image, &quality, &area, &condition, &skin, &artificial);
  }
  ReportPeak(state, start);
  state.counters["skin"] = skin;
  kq_properties_delete(properties);
  kq_image_delete(image);
}
BENCHMARK(BM_QualityAndSkin)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
