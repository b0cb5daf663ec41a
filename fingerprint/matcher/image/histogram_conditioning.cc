// The histogram conditioning half of contour_thinning.h.
#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/contour_thinning.h"
#include "fingerprint/matcher/image/resample.h"

namespace {

// Brightens the light areas of a byte image when its histogram splits into three clear modes.
// kq_img_condition_background copies the image, counts the pixels of blocks that are not near the
// maximum brightness into 64 bins, and scales the bins to a total of at most 1024.
// BrighteningLevel smooths them, marks turning points, removes wiggles, merges surplus peaks and
// gives a level or -1. With a level, kq_img_grow_bright then changes the copy in place.
constexpr uint32_t kBins = 64;
constexpr uint32_t kMaxPeaks = 8;
// Compared with smoothed bins whose source bins sum to at most 1024, so 7 is about 0.7 percent of
// the counted pixels.
constexpr int32_t kWiggle = 7;

enum Mark : int8_t { kNone = 0, kMinimum = 1, kMaximum = -1 };

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Histogram modes: smoothed bins and the surviving turning points.
struct Modes {
  int32_t s[kBins];
  int8_t mark[kBins];
};

// Marks alternate between minimum and maximum, because a mark is set only when the direction
// changes. A flat step keeps the state, so a plateau is marked at its last bin: heights 2, 5, 5, 3
// give a minimum at bin 0 and a maximum at bin 2. The last bin never gets a mark.
void FindTurningPoints(Modes* m) {
  std::memset(m->mark, 0, sizeof(m->mark));
  enum { kFlat, kRising, kFalling } state = kFlat;
  for (uint32_t k = 0; k + 1 < kBins; ++k) {
    int32_t d = m->s[k + 1] - m->s[k];
    if (state != kRising && d > 0) {
      m->mark[k] = kMinimum;
      state = kRising;
    } else if (state != kFalling && d < 0) {
      m->mark[k] = kMaximum;
      state = kFalling;
    }
  }
}

// Removes flat wiggles: three marks in a row within 7 of each other lose the middle one and
// the outer one that does not fit the middle's kind.
void RemoveWiggles(Modes* m) {
  // The two latest surviving marks, a before b; -1 means there is none yet.
  int32_t a = -1, b = -1;
  for (int32_t k = 0; k < static_cast<int32_t>(kBins); ++k) {
    if (m->mark[k] == kNone) continue;
    if (a >= 0 && b >= 0 && Abs(m->s[a] - m->s[b]) <= kWiggle &&
        Abs(m->s[b] - m->s[k]) <= kWiggle) {
      bool b_was_maximum = m->mark[b] == kMaximum;
      m->mark[b] = kNone;
      int32_t gone;
      if (b_was_maximum) {
        // Around a maximum the lower minimum stays, and around a minimum the higher maximum, so
        // the remaining marks still alternate. Minima 10 and 12 around a maximum of 15 leave only
        // the 10.
        gone = m->s[k] <= m->s[a] ? a : k;
      } else {
        gone = m->s[a] <= m->s[k] ? a : k;
      }
      m->mark[gone] = kNone;
      // The survivor of a and k is the only previous mark.
      b = gone == a ? k : a;
      a = -1;
      continue;
    }
    a = b;
    b = k;
  }
}

// Sums the part of the bins above the higher of the two ends: heights 2, 9, 6, 4 have floor 4 and
// mass 5 + 2 = 7.
int64_t ProminenceMass(const Modes& m, uint32_t start, uint32_t end) {
  int32_t floor_level = m.s[start] > m.s[end] ? m.s[start] : m.s[end];
  int64_t mass = 0;
  for (uint32_t k = start; k <= end; ++k) {
    if (m.s[k] > floor_level) mass += m.s[k] - floor_level;
  }
  return mass;
}

// Brightening level (0..255) when three separated modes remain, else -1.
int32_t BrighteningLevel(const uint32_t histogram[kBins]) {
  Modes m;
  m.s[0] = static_cast<int32_t>((histogram[0] + histogram[1]) >> 1);
  for (uint32_t k = 1; k + 1 < kBins; ++k) {
    m.s[k] = static_cast<int32_t>((histogram[k - 1] + histogram[k] + histogram[k + 1]) / 3);
  }
  m.s[kBins - 1] = static_cast<int32_t>((histogram[kBins - 2] + histogram[kBins - 1]) >> 1);
  FindTurningPoints(&m);
  RemoveWiggles(&m);

  uint32_t peaks[kMaxPeaks], valleys[kMaxPeaks];
  uint32_t n = 0;
  int32_t last_mark = -1;
  for (uint32_t k = 0; k < kBins; ++k) {
    if (m.mark[k] == kNone) continue;
    if (m.mark[k] == kMaximum) {
      if (n == kMaxPeaks) break;
      // Marks alternate, so the mark just before a later peak is the minimum between it and the
      // previous peak. n peaks thus have n - 1 valleys.
      if (n > 0) valleys[n - 1] = static_cast<uint32_t>(last_mark);
      peaks[n++] = k;
    }
    last_mark = static_cast<int32_t>(k);
  }
  // Only the first three peaks compete, and the one with the least mass goes; later peaks move up
  // until three remain. Four or more peaks ensure that valleys[2] exists.
  while (n >= 4) {
    int64_t mass[3];
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t start = i == 0 ? 0 : valleys[i - 1];
      mass[i] = ProminenceMass(m, start, valleys[i]);
    }
    uint32_t gone;
    if (mass[0] <= mass[1] && mass[0] < mass[2]) {
      gone = 0;
    } else if (mass[1] < mass[0] && mass[1] < mass[2]) {
      gone = 1;
    } else {
      gone = 2;
    }
    if (gone == 0) {
      std::memmove(valleys, valleys + 1, sizeof(uint32_t) * (n - 2));
    } else {
      uint32_t left = valleys[gone - 1], right = valleys[gone];
      // The peaks beside the removed one now share a single valley, the lower of the two.
      valleys[gone - 1] = m.s[left] <= m.s[right] ? left : right;
      std::memmove(valleys + gone, valleys + gone + 1, sizeof(uint32_t) * (n - 2 - gone));
    }
    std::memmove(peaks + gone, peaks + gone + 1, sizeof(uint32_t) * (n - 1 - gone));
    --n;
  }
  if (n != 3) return -1;
  const uint32_t p0 = peaks[0], p1 = peaks[1], v0 = valleys[0], v1 = valleys[1];
  int64_t m0 = 0, m1 = 0;
  for (uint32_t k = 0; k <= v0; ++k) m0 += m.s[k];
  for (uint32_t k = v0 + 1; k <= v1; ++k) m1 += m.s[k];
  if (m0 + m1 <= 0) return -1;
  const int64_t pct = (100 * m0) / (m0 + m1);
  // A first peak in bin 0 or an empty valley would make the divisor zero. With p0 = 5, p1 = 30 and
  // pct = 40, a valley of 2 gives 1000 / 10 = 100, while a valley of 40 gives 5 and is rejected
  // below.
  int64_t spread_divisor = static_cast<int64_t>(p0) * m.s[v0];
  if (spread_divisor < 1) spread_divisor = 1;
  const int64_t separation = (static_cast<int64_t>(p1 - p0) * pct) / spread_divisor;
  if (!(pct > 20 && p1 > 22 && separation > 5)) return -1;
  const int64_t enough = m0 / 20;
  uint32_t bin = v0;
  // Steps down from the valley until the bins passed hold more than a twentieth of the first mode.
  // For m0 = 400 the limit is 20, so heights 4, 6, 12 stop two bins below the valley.
  if (v0 != 0 && m.s[v0] <= enough) {
    int64_t sum = m.s[v0];
    while (sum <= enough) {
      if (bin == 1) break;  // bin 0 would be reached: the level bin is 1
      --bin;
      sum += m.s[bin];
    }
  }
  // For bins from 1 up this equals 4 * bin - 1, so "above level" means this bin or a higher one:
  // bin 20 gives 79, and its first value is 80.
  return static_cast<int32_t>((bin * 255) / kBins);
}

