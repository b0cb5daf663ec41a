/*
 * Turns a fingerprint image into a vector of statistics and derives quality, area, condition, skin
 * and artificial scores from it. The image is first brought close to 500 dpi if needed; a quality
 * analysis then supplies the first three values. A 10 x 10 grid of overlapping blocks around the
 * image centre is examined by Fourier transform, one record per block, and Aggregate condenses the
 * records and the differences between neighbouring blocks into the remaining values. Two models
 * score the finished vector, and their raw results are mapped to scores of at least 1, leaving 0
 * for images judged unusable.
 */
#include "fingerprint/matcher/assess/skin_assessment.h"

#include <cstring>

#include "fingerprint/matcher/image/segmentation.h"
#include "fingerprint/matcher/toolbox/fft.h"

namespace {

constexpr int kGrid = 10;
constexpr int kBlocks = kGrid * kGrid;
constexpr int kSide = 32;
// The transform of a real block is symmetric, so columns 0 to 16 hold all of it.
constexpr int kHalfColumns = kSide / 2 + 1;
constexpr uint32_t kLeastVariance = 31;
constexpr int kCentred = 33;  // power around (16, 16); rows and columns 0..32

// Spectral findings of one block. Records start as zeros, and a block that is flat or outside the
// image keeps them, apart from its variance, yet still counts in the aggregates. Period is in
// 1/256 pixel; orientation is a byte that wraps at 256.
struct BlockRecord {
  uint32_t energy;
  uint32_t maxima;
  uint32_t valid_peaks;
  uint32_t dominant_peaks;
  uint32_t variance;
  bool has_maxima;
  int64_t strongest_power;
  uint8_t contrast;
  uint16_t period;
  uint8_t orientation;
};

// The tent window: w[k] = w[31 - k] = (127 + 4228 k) >> 8.
int32_t Window(int k) {
  // The outermost weights are 0, the next 17, and the middle two 248, so a block fades out at its
  // edges and its cut ridges add little false energy.
  const int j = k < 16 ? k : 31 - k;
  return (127 + 4228 * j) >> 8;
}

uint32_t BitLength(uint64_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

uint16_t Clamp16(uint64_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

uint32_t Deviation(uint64_t sum, uint64_t sum_squares, uint64_t count) {
  // The mean is truncated, so the result can come out slightly high: for 1 and 2 the sum is 3, the
  // squares 5 and the mean 1, giving (5 - 3) / 2 = 1. The count must not be zero.
  const uint64_t mean = sum / count;
  const uint64_t spread = sum_squares > mean * sum ? sum_squares - mean * sum : 0;
  const uint64_t q = spread / count;
  return kq_isqrt32_floor(static_cast<uint32_t>(q > 0xFFFFFFFFu ? 0xFFFFFFFFu : q));
}

// Working resolution for an image at r dpi.
uint32_t TargetResolution(uint32_t r) {
  // Halving and doubling are tried before the fixed 500, which keeps the ratio at exactly 2 where
  // possible: 1016 becomes 508 and 250 becomes 500, whereas 300 falls through to 500.
  auto near500 = [](uint32_t v) { return v >= 492 && v <= 508; };
  if (near500(r)) return r;
  if (near500(r / 2)) return r / 2;
  if (near500(2 * r)) return 2 * r;
  return 500;
}

// Holds the work arrays for one block at a time; Analyse rewrites or clears them, so one object
// serves the whole grid. It windows and transforms the block, lays the power out around (16, 16),
// sharpens it, and passes each local maximum to Peak, which alone decides whether it is a
// plausible ridge frequency.
class BlockSpectrum {
 public:
  // Spectral analysis of one block whose variance exceeds 31.
  void Analyse(const uint8_t* pixels, int rows, int columns, int top, int left, uint32_t mean,
               BlockRecord* record) {
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        const int r = top + i, c = left + j;
        int32_t v = 0;
        // Pixels beyond the image count as 0 after the mean is removed, so padding adds no step of
        // brightness.
        if (r >= 0 && c >= 0 && r < rows && c < columns) {
          const int32_t centred = static_cast<int32_t>(pixels[r * columns + c]) - static_cast<int32_t>(mean);
          v = centred * Window(j) * Window(i) / 16;
        }
        block_[i * kSide + j] = v;
      }
    }
    kq_fft2d_32(block_, re_, im_);
    // The clearing matters: sharpness in column 17 reads power column 19, which the loops below
    // never write.
    std::memset(power_, 0, sizeof(power_));
    for (int fy = -8; fy <= 8; ++fy) {
      const int row = (fy + kSide) % kSide;
      // Columns 17 and 18 are frequencies -1 and -2, which the half spectrum lacks. For a real
      // block the power at (fy, -1) equals that at (-fy, 1), so row 32 - fy supplies it: fy = 3
      // reads row 29.
      const int mirrored = (kSide - fy) % kSide;
      for (int fx = 0; fx <= 8; ++fx) power_[16 - fy][16 - fx] = Power(row, fx);
      power_[16 - fy][17] = Power(mirrored, 1);
      power_[16 - fy][18] = Power(mirrored, 2);
    }
    int64_t energy = 0;
    // Sums one half of the 17 x 17 area, 17 * 8 + 8 = 144 bins. The other half mirrors it, and the
    // constant term at (16, 16) is left out.
    for (int r = 8; r <= 24; ++r) {
      for (int c = 8; c <= 15; ++c) energy += power_[r][c];
    }
    for (int r = 8; r <= 15; ++r) energy += power_[r][16];
    record->energy = static_cast<uint32_t>(energy > 0xFFFFFFFF ? 0xFFFFFFFF : energy);
    std::memset(sharpness_, 0, sizeof(sharpness_));
    for (int r = 10; r <= 22; ++r) {
      for (int c = 10; c <= 17; ++c) {
        const int64_t p = power_[r][c];
        // Bins with no more than 1/128 of the energy keep a sharpness of 0 and so cannot become
        // maxima.
        if (p <= energy / 128) continue;
        const int64_t direct = power_[r - 1][c] + power_[r + 1][c] + power_[r][c - 1] + power_[r][c + 1];
        const int64_t others = power_[r - 1][c - 1] + power_[r - 1][c + 1] + power_[r + 1][c - 1] +
                               power_[r + 1][c + 1] + power_[r - 2][c] + power_[r + 2][c] +
                               power_[r][c - 2] + power_[r][c + 2];
        // The weights 16, -2 and -1 cancel over a flat area, so 0 means no peak. A lone power of
        // 100 gives 1600.
        sharpness_[r][c] = 2 * (8 * p - direct) - others;
      }
    }
    int64_t strongest_sharpness = 0;
    record->strongest_power = -1;
    for (int r = 10; r <= 22; ++r) {
      // Stays within the half used for the energy, so that a ridge pattern, which shows up as two
      // mirrored peaks, is counted once.
      const int last_column = r <= 15 ? 16 : 15;
      for (int c = 10; c <= last_column; ++c) {
        if (!IsMaximum(r, c)) continue;
        record->maxima += 1;
        record->has_maxima = true;
        Peak(r, c, &strongest_sharpness, record);
      }
    }
  }

 private:
  int64_t Power(int row, int column) const {
    const int64_t re = re_[row * kHalfColumns + column], im = im_[row * kHalfColumns + column];
    return (re * re + im * im) >> 10;
  }

  bool IsMaximum(int r, int c) const {
    const int64_t d = sharpness_[r][c];
    if (d <= 0) return false;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        // Only a greater neighbour disqualifies a bin; two equal neighbours can both count as
        // maxima.
        if ((dr != 0 || dc != 0) && d < sharpness_[r + dr][c + dc]) return false;
      }
    }
    return true;
  }

  // Locates the peak between bins by the centre of gravity of its 3 x 3 area, then tests its
  // period. Early returns leave the maximum counted but not valid, so valid_peaks never exceeds
  // maxima.
  void Peak(int r, int c, int64_t* strongest_sharpness, BlockRecord* record) const {
    int64_t total = 0, mx = 0, my = 0, corners = 0, edges = 0;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int64_t p = power_[r + dr][c + dc];
        total += p;
        mx += dc * p;
        my += dr * p;
        if (dr != 0 && dc != 0) corners += p;
        if ((dr == 0) != (dc == 0)) edges += p;
      }
    }
    if (total <= 0) return;
    // Quotients with 12 fraction bits; T is brought to 30 bits first so that the shifted
    // moments keep their precision without overflowing.
    const int shift = 30 - static_cast<int>(BitLength(static_cast<uint64_t>(total)));
    const int64_t scale = int64_t{1} << (shift >= 0 ? shift : -shift);
    const int64_t scaled_total = shift >= 0 ? total * scale : total / scale;
    const int64_t scaled_mx = shift >= 0 ? mx * scale : mx / scale;
    const int64_t scaled_my = shift >= 0 ? my * scale : my / scale;
    const int64_t divisor = scaled_total >> 12;
    if (divisor == 0) return;
    // Offsets from the centre in 1/4096 bin: a centre of gravity a quarter bin to the right of c
    // adds 1024.
    const int64_t x = scaled_mx / divisor + (c - 16) * 4096;
    const int64_t y = scaled_my / divisor + (r - 16) * 4096;
    const uint64_t radius2 = static_cast<uint64_t>(x * x + y * y);
    // Drops peaks within about 1.68 bins of the centre, whose periods would be 19 pixels or more;
    // this also keeps the radius away from zero.
    if (radius2 <= 47586034) return;
    const uint32_t radius = kq_isqrt32_floor(static_cast<uint32_t>(radius2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : radius2));
    if (radius == 0) return;
    // 2^25 is 32 pixels * 256 * 4096, so the quotient is the period in 1/256 pixel. A radius of
    // 3.5 bins, 14336, gives 2340, or about 9.1 pixels. The accepted range is roughly 4.7 to 18
    // pixels.
    const uint32_t period = 33554432u / radius;
    if (period < 1208 || period > 4608) return;
    record->valid_peaks += 1;
    const int64_t p = power_[r][c];
    const int64_t d = sharpness_[r][c];
    if (p >= record->strongest_power) {
      // Compares the peak's sharpness with that of the strongest peak so far; the first valid peak
      // has no rival and gets 255. IsMaximum has already ensured that d is positive.
      record->contrast = static_cast<uint8_t>((d - *strongest_sharpness) * 255 / d);
      record->period = static_cast<uint16_t>(period);
      // Squaring x + iy doubles the angle, so opposite directions, which mean the same ridge
      // orientation, coincide. Both parts are halved together below to keep their ratio while
      // fitting 32 bits.
      int64_t oy = 2 * x * y, ox = x * x - y * y;
      while (oy > INT32_MAX || oy < -INT32_MAX || ox > INT32_MAX || ox < -INT32_MAX) {
        oy /= 2;
        ox /= 2;
      }
      record->orientation = kq_atan2_trunc_byte(static_cast<int32_t>(oy), static_cast<int32_t>(ox));
      record->strongest_power = p;
      *strongest_sharpness = d;
    }
    // Weighted mean of the area (9 + 4 + 8 = 21) against 180/256 of the peak. With a peak of 100,
    // edges summing to 200 and corners to 80, 16822 < 18000 holds, so the peak is dominant.
    if (256 * (9 * p + corners + 2 * edges) / 21 < 180 * p) record->dominant_peaks += 1;
  }

  int32_t block_[kSide * kSide];
  int32_t re_[kSide * kHalfColumns];
  int32_t im_[kSide * kHalfColumns];
  int64_t power_[kCentred + 2][kCentred + 2];
  int64_t sharpness_[kCentred + 2][kCentred + 2];
};

