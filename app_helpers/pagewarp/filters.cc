/*
 * Implements the raster operations as plain loops over whole images, with no state kept between
 * calls. Wider kernels are split into one-dimensional passes: the blur and the gradients go
 * through an intermediate plane, and the windowed maximum runs along rows with transposes in
 * between. Several functions build their result in a local image and move it into the output at
 * the end, so input and output may be the same object there; the resizes lack this. Fresh image
 * buffers are uninitialised, so each pass must write every element, borders included.
 */
#include "app_helpers/pagewarp/filters.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace pagewarp {
namespace {

// Source index of output index i when n source pixels are resized to m.
int NearestSource(int n, int m, int i) {
  // Shrinking 10 pixels to 4 picks 0, 3, 5, 8. Enlarging 2 to 4 gives 0, 1, 1, 2, and the clamp
  // below turns that last 2 into 1, the final valid index.
  const int index = static_cast<int>(static_cast<float>(n) / m * i + 0.5f);
  return std::min(n - 1, index);
}

// `dst` must not be `src`: a change of size frees the old elements before they are read.
template <typename T>
bool ResizeNearestImpl(const Image<T>& src, float sx, float sy, Image<T>* dst) {
  const int width = static_cast<int>(src.width() * sx);
  const int height = static_cast<int>(src.height() * sy);
  // An empty result counts as success, since resizing to 0 x 0 allocates nothing and returns true.
  if (src.empty() || width <= 0 || height <= 0) return dst->resize(0, 0);
  std::vector<int> columns(width);
  for (int x = 0; x < width; ++x) columns[x] = NearestSource(src.width(), width, x);
  if (!dst->resize(width, height)) return false;
  for (int y = 0; y < height; ++y) {
    const T* in = src.row(NearestSource(src.height(), height, y));
    T* out = dst->row(y);
    for (int x = 0; x < width; ++x) out[x] = in[columns[x]];
  }
  return true;
}

// The weights add up to just under 1, so a flat area of 255 rounds back to 255 and the blur cannot
// overflow a byte.
constexpr float kGauss[5] = {0.0544887f, 0.244201f, 0.40262f, 0.244201f, 0.0544887f};

// Mirrors an index into 0..n-1 without repeating the edge element, clamping what one mirror
// cannot reach (only on images of fewer than 3 pixels along this axis).
int Mirror(int i, int n) {
  // With n = 5, index -2 becomes 2 and index 6 becomes 2 * 4 - 6 = 2.
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return std::max(0, std::min(n - 1, i));
}

// One 5-tap pass over n samples spaced `step` apart, from `in` to `out`.
template <typename In>
void GaussLine(const In* in, int n, int step, float* out, int out_step) {
  for (int i = 0; i < n; ++i) {
    float sum;
    // Away from the ends all five taps exist, so the mirroring is skipped.
    if (i >= 2 && i + 2 < n) {
      sum = kGauss[0] * in[(i - 2) * step] + kGauss[1] * in[(i - 1) * step] +
            kGauss[2] * in[i * step] + kGauss[3] * in[(i + 1) * step] +
            kGauss[4] * in[(i + 2) * step];
    } else {
      sum = 0;
      for (int k = -2; k <= 2; ++k) sum += kGauss[k + 2] * in[Mirror(i + k, n) * step];
    }
    out[i * out_step] = sum;
  }
}

// One loop serves both operations, with the choice made at compile time. Neighbours are read from
// the untouched `src`, never from results already written.
template <bool kSuppress>
bool AlongStep(const GrayImage& src, int dx, int dy, GrayImage* dst) {
  const int w = src.width(), h = src.height();
  GrayImage out;
  if (!out.resize(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t p = src.at(x, y);
      uint8_t result = p;
      for (int sign : {1, -1}) {
        const int nx = x + sign * dx, ny = y + sign * dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const uint8_t q = src.at(nx, ny);
        if (kSuppress) {
          // Only a strictly larger neighbour clears the pixel, so ties survive together: 5 9 9 3
          // along the step becomes 0 9 9 0.
          if (q > p) result = 0;
        } else {
          result = std::max(result, q);
        }
      }
      out.at(x, y) = result;
    }
  }
  *dst = std::move(out);
  return true;
}

}  // namespace

bool resizeNearest(const GrayImage& src, float sx, float sy, GrayImage* dst) {
  return ResizeNearestImpl(src, sx, sy, dst);
}

bool resizeNearest(const RgbImage& src, float sx, float sy, RgbImage* dst) {
  return ResizeNearestImpl(src, sx, sy, dst);
}

