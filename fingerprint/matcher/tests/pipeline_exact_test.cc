// The whole pipeline's outputs, bit for bit, folded into digests taken from the code before
// its stages were made faster: the minutiae, cores and deltas, the block and fine maps, the
// zonal grid, the ridge image, the centre, quality and area and the traced-ridge features,
// for the full, reduced and half paths and the tracer. The frames are the test's own
// (ridges with dislocations, cuts, noise and a background), independent of the print
// generator, so that changes to the generator leave the digests alone. A second digest
// covers the thinning on its own, over blotchy binary images no ridge image would give;
// others the orientation upsampling and the steered median and mean.
// The path digests that depend on the 32- and 64-point transforms were taken again when those
// became decimations in time; fp_matcher_oracle_fft_test checks them with the test oracle's
// transforms in place of the library's, so they hold the transforms as specified.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/extract/pipeline.h"
#include "fingerprint/matcher/image/contour_thinning.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/tests/fnv_digest.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

struct Frame {
  uint32_t rows, columns;
  std::vector<uint8_t> pixels;
};

// Straight ridges of a period and direction whose phase winds by a half or whole turn
// around a few points (each a minutia), on an elliptical finger over a light background,
// with noise and a few bars of the mean grey that cut ridges.
Frame Ridges(uint32_t rows, uint32_t columns, double period, double direction, int defects,
             int noise, uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 5;
  std::vector<double> px, py, winding;
  for (int d = 0; d < defects; ++d) {
    px.push_back(columns * (0.2 + 0.6 * (Next(&s) % 1000) / 1000.0));
    py.push_back(rows * (0.2 + 0.6 * (Next(&s) % 1000) / 1000.0));
    winding.push_back(Next(&s) % 2 ? 1.0 : -1.0);
  }
  struct Bar {
    uint32_t top, left, height, width;
  };
  std::vector<Bar> bars;
  for (int k = 0; k < defects / 2; ++k) {
    bars.push_back({static_cast<uint32_t>(Next(&s) % rows), static_cast<uint32_t>(Next(&s) % columns),
                    2 + static_cast<uint32_t>(Next(&s) % 4), 2 + static_cast<uint32_t>(Next(&s) % 4)});
  }
  const double cx = columns / 2.0, cy = rows / 2.0;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * (x * std::cos(direction) + y * std::sin(direction)) / period;
      // A slow bend, so that block directions vary over the frame.
      phase += 0.8 * std::sin(y * 0.02 + x * 0.013);
      for (size_t d = 0; d < px.size(); ++d) phase += winding[d] * std::atan2(y - py[d], x - px[d]);
      int v = static_cast<int>(std::lround(115 + 85 * std::cos(phase)));
      v += static_cast<int>(Next(&s) % (2 * noise + 1)) - noise;
      const double ex = (x - cx) / (0.47 * columns), ey = (y - cy) / (0.47 * rows);
      if (ex * ex + ey * ey > 1) v = 230 + static_cast<int>(Next(&s) % 9);
      f.pixels[y * columns + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (const Bar& b : bars) {
    for (uint32_t y = b.top; y < b.top + b.height && y < rows; ++y) {
      for (uint32_t x = b.left; x < b.left + b.width && x < columns; ++x) {
        f.pixels[y * columns + x] = 118;
      }
    }
  }
  return f;
}

// Concentric ridges with an arm count: one or more spirals meet at the centre.
Frame Spiral(uint32_t rows, uint32_t columns, double period, int arms, int noise, uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(rows * columns)};
  uint64_t s = seed + 17;
  const double cx = columns * 0.45, cy = rows * 0.55;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * std::hypot(x - cx, y - cy) / period + arms * std::atan2(y - cy, x - cx);
      int v = static_cast<int>(std::lround(125 + 80 * std::cos(phase)));
      v += static_cast<int>(Next(&s) % (2 * noise + 1)) - noise;
      f.pixels[y * columns + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return f;
}

std::vector<Frame> PipelineFrames() {
  return {
      Ridges(160, 160, 8.5, 0.3, 8, 12, 1),  Ridges(160, 160, 10, 1.9, 12, 25, 2),
      Ridges(360, 256, 9, 2.6, 16, 15, 3),   Ridges(256, 360, 7.5, 0.9, 10, 30, 4),
      Ridges(120, 160, 11, 1.2, 6, 8, 5),    Ridges(96, 96, 6.5, 2.2, 5, 20, 6),
      Spiral(160, 160, 9, 2, 15, 7),         Spiral(200, 180, 8, 1, 10, 8),
      Ridges(64, 150, 9.5, 0.6, 4, 12, 9),   Ridges(60, 60, 8, 1.0, 3, 10, 10),
  };
}

void AddMap(const kq_block_map& map, Digest* digest) {
  digest->Add(map.rows);
  digest->Add(map.columns);
  digest->Add(map.cell_size);
  digest->Add(static_cast<uint32_t>(map.column_offset));
  digest->Add(static_cast<uint32_t>(map.row_offset));
  const size_t cells = static_cast<size_t>(map.rows) * map.columns;
  if (map.block_map != nullptr) digest->Add(map.block_map, cells);
  if (map.fine_map != nullptr) digest->Add(map.fine_map, cells * 4);
}

void AddPoints(const kq_point_list& list, Digest* digest) {
  digest->Add(list.count);
  for (uint32_t i = 0; i < list.count; ++i) digest->Add(&list.entries[i], sizeof(list.entries[i]));
}

// Runs one path over the frame and folds every output the set holds.
void AddRun(const Frame& f, uint32_t options, Digest* digest, uint32_t* minutiae) {
  std::vector<uint8_t> pixels = f.pixels;
  ExtractContextPtr set(kq_extract_context_create());
  ASSERT_NE(set, nullptr);
  set->options = options;
  set->record.maximum_count = 255;
  set->orientation_map.enable = 3;
  set->frequency_map.enable = 3;
  set->cores.enable = 1;
  set->deltas.enable = 1;
  set->ridge_image.enable = 1;
  set->zonal_quality.enable = 1;
  digest->Add(kq_pipeline_run(pixels.data(), f.rows, f.columns, set.get()));
  const kq_minutiae_record& r = set->record;
  digest->Add(r.count);
  for (uint32_t i = 0; i < r.count; ++i) {
    const kq_minutia& m = r.minutiae[i];
    const uint8_t bytes[] = {static_cast<uint8_t>(m.y), static_cast<uint8_t>(m.y >> 8),
                             static_cast<uint8_t>(m.x), static_cast<uint8_t>(m.x >> 8),
                             m.angle, m.type, m.quality, m.period_code};
    digest->Add(bytes, sizeof(bytes));
  }
  *minutiae += r.count;
  digest->Add(r.image_height);
  digest->Add(r.image_width);
  digest->Add(r.finger_quality);
  AddPoints(set->cores, digest);
  AddPoints(set->deltas, digest);
  const kq_sample_grid& g = set->zonal_quality;
  digest->Add(g.grid_rows);
  digest->Add(g.grid_columns);
  if (g.cells != nullptr) digest->Add(g.cells, static_cast<size_t>(g.grid_rows) * g.grid_columns);
  AddMap(set->orientation_map, digest);
  AddMap(set->frequency_map, digest);
  const kq_ridge_image& ridges = set->ridge_image;
  digest->Add(ridges.rows);
  digest->Add(ridges.columns);
  if (ridges.pixels != nullptr) digest->Add(ridges.pixels, static_cast<size_t>(ridges.rows) * ridges.columns);
  digest->Add(set->centre_row);
  digest->Add(set->centre_column);
  digest->Add(set->image_quality);
  digest->Add(set->foreground_area);
  digest->Add(set->tracing_summary, sizeof(set->tracing_summary));
  for (const kq_trace_feature& t : set->trace_features) {
    digest->Add(t.length);
    if (t.bytes != nullptr) digest->Add(t.bytes, t.length);
  }
}

class PipelineExactTest : public MatcherTest {};

TEST_F(PipelineExactTest, EveryPathMatchesTheFrozenDigest) {
  const uint32_t paths[] = {0, KQ_PIPELINE_REDUCED, KQ_PIPELINE_HALF,
                            KQ_PIPELINE_TRACE_SUMMARY | KQ_PIPELINE_TRACE_FEATURES};
  const uint64_t expected[] = {6040996581074990574ull, 11063201769449425294ull,
                               15629366926273018430ull, 6786067673444480873ull};
  int p = 0;
  for (uint32_t options : paths) {
    Digest digest;
    uint32_t minutiae = 0;
    for (const Frame& f : PipelineFrames()) AddRun(f, options, &digest, &minutiae);
    // Enough minutiae that the digest covers the skeleton and minutiae stages, not only maps.
    EXPECT_GT(minutiae, 50u) << "options " << options;
    EXPECT_EQ(digest.value(), expected[p++]) << "options " << options;
  }
}

// A blotchy binary image: random blobs of object pixels, one-pixel gaps, holes and
// isolated pixels, at sizes that put objects against every edge.
std::vector<uint8_t> BlotchyImage(uint64_t* s, uint32_t* height_out, uint32_t* width_out) {
  const uint32_t height = 3 + static_cast<uint32_t>(Next(s) % 120);
  const uint32_t width = 3 + static_cast<uint32_t>(Next(s) % 120);
  std::vector<uint8_t> image(height * width, 1);
  const int blobs = 1 + static_cast<int>(Next(s) % 30);
  for (int b = 0; b < blobs; ++b) {
    const int32_t cy = static_cast<int32_t>(Next(s) % height), cx = static_cast<int32_t>(Next(s) % width);
    const int32_t ry = 1 + static_cast<int32_t>(Next(s) % 12), rx = 1 + static_cast<int32_t>(Next(s) % 12);
    for (int32_t y = cy - ry; y <= cy + ry; ++y) {
      for (int32_t x = cx - rx; x <= cx + rx; ++x) {
        if (y < 0 || x < 0 || y >= static_cast<int32_t>(height) || x >= static_cast<int32_t>(width)) continue;
        const double dy = double(y - cy) / ry, dx = double(x - cx) / rx;
        if (dy * dy + dx * dx <= 1.0) image[y * width + x] = 0;
      }
    }
  }
  // Speckle: every pixel flips with a probability that varies by trial.
  const uint32_t flips = static_cast<uint32_t>(Next(s) % 8);
  for (uint8_t& v : image) {
    if (Next(s) % 64 < flips) v ^= 1;
  }
  *height_out = height;
  *width_out = width;
  return image;
}

TEST_F(PipelineExactTest, ThinningMatchesTheFrozenDigest) {
  Digest digest;
  uint64_t s = 99;
  for (int trial = 0; trial < 40; ++trial) {
    uint32_t height, width;
    std::vector<uint8_t> image = BlotchyImage(&s, &height, &width);
    std::vector<uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + y * width;
    digest.Add(kq_thin_contours(rows.data(), height, width));
    digest.Add(image.data(), image.size());
  }
  EXPECT_EQ(digest.value(), 13821245406896297760ull);
}

// Row tables that are not one contiguous image: rows a fixed distance apart but further
// than a row, rows at uneven distances, rows in reverse order. Each thins exactly as the
// contiguous image does, and the bytes between the rows are left alone.
TEST_F(PipelineExactTest, ThinningOfAnyRowLayoutMatchesContiguousRows) {
  uint64_t s = 99;
  for (int trial = 0; trial < 40; ++trial) {
    uint32_t height, width;
    std::vector<uint8_t> expected = BlotchyImage(&s, &height, &width);
    std::vector<uint8_t> original = expected;
    std::vector<uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = expected.data() + y * width;
    const uint32_t expected_status = kq_thin_contours(rows.data(), height, width);
    for (int layout = 0; layout < 3; ++layout) {
      std::vector<size_t> start(height);
      size_t size = 0;
      for (uint32_t y = 0; y < height; ++y) {
        const uint32_t row = layout == 2 ? height - 1 - y : y;
        start[row] = size;
        size += width + (layout == 0 ? 7 : 1 + (y * 5) % 4);
      }
      std::vector<uint8_t> buffer(size, 0xEE);
      for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(buffer.data() + start[y], original.data() + y * width, width);
        rows[y] = buffer.data() + start[y];
      }
      EXPECT_EQ(kq_thin_contours(rows.data(), height, width), expected_status);
      std::vector<uint8_t> got(height * width);
      std::vector<bool> in_row(size, false);
      for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(got.data() + y * width, rows[y], width);
        for (uint32_t x = 0; x < width; ++x) in_row[start[y] + x] = true;
      }
      EXPECT_EQ(got, expected) << "trial " << trial << " layout " << layout;
      size_t gap_bytes_changed = 0;
      for (size_t k = 0; k < size; ++k) gap_bytes_changed += !in_row[k] && buffer[k] != 0xEE;
      EXPECT_EQ(gap_bytes_changed, 0u) << "trial " << trial << " layout " << layout;
    }
  }
}

