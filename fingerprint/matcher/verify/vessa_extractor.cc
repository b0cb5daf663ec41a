#include "fingerprint/matcher/verify/vessa_extractor.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/corner_detector.h"
#include "fingerprint/matcher/verify/descriptors.h"
#include "fingerprint/matcher/verify/vessa_keypoints.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

constexpr int32_t kBorder = 4;

constexpr uint8_t kWindowWeight[11][11] = {
    {26, 40, 55, 69, 79, 82, 79, 69, 55, 40, 26},
    {40, 60, 82, 103, 118, 124, 118, 103, 82, 60, 40},
    {55, 82, 113, 142, 162, 170, 162, 142, 113, 82, 55},
    {69, 103, 142, 177, 203, 212, 203, 177, 142, 103, 69},
    {79, 118, 162, 203, 233, 243, 233, 203, 162, 118, 79},
    {82, 124, 170, 212, 243, 255, 243, 212, 170, 124, 82},
    {79, 118, 162, 203, 233, 243, 233, 203, 162, 118, 79},
    {69, 103, 142, 177, 203, 212, 203, 177, 142, 103, 69},
    {55, 82, 113, 142, 162, 170, 162, 142, 113, 82, 55},
    {40, 60, 82, 103, 118, 124, 118, 103, 82, 60, 40},
    {26, 40, 55, 69, 79, 82, 79, 69, 55, 40, 26}};

// Class from the score density: how many of the 3 x 3 scores reach the 11 x 11 mean (both
// windows clipped to the image).
uint8_t KeypointClass(const uint8_t* score, uint32_t rows, uint32_t columns, int32_t r,
                      int32_t c) {
  const int32_t last_row = static_cast<int32_t>(rows) - 1;
  const int32_t last_column = static_cast<int32_t>(columns) - 1;
  const int32_t x0 = std::max(c - 5, 0), x1 = std::min(c + 5, last_column);
  int32_t sum = 0, pixels = 0;
  for (int32_t y = std::max(r - 5, 0); y <= std::min(r + 5, last_row); ++y) {
    const uint8_t* row = score + static_cast<size_t>(y) * columns;
    for (int32_t x = x0; x <= x1; ++x) sum += row[x];
    pixels += x1 - x0 + 1;
  }
  const int32_t mean = sum / pixels;
  int32_t count = 0;
  for (int32_t y = std::max(r - 1, 0); y <= std::min(r + 1, last_row); ++y) {
    const uint8_t* row = score + static_cast<size_t>(y) * columns;
    for (int32_t x = std::max(c - 1, 0); x <= std::min(c + 1, last_column); ++x) {
      count += row[x] >= mean;
    }
  }
  return count > 7 ? 1 : (count >= 2 ? 3 : 2);
}

// Gradient angles (1/256 turn) and magnitudes of the first quadrant, for |gx|, |gy| < 128
// (the Sobel gradients / 8 of 8-bit pixels): kq_atan2_trunc_byte(|gy|, |gx|) and
// kq_isqrt16(gx^2 + gy^2), built once.
struct QuadrantGradients {
  uint8_t angle[128][128];      // [|gy|][|gx|], 0 .. 64
  uint8_t magnitude[128][128];  // [|gy|][|gx|], below 181
};

const QuadrantGradients& Gradients() {
  static const QuadrantGradients table = [] {
    QuadrantGradients t;
    for (int32_t y = 0; y < 128; ++y) {
      for (int32_t x = 0; x < 128; ++x) {
        t.angle[y][x] = kq_atan2_trunc_byte(y, x);
        t.magnitude[y][x] = static_cast<uint8_t>(kq_isqrt16(static_cast<uint32_t>(x * x + y * y)));
      }
    }
    return t;
  }();
  return table;
}

// Orientation-histogram bin (of 32) and magnitude of the gradient (gx, gy): the quadrant's
// angle a is mirrored to 128 - a for gx < 0 and to 256 - a for gy < 0, as
// kq_atan2_trunc_byte does (a gx of 0 gives 64, or 192 below).
struct GradientBin {
  uint8_t bin;
  uint8_t magnitude;
};

GradientBin BinOf(const QuadrantGradients& table, int32_t gx, int32_t gy) {
  const int32_t ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
  uint32_t a = table.angle[ay][ax];
  if (gx < 0) a = 128 - a;
  if (gy < 0) a = 256 - a;
  return {static_cast<uint8_t>((a & 255) / 8), table.magnitude[ay][ax]};
}

