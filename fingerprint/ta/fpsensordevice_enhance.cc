#include "fingerprint/ta/fpsensordevice_enhance.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_image.h"

namespace {

constexpr int kErrNoMemory = -12;
constexpr uint32_t kMarkHeaderBytes = 8;
constexpr uint32_t kWorkBytes = 2 * kEnhancePixels;
constexpr int kWeights31 = 136;
constexpr int kWeights5 = 6;
constexpr double kPi = 3.14159265358979323846;
constexpr float kFactorLow = 0.1f;
constexpr float kFactorHigh = 2.0f;

enhance_context g_enhance = {};

uint32_t Clamp(int64_t v, uint32_t hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<uint32_t>(v)); }

void FreeRecord() {
  for (void* p : {static_cast<void*>(g_enhance.mark), static_cast<void*>(g_enhance.mask),
                  static_cast<void*>(g_enhance.work), static_cast<void*>(g_enhance.weights_31),
                  static_cast<void*>(g_enhance.weights_5)}) {
    if (p != nullptr) fp_free(p);
  }
  g_enhance = enhance_context{};
}

bool Ready() {
  return g_enhance.mark != nullptr && g_enhance.mask != nullptr && g_enhance.work != nullptr &&
         g_enhance.weights_31 != nullptr && g_enhance.weights_5 != nullptr;
}

// Level of pixel k of the work copy: the high byte, or the 16-bit value / 256.
float WorkLevel(uint32_t k, bool wide) {
  uint8_t high = g_enhance.work[2 * k + 1];
  if (!wide) return high;
  uint16_t value = static_cast<uint16_t>(g_enhance.work[2 * k] | (high << 8));
  return static_cast<float>(value) / 256.0f;
}

// The class of every pixel: saturated (high byte 0xFF), next to a saturated pixel, clean.
// Left, right and diagonal neighbours count only inside columns 1 to 62.
void Classify(uint32_t h, uint32_t w) {
  auto saturated = [&](uint32_t y, uint32_t x) { return g_enhance.work[2 * (y * w + x) + 1] == 0xFF; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t cls = kClassClean;
      if (saturated(y, x)) {
        cls = kClassSaturated;
      } else {
        for (int dy = -1; dy <= 1 && cls == kClassClean; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            int64_t ny = int64_t{y} + dy, nx = int64_t{x} + dx;
            if (ny < 0 || ny >= h || nx < 0 || nx >= w) continue;
            if (dx != 0 && (nx == 0 || nx == static_cast<int64_t>(w) - 1)) continue;
            if (saturated(static_cast<uint32_t>(ny), static_cast<uint32_t>(nx))) {
              cls = kClassEdge;
              break;
            }
          }
        }
      }
      g_enhance.mask[y * w + x] = cls;
    }
  }
}

// Min and max over the pixels not saturated, from 255 and 0.
void Extremes(const float* s, uint32_t n, float* lo, float* hi) {
  *lo = 255.0f;
  *hi = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    if (g_enhance.mask[k] == kClassSaturated) continue;
    if (s[k] < *lo) *lo = s[k];
    if (s[k] > *hi) *hi = s[k];
  }
}

float* Factors() { return reinterpret_cast<float*>(g_enhance.mark + kMarkHeaderBytes); }
uint32_t Count() {
  uint32_t count;
  std::memcpy(&count, g_enhance.mark, sizeof count);
  return count;
}

float LimitFactor(float mean, float b) {
  if (b == 0) return mean > 0 ? kFactorHigh : kFactorLow;
  float g = mean / b;
  if (std::isnan(g)) return 1.0f;
  return g < kFactorLow ? kFactorLow : (g > kFactorHigh ? kFactorHigh : g);
}

}  // namespace

enhance_context* enhance_context_get() { return &g_enhance; }
uint32_t enhance_mark_count() { return g_enhance.mark ? Count() : 0; }
float* enhance_mark_factors() { return g_enhance.mark ? Factors() : nullptr; }

void enhance_distance_weights(float* table, int size) {
  int r = size / 2;
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double degrees = r == 0 ? 90.0 : std::sqrt(double(i * i + j * j)) * 90.0 / r;
      if (degrees > 90.0) degrees = 90.0;
      table[i * (i + 1) / 2 + j] = static_cast<float>(std::cos(degrees * kPi / 180.0));
    }
  }
}

float enhance_distance_weight(const float* table, int di, int dj) {
  int a = di < 0 ? -di : di, b = dj < 0 ? -dj : dj;
  int i = a > b ? a : b, j = a > b ? b : a;
  return table[i * (i + 1) / 2 + j];
}