// The per-pixel orientation codes from random block codes (every code, arcs across the
// 0/255 wrap), at block sizes and image sizes past and short of the grid.
TEST_F(PipelineExactTest, OrientationUpsamplingMatchesTheFrozenDigest) {
  Digest digest;
  uint64_t s = 4242;
  for (int trial = 0; trial < 60; ++trial) {
    const uint32_t b = 2 + static_cast<uint32_t>(Next(&s) % 15);
    const uint32_t nbr = 1 + static_cast<uint32_t>(Next(&s) % 24);
    const uint32_t nbc = 1 + static_cast<uint32_t>(Next(&s) % 24);
    const uint32_t rows = nbr * b - static_cast<uint32_t>(Next(&s) % b);
    const uint32_t columns = nbc * b - static_cast<uint32_t>(Next(&s) % b);
    std::vector<uint8_t> blocks(nbr * nbc);
    for (uint8_t& v : blocks) v = static_cast<uint8_t>(Next(&s));
    std::vector<uint8_t> out(rows * columns, 0xA5);
    digest.Add(kq_orientation_upsample(blocks.data(), nbr, nbc, b, out.data(), rows, columns));
    digest.Add(out.data(), out.size());
  }
  EXPECT_EQ(digest.value(), 15103907773036668258ull);
}

