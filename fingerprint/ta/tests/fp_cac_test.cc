// Calibration: the front-end rows, the signal model and gain steps against values worked out
// from the model's formula, context creation with capture-block overrides, windows, the
// calibration step's statuses and settings rules, the extremes history and the 16-to-8
// conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_image.h"

namespace {

constexpr float kGainsD[18] = {7.1415f, 6.5057f, 5.8145f, 5.1539f, 4.6089f, 4.0675f,
                               3.5116f, 3.1164f, 2.6957f, 2.2743f, 2.0095f, 1.7441f,
                               1.4796f, 1.3354f, 1.1666f, 1.0f,    1.0f,    1.0f};
constexpr float kFactors3430[7] = {1.0f, 1.1716f, 1.3941f, 1.7563f, 1.8944f, 2.6371f, 4.1256f};

capture_settings Settings(uint8_t code, uint8_t offset, uint8_t ext, uint8_t range_index,
                          uint16_t shift) {
  capture_settings s{};
  s.gain_code = code;
  s.offset = offset;
  s.gain_ext = ext;
  s.range_index = range_index;
  s.shift = shift;
  return s;
}

struct ContextDeleter {
  void operator()(cac_context* c) const { cac_free(c); }
};
using Context = std::unique_ptr<cac_context, ContextDeleter>;

Context MakeContext(uint16_t hw_id, uint32_t w1 = 64, uint32_t h1 = 10, uint32_t style = 1,
                    fp_capture_block* block = nullptr) {
  cac_windows windows{w1, h1, 0, 0, 0, 0, 0, 0, 64, 150};
  Context c(cac_init(&windows, hw_id, 0, 0xFFF, 0, 0, block, style));
  return c;
}

TEST(CacParams, RowsByIdAndRevision) {
  const cac_sensor_params* exact = cac_find_sensor_params(0x0c4d, 0x80);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->revision, 0x80);
  const cac_sensor_params* by_id = cac_find_sensor_params(0x0c4d, 5);
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(by_id->revision, 0);  // the first row of the id
  EXPECT_EQ(cac_find_sensor_params(0x1111, 0), nullptr);
  // The provisional rows of QSR3420 and QSR3530 copy the QSR3430 row.
  const cac_sensor_params* base = cac_find_sensor_params(0x3430, 0);
  for (uint16_t id : {0x3420, 0x3530}) {
    const cac_sensor_params* row = cac_find_sensor_params(id, 0);
    ASSERT_NE(row, nullptr) << std::hex << id;
    EXPECT_EQ(row->gains, base->gains);
    EXPECT_EQ(row->offset_step, base->offset_step);
    EXPECT_EQ(row->black_level, base->black_level);
    EXPECT_EQ(row->range_list, base->range_list);
    EXPECT_EQ(row->wide_capable, 0u);
    EXPECT_EQ(row->shift_step, id == 0x3530 ? 0.0f : base->shift_step);
  }
  EXPECT_EQ(base->wide_capable, 1u);
}

TEST(CacModel, GainSteps) {
  struct Case {
    uint8_t code, ext;
    int step;
  };
  for (const Case& c : {Case{15, 3, 0}, Case{1, 0, 14}, Case{0, 0, 15}, Case{0, 1, 16},
                        Case{0, 2, 16}, Case{0, 3, 17}, Case{0, 9, 15}, Case{16, 3, 17},
                        Case{200, 0, 15}}) {
    EXPECT_EQ(cac_gain_step(Settings(c.code, 0, c.ext, 0, 0)), c.step)
        << int{c.code} << "/" << int{c.ext};
  }
}

