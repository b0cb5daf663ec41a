/*
 * Checks fixed-point transforms made of a shift and a rotation, with 256 units to the pixel at 500
 * dpi and 256 angle steps to the turn. Creation, rounding, tolerance and resolution are tested on
 * hand-picked values. Composition, inverse and application are tested against one another on
 * random transforms, with small tolerances for rounding to whole pixels. The last test covers a
 * separate function that turns cumulative histogram tables into grey-level codes.
 */
#include <random>

#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::MatcherTest;
using matcher_testing::TransformPtr;

class TransformTest : public MatcherTest {};

TEST_F(TransformTest, CreationRounding) {
  TransformPtr a(kq_transform_create(1, -1, 0, 500));
  EXPECT_EQ(a->tx, 256);
  EXPECT_EQ(a->ty, -256);
  // One pixel at 333 dpi is 500 / 333 * 256 = 384.4 units, stored as 384. A resolution of 0 gives
  // no transform.
  TransformPtr b(kq_transform_create(1, 0, 0, 333));
  EXPECT_EQ(b->tx, 384);
  EXPECT_EQ(kq_transform_create(1, 1, 0, 0), nullptr);
  // Angle byte 64 of 256 is a quarter turn.
  TransformPtr c(kq_transform_create_500(0, 0, 64));
  EXPECT_EQ(c->angle, 64u * 65536);
  EXPECT_EQ(c->s, 8191);
  EXPECT_NEAR(c->c, 0, 1);
}

TEST_F(TransformTest, PixelReadBackRoundsHalvesAwayFromZero) {
  const struct {
    int32_t tx;
    int16_t x;
  } cases[] = {{128, 1}, {-128, -1}, {127, 0}, {-127, 0}, {384, 2}, {-384, -2}};
  // 128 units are half a pixel and go to 1, -128 to -1. Adding 128 and shifting right by 8 would
  // send -128 to 0 and -384 to -1, so negative values need their own rounding.
  for (const auto& c : cases) {
    TransformPtr t(kq_transform_create_raw(c.tx, 0, 0));
    EXPECT_EQ(kq_transform_get_x(t.get()), c.x) << c.tx;
  }
  TransformPtr big(kq_transform_create_raw(INT32_MAX, INT32_MIN, 0));
  EXPECT_EQ(kq_transform_get_x(big.get()), INT16_MAX);  // clamped, not wrapped
  EXPECT_EQ(kq_transform_get_y(big.get()), INT16_MIN);
}

TEST_F(TransformTest, InverseOfZeroAngleIsZeroAndCopyOfNoneIsIdentity) {
  TransformPtr t(kq_transform_create_500(10, 20, 0));
  TransformPtr inv(kq_transform_inverse(t.get()));
  // Negating the zero angle must give 0 and not a full turn of 256 steps.
  EXPECT_EQ(inv->angle, 0u);
  EXPECT_EQ(inv->tx, -2560);
  TransformPtr id(kq_transform_copy(nullptr));
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->tx, 0);
  EXPECT_EQ(id->angle, 0u);
  EXPECT_EQ(id->c, 8191);
}

TEST_F(TransformTest, ToleranceUsesTheAngleMagnitude) {
  // Angle byte 200 is the same turn as -56, and the shift (3, 4) has length 5. Both limits are
  // inclusive: 5 and 56 pass, while 55 or 4 fails. The failure at 4 shows that the length counts,
  // as neither coordinate exceeds 4.
  TransformPtr t(kq_transform_create_500(3, 4, 200));
  EXPECT_EQ(kq_transform_within(t.get(), 5, 56), 1u);
  EXPECT_EQ(kq_transform_within(t.get(), 5, 55), 0u);
  EXPECT_EQ(kq_transform_within(t.get(), 4, 56), 0u);
}

// A transform of a random shift and angle, drawn one value per statement in parameter
// order, so that it is the same whichever compiler built the test.
kq_transform* RandomTransform(std::mt19937* rng) {
  const int32_t x = static_cast<int32_t>((*rng)() % 400) - 200;
  const int32_t y = static_cast<int32_t>((*rng)() % 400) - 200;
  const uint32_t angle_byte = (*rng)() % 256;
  // The caller takes ownership of the result.
  return kq_transform_create_500(x, y, angle_byte);
}