int enhance_context_init() {
  FreeRecord();
  g_enhance.mask = static_cast<uint8_t*>(fp_malloc(kEnhancePixels));
  g_enhance.work = static_cast<uint8_t*>(fp_malloc(kWorkBytes));
  g_enhance.weights_31 = static_cast<float*>(fp_malloc(kWeights31 * sizeof(float)));
  g_enhance.weights_5 = static_cast<float*>(fp_malloc(kWeights5 * sizeof(float)));
  g_enhance.mark = static_cast<uint8_t*>(fp_malloc(kMarkBufferBytes));
  if (!Ready()) {
    FreeRecord();
    return kErrNoMemory;
  }
  std::memset(g_enhance.mask, 0, kEnhancePixels);
  std::memset(g_enhance.work, 0, kWorkBytes);
  std::memset(g_enhance.mark, 0, kMarkStoredBytes);
  g_enhance.saturated_count = 0;
  g_enhance.smooth_size = kBandPassSize;
  g_enhance.edge_size = 5;
  g_enhance.update_filter_size = kUpdateFilterSize;
  enhance_distance_weights(g_enhance.weights_31, kBandPassSize);
  enhance_distance_weights(g_enhance.weights_5, 5);
  g_enhance.mark_size = kMarkStoredBytes;
  return 0;
}

int enhance_context_release() {
  FreeRecord();
  return 0;
}

int enhance_convolve(const float* src, uint32_t h, uint32_t w, int size, int on, float* dst) {
  if (!on) {
    std::memcpy(dst, src, sizeof(float) * h * w);
    return 0;
  }
  const float* kernel = size == kBandPassSize ? enhance_bandpass_kernel() : enhance_update_kernel();
  const uint32_t r = static_cast<uint32_t>(size / 2);
  const uint32_t pw = w + 2 * r;
  // The source with its border pixels repeated r times on every side, so the sums need no
  // clamping; one row of accumulators takes the kernel's entries in row-major order, which
  // keeps every output's order of additions while the columns run side by side.
  auto* padded = static_cast<float*>(fp_malloc(sizeof(float) * pw * (h + 2 * r)));
  auto* acc = static_cast<float*>(fp_malloc(sizeof(float) * w));
  if (padded == nullptr || acc == nullptr) {
    if (padded) fp_free(padded);
    if (acc) fp_free(acc);
    return kErrNoMemory;
  }
  for (uint32_t py = 0; py < h + 2 * r; ++py) {
    const float* row = src + Clamp(int64_t{py} - r, h - 1) * w;
    float* out = padded + py * pw;
    for (uint32_t px = 0; px < pw; ++px) out[px] = row[Clamp(int64_t{px} - r, w - 1)];
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) acc[x] = 0;
    for (int i = 0; i < size; ++i) {
      const float* row = padded + (y + i) * pw;
      const float* k = kernel + i * size;
      for (int j = 0; j < size; ++j) {
        const float kv = k[j];
        const float* in = row + j;
        for (uint32_t x = 0; x < w; ++x) acc[x] += kv * in[x];
      }
    }
    std::memcpy(dst + y * w, acc, sizeof(float) * w);
  }
  fp_free(padded);
  fp_free(acc);
  return 0;
}

int enhance_edge_map(const uint8_t* mask, uint8_t* edge, uint32_t h, uint32_t w, int size) {
  int r = size / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (mask[y * w + x] != kClassEdge) continue;
      uint32_t y0 = Clamp(int64_t{y} - r, h - 1), y1 = Clamp(int64_t{y} + r, h - 1);
      uint32_t x0 = Clamp(int64_t{x} - r, w - 1), x1 = Clamp(int64_t{x} + r, w - 1);
      for (uint32_t yy = y0; yy <= y1; ++yy) std::memset(edge + yy * w + x0, 0xFF, x1 - x0 + 1);
    }
  }
  return 0;
}

