/*
 * Finds analogue settings under which a fingerprint fills the 8-bit scale without clipping, and
 * takes the finished frame with them. captureSingleFrame is the entry and keeps one shared context
 * between frames. In style 1 each frame is preceded by CalibrationLoop, which captures small
 * windows and passes them to cac_step until the contrast is good or time runs out; in style 2 the
 * frame itself goes to cac_full_update, which tunes the settings for the next one. Both paths turn
 * gray levels into a signal with cac_signal_model and let cac_compute_settings choose gain, range,
 * shift and offset.
 */
#include "fingerprint/ta/fpsensordevice_cac.h"

#include <cmath>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/fpsensordevice_image.h"
#include "fingerprint/ta/fpsensordriver.h"

namespace {

constexpr uint32_t kDefaultOffsetCount = 32;
constexpr uint32_t kDefaultGainBase = 15;
constexpr uint8_t kNoRangeIndex = 255;
constexpr uint16_t kNoRangeWord = 0xFFFF;
constexpr uint32_t kMaskRadius = 5;
// Marks a pixel that was clipped in the last capture; cac_frame_noise compares a pixel with its
// history below this value only.
constexpr float kNoHistory = 1000.0f;
constexpr float kUnstableRatio = 7.0f;
constexpr float kModelLevel = 127.0f;
constexpr int kHeadroom = (255 - kCacRangeHigh) / 2;  // 17
constexpr int kHalfHigh = kCacRangeHigh / 2;          // 110
constexpr int kMaxShift = 511;
constexpr int kDriverModeWindow = 2;
constexpr int kDriverModeFinal = 10;
constexpr int kErrNoMemory = -12;

// Gains for steps 0 to 17 as numbered by cac_gain_step, never rising along the table. The gain
// search takes the first entry that is not above the wanted gain, so this order must be kept.
const float kGainsA[18] = {8.547f,  7.6336f, 6.8966f, 6.0241f, 5.3476f, 4.6948f,
                           4.0323f, 3.5211f, 3.0211f, 2.5253f, 2.2026f, 1.8868f,
                           1.5528f, 1.3736f, 1.1834f, 1.0f,    1.0f,    1.0f};
const float kGainsB[18] = {9.8039f, 9.2593f, 8.6207f, 8.0645f, 7.4627f, 6.8493f,
                           6.2893f, 5.6818f, 5.102f,  4.5249f, 3.937f,  3.3445f,
                           2.7624f, 2.1882f, 1.6234f, 1.2887f, 1.1455f, 1.0f};
const float kGainsC[18] = {12.8205f, 12.0482f, 11.236f, 10.4167f, 9.6154f, 8.8496f,
                           8.0645f,  7.2993f,  6.4935f, 5.7143f,  4.9505f, 4.1841f,
                           3.4014f,  2.6247f,  1.8727f, 1.4144f,  1.2019f, 1.0f};
const float kGainsD[18] = {7.1415f, 6.5057f, 5.8145f, 5.1539f, 4.6089f, 4.0675f,
                           3.5116f, 3.1164f, 2.6957f, 2.2743f, 2.0095f, 1.7441f,
                           1.4796f, 1.3354f, 1.1666f, 1.0f,    1.0f,    1.0f};
// Factors and range words are parallel arrays: word 0x04 is at position 1, so its factor is 1.29.
// Factors must rise, because the range search moves one position up to get more amplification.
const float kRangeFactors2650[4] = {1.0f, 1.29f, 1.6383f, 2.6704f};
const uint8_t kRangeList2650[4] = {0x14, 0x04, 0x10, 0x00};
const float kRangeFactors3430[7] = {1.0f, 1.1716f, 1.3941f, 1.7563f, 1.8944f, 2.6371f, 4.1256f};
const uint8_t kRangeList3430[7] = {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

// The front-end rows. QSR3420 and QSR3530 have no measured tuning of their own: their rows
// are provisional copies of the QSR3430 row (16-bit pixels off; QSR3530 loads no shift).
const cac_sensor_params kSensorParams[] = {
    {0x0c4d, 0, kGainsB, 5.62f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x8c40, 0, kGainsB, 5.62f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x0c4d, 0x80, kGainsB, 5.62f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x8c40, 0x80, kGainsB, 5.62f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x1d27, 0, kGainsC, 7.98f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x9d20, 0, kGainsC, 7.98f, 255, 0x14, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x0c4d, 1, kGainsA, 6.2f, 255, 0x10, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x8c40, 1, kGainsA, 6.2f, 255, 0x10, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x2680, 0, kGainsA, 3.1f, 127, 0x10, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0xa680, 0, kGainsA, 3.1f, 127, 0x10, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {0x2650, 0, kGainsA, 2.8622f, 127, 0x14, kRangeFactors2650, kRangeList2650, 4, 0, 0, 0, 0, 0},
    {0x3430, 0, kGainsD, 2.8935f, 127, 0x07, kRangeFactors3430, kRangeList3430, 7, 0.095f, 1, 0,
     0, 0},
    {0x3420, 0, kGainsD, 2.8935f, 127, 0x07, kRangeFactors3430, kRangeList3430, 7, 0.095f, 0, 0,
     0, 0},
    {0x3530, 0, kGainsD, 2.8935f, 127, 0x07, kRangeFactors3430, kRangeList3430, 7, 0.0f, 0, 0, 0,
     0},
    {0, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
};

// Lives across frames, so style 2 can carry its settings from one frame to the next. cac_free
// clears it when it frees this context.
cac_context* g_context = nullptr;
uint32_t g_calibration_captures = 0;

// A linear search, since the words are not sorted: 0x10 in the four-entry list gives 2. An unknown
// word gives 255, which lies past the end of both lists, so cac_range_factor answers 1 for it.
uint8_t RangePosition(const cac_sensor_params& p, uint16_t word) {
  if (p.range_list == nullptr) return kNoRangeIndex;
  for (uint8_t i = 0; i < p.range_count; ++i) {
    if (p.range_list[i] == word) return i;
  }
  return kNoRangeIndex;
}

// Accepts a half-built context: cac_init zeroes the record before its first inner allocation, so a
// buffer that was not obtained is null here.
void FreeContext(cac_context* c) {
  if (c == nullptr) return;
  if (c->mask) fp_free(c->mask);
  if (c->history) fp_free(c->history);
  if (c->scratch) fp_free(c->scratch);
  fp_free(c);
}

float Gain(const cac_context* c, int step) { return c->params.gains[step]; }
// The highest gain the row permits: a gain_base of 15 gives step 0, and a base of 12 would give
// step 3.
float GainMax(const cac_context* c) { return Gain(c, 15 - static_cast<int>(c->params.gain_base)); }

// A settings record for the model's probes.
capture_settings Probe(uint8_t code, uint8_t offset, uint8_t ext, int range_index, uint16_t shift) {
  capture_settings s{};
  s.gain_code = code;
  s.offset = offset;
  s.gain_ext = ext;
  s.range_index = static_cast<uint8_t>(range_index);
  s.shift = shift;
  return s;
}

// A float conversion that never leaves the target's range: NaN gives `fallback`.
int ClampToInt(float v, int lo, int hi, int fallback) {
  // Converting a float outside the int range is undefined in C++, so the bounds are compared
  // first; infinities end at lo or hi. Values in between are cut toward zero, 6.5 to 6.
  if (std::isnan(v)) return fallback;
  if (v <= static_cast<float>(lo)) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Windows.

cac_windows* cac_windows_create() {
  auto* w = static_cast<cac_windows*>(fp_malloc(sizeof(cac_windows)));
  if (w == nullptr) return nullptr;
  *w = cac_windows{64, 56, 56, 48, 0, 0, 0, 0, 0, 0};
  return w;
}

void cac_windows_for_size(cac_windows* w, const fp_image_header& image) {
  struct Row {
    uint32_t rows, cols;
    cac_windows windows;
  };
  static const Row kRows[] = {
      {160, 160, {80, 10, 40, 75, 80, 10, 40, 75, 0, 0}},
      {192, 56, {24, 50, 16, 71, 24, 50, 16, 71, 0, 0}},
      {112, 88, {88, 10, 0, 56, 16, 80, 40, 16, 0, 0}},
      {150, 64, {64, 150, 0, 0, 32, 80, 0, 35, 0, 0}},
      // Window 2 would start at row 35 and run 64 rows; it is clipped to the sensor's 64.
      {64, 56, {56, 64, 0, 0, 32, 64 - 35, 0, 35, 0, 0}},
      {80, 64, {64, 80, 0, 0, 64, 80, 0, 0, 0, 0}},
  };
  // A size that is not in the table keeps the windows it came with and gets the new image size
  // only.
  w->image_width = image.width;
  w->image_height = image.height;
  for (const Row& row : kRows) {
    if (row.rows == image.height && row.cols == image.width) {
      cac_windows sized = row.windows;
      sized.image_width = image.width;
      sized.image_height = image.height;
      *w = sized;
      return;
    }
  }
}

int cac_windows_commit(sensor_device* device, const cac_windows* windows) {
  // The copy is made before the old windows are released, so a failed allocation leaves the device
  // with its previous ones. The caller keeps ownership of `windows`.
  auto* copy = static_cast<cac_windows*>(fp_malloc(sizeof(cac_windows)));
  if (copy == nullptr) return kErrNoMemory;
  *copy = *windows;
  cac_windows_free(device->calibration);
  device->calibration = copy;
  return 0;
}

void cac_windows_free(cac_windows* windows) {
  if (windows != nullptr) fp_free(windows);
}

// ---------------------------------------------------------------------------------------
// Parameters and the signal model.

const cac_sensor_params* cac_find_sensor_params(uint16_t hw_id, uint16_t revision) {
  const cac_sensor_params* best = nullptr;
  int best_score = 0;
  for (const cac_sensor_params* row = kSensorParams; row->hw_id != 0; ++row) {
    // An exact match scores 2 and an id match alone 1. Ties keep the earlier row, so id 0x0c4d
    // with revision 5 falls back to its revision 0 row, while revision 0x80 finds its own. An
    // unknown id gives null, and cac_init then fails.
    int score = row->hw_id == hw_id ? (row->revision == revision ? 2 : 1) : 0;
    if (score > best_score) best = row, best_score = score;
  }
  return best;
}

// Turns code and extra steps into an index into the gains table: code 15 is step 0, code 1 is step
// 14, and code 0 is step 15, 16 or 17 depending on gain_ext. The extra steps count at code 0 only;
// codes above 15 are read as 0.
int cac_gain_step(const capture_settings& s) {
  static const int kExtra[4] = {0, 1, 1, 2};
  uint8_t code = s.gain_code > 15 ? 0 : s.gain_code;
  if (code != 0) return 15 - code;
  return 15 + (s.gain_ext <= 3 ? kExtra[s.gain_ext] : 0);
}

float cac_range_factor(const cac_context* c, uint32_t range_index) {
  if (c->params.range_factors == nullptr || range_index >= c->params.range_count) return 1.0f;
  return c->params.range_factors[range_index];
}

// Undoes the front end, so that levels captured under different settings can be compared. A
// brighter level gives a smaller signal: with black level 127, gain 1, offset 0, offset step 3.1,
// factor 1 and no shift, level 27 gives 103.1 and level 227 gives -96.9.
float cac_signal_model(const cac_context* c, float level, const capture_settings& s) {
  const cac_sensor_params& p = c->params;
  // Offset 0 already counts as one step; a value outside the row's count is taken as 0.
  float offset_term = (s.offset < p.offset_count ? s.offset + 1 : 1) * p.offset_step;
  float shift_term =
      p.shift_step == 0 ? 0.0f : static_cast<float>(static_cast<int16_t>(s.shift)) * p.shift_step;
  float g = Gain(c, cac_gain_step(s));
  return ((static_cast<float>(p.black_level) - level) / g + offset_term) /
             cac_range_factor(c, s.range_index) +
         shift_term;
}

// ---------------------------------------------------------------------------------------
// Context.

cac_context* cac_init(const cac_windows* windows, uint16_t hw_id, uint16_t revision,
                      uint32_t /*zone_word*/, uint32_t mask_switch, uint32_t dual_switch,
                      fp_capture_block* block, uint32_t style) {
  if (windows == nullptr) return nullptr;
  auto* c = static_cast<cac_context*>(fp_malloc(sizeof(cac_context)));
  if (c == nullptr) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->current.sample_count = 2;
  c->current.sample_shift = 3;
  c->windows = *windows;
  c->style = style;
  // Style 2 feeds the whole image through mask and scratch in cac_full_update, so they must hold
  // width x height pixels instead of window 1. Window 2 follows at n1 in mask and history.
  c->n1 = style == 2 ? windows->image_width * windows->image_height : windows->w1 * windows->h1;
  c->n2 = windows->w2 * windows->h2;
  uint32_t n = c->n1 + c->n2;
  c->mask = static_cast<uint8_t*>(fp_malloc(n));
  c->history = static_cast<float*>(fp_malloc(n * sizeof(float)));
  c->scratch = static_cast<uint8_t*>(fp_malloc(n));
  const cac_sensor_params* row = cac_find_sensor_params(hw_id, revision);
  if (c->mask == nullptr || c->history == nullptr || c->scratch == nullptr || row == nullptr) {
    FreeContext(c);
    return nullptr;
  }
  std::memset(c->mask, 0, n);
  std::memset(c->history, 0, n * sizeof(float));
  std::memset(c->scratch, 0, n);
  c->params = *row;
  // A zero in the row means the default. This must come before the block is read, because the
  // check of capture_w4 uses offset_count - 1.
  if (c->params.offset_count == 0) c->params.offset_count = kDefaultOffsetCount;
  if (c->params.gain_base == 0) c->params.gain_base = kDefaultGainBase;
  c->mask_switch = mask_switch;
  c->dual_switch = dual_switch;
  c->range_limit = c->params.range_count;

  capture_settings& s = c->current;
  s.range_word = c->params.default_range_word;
  s.range_index = RangePosition(c->params, s.range_word);
  // Values out of range are corrected in the caller's block as well as in the settings. cac_reset
  // later copies these words without checking them, so it depends on this.
  if (block != nullptr) {
    uint32_t flags = block->capture_flags;
    if (flags & (1u << 4)) {
      if (block->capture_w4 > c->params.offset_count - 1) block->capture_w4 = 0;
      s.offset = static_cast<uint8_t>(block->capture_w4);
    }
    if (flags & (1u << 3)) {
      if (block->capture_w3 > 15) block->capture_w3 = 0;
      s.gain_code = static_cast<uint8_t>(block->capture_w3);
    }
    if (flags & (1u << 5)) {
      uint16_t word = static_cast<uint16_t>(block->capture_w5);
      uint8_t position = RangePosition(c->params, word);
      if (position != kNoRangeIndex) {
        s.range_word = word;
        s.range_index = position;
      } else {
        // A word missing from the list becomes the first range, and the block is rewritten to
        // match.
        s.range_index = 0;
        s.range_word = c->params.range_list ? c->params.range_list[0] : kNoRangeWord;
        block->capture_w5 = s.range_word;
      }
    }
    if (flags & (1u << 6)) s.shift = static_cast<uint16_t>(block->capture_w6);
    if ((flags & (1u << 8)) && c->params.wide_capable) {
      s.wide_pixels = static_cast<int8_t>(block->capture_w8);
    }
    if (flags & (1u << 9)) {
      uint8_t count = static_cast<uint8_t>(block->capture_w9);
      if (count != 0) {
        s.sample_count = static_cast<int8_t>(count);
        int exponent = 0;
        while (!(count & (1u << exponent))) ++exponent;
        // The shift is the number of trailing zero bits of the count plus 2: count 2 gives 3,
        // count 8 gives 5, and an odd count gives 2. The search for the lowest set bit ends
        // because a count of 0 was excluded above.
        int shift = (count & 1) ? 2 : exponent + 2;
        if (c->params.triple_shift) shift *= 3;
        s.sample_shift = static_cast<int8_t>(shift);
      }
    }
  }
  c->previous = c->current;
  return c;
}

// Puts gain, offset and range back to their starting values, or to those fixed by the block, and
// leaves shift, wide_pixels and the sample fields alone. The zeroed step_count makes the next
// cac_step a first step again.
int cac_reset(cac_context* c, const fp_capture_block* block) {
  c->step_count = 0;
  std::memset(c->extremes_hi, 0, sizeof c->extremes_hi);
  std::memset(c->extremes_lo, 0, sizeof c->extremes_lo);
  c->extremes_count = 0;
  capture_settings& s = c->current;
  s.gain_code = 0;
  s.offset = 0;
  s.gain_ext = 0;
  s.range_word = c->params.default_range_word;
  s.range_index = RangePosition(c->params, s.range_word);
  if (block != nullptr) {
    if (block->capture_flags & (1u << 4)) s.offset = static_cast<uint8_t>(block->capture_w4);
    if (block->capture_flags & (1u << 3)) s.gain_code = static_cast<uint8_t>(block->capture_w3);
    if (block->capture_flags & (1u << 5)) {
      s.range_word = static_cast<uint16_t>(block->capture_w5);
      s.range_index = RangePosition(c->params, s.range_word);
    }
  }
  c->previous = c->current;
  return 0;
}

void cac_free(cac_context* context) {
  // Without this, freeing the shared context would leave g_context pointing at released memory. A
  // null argument is harmless.
  if (context == g_context) g_context = nullptr;
  FreeContext(context);
}

cac_context* cac_current() { return g_context; }
void cac_release_current() { cac_free(g_context); }

void cac_get_settings(const cac_context* c, capture_settings* out) { *out = c->current; }
void cac_set_previous_settings(cac_context* c, const capture_settings* in) { c->previous = *in; }
void cac_get_previous_settings(const cac_context* c, capture_settings* out) { *out = c->previous; }

// ---------------------------------------------------------------------------------------
// Steps.

cac_noise cac_frame_noise(cac_context* c, const fp_image* image1, const fp_image* image2) {
  // Compares each pixel's signal with the one stored from the last capture and then replaces it.
  // Working on signals keeps a change of settings from passing as noise, but c->current must still
  // hold the settings of this capture, so cac_step calls this before choosing new ones.
  double sum_abs = 0, sum_sq = 0, sum_diff = 0;
  uint32_t count = 0;
  auto visit = [&](const uint8_t* pixels, uint32_t n, uint32_t base) {
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t v = pixels[k];
      float& h = c->history[base + k];
      // A clipped level gives only a bound on the signal, so the pixel is left out now and also in
      // the next comparison.
      if (v == 0 || v == 255) {
        h = kNoHistory;
        continue;
      }
      float s = cac_signal_model(c, v, c->current);
      if (h < kNoHistory) {
        ++count;
        sum_abs += std::fabs(s - h);
        sum_sq += (s - h) * (s - h);
        sum_diff += h - s;
      }
      h = s;
    }
  };
  if (image1 != nullptr) visit(image1->pixels, c->n1, 0);
  if (image2 != nullptr) visit(image2->pixels, c->n2, c->n1);
  // With no comparable pixel all figures stay 0, and there is no division by count.
  cac_noise noise{count, 0, 0, 0};
  if (count > 0) {
    noise.mean = static_cast<float>(sum_diff / count);
    noise.rms = static_cast<float>(std::sqrt(sum_sq / count));
    noise.mean_abs = static_cast<float>(sum_abs / count);
  }
  return noise;
}

// Judges one calibration capture and sets c->current for the next. image1 is required; image2 may
// be null, and both go into one histogram, which is why it is cleared just once.
int cac_step(cac_context* c, const fp_image* image1, const fp_image* image2) {
  cac_noise noise = cac_frame_noise(c, image1, image2);
  std::memset(c->histogram, 0, sizeof c->histogram);
  const cac_windows& w = c->windows;
  if (c->mask_switch) {
    uint32_t scratch[kHistogramBins];
    finger_mask(image1->pixels, w.w1, w.h1, kMaskRadius, c->mask, scratch);
    image_histogram(image1->pixels, c->mask, nullptr, w.w1, w.h1, c->histogram);
    if (image2 != nullptr) {
      finger_mask(image2->pixels, w.w2, w.h2, kMaskRadius, c->mask + c->n1, scratch);
      image_histogram(image2->pixels, c->mask + c->n1, nullptr, w.w2, w.h2, c->histogram);
    }
  } else {
    image_histogram(image1->pixels, nullptr, nullptr, w.w1, w.h1, c->histogram);
    if (image2 != nullptr) {
      image_histogram(image2->pixels, nullptr, nullptr, w.w2, w.h2, c->histogram);
    }
  }
  int lo = 0, hi = 0, mid = 0;
  int span = histogram_range(c->histogram, &lo, &hi, nullptr, &mid, nullptr, kCacPercentile);
  // Since brighter means a smaller signal, s_hi is normally below s_lo although hi is above lo.
  float s_mid = cac_signal_model(c, static_cast<float>(mid), c->current);
  float s_hi = cac_signal_model(c, static_cast<float>(hi), c->current);
  float s_lo = cac_signal_model(c, static_cast<float>(lo), c->current);
  // cac_compute_settings reads the settings of this capture from c->previous and writes the new
  // ones to c->current, so the copy must come first.
  c->previous = c->current;

  bool first = c->step_count == 0;
  bool force = false, accept = false;
  int status;
  // The noise ratio without dividing by a zero signal.
  bool unstable = s_hi != 0 ? noise.rms / s_hi >= kUnstableRatio : noise.rms > 0;
  // Clipping is tested before everything else: the span of a clipped window understates the real
  // one, so no gain can be worked out from it and the amplification is halved instead.
  if (hi == 255 || lo == 0) {
    status = first ? FP_CAC_INIT : FP_CAC_SATURATION;
    force = true;
  } else if (first) {
    // The first step never reports OK, even with a good span, so calibration takes at least two
    // captures.
    status = FP_CAC_INIT;
  } else if (unstable) {
    status = FP_CAC_UNSTABLE;
  } else if (span > kCacRangeLow && span < kCacRangeHigh) {
    status = FP_CAC_OK;
    accept = true;
  } else if (c->previous.gain_code == 15 &&
             static_cast<int>(c->previous.range_index) ==
                 static_cast<int>(c->params.range_count) - 1) {
    // Gain and range are both at their top, so a weak image cannot be amplified further and is
    // accepted. Rows without ranges cannot get here, as index 255 never equals -1; for them the
    // check after the computation ends the search.
    status = FP_CAC_OK;
    accept = true;
  } else {
    status = FP_CAC_CONTRAST;
  }
  cac_compute_settings(c, s_lo, s_hi, s_mid, kCacTargetSpan, force, accept);
  c->step_count++;
  // If neither gain nor range moved, another capture would have the same contrast, so the search
  // ends here.
  if (status == FP_CAC_CONTRAST && c->current.gain_code == c->previous.gain_code &&
      c->current.range_index == c->previous.range_index) {
    return FP_CAC_OK;
  }
  return status;
}

// Chooses the settings in order: needed amplification, shift, range, gain, then offset. `force`
// halves the amplification for clipped input; `accept` holds the range and lets the gain and
// offset still follow the signal.
void cac_compute_settings(cac_context* c, float s_lo, float s_hi, float s_mid, float target,
                          bool force, bool accept) {
  const cac_sensor_params& p = c->params;
  const capture_settings& prev = c->previous;
  float gmax = GainMax(c);
  int limit = static_cast<int>(c->range_limit);
  uint8_t top_offset = static_cast<uint8_t>(p.offset_count - 1);
  int g_prev = cac_gain_step(prev);
  int i = prev.range_index;

  // Without a spread between lo and hi (a flat window) the needed amplification is unknown,
  // and a non-finite signal tells nothing: the previous settings stay. A forced step (a
  // saturated window) halves the amplification without dividing.
  float spread = s_lo - s_hi;
  bool finite = std::isfinite(s_lo) && std::isfinite(s_hi) && std::isfinite(s_mid);
  if (!finite || (!force && !(spread > 0))) {
    c->current = prev;
    return;
  }
  float cur = cac_range_factor(c, static_cast<uint32_t>(i)) * Gain(c, g_prev);
  // A signal spread becomes spread x gain x factor gray levels, so the wanted product is target /
  // spread. For a spread of 25 and a target of 150 it is 6.
  float need = force ? cur / 2 : target / spread;
  // A first step that asks for more than three times the current amplification is given half: from
  // 1 to 6 becomes 3, and the next capture measures again.
  if (!force && c->step_count == 0 && need / cur > 3.0f) need /= 2;

  int shift = 0;
  // The shift takes away the signal of the bright end: s_hi 10 at 0.095 per step gives 105. A
  // negative result is kept as its 16-bit pattern, which cac_signal_model reads back as signed.
  if (p.shift_step != 0) shift = ClampToInt(s_hi / p.shift_step, -32768, kMaxShift, 0);
  uint16_t shift_word = static_cast<uint16_t>(static_cast<int16_t>(shift));
  // Looks at the range above `index`. Code 15 means step 0, where gain_ext has no effect.
  auto ceiling = [&](int index) {  // the model at mid gray, lowest gain, top offset
    return cac_signal_model(c, kModelLevel, Probe(15, top_offset, 3, index + 1, shift_word));
  };
  auto factor = [&](int index) { return cac_range_factor(c, static_cast<uint32_t>(index)); };

  // Upward range search.
  if (!accept) {
    // Goes up while even the highest gain in this range is too little. With a gmax of 8.547 and
    // factors 1 and 1.29, a need of 9 moves to the second range, which reaches 11.03.
    while (i < limit - 1 && need >= factor(i) * gmax) {
      float m = ceiling(i);
      // The middle signal would lie beyond the mid-gray reach of the next range. If the
      // amplification that spreads s_lo - m over 110 levels can be had in this range, the search
      // stays here.
      if (m < s_mid) {
        float r = kHalfHigh / (s_lo - m);
        if (r < gmax * factor(i) && need > r) break;
      }
      ++i;
    }
  }

  // Gain search, moving down a range while useful.
  int g = 17;
  uint8_t code = 0, ext = 3;
  for (;;) {
    // The range supplies part of the amplification and the gain the rest. Each pass that continues
    // lowers i, so the loop ends at range 0 at the latest.
    float gain = need / factor(i);
    float m = ceiling(i);
    bool uncapped = false;
    if (s_mid > m) {
      float r = kHalfHigh / (s_lo - m) / factor(i);
      uncapped = !(gain > r);
      if (gain > r) gain = r;
    }
    g = 17;
    // Takes the highest gain that is not above the wanted one: 3.2 in kGainsA skips 3.5211 and
    // picks 3.0211, step 8, code 7. If steps up to 16 are all too high, g stays 17.
    for (int step = 15 - static_cast<int>(p.gain_base); step <= 16; ++step) {
      if (gain >= Gain(c, step)) {
        g = step;
        break;
      }
    }
    // The inverse of cac_gain_step: steps 0 to 14 become codes 15 to 1, and steps 15, 16 and 17
    // become code 0 with ext 0, 2 and 3.
    code = g < 15 ? static_cast<uint8_t>(15 - g) : 0;
    ext = g == 15 ? 0 : (g == 16 ? 2 : 3);
    // The largest signal these settings can still place at level 17, using the top offset.
    float m2 = cac_signal_model(c, kHeadroom, Probe(code, top_offset, ext, i, shift_word));
    // Moving down needs a range below this one in the list.
    bool allowed = i > 0 && i < static_cast<int>(p.range_count) && !accept;
    // Goes down a range when the dark end cannot be brought into the scale, or when the lower
    // range reaches the same amplification with more gain: 5.3476 x 1.29 is 6.9, below the 8.547 x
    // 1 of the range beneath.
    if (allowed && (s_lo > m2 || (uncapped && Gain(c, g) * factor(i) < gmax * factor(i - 1)))) {
      // The range just left becomes the limit, so later upward searches stop below it and the
      // steps do not swing between two ranges.
      limit = i;
      --i;
      continue;
    }
    break;
  }
  c->range_limit = static_cast<uint32_t>(limit);

  float m4 = cac_signal_model(c, kHeadroom, Probe(code, prev.offset, ext, i, shift_word));
  // Moves the offset until s_lo falls on level 17. A difference of 6.2 at 3.1 per step and factor
  // 1 adds two steps, so offset 4 gives 6.5, cut to 6; the 0.5 rounds to the nearest step.
  float b = static_cast<float>(prev.offset) + (s_lo - m4) / p.offset_step * factor(i) + 0.5f;
  int offset = ClampToInt(b, 0, static_cast<int>(top_offset), prev.offset);

  capture_settings& s = c->current;
  s.gain_code = code;
  s.gain_ext = ext;
  s.offset = static_cast<uint8_t>(offset);
  s.range_index = static_cast<uint8_t>(i);
  s.range_word = (p.range_list != nullptr && i < p.range_count) ? p.range_list[i] : kNoRangeWord;
  s.shift = shift_word;
}

void cac_extremes_push(cac_context* c, float s_hi, float s_lo) {
  // A ring: the count keeps growing, and its remainder picks the oldest slot to overwrite once all
  // are filled.
  uint32_t slot = c->extremes_count % kCacHistory;
  c->extremes_hi[slot] = s_hi;
  c->extremes_lo[slot] = s_lo;
  c->extremes_count++;
}

// Derives the next frame's settings from the finished one. It needs the raw pixels and the
// settings they were taken with, so it must run before enhancement and conversion to 8 bits.
int cac_full_update(cac_context* c, const fp_image* image, int wide) {
  uint32_t n = static_cast<uint32_t>(image->width) * static_cast<uint32_t>(image->height);
  // The mask and scratch buffers hold n1 + n2 pixels; an image that does not fit, or is empty,
  // leaves the settings as they are.
  if (n == 0 || n > c->n1 + c->n2 || image->pixels == nullptr) return FULL_CAC_FINISH_OK;
  for (uint32_t k = 0; k < n; ++k) {
    // Wide pixels have their high byte second, and that byte serves as the 8-bit level.
    c->scratch[k] = wide ? image->pixels[2 * k + 1] : image->pixels[k];
  }
  uint32_t scratch_histogram[kHistogramBins];
  finger_mask(c->scratch, static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height),
              kMaskRadius, c->mask, scratch_histogram);
  std::memset(c->histogram, 0, sizeof c->histogram);
  image_histogram(c->scratch, c->mask, nullptr, static_cast<uint32_t>(image->width),
                  static_cast<uint32_t>(image->height), c->histogram);
  int lo = 0, hi = 0, mid = 0;
  histogram_range(c->histogram, &lo, &hi, nullptr, &mid, nullptr, kCacPercentile);
  float s_mid = cac_signal_model(c, static_cast<float>(mid), c->current);
  float s_hi = cac_signal_model(c, static_cast<float>(hi), c->current);
  float s_lo = cac_signal_model(c, static_cast<float>(lo), c->current);
  c->previous = c->current;
  cac_extremes_push(c, s_hi, s_lo);
  uint32_t stored = c->extremes_count < kCacHistory ? c->extremes_count : kCacHistory;
  // Takes the brightest and darkest signal over the stored captures, so the new settings also suit
  // the recent frames and one weak frame does not raise the gain alone. The dark end is at least
  // 0.
  s_hi = c->extremes_hi[0];
  s_lo = 0;
  for (uint32_t k = 0; k < stored; ++k) {
    if (c->extremes_hi[k] < s_hi) s_hi = c->extremes_hi[k];
    if (c->extremes_lo[k] > s_lo) s_lo = c->extremes_lo[k];
  }
  // Keeps cac_compute_settings from applying its first-step halving.
  c->step_count = 1;
  // A capture clipped flat at black or white has no spread to scale by; like a saturated
  // calibration step it halves the amplification (and moves the shift and offset) instead
  // of keeping settings that would clip the next capture the same way.
  bool clipped_flat = lo == hi && (hi == 255 || lo == 0);
  cac_compute_settings(c, s_lo, s_hi, s_mid, kCacTargetSpan, clipped_flat, false);
  return FULL_CAC_FINISH_OK;
}

int cac_convert_16_to_8(cac_context* c, const uint16_t* src, uint8_t* dst, uint32_t height,
                        uint32_t width) {
  if (c == nullptr || src == nullptr || dst == nullptr) return -1;
  uint32_t n = height * width;
  std::memset(c->histogram, 0, sizeof c->histogram);
  // Counts high bytes, and must finish before the second loop, which may overwrite the source.
  // That loop has to run upward for the same reason.
  for (uint32_t k = 0; k < n; ++k) c->histogram[src[k] >> 8]++;
  int lo = 0, hi = 0;
  histogram_range(c->histogram, &lo, &hi, nullptr, nullptr, nullptr, kCacPercentile);
  // Stretches lo..hi over the 8-bit scale: for lo 40 and hi 140 the scale is about 100.004, so
  // 0x5A00 becomes 127 and 0x8C00 becomes 255. The added 1 avoids a division by zero when lo
  // equals hi.
  double scale = ((hi * 256.0 - lo * 256.0) + 1) / 256.0;
  for (uint32_t k = 0; k < n; ++k) {
    double v = (static_cast<double>(src[k]) - lo * 256.0) / scale;
    dst[k] = v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// captureImage.

namespace {

int CaptureWindow(sensor_device* device, const capture_settings& s, uint32_t mode, uint32_t x,
                  uint32_t y, uint32_t w, uint32_t h, fp_image* image) {
  sensor_device_apply_capture_params(device, s);
  // Columns go to the driver in groups of 8, so x and w must be multiples of 8: x 40 and w 80
  // become 5 and 10. Rows are passed singly and must fit a byte. The range word has bits 8 to 11
  // set, 0x14 becoming 0xF14.
  return sensor_device_capture_window(device, mode, static_cast<uint8_t>(y), static_cast<uint8_t>(h),
                                      static_cast<uint8_t>(x / 8), static_cast<uint8_t>(w / 8),
                                      s.gain_code, s.offset, static_cast<uint16_t>(s.range_word | 0xF00),
                                      s.gain_ext, image);
}

int CalibrationLoop(sensor_device* device, cac_context* c) {
  const cac_windows& w = c->windows;
  fp_image image1{}, image2{};
  image1.size = w.w1 * w.h1 * 2;
  image2.size = w.w2 * w.h2 * 2;
  // Window 2 is empty in the default windows; asking for 1 byte then keeps a null result meaning
  // that memory ran out.
  image1.pixels = static_cast<uint8_t*>(fp_malloc(image1.size ? image1.size : 1));
  image2.pixels = static_cast<uint8_t*>(fp_malloc(image2.size ? image2.size : 1));
  if (image1.pixels == nullptr || image2.pixels == nullptr) {
    if (image1.pixels) fp_free(image1.pixels);
    if (image2.pixels) fp_free(image2.pixels);
    return kErrNoMemory;
  }
  g_calibration_captures = 0;
  uint64_t start = 0, now = 0;
  fp_get_timestamp(&start);
  // The limit is in milliseconds and the clock in microseconds. Time is checked between captures,
  // so the last one may run over; a limit of 0 takes no capture and ends as a timeout.
  uint64_t budget_us = uint64_t{1000} * device->tune_time_limit_ms;
  int status = FP_CAC_UNKNOWN;
  int rc = 0;
  bool settled = false;
  now = start;
  while (now - start < budget_us) {
    ++g_calibration_captures;
    capture_settings s;
    cac_get_settings(c, &s);
    // Calibration reads one byte per pixel, so wide pixels are off here. Just the local copy
    // changes, and the final frame still uses the context's own values.
    s.wide_pixels = 0;
    s.sample_count = 2;
    s.sample_shift = 3;
    if (c->dual_switch) {
      uint16_t zones = 0;
      if ((rc = fpsensor_get_finger_zones(&zones)) != 0) break;
      // No zone reports a finger, so calibration stops before another capture is spent.
      if (zones == 0) {
        rc = kCacErrUnstable;
        break;
      }
    }
    if ((rc = CaptureWindow(device, s, kDriverModeWindow, w.x1, w.y1, w.w1, w.h1, &image1)) != 0) {
      break;
    }
    if (device->sensor_type == 8 || device->sensor_type == 9) {
      fp_image_replicate_border(image1.pixels, w.w1, w.h1, 1, 1);
    }
    if (c->dual_switch) {
      if ((rc = CaptureWindow(device, s, kDriverModeWindow, w.x2, w.y2, w.w2, w.h2, &image2)) != 0) {
        break;
      }
      status = cac_step(c, &image1, &image2);
    } else {
      status = cac_step(c, &image1, nullptr);
    }
    // A failed clock read uses up the budget and so cannot make the loop endless. A status of OK
    // from this same capture still counts.
    if (fp_get_timestamp(&now) != 0) now = start + budget_us;
    if (status == FP_CAC_OK) {
      settled = true;
      break;
    }
  }
  // An rc already set by a failed call is kept; otherwise the last status picks the error.
  if (rc == 0 && !settled) {
    fp_err("[fpKelnTA][ERR]fpsensordevicecac completed: timeout\n");
    rc = status == FP_CAC_UNSTABLE     ? kCacErrUnstable
         : status == FP_CAC_LOW_COVERAGE ? kCacErrLowCoverage
                                         : kCacErrTimeout;
  }
  fp_free(image1.pixels);
  fp_free(image2.pixels);
  capture_settings settled_settings;
  cac_get_settings(c, &settled_settings);
  cac_set_previous_settings(c, &settled_settings);
  return rc;
}

// The exit for errors after setup skipping was turned on: it turns it off again and hands the code
// back to be returned.
int Failed(int code) {
  fp_err("[fpKelnTA][ERR]fpsensordevicecaptureSingleFrame failed with error %d\n", code);
  fpsensor_set_skip_setup(0);
  return code;
}

}  // namespace

uint32_t cac_calibration_captures() { return g_calibration_captures; }

int captureSingleFrame(sensor_device* device, fp_image* out) {
  fpsensor_set_skip_setup(0);
  // The style is stored when the context is created, so a later change of the configuration has no
  // effect until that context is freed.
  uint32_t style = fp_config != nullptr ? fp_config->wait_mode_switch : 2;
  if (g_context == nullptr) {
    g_context = cac_init(device->calibration, device->hw_id, device->revision, device->zone_word,
                         device->mask_switch, device->dual_window_switch, &device->capture_block,
                         style);
    // Missing windows and an unknown chip id also end here and are reported as the memory error.
    if (g_context == nullptr) {
      fp_err("[fpKelnTA][ERR]fpsensordevice[Ruvo]----step 1 captureSingleFrame failed: cac_init\n\n");
      fp_err("[fpKelnTA][ERR]fpsensordevicecaptureSingleFrame failed with error %d\n", kErrNoMemory);
      return kErrNoMemory;
    }
  } else if (g_context->style == 1) {
    // A style 1 context starts each later frame from its initial settings. A style 2 context is
    // not reset, because it holds what the last frame taught it.
    cac_reset(g_context, &device->capture_block);
  }
  cac_context* c = g_context;
  fpsensor_set_skip_setup(1);
  if (c->style == 1) {
    if (int rc = CalibrationLoop(device, c)) return Failed(rc);
  }
  capture_settings s;
  cac_get_settings(c, &s);
  fp_image frame{};
  fp_image_take_header(&frame, device->image_header);
  frame.pixels = device->capture_buffer;
  frame.size = static_cast<uint32_t>(device->columns) * device->rows * (s.wide_pixels ? 2 : 1);
  int rc = CaptureWindow(device, s, kDriverModeFinal, 0, 0, device->columns, device->rows, &frame);
  // Only a negative result fails here, whereas the calibration loop stops on any nonzero one.
  if (rc < 0) {
    fp_err("[fpKelnTA][ERR]fpsensordevice[Ruvo]----fpsensor_capture error.\n\n");
    return Failed(rc);
  }
  uint32_t n = static_cast<uint32_t>(device->columns) * device->rows;
  uint8_t* pixels = device->capture_buffer;
  if (s.wide_pixels && device->sensor_type == 8) {
    for (uint32_t k = 0; k < n; ++k) {
      // These samples arrive high byte first. They are multiplied by 4, losing the top two bits,
      // and stored low byte first as the later steps expect: bytes 12 34 become 0x48D0, stored as
      // D0 48.
      uint16_t wire = static_cast<uint16_t>((pixels[2 * k] << 8) | pixels[2 * k + 1]);
      uint16_t value = static_cast<uint16_t>(wire * 4u);
      pixels[2 * k] = static_cast<uint8_t>(value);
      pixels[2 * k + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  fp_image image{};
  fp_image_take_header(&image, device->image_header);
  image.width = static_cast<int16_t>(device->columns);
  image.height = static_cast<int16_t>(device->rows);
  image.pixels = pixels;
  image.size = n * 2;
  // This replaces the gain, range, shift and offset in the context, but `s` is a copy and still
  // describes the frame in the buffer.
  if (c->style == 2) cac_full_update(c, &image, s.wide_pixels);
  // Holds the real depth while enhance_capture sees the image; it goes back to 8 once the pixels
  // have been converted.
  device->image_header.bits_per_pixel = static_cast<uint8_t>(8 * (s.wide_pixels ? 2 : 1));
  image.bits_per_pixel = device->image_header.bits_per_pixel;
  if (fp_config != nullptr && fp_config->mark_enable) enhance_capture(c, &image);
  if (s.wide_pixels) {
    // In place: each output byte lies at or before its 16-bit input pixel.
    cac_convert_16_to_8(c, reinterpret_cast<const uint16_t*>(pixels), pixels, device->rows,
                        device->columns);
  }
  device->image_header.bits_per_pixel = 8;
  device->hw_info->bits_per_pixel = 8;
  fpsensor_set_skip_setup(0);
  // The 8-bit image is the first n bytes of the buffer. A smaller output buffer gets what fits,
  // and null pixels still receive the header below.
  uint32_t copy = n * 2;
  if (copy > out->size) copy = out->size;
  if (out->pixels != nullptr) std::memcpy(out->pixels, pixels, copy);
  fp_image_take_header(out, device->image_header);
  return 0;
}