TEST_F(TransformTest, ComposeInverseAndApplyAgree) {
  // A fixed seed gives the same 200 cases in each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    TransformPtr a(RandomTransform(&rng));
    TransformPtr b(RandomTransform(&rng));
    TransformPtr ab(kq_transform_compose(a.get(), b.get()));
    int32_t x = static_cast<int32_t>(rng() % 300), y = static_cast<int32_t>(rng() % 300);
    int16_t bx, by, abx, aby, ax, ay;
    // compose(a, b) means b first, then a. The two-step path rounds to whole pixels in between and
    // the composed one does not, which explains the tolerance of 2.
    kq_transform_apply(b.get(), x, y, &bx, &by);
    kq_transform_apply(a.get(), bx, by, &ax, &ay);
    kq_transform_apply(ab.get(), x, y, &abx, &aby);
    EXPECT_NEAR(abx, ax, 2);
    EXPECT_NEAR(aby, ay, 2);
    int16_t back_x, back_y;
    kq_transform_apply_inverse(a.get(), ax, ay, &back_x, &back_y);
    EXPECT_NEAR(back_x, bx, 2);
    EXPECT_NEAR(back_y, by, 2);
    // Taking b out of ab must leave a. Shifts may differ by rounding, but angles add exactly and
    // are compared for equality.
    TransformPtr rel(kq_transform_relative(ab.get(), b.get()));
    EXPECT_NEAR(kq_transform_get_x(rel.get()), kq_transform_get_x(a.get()), 2);
    EXPECT_EQ(kq_transform_get_angle(rel.get()), kq_transform_get_angle(a.get()));
    // compose_rev takes its arguments the other way round and must match compose(a, b).
    TransformPtr rev(kq_transform_compose_rev(b.get(), a.get()));
    EXPECT_EQ(rev->tx, ab->tx);
  }
}

TEST_F(TransformTest, LargeTranslationsDoNotOverflow) {
  // 4000 pixels at 500 dpi: tx * 8192 passes 2^31.
  TransformPtr a(kq_transform_create_500(4000, -4000, 0));
  TransformPtr b(kq_transform_create_500(3000, 3000, 0));
  TransformPtr ab(kq_transform_compose(a.get(), b.get()));
  // The Q13 cosine of 0 is 8191, so compositions lose a fraction of a pixel, never more.
  EXPECT_NEAR(ab->tx, (4000 + 3000) * 256, 256);
  EXPECT_NEAR(ab->ty, (-4000 + 3000) * 256, 256);
  EXPECT_GT(ab->tx, 0);
  int16_t x = 0, y = 0;
  kq_transform_apply(a.get(), 100, 100, &x, &y);
  EXPECT_NEAR(x, 4100, 1);
  EXPECT_NEAR(y, -3900, 1);
}

TEST_F(TransformTest, GetAtAnotherResolution) {
  TransformPtr t(kq_transform_create(100, -50, 3, 1000));
  int16_t x, y;
  uint8_t angle;
  kq_transform_get(t.get(), &x, &y, &angle, 1000);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, -50);
  EXPECT_EQ(angle, 3);
  // 100 pixels at 1000 dpi are 50 at 500 dpi. Outputs that are not wanted may be null.
  kq_transform_get(t.get(), &x, nullptr, nullptr, 500);
  EXPECT_EQ(x, 50);
}

TEST_F(TransformTest, MeanSplitCodesAreMultiplesOfFourFromOneHistogram) {
  // Three sections of 256 entries: running pixel count, running sum of grey levels, and the codes
  // that kq_mean_split_codes fills in from the first two.
  std::vector<uint32_t> table(768, 0);
  uint32_t histogram[256] = {};
  // Counts run from 1 to 5, so no grey level is empty.
  for (int g = 0; g < 256; ++g) histogram[g] = 1 + (g % 5);
  uint32_t count = 0, sum = 0;
  for (int g = 0; g < 256; ++g) {
    count += histogram[g];
    sum += g * histogram[g];
    table[g] = count;
    table[256 + g] = sum;
  }
  kq_mean_split_codes(table.data(), 7, 0, 255);
  uint32_t previous = 0;
  for (int g = 0; g < 256; ++g) {
    uint32_t code = table[512 + g];
    EXPECT_EQ(code % 4, 0u) << g;
    EXPECT_LE(code, 252u);
    EXPECT_GE(code, previous) << g;  // monotone in the grey level
    previous = code;
  }
  EXPECT_EQ(table[512], 0u);
  EXPECT_GT(table[512 + 255], 128u);
}

}  // namespace