// The largest of n bytes, sixteen lanes at a time.
uint32_t LargestByte(const uint8_t* bytes, size_t n) {
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  Bytes16 largest = {};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    // Copying allows bytes to start at any alignment.
    std::memcpy(&v, bytes + i, sizeof(v));
    largest = v > largest ? v : largest;
  }
  uint32_t maximum = 0;
  for (int lane = 0; lane < 16; ++lane) maximum = std::max<uint32_t>(maximum, largest[lane]);
  for (; i < n; ++i) maximum = std::max<uint32_t>(maximum, bytes[i]);
  return maximum;
}

}  // namespace

uint32_t kq_img_grow_bright(uint8_t* image, uint32_t height, uint32_t width, uint32_t level) {
  if (height == 0 || width == 0) return KQ_STAGE_OK;
  auto* above = static_cast<uint8_t*>(kq_malloc(width));
  auto* here = static_cast<uint8_t*>(kq_malloc(width));
  if (above == nullptr || here == nullptr) {
    kq_free(above);
    kq_free(here);
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  // Rows are changed one at a time; the original of the row above and of the current row
  // are kept, the row below is not changed yet.
  std::memcpy(here, image, width);
  for (uint32_t r = 1; r + 1 < height; ++r) {
    std::memcpy(above, here, width);
    uint8_t* row = image + static_cast<size_t>(r) * width;
    std::memcpy(here, row, width);
    const uint8_t* below = row + width;
    for (uint32_t c = 1; c + 1 < width; ++c) {
      uint32_t v = here[c];
      if (v <= level) continue;
      uint32_t n = (above[c - 1] > level) + (above[c] > level) + (above[c + 1] > level) +
                   (here[c - 1] > level) + (here[c + 1] > level) + (below[c - 1] > level) +
                   (below[c] > level) + (below[c + 1] > level);
      // Moves the pixel toward 255 by an eighth of the gap per bright neighbour, so it cannot
      // overflow: 200 with four becomes 200 + 220 / 8 = 227, and with eight 255.
      row[c] = static_cast<uint8_t>(v + ((255 - v) * n) / 8);
    }
  }
  kq_free(above);
  kq_free(here);
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = image + static_cast<size_t>(r) * width;
    bool border_row = r == 0 || r + 1 == height;
    for (uint32_t c = 0; c < width; ++c) {
      // Border pixels lack a full ring of neighbours, so bright ones go straight to 255.
      if (!border_row && c != 0 && c + 1 != width) continue;
      if (row[c] > level) row[c] = 255;
    }
  }
  return KQ_STAGE_OK;
}

