/*
 * Pins the integer arithmetic the matcher uses (roots, byte angles, Q14 sine and cosine, a
 * single-block array) and the reading of minutiae from card templates. The arithmetic tests
 * compare fixed values or a floating-point reference. For the card tests, small builders turn
 * lists of points into nested TLV bytes, and one wrapper hands these to the reader with a limit on
 * the count and returns status, minutiae and quality flag together. Further tests cover the pair
 * distances and the recognition of one fixed template. No state passes from one test to the next
 * in this code.
 */
#include "fingerprint/matcher/image/pipeline_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/card_minutiae.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace matcher_testing {
namespace {

class PipelineMathTest : public MatcherTest {};

TEST_F(PipelineMathTest, SquareRoots) {
  // This root rounds up 24 (about 4.9) to 5, but it is not exact rounding to nearest: 16513 lies
  // just past 128.5 squared, 16512.25, and still gives 128. All three values are pinned, so a
  // replacement must agree on them.
  EXPECT_EQ(kq_isqrt16(16512), 128u);
  EXPECT_EQ(kq_isqrt16(16513), 128u);
  EXPECT_EQ(kq_isqrt16(24), 5u);
  // Unlike the 16-bit root this one rounds down: 99 gives 9 and 4294967295 gives 65535. A double
  // holds every 32-bit integer exactly, so the reference loses nothing on the way in.
  for (uint32_t x : {0u, 1u, 3u, 4u, 99u, 100u, 65535u, 65536u, 4294967295u, 2147483648u}) {
    EXPECT_EQ(kq_isqrt32(x), static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(x))))) << x;
  }
}

// Angles are bytes with 256 steps to the turn, and the arguments come as y, then x. So (-5, -5),
// at 225 degrees, gives 160, and (0, 0), which has no direction, is fixed at 0.
TEST_F(PipelineMathTest, RoundedArctangent) {
  EXPECT_EQ(kq_atan2_byte(0, 5), 0);
  EXPECT_EQ(kq_atan2_byte(5, 0), 64);
  EXPECT_EQ(kq_atan2_byte(0, -5), 128);
  EXPECT_EQ(kq_atan2_byte(-5, 0), 192);
  EXPECT_EQ(kq_atan2_byte(0, 0), 0);
  EXPECT_EQ(kq_atan2_byte(-5, -5), 160);
  EXPECT_EQ(kq_atan2_byte(5, -5), 96);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-32768, 32767);
  for (int i = 0; i < 20000; ++i) {
    int16_t y = static_cast<int16_t>(v(rng)), x = static_cast<int16_t>(v(rng));
    if (x == 0) continue;
    double exact = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 128 / M_PI;
    int got = kq_atan2_byte(y, x);
    // The reference runs from -128 to 128 while the codes go on past 128, so the two are compared
    // around the circle. Adding 512 keeps the operand of fmod positive: a code of 255 against an
    // exact -1.2 gives 768.2, then 0.2. Remainders above 128 become small negative differences.
    double d = std::fmod(got - exact + 512, 256);
    if (d > 128) d -= 256;
    ASSERT_LE(std::fabs(d), 1.0) << y << "," << x;
  }
}

TEST_F(PipelineMathTest, AngleArithmetic) {
  // The mean follows the shorter arc: 250 and 10 are 16 apart through zero, so the middle is 258,
  // which wraps to 2, not 130.
  EXPECT_EQ(kq_angle_mean(250, 10), 2);
  EXPECT_EQ(kq_angle_mean(10, 20), 15);
  EXPECT_EQ(kq_angle_distance(250, 10), 16u);
  EXPECT_EQ(kq_angle_distance(0, 128), 128u);
  // The signed difference is the second angle minus the first, wrapped: 250 - 10 = 240 becomes
  // -16. A half turn comes out as -128, not 128.
  EXPECT_EQ(kq_angle_diff(10, 250), -16);
  EXPECT_EQ(kq_angle_diff(250, 10), 16);
  EXPECT_EQ(kq_angle_diff(0, 128), -128);
  // In Q14, 16384 stands for 1.0, so these are the extremes at quarter and half turns.
  EXPECT_EQ(kq_sin_q14(64), 16384);
  EXPECT_EQ(kq_cos_q14(0), 16384);
  EXPECT_EQ(kq_cos_q14(128), -16384);
  EXPECT_EQ(kq_sin_q14(192), -16384);
}