// BinOf of n gradients in place (bin over gx, magnitude over gy), sixteen at a time: the
// absolute values and the mirroring run in 8-bit lanes (128 - a and 256 - a wrap to the
// same byte), the table reads one by one.
void GradientBins(int8_t* gx, int8_t* gy, size_t n, uint8_t* bin, uint8_t* magnitude) {
  typedef int8_t SignedBytes __attribute__((vector_size(16)));
  typedef uint8_t Bytes __attribute__((vector_size(16)));
  constexpr size_t kLanes = sizeof(Bytes);
  const QuadrantGradients& table = Gradients();
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    SignedBytes x, y;
    memcpy(&x, gx + i, sizeof(x));
    memcpy(&y, gy + i, sizeof(y));
    const Bytes ax = (Bytes)(x < 0 ? -x : x), ay = (Bytes)(y < 0 ? -y : y);
    Bytes angle, size;
    for (size_t k = 0; k < kLanes; ++k) {
      angle[k] = table.angle[ay[k]][ax[k]];
      size[k] = table.magnitude[ay[k]][ax[k]];
    }
    angle = x < 0 ? 128 - angle : angle;
    angle = y < 0 ? -angle : angle;
    const Bytes bins = angle >> 3;
    memcpy(bin + i, &bins, sizeof(bins));
    memcpy(magnitude + i, &size, sizeof(size));
  }
  for (; i < n; ++i) {
    const GradientBin b = BinOf(table, gx[i], gy[i]);
    bin[i] = b.bin;
    magnitude[i] = b.magnitude;
  }
}

// The orientation of a histogram: its first strict circular peak of the greatest value,
// refined by the parabola through it and its neighbours.
uint8_t PeakOrientation(const uint32_t bins[32]) {
  uint32_t peak = 0;
  bool found = false;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t v = bins[i];
    if (v > bins[(i + 31) % 32] && v > bins[(i + 1) % 32] && (!found || v > bins[peak])) {
      peak = i;
      found = true;
    }
  }
  const int32_t refined =
      kq_peak_interpolate(static_cast<int32_t>(8 * peak + 4),
                          static_cast<int32_t>(bins[(peak + 31) % 32]),
                          static_cast<int32_t>(bins[peak]),
                          static_cast<int32_t>(bins[(peak + 1) % 32]));
  return static_cast<uint8_t>(refined & 255);
}

// The 11 x 11 window of an orientation histogram, clipped to the interior pixels (the only
// ones with a gradient): rows [*y0, *y1] and columns [*x0, *x1].
void HistogramWindow(const kq_vessa_detection& k, uint32_t rows, uint32_t columns, int32_t* y0,
                     int32_t* y1, int32_t* x0, int32_t* x1) {
  *y0 = std::max(int32_t{k.y} - 5, 1);
  *y1 = std::min(int32_t{k.y} + 5, static_cast<int32_t>(rows) - 2);
  *x0 = std::max(int32_t{k.x} - 5, 1);
  *x1 = std::min(int32_t{k.x} + 5, static_cast<int32_t>(columns) - 2);
}

// kq_vessa_orientation_hist over maps of every pixel's bin and magnitude.
void OrientationFromMaps(const uint8_t* bin, const uint8_t* magnitude, uint32_t rows,
                         uint32_t columns, kq_vessa_detection* list, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    // Neighbouring pixels mostly fall in one bin: even and odd columns add to separate
    // histograms, so consecutive additions do not wait for each other.
    uint32_t halves[2][32] = {};
    int32_t y0, y1, x0, x1;
    HistogramWindow(list[k], rows, columns, &y0, &y1, &x0, &x1);
    // Column x takes the weight at x - first of its window row; a row pointer moved back
    // by first instead would point outside the table, which is undefined.
    const int32_t first = int32_t{list[k].x} - 5;
    for (int32_t y = y0; y <= y1; ++y) {
      const size_t row = static_cast<size_t>(y) * columns;
      const uint8_t* weight = kWindowWeight[y - list[k].y + 5];
      int32_t x = x0;
      for (; x < x1; x += 2) {
        halves[0][bin[row + x]] += uint32_t{magnitude[row + x]} * weight[x - first];
        halves[1][bin[row + x + 1]] += uint32_t{magnitude[row + x + 1]} * weight[x + 1 - first];
      }
      if (x == x1) halves[0][bin[row + x]] += uint32_t{magnitude[row + x]} * weight[x - first];
    }
    uint32_t bins[32];
    for (int i = 0; i < 32; ++i) bins[i] = halves[0][i] + halves[1][i];
    list[k].orientation = PeakOrientation(bins);
  }
}