struct Accumulator {
  uint64_t sum = 0;
  uint64_t squares = 0;
  void Add(uint64_t v) {
    sum += v;
    squares += v * v;
  }
};

// F3..F24 from the block records of the 10 x 10 grid.
void Aggregate(const BlockRecord* blocks, uint16_t* f) {
  Accumulator energy, period, contrast;
  uint64_t maxima = 0, valid = 0, dominant = 0;
  uint32_t no_maxima = 0, no_valid = 0, mostly_valid = 0, mostly_invalid = 0;
  uint32_t histogram[32] = {};
  for (int i = 0; i < kBlocks; ++i) {
    const BlockRecord& b = blocks[i];
    energy.Add(b.energy / 4096);
    maxima += b.maxima;
    valid += b.valid_peaks;
    dominant += b.dominant_peaks;
    if (b.maxima == 0) ++no_maxima;
    if (b.maxima > 0 && b.valid_peaks == 0) ++no_valid;
    // Holds from three valid peaks in four maxima upwards, and also for blocks with no maxima,
    // where both sides are 0.
    if (3 * b.maxima <= 4 * b.valid_peaks) ++mostly_valid;
    if (b.maxima > 2 * b.valid_peaks) ++mostly_invalid;
    // Halved, so f[12] and f[13] are in 1/128 pixel, while the differences in f[16] and f[17] stay
    // in 1/256.
    period.Add(b.period / 2);
    contrast.Add(b.contrast);
    histogram[b.variance >= 1024 ? 31 : b.variance / 32] += 1;
  }
  f[3] = Clamp16(energy.sum / kBlocks);
  f[4] = Clamp16(Deviation(energy.sum, energy.squares, kBlocks));
  f[5] = Clamp16(maxima);
  f[6] = Clamp16(valid);
  f[7] = Clamp16(dominant);
  f[8] = Clamp16(no_maxima);
  f[9] = Clamp16(no_valid);
  f[10] = Clamp16(mostly_valid);
  f[11] = Clamp16(mostly_invalid);
  f[12] = Clamp16(Deviation(period.sum, period.squares, kBlocks));
  f[13] = Clamp16(period.sum / kBlocks);
  f[18] = Clamp16(Deviation(contrast.sum, contrast.squares, kBlocks));
  f[19] = Clamp16(contrast.sum / kBlocks);
  Accumulator orientation_differences, period_differences;
  uint32_t still_period = 0, still_orientation = 0, smooth_period = 0, smooth_orientation = 0;
  static constexpr int kNeighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  // Only the inner 8 x 8 blocks serve as centres, so all four neighbours exist. That makes 64 * 4
  // = 256 differences, hence the shift by 8 in mean256.
  for (int a = 1; a <= 8; ++a) {
    for (int b = 1; b <= 8; ++b) {
      const BlockRecord& centre = blocks[a * kGrid + b];
      uint32_t orientation_sum = 0, period_sum = 0;
      for (const auto& n : kNeighbours) {
        const BlockRecord& other = blocks[(a + n[0]) * kGrid + b + n[1]];
        // The signed byte takes the shorter way round the circle: 250 against 5 gives 245, which
        // becomes -11, a difference of 11.
        const int32_t turn = static_cast<int8_t>(static_cast<uint8_t>(centre.orientation - other.orientation));
        const uint32_t od = static_cast<uint32_t>(turn < 0 ? -turn : turn);
        const uint32_t pd = centre.period > other.period ? centre.period - other.period : other.period - centre.period;
        orientation_differences.Add(od);
        period_differences.Add(pd);
        orientation_sum += od;
        period_sum += pd;
      }
      if (period_sum == 0) ++still_period;
      if (orientation_sum == 0) ++still_orientation;
      if (period_sum < 700) ++smooth_period;
      if (orientation_sum < 30) ++smooth_orientation;
    }
  }
  auto mean256 = [](const Accumulator& acc) { return acc.sum >> 8; };
  auto deviation256 = [&](const Accumulator& acc) {
    const uint64_t mean = mean256(acc);
    const uint64_t spread = acc.squares > mean * acc.sum ? acc.squares - mean * acc.sum : 0;
    return kq_isqrt32_floor(static_cast<uint32_t>(spread / 256 > 0xFFFFFFFFu ? 0xFFFFFFFFu : spread / 256));
  };
  f[14] = Clamp16(deviation256(orientation_differences));
  f[15] = Clamp16(mean256(orientation_differences));
  f[16] = Clamp16(deviation256(period_differences));
  f[17] = Clamp16(mean256(period_differences));
  f[20] = Clamp16(still_period);
  f[21] = Clamp16(16 * still_orientation);
  f[22] = Clamp16(smooth_period);
  f[23] = Clamp16(16 * smooth_orientation);
  uint32_t running = 0;
  f[24] = 31;
  for (int i = 0; i < 32; ++i) {
    running += histogram[i];
    // The histogram holds 100 blocks, so this finds the bucket at which three quarters of them are
    // reached. A result of 3 means at least 75 blocks have a variance below 128.
    if (running >= 75) {
      f[24] = static_cast<uint16_t>(i);
      break;
    }
  }
}

