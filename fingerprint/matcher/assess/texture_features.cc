// Co-occurrence statistics, contrast equalisation, ridge measures and the classifiers' raw
// feature vectors.
#include "fingerprint/matcher/assess/texture_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fingerprint/matcher/assess/palm_ridge.h"
#include "fingerprint/matcher/core/alloc.h"

namespace {

// Marks written into a ridge image in which 0 is ridge and 255 is what erased pixels become; both
// marks differ from these, so one byte per pixel holds all four states.
constexpr uint8_t kEnding = 128;
constexpr uint8_t kBifurcation = 64;

// Library-heap buffers released together when the holder goes.
class Buffers {
 public:
  // Copying is disabled because two holders would free the same pointers.
  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() {
    for (void* p : owned_) kq_free(p);
  }
  // A zeroed buffer of size bytes, or null (then ok() is false).
  uint8_t* Take(size_t size) {
    void* p = kq_malloc(size);
    if (p == nullptr) {
      // A failure is remembered for good, so a caller can take several buffers in a row and test
      // ok() once before using any of them.
      ok_ = false;
      return nullptr;
    }
    std::memset(p, 0, size);
    // There are eight slots and no bound check here; the largest user, kq_svm_palm_features, takes
    // six. Further buffers need a larger owned_.
    owned_[count_++] = p;
    return static_cast<uint8_t*>(p);
  }
  bool ok() const { return ok_; }

 private:
  void* owned_[8] = {};
  int count_ = 0;
  bool ok_ = true;
};

bool SizeFits(uint32_t width, uint32_t height) {
  // Widened before multiplying, since the product of two 32-bit sides can wrap to a small number.
  const uint64_t n = static_cast<uint64_t>(width) * height;
  return n > 0 && n <= KQ_REGION_MAX_PIXELS;
}

// Shared by the plain and the masked entry points; null spans mean that each pixel counts as a
// reference. Counts are added to what the record already holds, so a fresh record is needed for
// the statistics of one image alone.
uint32_t ComputeGlcm(const uint8_t* pixels, uint32_t width, uint32_t height, kq_glcm* record, const kq_span* spans) {
  if (pixels == nullptr) return 1;
  if (record == nullptr || record->counts == nullptr || record->probabilities == nullptr || record->levels < 1 ||
      record->levels > 256 || record->direction < 0 || record->direction > 2) {
    return 2;
  }
  const size_t n = static_cast<size_t>(width) * height;
  int32_t* q = n == 0 ? nullptr : static_cast<int32_t*>(kq_malloc(n * sizeof(int32_t)));
  if (n != 0 && q == nullptr) return 2;
  const int32_t levels = record->levels;
  // Maps a grey value to 0..levels - 1. With 16 levels, 15 gives 0, 16 gives 1 and 255 gives 4080
  // / 256 = 15, so the cell index below stays inside the matrix.
  for (size_t i = 0; i < n; ++i) q[i] = levels * pixels[i] / 256;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  static constexpr int32_t kStep[3][2] = {{3, 0}, {0, 3}, {3, 3}};  // (dx, dy) by direction
  const int32_t direction = record->direction;
  const int32_t dx = kStep[direction][0];
  const int32_t dy = kStep[direction][1];
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Only the reference pixel has to lie in the spans; its partner may fall outside them, so a
      // masked matrix need not be symmetric.
      if (spans != nullptr && kq_span_contains(spans, x, y) == 0) continue;
      const int32_t ref = q[y * w + x] * levels;
      // Each reference looks both forward and backward, so without spans each pair is counted once
      // from either end. In a row of 5 pixels with dx = 3, x = 0 and 1 look forward and x = 3 and
      // 4 look back, which gives 4 counts.
      if (x + dx < w && y + dy < h) ++record->counts[ref + q[(y + dy) * w + x + dx]];
      if (x >= dx && y >= dy) ++record->counts[ref + q[(y - dy) * w + x - dx]];
    }
  }
  kq_free(q);
  const int32_t cells = levels * levels;
  double total = 0.0;
  for (int32_t i = 0; i < cells; ++i) total += record->counts[i];
  for (int32_t i = 0; i < cells; ++i) record->probabilities[i] = record->counts[i] / total;
  double entropy = 0.0, energy = 0.0, contrast = 0.0, homogeneity = 0.0;
  for (int32_t i = 0; i < levels; ++i) {
    for (int32_t j = 0; j < levels; ++j) {
      const double p = record->probabilities[i * levels + j];
      // Squared level distance. Levels 2 and 5 give 9, so such a pair weighs 9 in the contrast and
      // 1 / 10 in the homogeneity; equal levels weigh 0 and 1.
      const double d2 = static_cast<double>((i - j) * (i - j));
      // A zero total makes every p not a number: the entropy term is then skipped and the
      // other three sums become not a number.
      if (p > 0) entropy -= p * std::log10(p);
      energy += p * p;
      contrast += p * d2;
      homogeneity += p * (1.0 / (1.0 + d2));
    }
  }
  record->entropy = entropy;
  record->energy = energy;
  record->contrast = contrast;
  record->homogeneity = homogeneity;
  return 0;
}