// The list of the marked pixels in raster order, with their strength and class; *out_list
// stays null when count is 0.
uint32_t ListMarked(const uint8_t* score, const uint8_t* mark, uint32_t rows, uint32_t columns,
                    uint32_t count, kq_vessa_detection** out_list) {
  *out_list = nullptr;
  if (count == 0) return KQ_STAGE_OK;
  kq_vessa_detection* list =
      static_cast<kq_vessa_detection*>(kq_calloc(count, sizeof(kq_vessa_detection)));
  if (list == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t i = 0;
  for (uint32_t r = kBorder; r + kBorder < rows; ++r) {
    const uint8_t* m = mark + static_cast<size_t>(r) * columns;
    for (uint32_t c = kBorder; c + kBorder < columns; ++c) {
      if (c + 8 + kBorder <= columns) {  // skip eight unmarked pixels at once
        uint64_t word;
        memcpy(&word, m + c, sizeof(word));
        if (word == 0) {
          c += 7;
          continue;
        }
      }
      if (!m[c]) continue;
      kq_vessa_detection* k = &list[i++];
      k->x = static_cast<uint16_t>(c);
      k->y = static_cast<uint16_t>(r);
      k->strength = score[static_cast<size_t>(r) * columns + c];
      k->keypoint_class = KeypointClass(score, rows, columns, static_cast<int32_t>(r),
                                        static_cast<int32_t>(c));
    }
  }
  *out_list = list;
  return KQ_STAGE_OK;
}

// The detector on four maps of rows x columns bytes.
uint32_t Detect(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint8_t* g,
                uint8_t* score, uint8_t* mark, uint8_t* spare, kq_vessa_detection** out_list,
                uint32_t* out_count) {
  uint32_t status = kq_img_binomial3x3_u8(pixels, rows, columns, g);
  if (status != KQ_STAGE_OK) return status;
  const size_t n = static_cast<size_t>(rows) * columns;
  memset(score, 0, n);
  memset(mark, 0, n);
  kq_internal::CornerScoreMap(g, rows, columns, kBorder, score);
  const uint32_t count = kq_internal::MarkLocalMaxima(score, rows, columns, kBorder, mark);
  kq_vessa_detection* list = nullptr;
  status = ListMarked(score, mark, rows, columns, count, &list);
  if (status != KQ_STAGE_OK || count == 0) return status;
  // Orientation: the gradient histogram of the twice-smoothed image, then the structure
  // angle of the once-smoothed one picks the side within a quarter turn of it. The score and
  // mark maps are reused for the gradients, then for their bins and magnitudes.
  uint8_t* g2 = spare;
  status = kq_img_binomial3x3_u8(g, rows, columns, g2);
  if (status == KQ_STAGE_OK) {
    int8_t* gx = reinterpret_cast<int8_t*>(score);
    int8_t* gy = reinterpret_cast<int8_t*>(mark);
    kq_sobel3x3(g2, rows, columns, gx, gy);
    GradientBins(gx, gy, n, score, mark);
    OrientationFromMaps(score, mark, rows, columns, list, count);
    kq_sobel3x3(g, rows, columns, gx, gy);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t a = kq_vessa_structure_angle(gx, gy, rows, columns, list[k].y, list[k].x);
      uint32_t plus = (a + 64) & 255;
      list[k].orientation = static_cast<uint8_t>(
          kq_angle_distance_byte(plus, list[k].orientation) <= 63 ? plus : (a - 64) & 255);
    }
  }
  if (status != KQ_STAGE_OK) {
    kq_free(list);
    return status;
  }
  *out_list = list;
  *out_count = count;
  return KQ_STAGE_OK;
}

int ByStrength(const void* a, const void* b) {
  return static_cast<const kq_vessa_detection*>(b)->strength -
         static_cast<const kq_vessa_detection*>(a)->strength;
}

}  // namespace

int32_t kq_peak_interpolate(int32_t centre, int32_t left, int32_t middle, int32_t right) {
  const int64_t d = int64_t{left} - 2 * int64_t{middle} + right;
  if (d == 0) return centre;
  const int64_t q = 1024 * (int64_t{left} - right) / d;
  const int64_t offset = q >= 0 ? (q + 128) / 256 : -((-q + 128) / 256);
  return static_cast<int32_t>(centre + offset);
}