TEST_F(PipelineMathTest, ArrayObject) {
  // The arguments are element size, rows, stride and capacity in elements. Negative values are
  // refused, and so is a capacity below rows times stride, as with 3 * 2 against 5. The last
  // refusal asks for nearly 2^62 bytes.
  EXPECT_EQ(kq_array2d_create(-1, 2, 2, 4), nullptr);
  EXPECT_EQ(kq_array2d_create(4, -2, 2, 4), nullptr);
  EXPECT_EQ(kq_array2d_create(4, 2, -2, 4), nullptr);
  EXPECT_EQ(kq_array2d_create(4, 3, 2, 5), nullptr);
  EXPECT_EQ(kq_array2d_create(0x7FFFFFFF, 1, 1, 0x7FFFFFFF), nullptr);
  kq_array2d* a = kq_array2d_create(4, 3, 2, 6);
  ASSERT_NE(a, nullptr);
  // The elements start right behind the header in the same block, so the data pointer must not be
  // freed on its own.
  EXPECT_EQ(a->data, static_cast<void*>(a + 1));
  EXPECT_EQ(a->rows, 3);
  EXPECT_EQ(a->stride, 2);
  EXPECT_EQ(a->capacity, 6);
  static_cast<int32_t*>(a->data)[5] = 7;  // the last element is inside the block
  kq_array2d_free(a);
  kq_array2d_free(nullptr);
  ForEachAllocationFailure([&] {
    // Creation must return null exactly when an allocation failure was hit.
    kq_array2d* b = kq_array2d_create(2, 4, 4, 16);
    EXPECT_EQ(b == nullptr, kq_alloc_failure_hit() != 0);
    kq_array2d_free(b);
  });
}

// BER-TLV bytes written by hand: a tag of one or two bytes and a definite length.
Bytes Tlv(uint16_t tag, const Bytes& value) {
  Bytes out;
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  // Definite lengths take one byte below 128, 0x81 and one byte below 256, and otherwise 0x82 and
  // two bytes, high byte first. Forty minutiae are 120 bytes, so they still use the short form. A
  // value must stay below 65536 bytes, or its length would be cut.
  if (value.size() < 128) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// One minutia as the card stores it, with the angle in 64ths of a turn; the reader returns it
// times 4.
struct Card {
  uint8_t c0, c1, angle64;
};

Bytes CardMinutiae(const std::vector<Card>& cards) {
  Bytes v;
  for (const Card& c : cards) v.insert(v.end(), {c.c0, c.c1, c.angle64});
  return v;
}

struct ReadResult {
  uint32_t status;
  std::vector<kq_card_minutia> minutiae;
  uint8_t has_quality;
};

ReadResult Read(const Bytes& bytes, uint32_t limit) {
  std::vector<uint8_t> scratch(KQ_CARD_SCRATCH_BYTES);
  std::vector<kq_card_minutia> out(KQ_CARD_MAX_MINUTIAE);
  // The 0xEE fill lets a flag the reader left unwritten show up as neither 0 nor 1. The count is
  // used only on status 0; on failure the list is returned empty.
  uint8_t count = 0xEE, has_quality = 0xEE;
  ReadResult r;
  r.status = kq_card_read_minutiae(bytes.data(), bytes.size(), limit, scratch.data(), out.data(),
                                   &count, &has_quality);
  if (r.status == 0) out.resize(count);
  r.minutiae = r.status == 0 ? out : std::vector<kq_card_minutia>{};
  r.has_quality = has_quality;
  return r;
}

// Lays points on a grid 25 apart, eight to a line, so no two share a place. Coordinates fit a byte
// up to n = 80; the next line would start at 10 + 250 = 260.
std::vector<Card> Spread(uint32_t n) {
  std::vector<Card> cards;
  for (uint32_t i = 0; i < n; ++i) {
    cards.push_back({static_cast<uint8_t>(10 + 25 * (i % 8)), static_cast<uint8_t>(10 + 25 * (i / 8)),
                     static_cast<uint8_t>(i % 64)});
  }
  return cards;
}

TEST_F(PipelineMathTest, CardReadWithinTheLimit) {
  std::vector<Card> cards = Spread(40);
  // The minutiae may sit directly under 0x81 or nested as 0x90 inside 0xA1, with the same result.
  // With no quality object each minutia gets quality 240.
  for (const Bytes& t : {Tlv(0x7F2E, Tlv(0x81, CardMinutiae(cards))),
                         Tlv(0x7F2E, Tlv(0xA1, Tlv(0x90, CardMinutiae(cards))))}) {
    ReadResult r = Read(t, 48);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.minutiae.size(), 40u);
    EXPECT_EQ(r.has_quality, 0);
    for (uint32_t i = 0; i < 40; ++i) {
      EXPECT_EQ(r.minutiae[i].c0, cards[i].c0);
      EXPECT_EQ(r.minutiae[i].c1, cards[i].c1);
      EXPECT_EQ(r.minutiae[i].angle, static_cast<uint8_t>(cards[i].angle64 * 4));
      EXPECT_EQ(r.minutiae[i].quality, 240);
    }
  }
}