// Fills out[0..3] with the statistics of a fresh record of the given direction over pixels.
kq_status GlcmFeatures(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t levels, int32_t direction,
                       const kq_span* spans, double* out) {
  kq_glcm* record = kq_glcm_create(levels, direction);
  // kq_glcm_create returns null both for bad levels and for lack of memory, so the levels are
  // tested again to tell the two apart.
  if (record == nullptr) return levels < 1 || levels > 256 ? KQ_STATUS_INVALID_ARGUMENT : KQ_STATUS_OUT_OF_MEMORY;
  const uint32_t result = ComputeGlcm(pixels, width, height, record, spans);
  // The outputs are written even when the computation failed, so callers must check the status
  // before they use them.
  out[0] = record->entropy;
  out[1] = record->energy;
  out[2] = record->contrast;
  out[3] = record->homogeneity;
  kq_glcm_delete(record);
  // The callers pass a valid buffer and direction 0 or 1, and the levels were checked on creation,
  // so the failure left is the allocation of the quantised image.
  return result == 0 ? KQ_STATUS_OK : KQ_STATUS_OUT_OF_MEMORY;
}

// Sets the first pixel of value kEnding among the given neighbours to 255; true if found.
bool ClearFirstEnding(uint8_t* y_img, int32_t w, int32_t x, int32_t y, const int32_t (*offsets)[2], int count) {
  for (int i = 0; i < count; ++i) {
    // There is no bounds check: the centre must be an interior pixel, as the loops of
    // kq_palm_ridge_measures ensure.
    uint8_t& v = y_img[(y + offsets[i][1]) * w + x + offsets[i][0]];
    if (v == kEnding) {
      v = 255;
      return true;
    }
  }
  return false;
}

// Around every remaining bifurcation in the band margin .. size - 1 - margin, removes the
// first ending of each window row on the ring at distance d, with the ridge pixels of the
// (2 clear + 1) block around it.
void RemoveRingSpurs(uint8_t* img, int32_t w, int32_t h, int32_t d, int32_t clear, int32_t margin) {
  // The margin must be at least d, because the window is read without a bounds check; the calls
  // use d = 2 with margin 3 and d = 3 with margin 5.
  for (int32_t y = margin; y <= h - 1 - margin; ++y) {
    for (int32_t x = margin; x <= w - 1 - margin; ++x) {
      if (img[y * w + x] != kBifurcation) continue;
      for (int32_t dy = -d; dy <= d; ++dy) {
        for (int32_t dx = -d; dx <= d; ++dx) {
          // The ring is the outline of the window. For d = 2 the top and bottom rows offer five
          // pixels each and the three rows between them only their two end columns.
          const bool on_ring = dx == -d || dx == d || dy == -d || dy == d;
          const int32_t ex = x + dx;
          const int32_t ey = y + dy;
          if (!on_ring || img[ey * w + ex] != kEnding) continue;
          for (int32_t by = std::max(0, ey - clear); by <= std::min(h - 1, ey + clear); ++by) {
            for (int32_t bx = std::max(0, ex - clear); bx <= std::min(w - 1, ex + clear); ++bx) {
              // Only plain ridge is erased; marks of other endings and bifurcations inside the
              // block survive. Both calls use clear = d - 1, so the block stops one pixel short of
              // the centre: with d = 2, an ending at x + 2 clears columns x + 1 to x + 3.
              if (img[by * w + bx] == 0) img[by * w + bx] = 255;
            }
          }
          img[ey * w + ex] = 255;
          // The centre becomes plain ridge and is no longer counted, yet the remaining rows are
          // still searched, so one bifurcation can remove up to 2d + 1 endings.
          img[y * w + x] = 0;
          break;  // on to the next window row
        }
      }
    }
  }
}

}  // namespace