uint8_t kq_vessa_structure_angle(const int8_t* gradient_x, const int8_t* gradient_y,
                                 uint32_t /*rows*/, uint32_t columns, uint32_t y, uint32_t x) {
  // The disc i^2 + j^2 < 21: half widths of its rows i = -4 .. 4. Its 69 products of
  // gradients of at most 127 in magnitude sum to below 2^31.
  constexpr int32_t kHalfWidth[9] = {2, 3, 4, 4, 4, 4, 4, 3, 2};
  int32_t sxx = 0, sxy = 0, syy = 0;
  for (int32_t i = -4; i <= 4; ++i) {
    const size_t row = static_cast<size_t>(int64_t{y} + i) * columns + x;
    const int8_t* row_x = gradient_x + row;
    const int8_t* row_y = gradient_y + row;
    for (int32_t j = -kHalfWidth[i + 4]; j <= kHalfWidth[i + 4]; ++j) {
      const int32_t gx = row_x[j], gy = row_y[j];
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
    }
  }
  const uint32_t doubled =
      kq_atan2_trunc_byte(static_cast<int32_t>(2 * sxy), static_cast<int32_t>(sxx - syy));
  return static_cast<uint8_t>(((doubled >> 1) + 64) & 255);
}

void kq_vessa_orientation_hist(const uint8_t* pixels, uint32_t columns, uint32_t rows,
                               kq_vessa_detection* list, uint32_t count) {
  const QuadrantGradients& table = Gradients();
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t bins[32] = {};
    int32_t y0, y1, x0, x1;
    HistogramWindow(list[k], rows, columns, &y0, &y1, &x0, &x1);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const uint8_t* p = pixels + static_cast<size_t>(y) * columns + x;
        const ptrdiff_t stride = columns;
        const int32_t right = p[-stride + 1] + 2 * p[1] + p[stride + 1];
        const int32_t left = p[-stride - 1] + 2 * p[-1] + p[stride - 1];
        const int32_t lower = p[stride - 1] + 2 * p[stride] + p[stride + 1];
        const int32_t upper = p[-stride - 1] + 2 * p[-stride] + p[-stride + 1];
        const GradientBin b = BinOf(table, (right - left) / 8, (lower - upper) / 8);
        bins[b.bin] += uint32_t{b.magnitude} * kWindowWeight[y - list[k].y + 5][x - list[k].x + 5];
      }
    }
    list[k].orientation = PeakOrientation(bins);
  }
}

uint32_t kq_vessa_detect(const uint8_t* pixels, uint32_t rows, uint32_t columns,
                         kq_vessa_detection** out_list, uint32_t* out_count) {
  *out_list = nullptr;
  *out_count = 0;
  const size_t n = static_cast<size_t>(rows) * columns;
  uint8_t* g = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  uint8_t* score = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  uint8_t* mark = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  uint8_t* spare = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  if (kq_check_allocations(g, score, mark, spare, nullptr, nullptr, nullptr, 4) != 0) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  const uint32_t status =
      Detect(pixels, rows, columns, g, score, mark, spare, out_list, out_count);
  kq_free(g);
  kq_free(score);
  kq_free(mark);
  kq_free(spare);
  return status;
}

uint32_t kq_vessa_detector_border(void) { return kBorder; }

uint16_t kq_vessa_max_keypoints(uint32_t rows, uint32_t columns) {
  const uint32_t configured = kq_setting_get(nullptr, "kq.vessa.max_keypoints", 0);
  if (configured != 0) return static_cast<uint16_t>(configured);
  const int64_t area = int64_t{rows} * columns;
  if (area > 8774) return 350;
  return static_cast<uint16_t>(area / 25);
}

kq_status kq_vessa_working_size(kq_properties* /*properties*/, int32_t resolution_1,
                                int32_t resolution_2, int32_t size_1, int32_t size_2,
                                int32_t* out_resolution_1, int32_t* out_resolution_2,
                                int32_t* out_size_1, int32_t* out_size_2) {
  *out_resolution_1 = resolution_1;
  *out_resolution_2 = resolution_2;
  *out_size_1 = size_1;
  *out_size_2 = size_2;
  auto near_500 = [](int32_t r) { return r >= 492 && r <= 508; };
  if (near_500(resolution_1) && near_500(resolution_2)) return KQ_STATUS_OK;
  // The new sizes divide by the resolutions: an image without one is refused, not divided by 0.
  if (resolution_1 <= 0 || resolution_2 <= 0) return KQ_STATUS_NOT_SUPPORTED;
  *out_resolution_1 = 500;
  *out_resolution_2 = 500;
  *out_size_1 = static_cast<int32_t>((int64_t{size_1} * 500 + resolution_1 / 2) / resolution_1);
  *out_size_2 = static_cast<int32_t>((int64_t{size_2} * 500 + resolution_2 / 2) / resolution_2);
  return KQ_STATUS_OK;
}

