#include "fingerprint/ta/fpsensordevice_image.h"

#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"

namespace {

constexpr uint8_t kMaskQueued = 254;

// The running statistics of the pixels still in the finger.
struct FingerStats {
  uint32_t* histogram;
  uint64_t sum = 0;
  uint32_t count = 0;
  uint32_t mean = 0;

  void Remove(uint8_t level) {
    histogram[level]--;
    sum -= level;
    count--;
    mean = count == 0 ? 255 : static_cast<uint32_t>(sum / count);
  }
};

}  // namespace

// A row pass then a column pass, each taking the minimum with shifted copies.
void finger_mask_minima(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t r, uint8_t* rows,
                  uint8_t* out) {
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = pixels + y * w;
    uint8_t* m = rows + y * w;
    for (uint32_t x = 0; x < w; ++x) m[x] = in[x];
    for (uint32_t d = 1; d <= r && d < w; ++d) {
      // Neighbours d to the right and d to the left, where they exist.
      for (uint32_t x = 0; x + d < w; ++x) m[x] = in[x + d] < m[x] ? in[x + d] : m[x];
      for (uint32_t x = d; x < w; ++x) m[x] = in[x - d] < m[x] ? in[x - d] : m[x];
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t y0 = y > r ? y - r : 0;
    uint32_t y1 = y + r < h ? y + r : h - 1;
    uint8_t* m = out + y * w;
    const uint8_t* first = rows + y0 * w;
    for (uint32_t x = 0; x < w; ++x) m[x] = first[x];
    for (uint32_t j = y0 + 1; j <= y1; ++j) {
      const uint8_t* row = rows + j * w;
      for (uint32_t x = 0; x < w; ++x) m[x] = row[x] < m[x] ? row[x] : m[x];
    }
  }
}

namespace {

struct WorkList {
  uint8_t* xy;  // (column, row) byte pairs
  uint32_t size = 0;

  void Push(uint32_t x, uint32_t y) {
    xy[2 * size] = static_cast<uint8_t>(x);
    xy[2 * size + 1] = static_cast<uint8_t>(y);
    ++size;
  }
};

// Queues the in-image neighbours of (x, y) still marked finger.
void QueueNeighbours(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t* mask,
                     WorkList* list) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      int64_t nx = int64_t{x} + dx, ny = int64_t{y} + dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      uint8_t& m = mask[ny * w + nx];
      if (m != kMaskFinger) continue;
      m = kMaskQueued;
      list->Push(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny));
    }
  }
}

}  // namespace

int image_histogram(const uint8_t* pixels, const uint8_t* mask, uint32_t* excluded,
                    uint32_t width, uint32_t height, uint32_t* histogram) {
  if (pixels == nullptr || histogram == nullptr) return -1;
  if (excluded != nullptr) *excluded = 0;
  uint32_t n = width * height;
  if (mask == nullptr) {
    // Four partial histograms, so consecutive equal pixels do not wait on one counter.
    uint32_t part[4][kHistogramBins] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      part[0][pixels[i]]++;
      part[1][pixels[i + 1]]++;
      part[2][pixels[i + 2]]++;
      part[3][pixels[i + 3]]++;
    }
    for (; i < n; ++i) part[0][pixels[i]]++;
    for (int k = 0; k < kHistogramBins; ++k) {
      histogram[k] += part[0][k] + part[1][k] + part[2][k] + part[3][k];
    }
    return 0;
  }
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (mask[i] != 0) {
      histogram[pixels[i]]++;
    } else {
      ++skipped;
    }
  }
  if (excluded != nullptr) *excluded = skipped;
  return 0;
}