kq_glcm* kq_glcm_create(int32_t levels, int32_t direction) {
  if (levels < 1 || levels > 256) return nullptr;
  // At the upper limit of 256 levels this is 65,536 cells, or 262,144 bytes of counts and 524,288
  // bytes of probabilities.
  const size_t cells = static_cast<size_t>(levels) * levels;
  auto* record = static_cast<kq_glcm*>(kq_malloc(sizeof(kq_glcm)));
  if (record == nullptr) return nullptr;
  *record = kq_glcm{};
  record->levels = levels;
  record->direction = direction;
  record->counts = static_cast<int32_t*>(kq_malloc(cells * sizeof(int32_t)));
  record->probabilities = static_cast<double*>(kq_malloc(cells * sizeof(double)));
  if (record->counts == nullptr || record->probabilities == nullptr) {
    // One of the two arrays may be null at this point, so this path relies on kq_free accepting
    // null.
    kq_glcm_delete(record);
    return nullptr;
  }
  std::memset(record->counts, 0, cells * sizeof(int32_t));
  for (size_t i = 0; i < cells; ++i) record->probabilities[i] = 0.0;
  return record;
}

uint32_t kq_glcm_delete(kq_glcm* record) {
  if (record == nullptr) return 1;
  kq_free(record->counts);
  kq_free(record->probabilities);
  kq_free(record);
  return 0;
}

uint32_t kq_glcm_compute(const uint8_t* pixels, uint32_t width, uint32_t height, kq_glcm* record) {
  return ComputeGlcm(pixels, width, height, record, nullptr);
}

uint32_t kq_glcm_compute_masked(const uint8_t* pixels, uint32_t width, uint32_t height, kq_glcm* record,
                                const kq_span* spans) {
  // Null spans would make ComputeGlcm count the whole image, so they are refused here. Null pixels
  // are let through to get their own result, 1.
  if (pixels != nullptr && spans == nullptr) return 2;
  return ComputeGlcm(pixels, width, height, record, spans);
}

// Adds a pixel's deviation from its local mean to a damped histogram equalisation of its value.
// src must not overlap dst or scratch, because neighbours are read from src after earlier outputs
// have been written.
uint32_t kq_contrast_equalise(const uint8_t* src, uint8_t* dst, uint8_t* scratch, uint32_t width, uint32_t height) {
  if (src == nullptr || dst == nullptr || scratch == nullptr) return 2;
  const size_t n = static_cast<size_t>(width) * height;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[src[i]];
  const float total = static_cast<float>(n);
  float pdf[256];
  for (int v = 0; v < 256; ++v) pdf[v] = static_cast<float>(hist[v]) / total;
  uint8_t lut[256];
  float cdf = pdf[0];
  lut[0] = static_cast<uint8_t>(static_cast<int32_t>(pdf[0] * 255.0f + 0.5f));
  for (int v = 1; v <= 254; ++v) {
    const float previous = cdf;
    cdf = previous + pdf[v];
    // Uses the share of pixels darker than v, reduced by the share at v itself, so a dominant grey
    // level is not pushed far up. If half the pixels are 100 and half are 200, lut[100] is 0 and
    // lut[200] is 127.5 x 0.5 + 0.5 = 64.25, stored as 64.
    float value = previous * 255.0f;
    value = value * (1.0f - pdf[v]);
    value = value + 0.5f;
    lut[v] = static_cast<uint8_t>(static_cast<int32_t>(value));
  }
  lut[255] = 255;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t sum = 0, count = 0;
      // Samples every second pixel of a 9 x 9 window, 25 points at most. A corner pixel keeps 9 of
      // them if both sides are at least 5. The centre is inside the frame, so count is never 0.
      for (int32_t oy = -4; oy <= 4; oy += 2) {
        for (int32_t ox = -4; ox <= 4; ox += 2) {
          const int32_t sx = x + ox, sy = y + oy;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          sum += src[sy * w + sx];
          ++count;
        }
      }
      const int32_t i = y * w + x;
      scratch[i] = static_cast<uint8_t>(sum / count);
      // With the table above and a local mean of 150, a pixel of 200 becomes 200 - 150 + 64 = 114,
      // and one of 100 becomes -50, clamped to 0.
      dst[i] = static_cast<uint8_t>(std::clamp(src[i] - scratch[i] + lut[src[i]], 0, 255));
    }
  }
  return 0;
}