// The whole horizontal pass is stored as floats before `dst` is touched, which is what allows
// `dst` to be `src`. Rounding happens once, after the vertical pass.
bool gaussianBlur5(const GrayImage& src, GrayImage* dst) {
  const int w = src.width(), h = src.height();
  FloatImage horizontal;
  if (!horizontal.resize(w, h)) return false;
  for (int y = 0; y < h; ++y) GaussLine(src.row(y), w, 1, horizontal.row(y), 1);
  if (!dst->resize(w, h)) return false;
  std::vector<float> column(h);
  for (int x = 0; x < w; ++x) {
    // Stepping by w walks down column x of the row-major plane.
    GaussLine(horizontal.data() + x, h, w, column.data(), 1);
    for (int y = 0; y < h; ++y) dst->at(x, y) = static_cast<uint8_t>(column[y] + 0.5f);
  }
  return true;
}

// Takes the central difference along x first, then weights three rows 1-2-1. The result stays
// within 4 * 255 = 1020 either way, well inside 16 bits.
bool sobelX(const GrayImage& src, ShortImage* dst) {
  const int w = src.width(), h = src.height();
  ShortImage d;
  if (!d.resize(w, h) || !dst->resize(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.row(y);
    int16_t* out = d.row(y);
    for (int x = 0; x < w; ++x) {
      // At the left and right edges mirroring would make both neighbours the same pixel, so the
      // difference is 0.
      out[x] = (x >= 1 && x + 1 < w) ? static_cast<int16_t>(p[x + 1] - p[x - 1]) : 0;
    }
  }
  for (int y = 0; y < h; ++y) {
    const int16_t* cur = d.row(y);
    int16_t* out = dst->row(y);
    // A single row stands in for its missing neighbours, giving 1 + 2 + 1 = 4 times its value.
    if (h == 1) {
      for (int x = 0; x < w; ++x) out[x] = static_cast<int16_t>(4 * cur[x]);
    } else if (y == 0 || y == h - 1) {
      // The row outside the image mirrors the one inside, so other + 2 * cur + other reduces to 2
      // * (cur + other).
      const int16_t* other = d.row(y == 0 ? 1 : h - 2);
      for (int x = 0; x < w; ++x) out[x] = static_cast<int16_t>(2 * (cur[x] + other[x]));
    } else {
      const int16_t* up = d.row(y - 1);
      const int16_t* down = d.row(y + 1);
      for (int x = 0; x < w; ++x) out[x] = static_cast<int16_t>(up[x] + 2 * cur[x] + down[x]);
    }
  }
  return true;
}

// The counterpart of sobelX: 1-2-1 smoothing along x first, then the difference between the rows
// below and above.
bool sobelY(const GrayImage& src, ShortImage* dst) {
  const int w = src.width(), h = src.height();
  ShortImage s;
  if (!s.resize(w, h) || !dst->resize(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.row(y);
    int16_t* out = s.row(y);
    for (int x = 0; x < w; ++x) {
      if (w == 1) {
        out[x] = static_cast<int16_t>(4 * p[0]);
      } else if (x == 0 || x == w - 1) {
        out[x] = static_cast<int16_t>(2 * (p[x] + p[x == 0 ? 1 : w - 2]));
      } else {
        out[x] = static_cast<int16_t>(p[x - 1] + 2 * p[x] + p[x + 1]);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    int16_t* out = dst->row(y);
    if (y == 0 || y == h - 1) {
      // Mirrored rows above and below would cancel out, so the border rows are 0; they must be
      // written because the buffer starts uninitialised.
      memset(out, 0, sizeof(int16_t) * w);
      continue;
    }
    const int16_t* up = s.row(y - 1);
    const int16_t* down = s.row(y + 1);
    for (int x = 0; x < w; ++x) out[x] = static_cast<int16_t>(down[x] - up[x]);
  }
  return true;
}

bool suppressNonMaxima(const GrayImage& src, int dx, int dy, GrayImage* dst) {
  return AlongStep<true>(src, dx, dy, dst);
}

bool dilateAlong(const GrayImage& src, int dx, int dy, GrayImage* dst) {
  return AlongStep<false>(src, dx, dy, dst);
}

// Keeps a queue of indices that can still become a maximum. Each index enters and leaves at most
// once, so the cost per row hardly depends on the window. With window 3, the row 3 1 2 becomes 3 3
// 2.
bool slidingMax(const GrayImage& src, int window, GrayImage* dst) {
  const int w = src.width(), h = src.height();
  GrayImage out;
  if (!out.resize(w, h)) return false;
  // Windows 4 and 5 both reach 2 pixels each way. A reach beyond the row width would add nothing
  // but extra iterations.
  const int half = std::max(0, std::min(window / 2, w));
  std::deque<int> candidates;  // indices whose values decrease from front to back
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* row = out.row(y);
    candidates.clear();
    for (int i = 0; i < w + half; ++i) {
      if (i < w) {
        while (!candidates.empty() && in[candidates.back()] < in[i]) candidates.pop_back();
        candidates.push_back(i);
      }
      // Output lags input by `half`, so the pixels to the right of m are already queued; the
      // iterations past w finish the last outputs.
      const int m = i - half;
      if (m < 0) continue;
      row[m] = in[candidates.front()];
      // Index m - half falls outside the window of m + 1. One check per step is enough, as the
      // queued indices increase and the window moves by one.
      if (candidates.front() == m - half) candidates.pop_front();
    }
  }
  *dst = std::move(out);
  return true;
}

bool transpose(const GrayImage& src, GrayImage* dst) {
  GrayImage out;
  if (!out.resize(src.height(), src.width())) return false;
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) out.at(y, x) = src.at(x, y);
  *dst = std::move(out);
  return true;
}

// A rectangular maximum splits into a vertical and a horizontal one. The vertical pass runs on the
// transposed image, so slidingMax only has to handle rows.
bool keepLocalMaxima(const GrayImage& src, int columns, int rows, GrayImage* dst) {
  GrayImage t, m;
  if (!transpose(src, &t) || !slidingMax(t, rows, &t) || !transpose(t, &m) ||
      !slidingMax(m, columns, &m)) {
    return false;
  }
  if (!dst->resize(src.width(), src.height())) return false;
  for (int64_t i = 0; i < src.size(); ++i) {
    dst->data()[i] = src.data()[i] == m.data()[i] ? src.data()[i] : 0;
  }
  return true;
}

// Accepts the 256 that upperTailLevel can return: no byte reaches it, so the image turns all 0.
void thresholdAtLeast(int t, GrayImage* image) {
  for (int64_t i = 0; i < image->size(); ++i) image->data()[i] = image->data()[i] >= t ? 255 : 0;
}

// Counts down from the brightest level until n pixels are covered. For pixels 10, 20, 20, 30 and n
// = 2 the answer is 20, although three pixels reach it, because equal values cannot be split.
int upperTailLevel(const GrayImage& image, int n) {
  if (n <= 0) return 256;
  int64_t histogram[256] = {};
  for (int64_t i = 0; i < image.size(); ++i) ++histogram[image.data()[i]];
  int64_t remaining = n;
  for (int level = 255; level >= 0; --level) {
    remaining -= histogram[level];
    if (remaining <= 0) return level;
  }
  return 0;
}

int maxValue(const GrayImage& image) {
  int best = 0;
  for (int64_t i = 0; i < image.size(); ++i) best = std::max<int>(best, image.data()[i]);
  return best;
}

// Works in place because the second pass reads only the integral image. `radius` must be at least
// 0, so that each window holds its own pixel and the count is not 0.
bool boxMean(GrayImage* image, int radius) {
  const int w = image->width(), h = image->height();
  if (w == 0 || h == 0) return true;
  // Integral image with one leading row and column of zeros; entries saturate at 2^32 - 1.
  std::vector<uint32_t> integral;
  // The vector reports exhausted memory by throwing, which is turned into the false that callers
  // of these functions expect.
  try {
    integral.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t stride = static_cast<size_t>(w) + 1;
  for (int y = 0; y < h; ++y) {
    uint64_t row_sum = 0;
    const uint8_t* in = image->row(y);
    for (int x = 0; x < w; ++x) {
      row_sum += in[x];
      // The sum is formed in 64 bits so that it can be capped below instead of wrapping.
      const uint64_t value = integral[y * stride + x + 1] + row_sum;
      integral[(y + 1) * stride + x + 1] =
          static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
    }
  }
  for (int y = 0; y < h; ++y) {
    const int y0 = std::max(0, y - radius), y1 = std::min(h, y + radius + 1);
    uint8_t* out = image->row(y);
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - radius), x1 = std::min(w, x + radius + 1);
      // Four corner lookups give the window's sum whatever its size; x1 and y1 are exclusive.
      const int64_t sum = static_cast<int64_t>(integral[y1 * stride + x1]) -
                          integral[y0 * stride + x1] - integral[y1 * stride + x0] +
                          integral[y0 * stride + x0];
      // Counts only pixels inside the image: with radius 1, a corner of a 3 x 3 image averages 4
      // pixels, its centre 9.
      const int64_t count = static_cast<int64_t>(x1 - x0) * (y1 - y0);
      // Capped entries can make the difference negative, hence the lower bound of 0. The division
      // drops the fraction.
      out[x] = static_cast<uint8_t>(std::max<int64_t>(0, sum) / count);
    }
  }
  return true;
}

int roundHalfEven(float x) {
  if (x < 0) return -roundHalfEven(-x);
  const int a = static_cast<int>(x);
  // Adding the lowest bit of a moves odd values up and leaves even ones: 2.5 gives 2, 3.5 gives 4,
  // and -2.5 gives -2 through the call above.
  if (fabsf(x - a - 0.5f) < 1.1920929e-7f) return a + (a & 1);
  return static_cast<int>(x + 0.5f);
}

}  // namespace pagewarp