int finger_mask(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t radius,
                uint8_t* mask, uint32_t* histogram) {
  if (pixels == nullptr || mask == nullptr || histogram == nullptr) return -1;
  if (width > kFingerMaskMaxSide || height > kFingerMaskMaxSide) return -1;
  uint32_t n = width * height;
  if (n == 0) return 0;
  auto* list_bytes = static_cast<uint8_t*>(fp_malloc(2 * n));
  auto* minima = static_cast<uint8_t*>(fp_malloc(2 * n));
  if (list_bytes == nullptr || minima == nullptr) {
    if (list_bytes) fp_free(list_bytes);
    if (minima) fp_free(minima);
    return 0;
  }
  finger_mask_minima(pixels, width, height, radius, minima + n, minima);

  std::memset(mask, kMaskFinger, n);
  std::memset(histogram, 0, kHistogramBins * sizeof(uint32_t));
  image_histogram(pixels, nullptr, nullptr, width, height, histogram);
  FingerStats stats{histogram};
  bool any_lit = false;
  for (uint32_t i = 0; i < n; ++i) {
    stats.sum += pixels[i];
    any_lit = any_lit || pixels[i] > 0;
  }
  stats.count = n;
  stats.mean = static_cast<uint32_t>(stats.sum / n);

  WorkList list{list_bytes};
  auto peel = [&](uint32_t x, uint32_t y) {
    uint32_t k = y * width + x;
    if (minima[k] <= stats.mean) return false;
    mask[k] = kMaskBackground;
    stats.Remove(pixels[k]);
    QueueNeighbours(x, y, width, height, mask, &list);
    return true;
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) peel(x, y);
  }

  bool settled = false;
  while (list.size > 0 && any_lit) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.size; ++i) {
      uint32_t x = list.xy[2 * i], y = list.xy[2 * i + 1];
      if (mask[y * width + x] != kMaskQueued) continue;
      list.xy[2 * kept] = static_cast<uint8_t>(x);
      list.xy[2 * kept + 1] = static_cast<uint8_t>(y);
      ++kept;
    }
    list.size = kept;
    if (kept == 0) break;
    bool changed = false;
    for (uint32_t i = 0; i < list.size; ++i) {  // entries appended here are visited too
      uint32_t x = list.xy[2 * i], y = list.xy[2 * i + 1];
      if (mask[y * width + x] != kMaskQueued) continue;
      changed = peel(x, y) || changed;
    }
    if (!changed) {
      settled = true;
      break;
    }
  }
  if (settled) {
    for (uint32_t i = 0; i < list.size; ++i) {
      uint32_t x = list.xy[2 * i], y = list.xy[2 * i + 1];
      uint32_t x0 = x > radius ? x - radius : 0, y0 = y > radius ? y - radius : 0;
      uint32_t x1 = x + radius < width ? x + radius : width - 1;
      uint32_t y1 = y + radius < height ? y + radius : height - 1;
      for (uint32_t yy = y0; yy <= y1; ++yy) {
        std::memset(mask + yy * width + x0, kMaskBackground, x1 - x0 + 1);
      }
    }
  }
  fp_free(list_bytes);
  fp_free(minima);
  return 0;
}

int histogram_range(const uint32_t* histogram, int* lo_out, int* hi_out, int* mean_out,
                    int* mid_out, int* median_out, int percent) {
  uint64_t cumulative[kHistogramBins];
  uint64_t total = 0;
  for (int k = 0; k < kHistogramBins; ++k) {
    total += histogram[k];
    cumulative[k] = total;
  }
  auto in_range = [&](int a, int b) -> uint64_t {  // pixels in [a, b]; 0 when a > b
    if (a > b) return 0;
    return cumulative[b] - (a > 0 ? cumulative[a - 1] : 0);
  };
  uint64_t need = static_cast<uint64_t>(static_cast<double>(total) * percent / 100.0);
  int first = 0;
  while (first < kHistogramBins && cumulative[first] < need) ++first;
  int lo = 0, hi = 255;
  if (first < kHistogramBins) {
    int best_span = kHistogramBins;
    int sweep_lo = 0;
    for (int h = first; h < kHistogramBins; ++h) {
      while (sweep_lo < 255 && in_range(sweep_lo + 1, h) >= need) ++sweep_lo;
      if (sweep_lo > h) continue;  // only when nothing is needed: no range ends here
      if (h - sweep_lo < best_span) {
        best_span = h - sweep_lo;
        lo = sweep_lo;
        hi = h;
      }
    }
  }
  uint64_t count = in_range(lo, hi);
  float weighted = 0;
  for (int k = lo; k <= hi; ++k) weighted += static_cast<float>(k) * static_cast<float>(histogram[k]);
  int mean = count == 0 ? lo : static_cast<int>(weighted / static_cast<float>(count));
  if (median_out != nullptr) {
    for (int k = lo; k <= hi; ++k) {
      if (in_range(lo, k) >= count / 2) {
        *median_out = k;
        break;
      }
    }
  }
  if (lo_out) *lo_out = lo;
  if (hi_out) *hi_out = hi;
  if (mean_out) *mean_out = mean;
  if (mid_out) *mid_out = (lo + hi) / 2;
  return hi - lo;
}