kq_status ComputeOn(const uint8_t* pixels, int rows, int columns, uint32_t r, kq_skin_features* out) {
  uint8_t quality = 0, condition = 0;
  uint32_t area = 0;
  const uint32_t status = kq_quality_analyse(pixels, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns),
                                             &quality, &area, &condition, 1);
  if (status != 0) return kq_status_from_internal(status);
  uint16_t* f = out->values;
  std::memset(f, 0, sizeof(out->values));
  f[0] = quality;
  f[2] = condition;
  const uint64_t pixels_total = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  const uint64_t n = area < pixels_total ? area : pixels_total;
  // Rescales the area to 500 dpi and expresses it in units of 388 pixels: 38,800 pixels at 500 dpi
  // give 100. Dividing by r in two steps loses a little to truncation.
  f[1] = Clamp16(((250000 / r) * n / 4 / 97) / r);
  BlockRecord blocks[kBlocks] = {};
  BlockSpectrum spectrum;
  // The grid covers the central 80 x 80 pixels in cells of 8, and each block reaches 12 pixels
  // beyond its cell. With 200 rows the blocks span rows 48 to 151. In small images the start goes
  // negative and the loops clip it.
  const int r0 = (rows - 80) / 2, c0 = (columns - 80) / 2;
  for (int a = 0; a < kGrid; ++a) {
    for (int b = 0; b < kGrid; ++b) {
      BlockRecord& record = blocks[a * kGrid + b];
      const int top = r0 + 8 * a - 12, left = c0 + 8 * b - 12;
      uint64_t m = 0, s = 0, q = 0;
      for (int i = top < 0 ? 0 : top; i < top + kSide && i < rows; ++i) {
        for (int j = left < 0 ? 0 : left; j < left + kSide && j < columns; ++j) {
          const uint64_t p = pixels[i * columns + j];
          ++m;
          s += p;
          q += p * p;
        }
      }
      if (m == 0) continue;
      // The mean carries four fraction bits here, removed again by the final shift, so that
      // truncating it distorts the variance less.
      const uint64_t product = s * (16 * s / m);
      const uint64_t numerator = 16 * q > product ? 16 * q - product : 0;
      record.variance = static_cast<uint32_t>((numerator / m) >> 4);
      // The variance is stored before this test because the histogram needs it for flat blocks
      // too.
      if (record.variance <= kLeastVariance) continue;
      spectrum.Analyse(pixels, rows, columns, top, left, static_cast<uint32_t>((s + m / 2) / m), &record);
    }
  }
  Aggregate(blocks, f);
  return KQ_STATUS_OK;
}

}  // namespace