TEST_F(PipelineMathTest, CardQualityObject) {
  std::vector<Card> cards = Spread(5);
  // Four leading bytes, then one quality for each of the five minutiae in their order.
  Bytes q = {0x98, 0xEC, 0x15, 0xE1, 10, 20, 30, 40, 50};
  ReadResult r = Read(Tlv(0x7F2E, Concat(Tlv(0x81, CardMinutiae(cards)), Tlv(0x82, q))), 48);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.has_quality, 1);
  EXPECT_EQ(r.minutiae[4].quality, 50);
  r = Read(Tlv(0x7F2E, Concat(Tlv(0x81, CardMinutiae(cards)), Tlv(0xA2, Tlv(0x82, q)))), 48);
  EXPECT_EQ(r.has_quality, 1);
  // One quality byte short: inconsistent.
  Bytes short_q(q.begin(), q.end() - 1);
  EXPECT_EQ(Read(Tlv(0x7F2E, Concat(Tlv(0x81, CardMinutiae(cards)), Tlv(0x82, short_q))), 48)
                .status,
            4u);
  // Without the leading bytes the object is ignored.
  Bytes other = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  r = Read(Tlv(0x7F2E, Concat(Tlv(0x81, CardMinutiae(cards)), Tlv(0x82, other))), 48);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.has_quality, 0);
  EXPECT_EQ(r.minutiae[0].quality, 240);
  // No minutiae object, or a template cut short.
  EXPECT_EQ(Read(Tlv(0x7F2E, Tlv(0x83, {1, 2, 3})), 48).status, 4u);
  Bytes whole = Tlv(0x7F2E, Tlv(0x81, CardMinutiae(cards)));
  EXPECT_EQ(Read(Bytes(whole.begin(), whole.end() - 1), 48).status, 4u);
}

TEST_F(PipelineMathTest, CardSelectionDropsDuplicatesOutsidersAndClosePairsFirst) {
  std::vector<Card> lonely;
  for (uint8_t c1 : {20, 45, 70, 95, 120, 145}) {
    for (uint8_t c0 : {40, 65, 90, 115, 140}) lonely.push_back({c0, c1, 3});
  }
  // Leaves 28 of the 30 grid places, so that together with one pair they fill the limit of 30
  // exactly.
  lonely.resize(28);
  // Pairs facing each other along the row (angles half a turn and none) with distances 6, 8,
  // 10, 12.
  std::vector<Card> pairs = {{46, 170, 32}, {40, 170, 0}, {93, 170, 32}, {85, 170, 0},
                             {50, 195, 32}, {40, 195, 0}, {97, 195, 32}, {85, 195, 0}};
  std::vector<Card> cards = pairs;
  cards.insert(cards.end(), lonely.begin(), lonely.end());
  cards.push_back({40, 20, 9});    // duplicate place of the first lonely one
  cards.push_back({250, 20, 1});   // outside the window
  cards.push_back({90, 45, 9});    // another duplicate
  cards.push_back({250, 100, 1});  // outside
  ASSERT_EQ(cards.size(), 40u);
  Bytes t = Tlv(0x7F2E, Tlv(0x81, CardMinutiae(cards)));
  // At 40 minutiae under a limit of 48 nothing is selected: even the duplicates and outsiders are
  // returned.
  EXPECT_EQ(Read(t, 48).minutiae.size(), 40u);

  // Over the limit, the two duplicates and two outsiders go first, leaving 36. Six more must go:
  // the pairs at distances 6, 8 and 10. The survivors are not in input order, since the pairs were
  // listed first but the remaining one comes last.
  ReadResult r = Read(t, 30);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.minutiae.size(), 30u);
  for (uint32_t i = 0; i < 28; ++i) {
    EXPECT_EQ(r.minutiae[i].c0, lonely[i].c0) << i;
    EXPECT_EQ(r.minutiae[i].c1, lonely[i].c1) << i;
    EXPECT_EQ(r.minutiae[i].angle, 12) << i;  // not the duplicates' angle 9 * 4
  }
  // Of the pairs, the one with the farthest partner (12) stays.
  EXPECT_EQ(r.minutiae[28].c0, 97);
  EXPECT_EQ(r.minutiae[29].c0, 85);
  EXPECT_EQ(r.minutiae[29].c1, 195);

  // Fewer places than lonely minutiae: the first ones as they stand.
  r = Read(t, 27);
  ASSERT_EQ(r.minutiae.size(), 27u);
  EXPECT_EQ(r.minutiae[26].c0, lonely[26].c0);
}

