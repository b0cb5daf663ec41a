#include "actions/builder/util/utf8/internal/utf8statetable.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace utf8 {
namespace {

// A scan case: the text, the exit code and the bytes consumed.
struct ScanCase {
  std::string text;
  int exit;
  int consumed;
};

int Scan(const Utf8StateTable& table, const std::string& text, int* consumed) {
  return Utf8Scan(table, text.data(), static_cast<int>(text.size()), consumed);
}

TEST(Utf8ScanTest, StructureTableExits) {
  const ScanCase kCases[] = {
      {"", 241, 0},
      {"hello, world and more", 241, 21},
      {"\xED\xA0\x80" "x", 242, 0},          // surrogate: stop at its third byte
      {"ab\xED\x9F\xBF\xED\xA0\x80", 242, 5},
      {"abcdefghij\x80", 240, 10},            // stray continuation, c alone excluded
      {"abc\xE2\x82", 240, 3},                // cut off at the end
      {"abc\xE2\x82" "d", 240, 3},            // broken inside: back to the lead
      {"\xF0\x9F\x98\x80\xC3\xA9", 241, 6},
      {"12345678\xC1\xBF", 240, 8},
  };
  for (const ScanCase& c : kCases) {
    int consumed = -1;
    EXPECT_EQ(Scan(StructureTable(), c.text, &consumed), c.exit) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

// A 16-bit membership table for {'a', U+00E9, U+20AC, U+1F600}, one 256-entry row per
// state: 0 start, 1 after C3, 2 after E2, 3 after E2 82, 4 after F0, 5 after F0 9F,
// 6 after F0 9F 98.
class WideTableTest : public ::testing::Test {
 protected:
  WideTableTest() : entries_(7 * 256, 0) {
    entries_['a'] = 1;
    entries_[0xC3] = 1;
    entries_[256 + 0xA9] = 1;
    entries_[0xE2] = 2;
    entries_[2 * 256 + 0x82] = 3;
    entries_[3 * 256 + 0xAC] = 1;
    entries_[0xF0] = 4;
    entries_[4 * 256 + 0x9F] = 5;
    entries_[5 * 256 + 0x98] = 6;
    entries_[6 * 256 + 0x80] = 1;
    entries_[0xC4] = 200;  // a row past the table: must not be read
    table_ = {0, 256, static_cast<uint32_t>(entries_.size()), 0, 8, 2, 0, 0,
              entries_.data(), nullptr, nullptr, nullptr};
  }

  std::vector<uint16_t> entries_;
  Utf8StateTable table_;
};

TEST_F(WideTableTest, Membership) {
  struct Case {
    const char* text;
    bool member;
  };
  const Case kCases[] = {
      {"a", true},          {"b", false},          {"\xC3\xA9", true},
      {"\xC3\xA8", false},  {"\xE2\x82\xAC", true}, {"\xE2\x82\xAD", false},
      {"\xF0\x9F\x98\x80", true}, {"\xF0\x9F\x98\x81", false},
      {"\xC4\x80", false},  {"\x80\x80\x80\x80", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8InSetWide(table_, c.text), c.member) << c.text;
  }
}

TEST_F(WideTableTest, ScanStopsAtMembersAndMalformedCharacters) {
  const ScanCase kCases[] = {
      {"", 241, 0},
      {"xyz", 241, 3},
      {"xya", 241, 2},
      {"x\xC3\xA8\xE2\x82\xAC", 241, 3},
      {"xy\xF0\x9F\x98", 240, 2},  // cut off
      {"x\xFF", 240, 1},
      {"\xF0\x9F\x98\x80", 241, 0},
      {"q\xC4\x80", 240, 1},       // a row outside the table
  };
  for (const ScanCase& c : kCases) {
    int consumed = -1;
    EXPECT_EQ(Utf8ScanWide(table_, c.text.data(), static_cast<int>(c.text.size()), &consumed),
              c.exit)
        << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

// A small replace table: 'a' -> 'A' (243), U+00E9 -> 'e' (246), U+00E8 -> "XY" (244),
// '!' stops (242). Rows: 0 start, 1 its rewrite bytes, 4 after C3, 5 and 6 its bytes.
// Offset records (249): 'g' -> "xyz" (takes back 1 byte, adds 3), 'k' -> "K" (takes back
// 3), 'z' -> 100 '#' (takes back 127).
class ReplaceTableTest : public ::testing::Test {
 protected:
  ReplaceTableTest() : entries_(7 * 256, 240) {
    for (int b = 0; b < 0x80; ++b) entries_[b] = 0;
    entries_['a'] = 243;
    entries_[256 + 'a'] = 'A';
    entries_['!'] = 242;
    entries_[0xC3] = 4;
    for (int c = 0x80; c <= 0xBF; ++c) entries_[4 * 256 + c] = 0;
    entries_[4 * 256 + 0xA9] = 246;
    entries_[5 * 256 + 0xA9] = 'e';
    entries_[4 * 256 + 0xA8] = 244;
    entries_[6 * 256 + 0xA8] = 'X';
    entries_[5 * 256 + 0xA8] = 'Y';
    const uint8_t records[][4] = {{1, 3, 0, 0}, {3, 1, 3, 0}, {127, 100, 4, 0}};
    const char offset_characters[] = {'g', 'k', 'z'};
    for (uint8_t i = 0; i < 3; ++i) {
      entries_[static_cast<uint8_t>(offset_characters[i])] = 249;
      entries_[256 + static_cast<uint8_t>(offset_characters[i])] = i;
      remap_entries_.insert(remap_entries_.end(), records[i], records[i] + 4);
    }
    remap_bytes_ = "xyzK" + std::string(100, '#');
    table_ = {0, 256, static_cast<uint32_t>(entries_.size()), 2, 8, 1, 0, 0,
              entries_.data(), remap_entries_.data(),
              reinterpret_cast<const uint8_t*>(remap_bytes_.data()), nullptr};
  }

  int Replace(const std::string& in, std::string* out, int* consumed, int* changed,
              int capacity = -1) {
    // Exactly the capacity, so that a write past it is a heap overflow.
    std::vector<char> buffer(capacity < 0 ? in.size() + 8 : static_cast<size_t>(capacity));
    int filled = 0;
    int e = GenericReplace(table_, in.data(), static_cast<int>(in.size()), buffer.data(),
                           static_cast<int>(buffer.size()), false, consumed, &filled, changed);
    *out = std::string(buffer.data(), static_cast<size_t>(filled));
    return e;
  }

  std::vector<uint8_t> entries_;
  std::vector<uint8_t> remap_entries_;
  std::string remap_bytes_;
  Utf8StateTable table_;
};

TEST_F(ReplaceTableTest, RewritesAndStops) {
  struct Case {
    std::string in;
    int exit;
    std::string out;
    int consumed;
    int changed;
  };
  const Case kCases[] = {
      {"", 241, "", 0, 0},
      {"banana", 241, "bAnAnA", 6, 3},
      {"\xC3\xA9t\xC3\xA9", 241, "ete", 5, 2},
      {"\xC3\xA8", 241, "XY", 2, 1},
      {"\xC3\xA0", 241, "\xC3\xA0", 2, 0},
      {"ba!a", 242, "bA", 2, 1},
      {"b\xC3", 240, "b", 1, 0},
      {"b\xC3" "a", 240, "b", 1, 0},
  };
  for (const Case& c : kCases) {
    std::string out;
    int consumed = -1, changed = -1;
    EXPECT_EQ(Replace(c.in, &out, &consumed, &changed), c.exit) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(consumed, c.consumed) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

TEST_F(ReplaceTableTest, DestinationSmallerThanSourceIsFull) {
  std::string out;
  int consumed = -1, changed = -1;
  EXPECT_EQ(Replace("abc", &out, &consumed, &changed, 2), 239);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(out, "");
}

// An offset record that takes back more bytes than are written, or leaves less room than
// the rest of the source needs, stops before the character with the destination full.
TEST_F(ReplaceTableTest, OffsetRecordsStayInsideTheDestination) {
  struct Case {
    std::string in;
    int capacity;  // -1: the source's length and 8 more
    int exit;
    std::string out;
    int consumed;
    int changed;
  };
  const Case kCases[] = {
      {"gig", -1, 241, "xyzixyz", 3, 2},
      {"bcdk", -1, 241, "bK", 4, 1},
      {"k", -1, 239, "", 0, 0},           // takes back 3 of 1 written
      {"ck", -1, 239, "c", 1, 0},         // 3 of 2
      {"z", -1, 239, "", 0, 0},           // 127 of 1
      {"bbbbz", -1, 239, "bbbb", 4, 0},   // 127 of 5
      {"gg", 2, 239, "", 0, 0},           // grows past the end at once
      {"gg", 4, 239, "xyz", 1, 1},        // no room left for the second 'g'
      {"gg", 6, 241, "xyzxyz", 2, 2},     // exactly full
      {"gb", 3, 239, "", 0, 0},           // the 'b' after it would not fit
      {"gb", 4, 241, "xyzb", 2, 1},
  };
  for (const Case& c : kCases) {
    std::string out;
    int consumed = -1, changed = -1;
    EXPECT_EQ(Replace(c.in, &out, &consumed, &changed, c.capacity), c.exit)
        << c.in << " in " << c.capacity;
    EXPECT_EQ(out, c.out) << c.in << " in " << c.capacity;
    EXPECT_EQ(consumed, c.consumed) << c.in << " in " << c.capacity;
    EXPECT_EQ(changed, c.changed) << c.in << " in " << c.capacity;
  }
}

TEST(GenericReplaceDeathTest, DoAgainWithoutProgressIsFatal) {
  std::vector<uint8_t> entries(256, 253);
  Utf8StateTable table = {0, 256, 256, 0, 8, 1, 0, 0, entries.data(), nullptr, nullptr, nullptr};
  char dst[4];
  int consumed, filled, changed;
  EXPECT_DEATH(GenericReplace(table, "ab", 2, dst, 4, false, &consumed, &filled, &changed),
               "Internal error: GenericReplace source pointer did not advance.");
}

}  // namespace
}  // namespace utf8
