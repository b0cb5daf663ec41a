/*
 * Checks that kq_minutiae_order sorts a record in place by the key its code byte selects. List
 * builds a record, the sort runs on it, and Qualities or Tags reads the outcome back. Tags shows
 * where each entry started, which tells entries with equal keys apart and so pins down how ties
 * fall. Codes that select no key must leave the order alone.
 */
#include "fingerprint/matcher/extract/minutiae_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class MinutiaeOrderTest : public MatcherTest {};

kq_minutiae_record List(std::initializer_list<kq_minutia> m) {
  kq_minutiae_record r{};
  for (const kq_minutia& e : m) r.minutiae[r.count++] = e;
  return r;
}

std::vector<int> Qualities(const kq_minutiae_record& r) {
  std::vector<int> out;
  for (uint32_t i = 0; i < r.count; ++i) out.push_back(r.minutiae[i].quality);
  return out;
}

// The period code field carries each entry's original position.
std::vector<int> Tags(const kq_minutiae_record& r) {
  std::vector<int> out;
  for (uint32_t i = 0; i < r.count; ++i) out.push_back(r.minutiae[i].period_code);
  return out;
}

TEST_F(MinutiaeOrderTest, DescendingQualityIsStable) {
  kq_minutiae_record r = List({{0, 0, 0, 1, 20, 0}, {0, 0, 0, 1, 50, 1}, {0, 0, 0, 1, 50, 2},
                               {0, 0, 0, 1, 10, 3}});
  kq_minutiae_order(&r, 0x15, 0, 0);
  EXPECT_EQ(Qualities(r), std::vector<int>({50, 50, 20, 10}));
  EXPECT_EQ(Tags(r), std::vector<int>({1, 2, 0, 3}));
  // This sorts the outcome of the first call, not the starting list: tags 1, 2, 0, 3 become 3, 0,
  // 1, 2, so the two entries of quality 50 keep their order in both directions.
  kq_minutiae_order(&r, 0x05, 0, 0);
  EXPECT_EQ(Tags(r), std::vector<int>({3, 0, 1, 2}));
}

TEST_F(MinutiaeOrderTest, KeysAndTies) {
  const kq_minutiae_record base =
      List({{5, 9, 30, 1, 1, 0}, {2, 9, 10, 1, 1, 1}, {7, 3, 30, 1, 1, 2}, {1, 4, 20, 1, 1, 3}});
  struct Case {
    uint8_t code;
    std::vector<int> tags;
  };
  // The low four bits pick the key and 0x10 reverses the direction. For 0x04 the squared distances
  // of tags 0 to 3 from row 7, column 3 are 40, 61, 0 and 37.
  const Case cases[] = {
      {0x01, {2, 3, 1, 0}},  // column, equal columns by row
      {0x11, {0, 1, 3, 2}},
      {0x02, {3, 1, 0, 2}},  // row
      {0x03, {1, 3, 0, 2}},  // direction, equal directions keep their order
      {0x13, {0, 2, 3, 1}},
      {0x04, {2, 3, 0, 1}},  // distance to (7, 3): the minutia there first
      {0x06, {0, 1, 2, 3}},  {0x10, {0, 1, 2, 3}}, {0x25, {0, 1, 2, 3}}, {0x00, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    kq_minutiae_record r = base;
    kq_minutiae_order(&r, c.code, 7, 3);
    EXPECT_EQ(Tags(r), c.tags) << std::hex << int{c.code};
  }
  kq_minutiae_record one = List({{1, 1, 1, 1, 1, 9}});
  kq_minutiae_order(&one, 0x01, 0, 0);
  EXPECT_EQ(one.minutiae[0].period_code, 9);
}

}  // namespace
}  // namespace matcher_testing