int enhance_output(const float* s, uint32_t h, uint32_t w, int size, int on, uint8_t bpp, int low,
                   uint8_t* pixels) {
  uint32_t n = h * w;
  float lo, hi;
  Extremes(s, n, &lo, &hi);
  if (g_enhance.saturated_count != 0) lo = static_cast<float>(low);
  float out_lo = on ? 5.0f : 50.0f, out_hi = on ? 250.0f : 200.0f;
  float span = hi - lo;
  // A frame without spread maps to the middle of the output range.
  auto map = [&](float x) -> uint32_t {
    float v = span > 0 && std::isfinite(span) ? out_hi - (x - lo) / span * (out_hi - out_lo)
                                              : (out_lo + out_hi) / 2;
    if (!(v > 0)) return 0;  // negative or NaN
    if (v > 254) return 255;
    return static_cast<uint32_t>(v);
  };
  size_t step = bpp == 16 ? 2 : 1;
  auto out = [&](uint32_t k) -> uint8_t& { return pixels[k * step + step - 1]; };
  if (g_enhance.saturated_count == 0) {
    for (uint32_t k = 0; k < n; ++k) out(k) = static_cast<uint8_t>(map(s[k]));
    return 0;
  }
  auto* edge = static_cast<uint8_t*>(fp_malloc(n));
  if (edge == nullptr) return kErrNoMemory;
  std::memset(edge, 0, n);
  enhance_edge_map(g_enhance.mask, edge, h, w, size);
  int r = size / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t k = y * w + x;
      uint8_t cls = g_enhance.mask[k];
      if (cls == kClassClean) {
        out(k) = static_cast<uint8_t>(map(s[k]));
        continue;
      }
      if (edge[k] == 0) continue;
      float u = cls == kClassEdge ? static_cast<float>(map(s[k])) : out(k);
      float best = 255;
      for (int di = -r; di <= r; ++di) {
        for (int dj = -r; dj <= r; ++dj) {
          uint32_t q = Clamp(int64_t{y} + di, h - 1) * w + Clamp(int64_t{x} + dj, w - 1);
          if (g_enhance.mask[q] != kClassEdge) continue;
          float wq = enhance_distance_weight(g_enhance.weights_5, di, dj);
          float blended = std::trunc(static_cast<float>(map(s[q])) * wq) + u * (1 - wq);
          blended = std::trunc(blended);
          if (blended < best) best = blended;
        }
      }
      out(k) = static_cast<uint8_t>(best < 0 ? 0 : (best > 255 ? 255 : best));
    }
  }
  fp_free(edge);
  return 0;
}

namespace {

// The enhancement proper, on temporaries the caller owns: A and B float maps, the 8-bit map
// and the histogram.
int EnhanceInto(cac_context* context, fp_image* image, float* a, float* b, uint8_t* map8,
                uint32_t* histogram) {
  const uint32_t h = kEnhanceRows, w = kEnhanceColumns, n = kEnhancePixels;
  bool wide = image->bits_per_pixel == 16;
  std::memset(histogram, 0, kHistogramBins * sizeof(uint32_t));
  capture_settings previous;
  cac_get_previous_settings(context, &previous);
  if (wide) {
    std::memcpy(g_enhance.work, image->pixels, kWorkBytes);
  } else {
    for (uint32_t k = 0; k < n; ++k) g_enhance.work[2 * k + 1] = image->pixels[k];
  }
  Classify(h, w);
  bool factors = Count() != 0;
  for (uint32_t k = 0; k < n; ++k) {
    a[k] = cac_signal_model(context, WorkLevel(k, wide), previous);
    if (factors) a[k] *= Factors()[k];
  }
  int aux = fp_config != nullptr ? fp_config->mark_aux : 0;
  if (enhance_convolve(a, h, w, kBandPassSize, aux, b) != 0) return kErrNoMemory;
  float lo, hi;
  Extremes(b, n, &lo, &hi);
  float span = hi - lo;
  for (uint32_t k = 0; k < n; ++k) {
    // A frame without spread (or with a non-finite one) maps to 0 rather than dividing.
    float v = span > 0 && std::isfinite(span) ? (b[k] - lo) / span * 255.0f : 0.0f;
    b[k] = v;
    map8[k] = static_cast<uint8_t>(!(v > 0) ? 0 : (v >= 255 ? 255 : static_cast<uint32_t>(v)));
  }
  uint32_t excluded = 0;
  image_histogram(map8, g_enhance.mask, &excluded, w, h, histogram);
  g_enhance.saturated_count = excluded;
  int low = 0;
  histogram_range(histogram, &low, nullptr, nullptr, nullptr, nullptr, 90);
  return enhance_output(b, h, w, g_enhance.edge_size, aux, image->bits_per_pixel, low,
                        image->pixels);
}

}  // namespace

