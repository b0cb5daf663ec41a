// The parameter blocks of the two-frame bokeh wrapper, field by field.
#include "camera_effects/refocus/two_frame_params.h"

#include <gtest/gtest.h>
#include <string.h>

#include <numeric>
#include <vector>

namespace {

using refocus::IntSpan;

// A valid set of arguments that tests copy and alter. Nearly all values differ, so two exchanged
// fields would be noticed; 70000 and 300 are too large for the 16-bit and 8-bit fields they go to.
refocus::BlurInitArgs InitArgs() {
  return {640,       480,         {1.5f, -2.25f, 3.0f},
          {5, 6, 7}, {70000, -8}, {11, 12, 13, 14, 15, 16, 17, 300},
          19,        {20, 21},    3};
}

TEST(BlurInitBlockTest, EveryFieldInItsPlace) {
  const std::vector<int32_t> curve_x = {1, -2, 70000, 99};
  const std::vector<int32_t> curve_y = {4, 5, 6};
  refocus::BlurInitBlock block;
  ASSERT_TRUE(refocus::PackBlurInit(InitArgs(), curve_x.data(), 4, curve_y.data(), 3, &block));
  // p refers into block, so block has to stay alive while p is used.
  const nimbrel_init_params_t& p = block.params;
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  EXPECT_FLOAT_EQ(p.tuning_f[0], 1.5f);
  EXPECT_FLOAT_EQ(p.tuning_f[1], -2.25f);
  EXPECT_FLOAT_EQ(p.tuning_f[2], 3.0f);
  EXPECT_EQ(p.tuning_i[0], 5);
  EXPECT_EQ(p.tuning_i[2], 7);
  // Narrowing keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(p.tuning_s[0], static_cast<int16_t>(70000));  // narrowed to 16 bits
  EXPECT_EQ(p.tuning_s[1], -8);
  EXPECT_EQ(p.reserved, 0);
  EXPECT_EQ(p.tuning_b[0], 11);
  // 300 - 256 = 44 is what remains in 8 bits.
  EXPECT_EQ(p.tuning_b[7], static_cast<uint8_t>(300));  // narrowed to 8 bits
  EXPECT_EQ(p.tuning_s2, 19);
  EXPECT_EQ(p.tuning_b2[0], 20);
  EXPECT_EQ(p.tuning_b2[1], 21);
  EXPECT_EQ(p.curve_length, 3);
  // Asserted because the next check reads through this pointer. All four x values are expected
  // there although curve_length is 3: the whole array is converted, not just the part in use.
  ASSERT_NE(p.curve_x, nullptr);
  EXPECT_EQ(std::vector<int16_t>(p.curve_x, p.curve_x + 4),
            (std::vector<int16_t>{1, -2, static_cast<int16_t>(70000), 99}));
  EXPECT_EQ(std::vector<int16_t>(p.curve_y, p.curve_y + 3), (std::vector<int16_t>{4, 5, 6}));
}

TEST(BlurInitBlockTest, RefusesWhatTheEngineWouldOverrun) {
  const std::vector<int32_t> two = {1, 2};
  struct Case {
    const char* what;
    int32_t width, height, curve_length;
    const int32_t* x;
    int32_t x_length;
  };
  const Case cases[] = {
      {"curve longer than its array", 640, 480, 3, two.data(), 2},
      {"negative curve length", 640, 480, -1, two.data(), 2},
      {"curve length beyond 16 bits", 640, 480, 40000, two.data(), 2},
      {"null curve with a length", 640, 480, 1, nullptr, 0},
      {"empty frame", 0, 480, 0, two.data(), 2},
      {"frame larger than a Java array", 65536, 65536, 0, two.data(), 2},
  };
  for (const Case& c : cases) {
    // Each case starts from valid arguments, so only what the row changes can cause the refusal.
    // The two bad frame sizes use curve length 0 to keep the curves out of it; 65536 * 65536 is
    // 2^32, which would wrap to 0 in 32 bits.
    refocus::BlurInitArgs args = InitArgs();
    args.width = c.width;
    args.height = c.height;
    args.curve_length = c.curve_length;
    refocus::BlurInitBlock block;
    EXPECT_FALSE(refocus::PackBlurInit(args, c.x, c.x_length, two.data(), 2, &block)) << c.what;
  }
}

TEST(BlurImageBlockTest, FieldsSwapAndSlotCapacity) {
  const std::vector<int32_t> levels = {7, -70000, 9};
  std::vector<int32_t> long_table(14);
  std::iota(long_table.begin(), long_table.end(), 100);
  const std::vector<int32_t> short_table = {1, 2, 3};
  // A table slot holds 10 values. The five spans cover one too long, one too short, a null one, an
  // empty one with a valid pointer, and an exact fit.
  const IntSpan tables[5] = {{long_table.data(), 14},
                             {short_table.data(), 3},
                             {nullptr, 0},
                             {short_table.data(), 0},
                             {long_table.data(), 10}};
  // The leading 5 is the option, which is stored as 1: any nonzero value tested here is reduced to
  // a flag. 70001 narrows to 4465 in focus_x.
  const refocus::BlurImageArgs args{5, 1, 2, 33, 70001, -4, 2, 1010, 1111, 1717};
  refocus::BlurImageBlock block;
  ASSERT_TRUE(refocus::PackBlurImage(args, {levels.data(), 3}, tables, &block));
  const nimbrel_blur_params_t& p = block.params;
  EXPECT_EQ(p.version_major, 1);
  EXPECT_EQ(p.version_minor, 2);
  EXPECT_EQ(p.weight_gain, 33);
  EXPECT_EQ(p.focus_x, static_cast<int16_t>(70001));
  EXPECT_EQ(p.focus_y, -4);
  EXPECT_EQ(p.level_count, 2);
  // All three levels are copied even though level_count is 2, and -70000 narrows to -4464.
  EXPECT_EQ(std::vector<int16_t>(p.levels, p.levels + 3),
            (std::vector<int16_t>{7, static_cast<int16_t>(-70000), 9}));
  EXPECT_EQ(p.tuning_b, 1111);  // K11 is stored before K10
  EXPECT_EQ(p.tuning_a, 1010);
  // Values 110 to 113 do not fit the slot and are dropped.
  EXPECT_EQ(std::vector<int32_t>(p.tables[0], p.tables[0] + 10),
            std::vector<int32_t>(long_table.begin(), long_table.begin() + 10));
  EXPECT_EQ(std::vector<int32_t>(p.tables[1], p.tables[1] + 10),
            (std::vector<int32_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<int32_t>(p.tables[2], p.tables[2] + 10), std::vector<int32_t>(10, 0));
  EXPECT_EQ(std::vector<int32_t>(p.tables[3], p.tables[3] + 10), std::vector<int32_t>(10, 0));
  EXPECT_EQ(p.tables[4][9], 109);
  EXPECT_EQ(p.tuning_c, 1717);
  EXPECT_EQ(p.option, 1);

  refocus::BlurImageArgs zero_option = args;
  zero_option.option = 0;
  // The same block is packed again, so the option must be overwritten with 0 rather than left at
  // 1.
  ASSERT_TRUE(refocus::PackBlurImage(zero_option, {levels.data(), 3}, tables, &block));
  EXPECT_EQ(block.params.option, 0);
  refocus::BlurImageArgs too_many = args;
  // Four levels are claimed but the span holds three. A count below the span length is fine, as
  // the first pack showed.
  too_many.level_count = 4;
  EXPECT_FALSE(refocus::PackBlurImage(too_many, {levels.data(), 3}, tables, &block));
  too_many.level_count = 1;
  // Even a count of 1 is refused when there is no array behind it.
  EXPECT_FALSE(refocus::PackBlurImage(too_many, {nullptr, 0}, tables, &block));
}

TEST(TwoFrameBlockTest, WordsInTheirOrder) {
  // Each scalar has its own value, 3 to 17 in argument order, so a word's value tells which
  // argument it came from.
  const refocus::TwoFrameArgs args{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  std::vector<int32_t> t18(9), t19(7), t20 = {301, 302}, t21(8);
  std::iota(t18.begin(), t18.end(), 180);
  std::iota(t19.begin(), t19.end(), 190);
  std::iota(t21.begin(), t21.end(), 210);
  const twinblur_params_t p = refocus::PackTwoFrame(args, {t18.data(), 9}, {t19.data(), 7},
                                                    {t20.data(), 2}, {t21.data(), 8});
  int32_t w[40];  // the block is 40 consecutive words
  // Equal sizes mean that the words listed below account for the whole block, with no padding left
  // over.
  static_assert(sizeof(w) == sizeof(p));
  // Copying the bytes reads the struct as integers without breaking the aliasing rules that a
  // pointer cast would.
  memcpy(w, &p, sizeof(w));
  // The scalars appear in reverse argument order, from 17 down to 3, with the tables set between
  // them. T18 has nine values, so 187 and 188 are cut; T20 has two, so its third slot must read 0.
  const std::vector<int32_t> want = {
      17,  16,  15,                                  // words 0..2
      180, 181, 182, 183, 184, 185, 186,             // 3..9: T18, cut to its 7 slots
      190, 191, 192, 193, 194, 195, 196,             // 10..16: T19
      14,  13,  12,  11,  10,  9,   8,   7,   6, 5,  // 17..26
      301, 302, 0,                                   // 27..29: T20, one slot left empty
      4,                                             // 30
      210, 211, 212, 213, 214, 215, 216, 217,        // 31..38: T21
      3};                                            // 39
  EXPECT_EQ(std::vector<int32_t>(w, w + 40), want);
}

}  // namespace
