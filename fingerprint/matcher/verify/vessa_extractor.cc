#include "fingerprint/matcher/verify/vessa_extractor.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/descriptors.h"
#include "fingerprint/matcher/verify/vessa_keypoints.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

constexpr int32_t kBorder = 4;

// The Bresenham circle of radius 3, in circular order (dx, dy).
constexpr int8_t kCircle[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                                   {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                                   {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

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

// Score of the 12-of-16 circle test at (r, c): the largest |p - g| sum over 12 contiguous
// pixels that are all darker (below g - 2) or all brighter (above g + 2), divided by 12.
uint8_t CornerScore(const uint8_t* g, uint32_t columns, int32_t r, int32_t c) {
  const int32_t centre = g[static_cast<size_t>(r) * columns + c];
  bool try_darker = centre - 2 > 0;
  bool try_brighter = centre + 2 <= 254;
  // Any 12 contiguous circle pixels include at least 3 of the 4 compass points (0, 4, 8,
  // 12): without them neither test can pass, and the score is 0.
  {
    uint32_t darker = 0, brighter = 0;
    for (int i = 0; i < 16; i += 4) {
      const int32_t p = g[static_cast<size_t>(r + kCircle[i][1]) * columns + (c + kCircle[i][0])];
      darker += p < centre - 2;
      brighter += p > centre + 2;
    }
    try_darker = try_darker && darker >= 3;
    try_brighter = try_brighter && brighter >= 3;
    if (!try_darker && !try_brighter) return 0;
  }
  // Bit masks of the qualifying circle pixels (doubled, so that runs wrap around) and
  // prefix sums of |p - g| over two turns: a run of 12 from s qualifies when its 12 bits are
  // set, and its sum is a difference of prefix sums.
  uint32_t darker_bits = 0, brighter_bits = 0;
  int32_t prefix[33];
  prefix[0] = 0;
  for (int i = 0; i < 16; ++i) {
    const int32_t p = g[static_cast<size_t>(r + kCircle[i][1]) * columns + (c + kCircle[i][0])];
    darker_bits |= static_cast<uint32_t>(try_darker && p < centre - 2) << i;
    brighter_bits |= static_cast<uint32_t>(try_brighter && p > centre + 2) << i;
    prefix[i + 1] = prefix[i] + abs(p - centre);
  }
  for (int i = 16; i < 32; ++i) prefix[i + 1] = prefix[i] + (prefix[i - 15] - prefix[i - 16]);
  const uint32_t qualifying = ((darker_bits | (darker_bits << 16)) & 0xFFFFFFFFu);
  const uint32_t qualifying_bright = brighter_bits | (brighter_bits << 16);
  int32_t best = 0;
  for (int start = 0; start < 16; ++start) {
    const bool dark_run = ((qualifying >> start) & 0xFFF) == 0xFFF;
    const bool bright_run = ((qualifying_bright >> start) & 0xFFF) == 0xFFF;
    if (!dark_run && !bright_run) continue;
    const int32_t sum = prefix[start + 12] - prefix[start];
    if (sum > best) best = sum;
  }
  return static_cast<uint8_t>(best / 12);
}

// Class from the score density: how many of the 3 x 3 scores reach the 11 x 11 mean.
uint8_t KeypointClass(const uint8_t* score, uint32_t rows, uint32_t columns, int32_t r,
                      int32_t c) {
  int32_t sum = 0, pixels = 0;
  for (int32_t y = r - 5; y <= r + 5; ++y) {
    if (y < 0 || y >= static_cast<int32_t>(rows)) continue;
    for (int32_t x = c - 5; x <= c + 5; ++x) {
      if (x < 0 || x >= static_cast<int32_t>(columns)) continue;
      sum += score[static_cast<size_t>(y) * columns + x];
      ++pixels;
    }
  }
  const int32_t mean = sum / pixels;
  int32_t count = 0;
  for (int32_t y = r - 1; y <= r + 1; ++y) {
    if (y < 0 || y >= static_cast<int32_t>(rows)) continue;
    for (int32_t x = c - 1; x <= c + 1; ++x) {
      if (x < 0 || x >= static_cast<int32_t>(columns)) continue;
      count += score[static_cast<size_t>(y) * columns + x] >= mean;
    }
  }
  return count > 7 ? 1 : (count >= 2 ? 3 : 2);
}

uint32_t Detect(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint8_t* g,
                uint8_t* score, uint8_t* mark, kq_vessa_detection** out_list,
                uint32_t* out_count) {
  uint32_t status = kq_img_binomial3x3_u8(pixels, rows, columns, g);
  if (status != KQ_STAGE_OK) return status;
  const size_t n = static_cast<size_t>(rows) * columns;
  memset(score, 0, n);
  memset(mark, 0, n);
  const int32_t r_end = static_cast<int32_t>(rows) - kBorder;
  const int32_t c_end = static_cast<int32_t>(columns) - kBorder;
  for (int32_t r = kBorder; r < r_end; ++r)
    for (int32_t c = kBorder; c < c_end; ++c) score[r * columns + c] = CornerScore(g, columns, r, c);
  for (int32_t r = kBorder; r < r_end; ++r) {
    for (int32_t c = kBorder; c < c_end; ++c) {
      const uint8_t s = score[r * columns + c];
      if (s == 0) continue;
      bool maximum = true;
      for (int32_t dy = -1; dy <= 1 && maximum; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if (score[(r + dy) * columns + (c + dx)] > s) maximum = false;
      mark[r * columns + c] = maximum;
    }
  }
  uint32_t count = 0;
  for (int32_t r = kBorder; r < r_end; ++r) {
    for (int32_t c = kBorder; c < c_end; ++c) {
      uint8_t* m = mark + r * columns + c;
      if (!*m) continue;
      // A plateau keeps its last pixel: the right or lower one.
      if (m[1] || m[columns - 1] || m[columns] || m[columns + 1]) {
        *m = 0;
      } else {
        ++count;
      }
    }
  }
  if (count == 0) return KQ_STAGE_OK;
  kq_vessa_detection* list =
      static_cast<kq_vessa_detection*>(kq_calloc(count, sizeof(kq_vessa_detection)));
  if (list == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t i = 0;
  for (int32_t r = kBorder; r < r_end; ++r) {
    for (int32_t c = kBorder; c < c_end; ++c) {
      if (!mark[r * columns + c]) continue;
      kq_vessa_detection* k = &list[i++];
      k->x = static_cast<uint16_t>(c);
      k->y = static_cast<uint16_t>(r);
      k->strength = score[r * columns + c];
      k->keypoint_class = KeypointClass(score, rows, columns, r, c);
    }
  }
  // Orientation: the gradient histogram of the twice-smoothed image, then the structure
  // angle of the once-smoothed one picks the side within a quarter turn of it. The score and
  // mark maps are reused as the second smoothing and the gradient x map.
  uint8_t* g2 = mark;
  status = kq_img_binomial3x3_u8(g, rows, columns, g2);
  if (status == KQ_STAGE_OK) {
    kq_vessa_orientation_hist(g2, columns, rows, list, count);
    int8_t* gx = reinterpret_cast<int8_t*>(score);
    int8_t* gy = reinterpret_cast<int8_t*>(mark);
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
  int64_t sxx = 0, sxy = 0, syy = 0;
  for (int32_t i = -4; i <= 4; ++i) {
    for (int32_t j = -4; j <= 4; ++j) {
      if (i * i + j * j >= 21) continue;
      const size_t at = static_cast<size_t>(int64_t{y} + i) * columns + (int64_t{x} + j);
      const int32_t gx = gradient_x[at], gy = gradient_y[at];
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
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t bins[32] = {};
    for (int32_t dy = -5; dy <= 5; ++dy) {
      const int64_t r = int64_t{list[k].y} + dy;
      if (r < 1 || r + 1 >= rows) continue;  // only interior pixels have a gradient
      for (int32_t dx = -5; dx <= 5; ++dx) {
        const int64_t c = int64_t{list[k].x} + dx;
        if (c < 1 || c + 1 >= columns) continue;
        const uint8_t* p = pixels + r * columns + c;
        const int32_t right = p[-static_cast<int64_t>(columns) + 1] + 2 * p[1] + p[columns + 1];
        const int32_t left = p[-static_cast<int64_t>(columns) - 1] + 2 * p[-1] + p[columns - 1];
        const int32_t lower = p[columns - 1] + 2 * p[columns] + p[columns + 1];
        const int32_t upper = p[-static_cast<int64_t>(columns) - 1] +
                              2 * p[-static_cast<int64_t>(columns)] +
                              p[-static_cast<int64_t>(columns) + 1];
        const int32_t gx = (right - left) / 8, gy = (lower - upper) / 8;
        const uint32_t direction = kq_atan2_trunc_byte(gy, gx);
        const uint32_t magnitude = kq_isqrt16(static_cast<uint32_t>(gx * gx + gy * gy));
        bins[direction / 8] += magnitude * kWindowWeight[dy + 5][dx + 5];
      }
    }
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
    list[k].orientation = static_cast<uint8_t>(refined & 255);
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
  if (kq_check_allocations(g, score, mark, nullptr, nullptr, nullptr, nullptr, 3) != 0) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  const uint32_t status = Detect(pixels, rows, columns, g, score, mark, out_list, out_count);
  kq_free(g);
  kq_free(score);
  kq_free(mark);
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