int enhance_capture(cac_context* context, fp_image* image) {
  if (image == nullptr || image->pixels == nullptr || !Ready() || context == nullptr) return -1;
  // The enhancement is tuned for the 150 x 64 frame of sensor type 8 only.
  if (image->width != static_cast<int16_t>(kEnhanceColumns) ||
      image->height != static_cast<int16_t>(kEnhanceRows)) {
    return -1;
  }
  const uint32_t n = kEnhancePixels;
  auto* histogram = static_cast<uint32_t*>(fp_malloc(kHistogramBins * sizeof(uint32_t)));
  auto* a = static_cast<float*>(fp_malloc(n * sizeof(float)));
  auto* b = static_cast<float*>(fp_malloc(n * sizeof(float)));
  auto* map8 = static_cast<uint8_t*>(fp_malloc(n));
  int rc = kErrNoMemory;
  if (histogram != nullptr && a != nullptr && b != nullptr && map8 != nullptr) {
    rc = EnhanceInto(context, image, a, b, map8, histogram);
  }
  for (void* p : {static_cast<void*>(histogram), static_cast<void*>(a), static_cast<void*>(b),
                  static_cast<void*>(map8)}) {
    if (p != nullptr) fp_free(p);
  }
  return rc;
}

float enhance_masked_mean(const float* values, uint32_t h, uint32_t w) {
  double sum = 0;
  uint32_t count = 0;
  for (uint32_t k = 0; k < h * w; ++k) {
    if (g_enhance.mask[k] == kClassSaturated) continue;
    sum += values[k];
    ++count;
  }
  return count == 0 ? 0.0f : static_cast<float>(sum / count);
}

int enhance_update_factors(const float* b, float mean, int size, uint32_t c, uint32_t h, uint32_t w) {
  float* f = Factors();
  uint32_t n = h * w;
  float keep = static_cast<float>(c - 1);
  float count = static_cast<float>(c);
  if (g_enhance.saturated_count == 0) {
    for (uint32_t k = 0; k < n; ++k) f[k] = (LimitFactor(mean, b[k]) + f[k] * keep) / count;
    return 0;
  }
  auto* edge = static_cast<uint8_t*>(fp_malloc(n));
  if (edge == nullptr) return kErrNoMemory;
  std::memset(edge, 0, n);
  enhance_edge_map(g_enhance.mask, edge, h, w, size);
  int r = size / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t k = y * w + x;
      float value;
      if (g_enhance.mask[k] == kClassSaturated) {
        value = c == 1 ? 1.0f : f[k];
      } else {
        value = LimitFactor(mean, b[k]);
        if (edge[k] != 0) {
          int best = 2 * r * r + 1, best_di = 0, best_dj = 0;
          for (int di = -r; di <= r; ++di) {
            for (int dj = -r; dj <= r; ++dj) {
              uint32_t q = Clamp(int64_t{y} + di, h - 1) * w + Clamp(int64_t{x} + dj, w - 1);
              int d2 = di * di + dj * dj;
              if (g_enhance.mask[q] == kClassSaturated && d2 < best) {
                best = d2, best_di = di, best_dj = dj;
              }
            }
          }
          if (best <= 2 * r * r) {
            float wq = enhance_distance_weight(g_enhance.weights_31, best_di, best_dj);
            float base = c == 1 ? 1.0f : f[k];
            value = value * (1 - wq) + base * wq;
          }
        }
      }
      f[k] = (value + f[k] * keep) / count;
    }
  }
  fp_free(edge);
  return 0;
}

int enhance_mark_update(cac_context* context, const fp_image* image) {
  if (image == nullptr || !Ready() || context == nullptr) return -1;
  if (image->width != static_cast<int16_t>(kEnhanceColumns) ||
      image->height != static_cast<int16_t>(kEnhanceRows)) {
    return -1;
  }
  const uint32_t h = kEnhanceRows, w = kEnhanceColumns, n = kEnhancePixels;
  bool wide = image->bits_per_pixel == 16;
  auto* a = static_cast<float*>(fp_malloc(n * sizeof(float)));
  auto* b = static_cast<float*>(fp_malloc(n * sizeof(float)));
  int rc = 0;
  if (a == nullptr || b == nullptr) {
    rc = kErrNoMemory;
  } else {
    capture_settings previous;
    cac_get_previous_settings(context, &previous);
    for (uint32_t k = 0; k < n; ++k) a[k] = cac_signal_model(context, WorkLevel(k, wide), previous);
    if (enhance_convolve(a, h, w, kUpdateFilterSize, 1, b) != 0) {
      fp_free(a);
      fp_free(b);
      return kErrNoMemory;
    }
    float mean = enhance_masked_mean(b, h, w);
    uint32_t c = Count() + 1;
    std::memcpy(g_enhance.mark, &c, sizeof c);
    // With no pixel outside the saturated class there is no mean to learn from: the count
    // grows, the factors stay.
    if (mean != 0) rc = enhance_update_factors(b, mean, g_enhance.smooth_size, c, h, w);
  }
  if (a) fp_free(a);
  if (b) fp_free(b);
  return rc;
}