kq_status kq_svm_finger_features(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t levels,
                                 double* out) {
  if (pixels == nullptr || out == nullptr || !SizeFits(width, height)) return KQ_STATUS_INVALID_ARGUMENT;
  Buffers buffers;
  uint8_t* equalised = buffers.Take(KQ_REGION_MAX_PIXELS);
  uint8_t* means = buffers.Take(KQ_REGION_MAX_PIXELS);
  if (!buffers.ok()) return KQ_STATUS_OUT_OF_MEMORY;
  // Works into its own buffer, so the caller's image stays unchanged, unlike in the palm path.
  kq_contrast_equalise(pixels, equalised, means, width, height);
  kq_status status = GlcmFeatures(equalised, width, height, levels, 0, nullptr, out);
  if (status == KQ_STATUS_OK) status = GlcmFeatures(equalised, width, height, levels, 1, nullptr, out + 4);
  return status;
}

kq_status kq_svm_palm_features(uint8_t* pixels, uint32_t width, uint32_t height, int32_t levels, double* out) {
  if (pixels == nullptr || out == nullptr || !SizeFits(width, height) || width % 2 != 0 || height % 2 != 0) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  // Tested up front because GlcmFeatures would notice bad levels only after the pixels had been
  // overwritten.
  if (levels < 1 || levels > 256) return KQ_STATUS_INVALID_ARGUMENT;
  const size_t n = static_cast<size_t>(width) * height;
  Buffers buffers;
  uint8_t* ridge = buffers.Take(KQ_REGION_MAX_PIXELS);
  uint8_t* mask = buffers.Take(KQ_REGION_MAX_PIXELS);
  uint8_t* s1 = buffers.Take(KQ_REGION_MAX_PIXELS);
  uint8_t* s2 = buffers.Take(KQ_REGION_MAX_PIXELS);
  uint8_t* s3 = buffers.Take(KQ_REGION_MAX_PIXELS);
  auto* spans = reinterpret_cast<kq_span*>(buffers.Take(sizeof(kq_span) * KQ_SPAN_COUNT));
  if (!buffers.ok()) return KQ_STATUS_OUT_OF_MEMORY;
  // The ridge steps work on a copy, since kq_palm_normalise below still needs the raw pixels.
  std::memcpy(ridge, pixels, n);
  kq_status status = kq_palm_ridge_image(ridge, mask, width, height);
  kq_ridge_measures measures{};
  if (status == KQ_STATUS_OK) status = kq_palm_ridge_measures(&measures, ridge, mask, width, height);
  if (status != KQ_STATUS_OK) return status;
  kq_palm_normalise(pixels, s1, s2, s3, width, height);
  // s1 has served as scratch and now keeps the normalised image, so the statistics read it as it
  // was before the span search, whatever that call does to pixels.
  std::memcpy(s1, pixels, n);
  status = kq_region_spans_from_image(pixels, width, height, spans);
  if (status != KQ_STATUS_OK) return status;
  // The order must match the palm minimum and divisor tables: ratio, bifurcations, four horizontal
  // statistics in 2..5, then four vertical ones in 6..9.
  out[0] = static_cast<double>(measures.ratio);
  out[1] = static_cast<double>(measures.bifurcations);
  status = GlcmFeatures(s1, width, height, levels, 0, spans, out + 2);
  if (status == KQ_STATUS_OK) status = GlcmFeatures(s1, width, height, levels, 1, spans, out + 6);
  return status;
}