kq_status kq_skin_features_compute(const kq_image* image, kq_skin_features* out) {
  if (image == nullptr || out == nullptr || image->pixels == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t r = image->row_resolution;
  if (r == 0 || image->column_resolution != r) return KQ_STATUS_NOT_SUPPORTED;
  const uint32_t target = TargetResolution(r);
  if (target == r) return ComputeOn(image->pixels, image->rows, image->columns, r, out);
  // The resampled copy belongs to this function and is deleted once the features are out, whatever
  // the status.
  kq_image* copy = kq_image_resample_to_resolution(image, static_cast<uint16_t>(target),
                                                   static_cast<uint16_t>(target));
  if (copy == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const kq_status status = ComputeOn(copy->pixels, copy->rows, copy->columns, target, out);
  kq_image_delete(copy);
  return status;
}

uint16_t kq_skin_score_from_model(uint16_t s2) {
  // Lower model values give higher scores: 8000 maps to 1, 4750 to 5000 and 1500 to 10000. Values
  // outside that range are clamped.
  int64_t skin = 1 - (static_cast<int64_t>(s2) - 8000) * 9999 / 6500;
  if (skin < 1) skin = 1;
  if (skin > 10000) skin = 10000;
  return static_cast<uint16_t>(skin);
}

uint16_t kq_artificial_score_from_model(uint16_t s1) {
  // 15000 maps to 1 and 0 to 10000. As s1 cannot be negative, only the lower end needs a clamp.
  const int64_t artificial = 1 - (static_cast<int64_t>(s1) - 15000) * 9999 / 15000;
  return static_cast<uint16_t>(artificial < 1 ? 1 : artificial);
}

kq_status kq_image_quality_and_skin(const kq_properties* properties, const kq_image* image,
                                    uint8_t* out_quality, uint8_t* out_area,
                                    uint8_t* out_condition, uint16_t* out_skin,
                                    uint16_t* out_artificial) {
  if (properties == nullptr || image == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (out_quality == nullptr || out_area == nullptr || out_condition == nullptr || out_skin == nullptr ||
      out_artificial == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  kq_skin_features features;
  const kq_status status = kq_skin_features_compute(image, &features);
  if (status != KQ_STATUS_OK) return status;
  const uint16_t* f = features.values;
  *out_area = static_cast<uint8_t>(f[1]);
  *out_condition = static_cast<uint8_t>(f[2]);
  // Rejects images whose blocks hardly differ in period and not at all in orientation, as when no
  // block has a valid peak, and images that are mostly flat. Area and condition are still
  // reported, and the call succeeds with the other outputs at 0.
  const bool invalid = (f[12] <= 30 && f[14] == 0) || f[24] <= 3;
  if (f[0] == 0 || invalid) {
    *out_quality = 0;
    *out_skin = 0;
    *out_artificial = 0;
    return KQ_STATUS_OK;
  }
  *out_quality = static_cast<uint8_t>(f[0]);
  const uint16_t s1 = kq_model_score_default(f, kq_skin_model_artificial, nullptr, KQ_SKIN_FEATURE_COUNT,
                                             KQ_SKIN_MODEL_OPTIONS);
  const uint16_t s2 = kq_model_score_default(f, kq_skin_model_skin, nullptr, KQ_SKIN_FEATURE_COUNT,
                                             KQ_SKIN_MODEL_OPTIONS);
  *out_artificial = kq_artificial_score_from_model(s1);
  *out_skin = kq_skin_score_from_model(s2);
  return KQ_STATUS_OK;
}