TEST(CacModel, SignalOfALevel) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  // ((black - level) / G[g] + (offset + 1) x offset_step) / F[i] + shift x shift_step
  auto want = [](float level, int g, float offset_term, float factor, float shift) {
    return ((127.0f - level) / kGainsD[g] + offset_term) / factor + shift * 0.095f;
  };
  EXPECT_FLOAT_EQ(cac_signal_model(c.get(), 100, Settings(5, 9, 0, 2, 40)),
                  want(100, 10, 10 * 2.8935f, kFactors3430[2], 40));
  // An offset of offset_count or more counts once; a range index outside the list is 1.0;
  // the shift is signed.
  EXPECT_FLOAT_EQ(cac_signal_model(c.get(), 30, Settings(0, 40, 3, 255, 0xFFF6)),
                  want(30, 17, 2.8935f, 1.0f, -10));
  EXPECT_FLOAT_EQ(cac_signal_model(c.get(), 200, Settings(15, 31, 0, 6, 0)),
                  want(200, 0, 32 * 2.8935f, kFactors3430[6], 0));
  // A row without a range list: factor 1, no shift term.
  Context plain = MakeContext(0x2680);
  ASSERT_NE(plain, nullptr);
  EXPECT_FLOAT_EQ(cac_signal_model(plain.get(), 27, Settings(15, 0, 0, 3, 100)),
                  (127.0f - 27) / 8.547f + 3.1f);
  EXPECT_EQ(cac_range_factor(plain.get(), 0), 1.0f);
}

TEST(CacInit, StartValuesAndCaptureBlockOverrides) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->current.range_word, 0x07);
  EXPECT_EQ(c->current.range_index, 0);
  EXPECT_EQ(c->current.sample_count, 2);
  EXPECT_EQ(c->current.sample_shift, 3);
  EXPECT_EQ(c->params.offset_count, 32u);
  EXPECT_EQ(c->params.gain_base, 15u);
  EXPECT_EQ(c->range_limit, 7u);

  fp_capture_block block{};
  block.capture_flags = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9);
  block.capture_w3 = 16;  // above 15: corrected to 0 in the block
  block.capture_w4 = 40;  // above 31: corrected to 0
  block.capture_w5 = 0x09;  // not in the list: the first entry, written back
  block.capture_w6 = 300;
  block.capture_w8 = 1;
  block.capture_w9 = 16;
  c = MakeContext(0x3430, 64, 10, 1, &block);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(block.capture_w3, 0u);
  EXPECT_EQ(block.capture_w4, 0u);
  EXPECT_EQ(block.capture_w5, 0x07u);
  EXPECT_EQ(c->current.range_index, 0);
  EXPECT_EQ(c->current.shift, 300);
  EXPECT_EQ(c->current.wide_pixels, 1);
  EXPECT_EQ(c->current.sample_count, 16);
  EXPECT_EQ(c->current.sample_shift, 6);  // lowest set bit 4, plus 2
  EXPECT_EQ(c->previous.shift, 300);

  block.capture_w3 = 9;
  block.capture_w4 = 12;
  block.capture_w5 = 0x03;
  block.capture_w9 = 3;  // odd: shift 2
  c = MakeContext(0x3420, 64, 10, 1, &block);  // not wide capable
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->current.gain_code, 9);
  EXPECT_EQ(c->current.offset, 12);
  EXPECT_EQ(c->current.range_word, 0x03);
  EXPECT_EQ(c->current.range_index, 4);
  EXPECT_EQ(c->current.wide_pixels, 0);
  EXPECT_EQ(c->current.sample_shift, 2);
  block.capture_w9 = 0x100;  // low byte 0: unchanged
  c = MakeContext(0x3420, 64, 10, 1, &block);
  EXPECT_EQ(c->current.sample_count, 2);
  EXPECT_EQ(c->current.sample_shift, 3);

  // Style 2 sizes window 1 as the whole image.
  c = MakeContext(0x3430, 64, 10, 2);
  EXPECT_EQ(c->n1, 64u * 150);
  EXPECT_EQ(MakeContext(0x1111), nullptr);
}