kq_status kq_palm_ridge_measures(kq_ridge_measures* result, const uint8_t* ridge, const uint8_t* mask,
                                 uint32_t width, uint32_t height) {
  if (result == nullptr || ridge == nullptr || mask == nullptr || !SizeFits(width, height)) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  const size_t n = static_cast<size_t>(width) * height;
  Buffers buffers;
  uint8_t* x_img = buffers.Take(n);
  uint8_t* y_img = buffers.Take(n);
  if (!buffers.ok()) return KQ_STATUS_OUT_OF_MEMORY;
  float region = 0.0f, ridges = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    region += mask[i] == 0 ? 1.0f : 0.0f;
    ridges += ridge[i] == 0 ? 1.0f : 0.0f;
  }
  // Pixels where the mask is 0 per ridge pixel: 12,000 over 3,000 gives 4. Without any ridge pixel
  // the result is infinite, or not a number if the mask has no 0 either.
  result->ratio = region / ridges;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  // Marks go into the copy while neighbours are counted in ridge, so a mark never changes the
  // count of the next pixel. Border pixels are copied but never marked.
  std::memcpy(x_img, ridge, n);
  for (int32_t y = 1; y <= h - 2; ++y) {
    for (int32_t x = 1; x <= w - 2; ++x) {
      if (ridge[y * w + x] != 0) continue;
      // The count includes the pixel itself: 2 means one neighbour, an ending; 3 is a ridge
      // passing through; 4 or more means at least three neighbours, a bifurcation. An isolated
      // pixel counts 1 and stays plain ridge.
      int neighbours = 0;
      for (int32_t by = -1; by <= 1; ++by) {
        for (int32_t bx = -1; bx <= 1; ++bx) neighbours += ridge[(y + by) * w + x + bx] == 0;
      }
      if (neighbours == 2) x_img[y * w + x] = kEnding;
      if (neighbours >= 4) x_img[y * w + x] = kBifurcation;
    }
  }
  // Reads come from x_img and writes go to y_img, so the thinning of a cluster does not depend on
  // scan order.
  std::memcpy(y_img, x_img, n);
  for (int32_t y = 1; y <= h - 2; ++y) {
    for (int32_t x = 1; x <= w - 2; ++x) {
      if (x_img[y * w + x] != kBifurcation) continue;
      int marks = 0;
      for (int32_t by = -1; by <= 1; ++by) {
        for (int32_t bx = -1; bx <= 1; ++bx) marks += x_img[(y + by) * w + x + bx] == kBifurcation;
      }
      const bool diagonal = x_img[(y - 1) * w + x - 1] == kBifurcation || x_img[(y - 1) * w + x + 1] == kBifurcation ||
                            x_img[(y + 1) * w + x - 1] == kBifurcation || x_img[(y + 1) * w + x + 1] == kBifurcation;
      // Thins clusters of marks. In an L of three, each pixel sees all three marks, but only the
      // two arms touch diagonally; they turn into plain ridge and the corner remains as the single
      // bifurcation.
      if (marks >= 3 && diagonal) y_img[y * w + x] = 0;
    }
  }
  static constexpr int32_t kUpper[3][2] = {{-1, -1}, {0, -1}, {1, -1}};
  static constexpr int32_t kSides[2][2] = {{-1, 0}, {1, 0}};
  static constexpr int32_t kLower[3][2] = {{-1, 1}, {0, 1}, {1, 1}};
  for (int32_t y = 1; y <= h - 2; ++y) {
    for (int32_t x = 1; x <= w - 2; ++x) {
      if (y_img[y * w + x] != kBifurcation) continue;
      bool spur = ClearFirstEnding(y_img, w, x, y, kUpper, 3);
      // The call stands before || spur so that it runs even when a spur was already found;
      // swapped, the sides and the lower row would be skipped. Up to three endings can go per
      // bifurcation, one from each group.
      spur = ClearFirstEnding(y_img, w, x, y, kSides, 2) || spur;
      spur = ClearFirstEnding(y_img, w, x, y, kLower, 3) || spur;
      if (spur) y_img[y * w + x] = 0;
    }
  }
  // The 5 x 5 pass covers rows and columns 3 .. size - 4, the 7 x 7 pass 5 .. size - 6.
  if (h > 6 && w > 6) RemoveRingSpurs(y_img, w, h, 2, 1, 3);
  // Runs on the result of the 5 x 5 pass, so a bifurcation demoted there is no longer a centre
  // here. At a side of exactly 11 the band is the single row or column 5.
  if (h > 10 && w > 10) RemoveRingSpurs(y_img, w, h, 3, 2, 5);
  int32_t count = 0;
  for (int32_t y = 1; y <= h - 2; ++y) {
    // Counts the marks that survived all the passes; the border is left out because it never
    // receives one.
    for (int32_t x = 1; x <= w - 2; ++x) count += y_img[y * w + x] == kBifurcation;
  }
  result->bifurcations = count;
  return KQ_STATUS_OK;
}