// Returns 1 when brightened, 0 when output stays a plain copy, or the out-of-memory status.
uint32_t kq_img_condition_background(const uint8_t* image, uint32_t height, uint32_t width,
                                     uint8_t* output, uint32_t b) {
  const size_t pixels = static_cast<size_t>(height) * width;
  if (output != image && pixels > 0) std::memcpy(output, image, pixels);
  if (b == 0) return 0;
  // Leftover rows and columns that fill no block stay out of the histogram, but still count for
  // the maximum and can be brightened.
  const uint32_t grid_rows = height / b, grid_columns = width / b;
  auto* means = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(grid_rows) * grid_columns));
  // Missing memory is reported, not passed off as a plain copy: the template extracted from
  // the unconditioned image would differ from the one the same image gives otherwise.
  if (means == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  kq_img_block_mean(output, height, width, b, grid_rows, grid_columns, means);
  const uint32_t maximum = LargestByte(output, pixels);
  const bool saturated = maximum == 255;
  // A maximum below 8 gives 0, which excludes every block; the empty histogram then has no peaks
  // and the image stays as it is.
  const uint32_t saturation = saturated ? 247 : (maximum >= 8 ? maximum - 8 : 0);
  uint32_t histogram[kBins] = {};
  uint64_t n = 0;
  for (uint32_t i = 0; i < grid_rows; ++i) {
    for (uint32_t j = 0; j < grid_columns; ++j) {
      if (means[i * grid_columns + j] >= saturation) continue;
      for (uint32_t r = i * b; r < i * b + b; ++r) {
        const uint8_t* row = output + static_cast<size_t>(r) * width + j * b;
        for (uint32_t c = 0; c < b; ++c) ++histogram[row[c] >> 2];
      }
      n += static_cast<uint64_t>(b) * b;
    }
  }
  kq_free(means);
  if (n > 0) {
    // Scaling makes the fixed limits independent of image size; the product needs 64 bits once a
    // bin reaches 4194304 pixels.
    for (uint32_t& bin : histogram) bin = static_cast<uint32_t>((uint64_t{bin} * 1024) / n);
  }
  const int32_t level = BrighteningLevel(histogram);
  if (level < 0) return 0;
  if (kq_img_grow_bright(output, height, width, static_cast<uint32_t>(level)) != KQ_STAGE_OK) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  return 1;
}