TEST(CacInit, ResetTakesTheBlockWithoutChecks) {
  Context c = MakeContext(0x2650);
  ASSERT_NE(c, nullptr);
  c->current.gain_ext = 3;
  c->step_count = 4;
  cac_extremes_push(c.get(), 1, 2);
  fp_capture_block block{};
  block.capture_flags = (1u << 3) | (1u << 4) | (1u << 5);
  block.capture_w3 = 20;
  block.capture_w4 = 40;
  block.capture_w5 = 0x33;
  EXPECT_EQ(cac_reset(c.get(), &block), 0);
  EXPECT_EQ(c->step_count, 0u);
  EXPECT_EQ(c->extremes_count, 0u);
  EXPECT_EQ(c->current.gain_code, 20);
  EXPECT_EQ(c->current.offset, 40);
  EXPECT_EQ(c->current.gain_ext, 0);
  EXPECT_EQ(c->current.range_word, 0x33);
  EXPECT_EQ(c->current.range_index, 255);
  EXPECT_EQ(block.capture_w3, 20u);
  EXPECT_EQ(cac_reset(c.get(), nullptr), 0);
  EXPECT_EQ(c->current.range_word, 0x14);
  EXPECT_EQ(c->current.range_index, 0);
}

TEST(CacWindows, BySensorSize) {
  cac_windows* w = cac_windows_create();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->w1, 64u);
  EXPECT_EQ(w->x1, 56u);
  EXPECT_EQ(w->y1, 48u);
  cac_windows_for_size(w, fp_image_header{88, 112, 508, 8, 1, 0});
  EXPECT_EQ(w->w2, 16u);
  EXPECT_EQ(w->h2, 80u);
  EXPECT_EQ(w->x2, 40u);
  cac_windows_for_size(w, fp_image_header{56, 64, 508, 8, 1, 0});
  EXPECT_EQ(w->y2 + w->h2, 64u);  // window 2 clipped to the rows
  cac_windows before = *w;
  cac_windows_for_size(w, fp_image_header{50, 50, 508, 8, 1, 0});
  EXPECT_EQ(w->w1, before.w1);  // unknown size: windows kept
  EXPECT_EQ(w->image_width, 50u);
  sensor_device device{};
  EXPECT_EQ(cac_windows_commit(&device, w), 0);
  EXPECT_NE(device.calibration, w);
  EXPECT_EQ(device.calibration->w1, w->w1);
  cac_windows_free(device.calibration);
  cac_windows_free(w);
}

// A single-window image with `below` pixels at `lo` and the rest at `hi` (mask off: the
// histogram holds exactly these).
fp_image TwoLevels(std::vector<uint8_t>* pixels, uint8_t lo, uint8_t hi) {
  pixels->assign(640, hi);
  for (size_t k = 0; k < pixels->size(); k += 2) (*pixels)[k] = lo;
  fp_image image{};
  image.width = 64;
  image.height = 10;
  image.pixels = pixels->data();
  return image;
}

TEST(CacStep, StatusesAtTheBandEdges) {
  struct Case {
    uint8_t lo, hi;
    int status;
  };
  // Span 190: settled. Spans of exactly 160 and 220 are outside the band.
  for (const Case& c : {Case{30, 220, FP_CAC_OK}, Case{40, 200, FP_CAC_CONTRAST},
                        Case{20, 240, FP_CAC_CONTRAST}}) {
    Context ctx = MakeContext(0x3430);
    ASSERT_NE(ctx, nullptr);
    ctx->current.gain_code = 8;
    ctx->current.offset = 10;
    ctx->previous = ctx->current;
    std::vector<uint8_t> pixels;
    fp_image image = TwoLevels(&pixels, c.lo, c.hi);
    EXPECT_EQ(cac_step(ctx.get(), &image, nullptr), FP_CAC_INIT);  // the first step
    ctx->current = ctx->previous;  // same settings again: the same histogram and signals
    int status = cac_step(ctx.get(), &image, nullptr);
    if (c.status == FP_CAC_CONTRAST && status == FP_CAC_OK) {
      // Contrast whose new gain and range equal the old ones is reported settled.
      EXPECT_EQ(ctx->current.gain_code, ctx->previous.gain_code);
    } else {
      EXPECT_EQ(status, c.status) << int{c.lo} << ".." << int{c.hi};
    }
    EXPECT_EQ(ctx->step_count, 2u);
  }
}