namespace {

// Everything the extraction owns, released on every path.
struct Extraction {
  kq_image* resampled = nullptr;
  uint8_t* working = nullptr;
  kq_vessa_detection* list = nullptr;
  kq_vessa_keypoints set{};
  uint8_t* bytes = nullptr;
  ~Extraction() {
    kq_image_delete(resampled);
    kq_free(working);
    kq_free(list);
    kq_vessa_keypoints_clear(&set);
    kq_free(bytes);
  }
};

uint32_t Extract(kq_properties* properties, kq_image* image, kq_template** out_template) {
  Extraction x;
  uint32_t rows = image->rows, columns = image->columns;
  const int32_t resolution = image->row_resolution;
  const uint8_t* pixels = image->pixels;
  const uint8_t* mask = image->second_plane;
  const uint32_t keep = kq_vessa_max_keypoints(rows, columns);
  int32_t r1, r2, s1, s2;
  kq_status sized = kq_vessa_working_size(properties, resolution, resolution,
                                          static_cast<int32_t>(rows),
                                          static_cast<int32_t>(columns), &r1, &r2, &s1, &s2);
  if (sized != KQ_STATUS_OK) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  if (r2 != resolution) {
    if (s1 <= 0 || s2 <= 0 || s1 > 0xFFFF || s2 > 0xFFFF) return KQ_STAGE_IMAGE_TOO_SMALL;
    x.resampled = kq_image_resample_with_resolution(
        image, static_cast<uint16_t>(s1), static_cast<uint16_t>(s2), static_cast<uint16_t>(r2),
        static_cast<uint16_t>(r2));
    if (x.resampled == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    rows = x.resampled->rows;
    columns = x.resampled->columns;
    pixels = x.resampled->pixels;
    mask = x.resampled->second_plane;
  }
  const size_t n = static_cast<size_t>(rows) * columns;
  x.working = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  if (x.working == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  kq_img_normalise_global(pixels, rows, columns, 128, 100, x.working);
  uint32_t count = 0;
  uint32_t status = kq_vessa_detect(x.working, rows, columns, &x.list, &count);
  if (status != KQ_STAGE_OK) return status;
  // Masked-out keypoints go (the last one moves into the gap), and so do keypoints that
  // format 79 cannot hold (a coordinate of 256 or more), before the strength cut.
  for (uint32_t i = 0; i < count;) {
    const kq_vessa_detection& k = x.list[i];
    const bool masked = mask != nullptr && mask[static_cast<size_t>(k.y) * columns + k.x] < 128;
    if (masked || k.x > 255 || k.y > 255) {
      x.list[i] = x.list[--count];
    } else {
      ++i;
    }
  }
  kq_shell_sort(x.list, count, sizeof(kq_vessa_detection), ByStrength);
  if (count > keep) count = keep;
  const uint32_t descriptor_mask = kq_setting_get(properties, "kq.vessa.verify.descriptors", 2);
  const kq_descriptor_methods* tables[3];
  const uint32_t kinds = kq_descriptor_select(descriptor_mask, tables);
  if (count == 0) return KQ_STAGE_OK;
  x.set.columns = static_cast<uint16_t>(columns);
  x.set.rows = static_cast<uint16_t>(rows);
  x.set.descriptor_mask = descriptor_mask;
  x.set.keypoints = static_cast<kq_vessa_keypoint*>(kq_calloc(count, sizeof(kq_vessa_keypoint)));
  if (x.set.keypoints == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  x.set.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    kq_vessa_keypoint* k = &x.set.keypoints[i];
    k->x = x.list[i].x;
    k->y = x.list[i].y;
    k->orientation = x.list[i].orientation;
    k->strength = x.list[i].strength;
    k->keypoint_class = x.list[i].keypoint_class;
  }
  for (uint32_t t = 0; t < kinds; ++t) {
    status = tables[t]->compute(&x.set, x.working, rows, columns);
    if (status != KQ_STAGE_OK) return status;
  }
  uint32_t length = 0;
  status = kq_vessa_write(&x.set, &x.bytes, &length);
  if (status != KQ_STAGE_OK) return status;
  *out_template = kq_template_create(KQ_TEMPLATE_FORMAT_VESSA, x.bytes, length);
  return *out_template == nullptr ? KQ_STAGE_OUT_OF_MEMORY : KQ_STAGE_OK;
}

}  // namespace

kq_status kq_vessa_extract(kq_properties* properties, kq_image* image, kq_context* /*context*/,
                           uint32_t /*template_type*/, kq_template** out_template) {
  if (out_template == nullptr) return KQ_STATUS_NOT_SUPPORTED;
  *out_template = nullptr;
  if (image == nullptr || image->pixels == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  return kq_status_from_internal(Extract(properties, image, out_template));
}

const kq_extractor_ops kq_vessa_extractor = {kq_vessa_extract, kq_vessa_working_size};