// The steered median of 5 and mean of 9, in place and into a separate output, on images of
// every size from below the margins up, with orientation codes that are constant over
// blocks (runs of one line direction), drawn per pixel (every direction next to every
// other) or of one code.
TEST_F(PipelineExactTest, OrientedMedianAndMeanMatchTheFrozenDigest) {
  Digest digest;
  uint64_t s = 2718;
  for (int trial = 0; trial < 90; ++trial) {
    const uint32_t height = 1 + static_cast<uint32_t>(Next(&s) % 70);
    const uint32_t width = 1 + static_cast<uint32_t>(Next(&s) % 90);
    const size_t n = static_cast<size_t>(height) * width;
    std::vector<uint8_t> image(n), orientation(n);
    const uint32_t contrast = 1 + static_cast<uint32_t>(Next(&s) % 256);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = static_cast<uint32_t>(i % width), y = static_cast<uint32_t>(i / width);
      const uint32_t ridge = (x * 3 + y * 5) % 9 < 4 ? 40 : 200;
      image[i] = static_cast<uint8_t>((ridge + Next(&s) % contrast) & 0xFF);
    }
    const uint32_t style = trial % 3;
    const uint32_t block = 4 + static_cast<uint32_t>(Next(&s) % 20);
    const uint8_t single = static_cast<uint8_t>(Next(&s));
    std::vector<uint8_t> block_codes(((height + block - 1) / block) * ((width + block - 1) / block));
    for (uint8_t& v : block_codes) v = static_cast<uint8_t>(Next(&s));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = static_cast<uint32_t>(i % width), y = static_cast<uint32_t>(i / width);
      orientation[i] = style == 0   ? block_codes[(y / block) * ((width + block - 1) / block) + x / block]
                       : style == 1 ? static_cast<uint8_t>(Next(&s))
                                    : single;
    }
    for (int filter = 0; filter < 2; ++filter) {
      auto run = filter == 0 ? &kq_img_oriented_median5 : &kq_img_oriented_mean9;
      std::vector<uint8_t> out(n, 0xA5);
      digest.Add(run(image.data(), height, width, orientation.data(), out.data()));
      digest.Add(out.data(), n);
      std::vector<uint8_t> in_place = image;
      digest.Add(run(in_place.data(), height, width, orientation.data(), in_place.data()));
      digest.Add(in_place.data(), n);
    }
  }
  EXPECT_EQ(digest.value(), 5454024844317049440ull);
}

}  // namespace
}  // namespace matcher_testing