TEST(CacStep, SaturationHalvesTheAmplification) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  c->current.gain_code = 10;  // step 5: 4.0675
  c->current.range_index = 2;
  c->current.range_word = 0x05;
  c->previous = c->current;
  std::vector<uint8_t> pixels;
  fp_image image = TwoLevels(&pixels, 50, 255);
  EXPECT_EQ(cac_step(c.get(), &image, nullptr), FP_CAC_INIT);
  float before = 4.0675f * kFactors3430[2];
  float after = kGainsD[cac_gain_step(c->current)] * kFactors3430[c->current.range_index];
  EXPECT_LE(after, before / 2 * 1.0001f);
  c->previous = c->current;
  EXPECT_EQ(cac_step(c.get(), &image, nullptr), FP_CAC_SATURATION);
  TwoLevels(&pixels, 0, 120);
  EXPECT_EQ(cac_step(c.get(), &image, nullptr), FP_CAC_SATURATION);
}

TEST(CacStep, NothingLeftToRaiseIsSettled) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  c->current.gain_code = 15;
  c->current.range_index = 6;
  c->current.range_word = 0x01;
  c->step_count = 1;
  c->previous = c->current;
  std::vector<uint8_t> pixels;
  fp_image image = TwoLevels(&pixels, 120, 130);  // far too little contrast
  EXPECT_EQ(cac_step(c.get(), &image, nullptr), FP_CAC_OK);
}

TEST(CacStep, MovingFingerIsUnstable) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  c->step_count = 1;
  std::vector<uint8_t> pixels;
  fp_image image = TwoLevels(&pixels, 60, 120);
  // Histories far from this frame's signals: the root mean square is many times S_hi.
  for (uint32_t k = 0; k < c->n1; ++k) c->history[k] = 900.0f;
  EXPECT_EQ(cac_step(c.get(), &image, nullptr), FP_CAC_UNSTABLE);
  // Pixels at 0 or 255 carry no history.
  std::vector<uint8_t> black(640, 0);
  image.pixels = black.data();
  cac_noise noise = cac_frame_noise(c.get(), &image, nullptr);
  EXPECT_EQ(noise.count, 0u);
  EXPECT_EQ(c->history[0], 1000.0f);
}

TEST(CacCompute, ShiftSaturatesAndOffsetsStayInRange) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  c->step_count = 1;
  cac_compute_settings(c.get(), 400.0f, 100.0f, 250.0f, 190, false, false);
  EXPECT_EQ(c->current.shift, 511);  // 100 / 0.095 = 1052
  EXPECT_LE(c->current.offset, 31);
  cac_compute_settings(c.get(), 1e6f, 10.0f, 20.0f, 190, false, false);
  EXPECT_EQ(c->current.offset, 31);
  cac_compute_settings(c.get(), -500.0f, -600.0f, -550.0f, 190, false, false);
  EXPECT_EQ(static_cast<int16_t>(c->current.shift), -6315);  // -600 / 0.095, signed
  // Without a shift to absorb it, a far negative signal drives the offset to its floor.
  Context no_shift = MakeContext(0x3530);
  ASSERT_NE(no_shift, nullptr);
  no_shift->step_count = 1;
  cac_compute_settings(no_shift.get(), -500.0f, -600.0f, -550.0f, 190, false, false);
  EXPECT_EQ(no_shift->current.offset, 0);
  EXPECT_EQ(no_shift->current.shift, 0);
}

TEST(CacCompute, FlatOrNonFiniteKeepsThePreviousSettings) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  c->previous = Settings(7, 13, 3, 2, 100);
  c->current = Settings(1, 1, 0, 0, 0);
  cac_compute_settings(c.get(), 50.0f, 50.0f, 50.0f, 190, false, false);
  EXPECT_EQ(c->current.gain_code, 7);
  EXPECT_EQ(c->current.offset, 13);
  c->current = Settings(1, 1, 0, 0, 0);
  cac_compute_settings(c.get(), NAN, 10.0f, 20.0f, 190, false, false);
  EXPECT_EQ(c->current.offset, 13);
  cac_compute_settings(c.get(), INFINITY, 10.0f, 20.0f, 190, false, false);
  EXPECT_EQ(c->current.shift, 100);
}