TEST_F(PipelineMathTest, PairDistances) {
  std::vector<kq_card_minutia> m = {
      {50, 100, 0, 0},   {56, 100, 128, 0},  // facing along the row: 6
      {150, 50, 10, 0},  {154, 54, 14, 0},   // parallel, d2 = 32: isqrt16(32) + 20 = 26
      {10, 10, 0, 0},    {200, 200, 0, 0},   // alone
      {100, 10, 64, 0},  {106, 10, 64, 0}};  // same direction but d2 = 36 ... parallel 26
  std::vector<uint8_t> d(m.size());
  // Facing minutiae get their rounded distance, roughly parallel ones that distance plus 20, and
  // those without a partner 255.
  kq_minutiae_pair_distances(m.data(), static_cast<uint32_t>(m.size()), d.data());
  EXPECT_EQ(d[0], 6);
  EXPECT_EQ(d[1], 6);
  EXPECT_EQ(d[2], 26);
  EXPECT_EQ(d[3], 26);
  EXPECT_EQ(d[4], 255);
  EXPECT_EQ(d[5], 255);
  EXPECT_EQ(d[6], 26);

  // Nearly opposite pairs: a partner only when each points at the other along the line that
  // joins them (angle 64 points toward smaller second coordinates).
  struct Case {
    const char* what;
    kq_card_minutia a, b;
    uint8_t expected;
  };
  // On the diagonal d2 is 36 + 36 = 72, whose root 8.49 gives 8. Angles 4 and 124 are 120 apart, 8
  // short of a half turn, and still count as facing. Both members must get the same value,
  // whichever is listed first.
  const Case cases[] = {
      {"facing along the row", {50, 100, 0, 0}, {56, 100, 128, 0}, 6},
      {"facing along the row, listed the other way", {56, 100, 128, 0}, {50, 100, 0, 0}, 6},
      {"facing along the column", {100, 56, 64, 0}, {100, 50, 192, 0}, 6},
      {"facing, 8 apart on the diagonal", {50, 50, 224, 0}, {56, 56, 96, 0}, 8},
      {"facing, directions 8 off opposite", {50, 100, 4, 0}, {56, 100, 124, 0}, 6},
      {"pointing apart", {56, 100, 0, 0}, {50, 100, 128, 0}, 255},
      {"side by side across the row", {56, 100, 64, 0}, {50, 100, 192, 0}, 255},
      {"side by side across the column", {100, 50, 0, 0}, {100, 56, 128, 0}, 255},
  };
  for (const Case& c : cases) {
    std::vector<kq_card_minutia> pair = {c.a, c.b};
    kq_minutiae_pair_distances(pair.data(), 2, d.data());
    EXPECT_EQ(d[0], c.expected) << c.what;
    EXPECT_EQ(d[1], c.expected) << c.what;
  }
}

TEST_F(PipelineMathTest, TestTemplateRecognition) {
  Bytes minutiae(kq_test_template_minutiae,
                 kq_test_template_minutiae + sizeof(kq_test_template_minutiae));
  // The temporary behind data() lives until the whole expression ends, so the pointer holds during
  // the call; the second, built alike, has the same size.
  EXPECT_EQ(kq_card_is_test_template(
                Tlv(0x7F2E, Tlv(0xA1, Tlv(0x90, minutiae))).data(),
                Tlv(0x7F2E, Tlv(0xA1, Tlv(0x90, minutiae))).size()),
            1u);
  Bytes plain = Tlv(0x7F2E, Tlv(0x81, minutiae));
  EXPECT_EQ(kq_card_is_test_template(plain.data(), plain.size()), 1u);
  Bytes changed = minutiae;
  // Byte 95 is the angle of the 32nd minutia (3 * 31 + 2); a single changed bit must end the
  // match.
  changed[95] ^= 1;
  Bytes other = Tlv(0x7F2E, Tlv(0x81, changed));
  EXPECT_EQ(kq_card_is_test_template(other.data(), other.size()), 0u);
  // Dropping three bytes removes one whole minutia, so the template stays well formed and only its
  // count differs.
  Bytes fewer(minutiae.begin(), minutiae.end() - 3);
  Bytes shorter = Tlv(0x7F2E, Tlv(0x81, fewer));
  EXPECT_EQ(kq_card_is_test_template(shorter.data(), shorter.size()), 0u);
  EXPECT_EQ(kq_card_is_test_template(plain.data(), plain.size() - 1), 0u);
  EXPECT_EQ(kq_test_template_minutiae[0], 76);
  EXPECT_EQ(kq_test_template_minutiae[95], 11);
}

}  // namespace
}  // namespace matcher_testing