TEST(CacCompute, FirstStepHalvesALargeNeed) {
  auto amplification = [](uint32_t steps) {
    Context c = MakeContext(0x3430);
    c->step_count = steps;
    c->previous = Settings(0, 16, 0, 0, 0);  // gain 1.0, factor 1.0
    // need 190 / 31.67 = 6, more than three times the current 1.0
    cac_compute_settings(c.get(), 46.6667f, 15.0f, 30.0f, 190, false, true);
    return kGainsD[cac_gain_step(c->current)] * kFactors3430[c->current.range_index];
  };
  EXPECT_EQ(amplification(0), 2.6957f);  // half the need: the first step at or below 3
  EXPECT_EQ(amplification(1), 5.8145f);  // the whole need
}

TEST(CacHistory, KeepsTheLastTwenty) {
  Context c = MakeContext(0x3430, 64, 10, 2);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 25; ++i) cac_extremes_push(c.get(), static_cast<float>(i), -i);
  EXPECT_EQ(c->extremes_count, 25u);
  std::vector<float> kept(c->extremes_hi, c->extremes_hi + 20);
  std::sort(kept.begin(), kept.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(kept[i], static_cast<float>(i + 5));
  EXPECT_EQ(c->extremes_lo[0], -20.0f);  // slot 0 holds push 20
}

TEST(CacConvert, SixteenToEightBits) {
  Context c = MakeContext(0x3430);
  ASSERT_NE(c, nullptr);
  // High bytes all 0x40: range width 0, scale 1/256.
  std::vector<uint16_t> flat = {0x4000, 0x4001, 0x40FF, 0x3FFF};
  std::vector<uint8_t> out(4);
  for (int i = 0; i < 300; ++i) flat.push_back(0x4010);
  out.resize(flat.size());
  ASSERT_EQ(cac_convert_16_to_8(c.get(), flat.data(), out.data(), 1,
                                static_cast<uint32_t>(flat.size())),
            0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);  // 1 / (1/256) = 256
  EXPECT_EQ(out[3], 0);    // below lo x 256: 0
  // A spread: lo 0x10, hi 0x20 for 99 % of the pixels.
  std::vector<uint16_t> spread;
  for (int v = 0x1000; v <= 0x20FF; v += 0x11) spread.push_back(static_cast<uint16_t>(v));
  std::vector<uint8_t> got(spread.size());
  cac_convert_16_to_8(c.get(), spread.data(), got.data(), 1, static_cast<uint32_t>(spread.size()));
  int lo = 0, hi = 0;
  histogram_range(c->histogram, &lo, &hi, nullptr, nullptr, nullptr, 99);
  double scale = ((hi * 256.0 - lo * 256.0) + 1) / 256.0;
  for (size_t k = 0; k < spread.size(); ++k) {
    double v = (spread[k] - lo * 256.0) / scale;
    int want = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
    ASSERT_EQ(got[k], want) << k;
  }
  // In place.
  std::vector<uint16_t> in_place = spread;
  auto* bytes = reinterpret_cast<uint8_t*>(in_place.data());
  cac_convert_16_to_8(c.get(), in_place.data(), bytes, 1, static_cast<uint32_t>(in_place.size()));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes));
  EXPECT_EQ(cac_convert_16_to_8(nullptr, flat.data(), out.data(), 1, 1), -1);
}

void* NoMemory(size_t) { return nullptr; }

TEST(CacInit, AllocationFailureGivesNoContext) {
  int baseline = fp_live_allocation_count();
  fp_set_heap_allocator(NoMemory);
  Context c = MakeContext(0x3430);
  fp_set_heap_allocator(nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(fp_live_allocation_count(), baseline);
}

}  // namespace
