/*
 * Checks the decoder for small variable-length values and the expander that turns a stored
 * spectral section into its output form. Section builds the stored bytes from a Grid, with Trailer
 * and DeltaData supplying an optional fine grid behind the cells. Expand passes the result to the
 * expander, copies the returned buffer and frees it, and the tests compare that copy with
 * ExpectedCells, extended by whatever fine grid or extra items they asked for. The last test
 * repeats an expansion under allocation failures.
 */
#include "fingerprint/matcher/extract/spectral_section.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class SpectralSectionTest : public MatcherTest {};

// ---- The small-value decoder ----

struct DecodeCase {
  // The codes are read from the high bit down: 00 is 0, 01 is 1, 11 is -1, 101 is 2 and 100 is -2.
  // So 0x6C, or 01 101 100, decodes to 1, 2, -2.
  Bytes input;
  int32_t wanted;
  // 0 means that all wanted values were decoded with less than a whole byte unread, 1 that at
  // least one whole byte was left, and -1 that the input ended first. Values decoded before the
  // end still count in that last case.
  int32_t result;
  std::vector<int> values;
};

TEST_F(SpectralSectionTest, DecodesTheGoldenTable) {
  const DecodeCase cases[] = {
      {{0x6C}, 3, 0, {1, 2, -2}},
      {{0xE4}, 3, 0, {-1, -2, -2}},
      {{0x1B}, 3, 0, {0, 1, 2}},         // one bit left over: not a whole byte
      {{0x1B}, 8, -1, {0, 1, 2}},        // runs out with one bit left
      {{0x6C}, 2, 0, {1, 2}},            // three bits left
      {{0x00, 0x00}, 2, 1, {0, 0}},      // twelve bits left: a whole byte unread
      {{0x00, 0x00, 0x00}, 1, 1, {0}},
      {{0xA0}, 3, 0, {2, 0, 0}},         // "101 00 00 0"
      {{0xBF}, 8, -1, {2, -1, -1}},      // "101 11 11 1": the last bit is no code
      {{0x80}, 8, -1, {-2, 0, 0}},       // "100 00 00 0"
      {{0x6C}, 0, 1, {}},
      {{0x6C}, -3, 1, {}},
      {{}, 4, -1, {}},
      {{}, 0, 0, {}},
  };
  for (const DecodeCase& c : cases) {
    // There is at least one element even when nothing is wanted, so the output pointer is valid.
    // The fill value 99 is no code's value, so an entry that was never written cannot pass as
    // decoded.
    std::vector<int8_t> out(c.wanted > 0 ? c.wanted : 1, 99);
    // The start value can never be a valid count, so the cases that decode nothing also prove that
    // the count is written as 0.
    int32_t decoded = -7;
    const int32_t result = kq_small_values_decode(c.input.empty() ? nullptr : c.input.data(),
                                                  c.input.size(), c.wanted, out.data(),
                                                  &decoded);
    EXPECT_EQ(result, c.result) << testing::PrintToString(c.input) << " wanted " << c.wanted;
    ASSERT_EQ(decoded, static_cast<int32_t>(c.values.size()))
        << testing::PrintToString(c.input) << " wanted " << c.wanted;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(out[i], c.values[i]) << i;
  }
}

TEST_F(SpectralSectionTest, DecodesLongStreamsAcrossByteBoundaries) {
  // 16 values of "101" and "11" alternating: 40 bits over five bytes.
  std::vector<int> expected;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    // Each round appends five bits, so eight rounds fill exactly 40 bits and the decoder must end
    // with nothing unread. Codes straddle bytes on the way: the fourth 101 begins on the last bit
    // of the second byte.
    bits = (bits << 5) | 0x17;  // 101 11
    expected.push_back(2);
    expected.push_back(-1);
  }
  Bytes input;
  // The bytes are taken from the top of the 40 bits downwards, because the decoder reads the high
  // bit of the first byte first.
  for (int shift = 32; shift >= 0; shift -= 8) input.push_back(static_cast<uint8_t>(bits >> shift));
  std::vector<int8_t> out(16);
  int32_t decoded = 0;
  EXPECT_EQ(kq_small_values_decode(input.data(), input.size(), 16, out.data(), &decoded), 0);
  ASSERT_EQ(decoded, 16);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// ---- Sections ----

struct Grid {
  uint8_t cell_size = 0x38;  // only the low nibble is kept
  int8_t row_offset = -3;
  uint8_t rows = 1;
  int8_t column_offset = 5;
  uint8_t columns = 1;
  // Either 2 or 3. It is not stored in the header: the length of header and cells alone tells the
  // expander which width it has.
  size_t cell_bytes = 2;
};

// The stored section: grid header and cells (cell i holds i+1, 2*i+7 and, for 3-byte
// cells, 0xEE), with the prefix when prefixed, followed by trailer.
Bytes Section(const Grid& g, bool prefixed, const Bytes& trailer = {}) {
  Bytes data = {g.cell_size, static_cast<uint8_t>(g.row_offset), g.rows,
                static_cast<uint8_t>(g.column_offset), g.columns};
  for (size_t i = 0; i < size_t{g.rows} * g.columns; ++i) {
    data.push_back(static_cast<uint8_t>(i + 1));
    data.push_back(static_cast<uint8_t>(2 * i + 7));
    if (g.cell_bytes == 3) data.push_back(0xEE);
  }
  Bytes out;
  if (prefixed) {
    // The prefix is two zero bytes and a big-endian 16-bit length that covers the grid header and
    // cells but not the trailer, so the trailer's start can be found from it.
    out = {0, 0, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  }
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// A trailer is a kind byte, a big-endian 16-bit length and the data. Kind 1 carries a raw fine
// grid and kind 2 a delta-coded one. The length always matches the data given here, so tests of a
// wrong length cut or write the bytes themselves.
Bytes Trailer(uint8_t kind, const Bytes& data) {
  Bytes out = {kind, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Each stream has its own big-endian length in front. The first stream changes the first byte of
// the fine-grid entries and the second stream the second byte.
Bytes DeltaData(const Bytes& first, const Bytes& second) {
  Bytes out = {static_cast<uint8_t>(first.size() >> 8), static_cast<uint8_t>(first.size())};
  out.insert(out.end(), first.begin(), first.end());
  out.push_back(static_cast<uint8_t>(second.size() >> 8));
  out.push_back(static_cast<uint8_t>(second.size()));
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

struct Expanded {
  kq_status status = 99;
  Bytes bytes;
};

Expanded Expand(const Bytes& section, uint32_t skip_fine = 0, const uint8_t* extra_byte = nullptr,
                const uint8_t* extra4 = nullptr) {
  Expanded e;
  // This pointer is never followed. It starts out non-null so that the null check after a failure
  // proves that the expander cleared it.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  uint16_t length = 0;
  e.status = kq_spectral_section_expand(section.data(), section.size(), &buffer, &length, nullptr,
                                        nullptr, nullptr, nullptr, skip_fine, extra_byte, extra4);
  if (e.status == 0) {
    // The buffer belongs to the caller on success, so its contents are copied out before it is
    // released.
    e.bytes.assign(buffer, buffer + length);
    kq_free(buffer);
  } else {
    EXPECT_EQ(buffer, nullptr);
  }
  return e;
}

Bytes ExpectedCells(const Grid& g) {
  // The output header is ten bytes long and puts columns before rows, the reverse of the stored
  // order. The row and column offsets do not appear in it; they are returned only through separate
  // arguments.
  Bytes out = {0x5B, 0xDA, 0x02, static_cast<uint8_t>(g.cell_size & 0x0F), 0x01, 0xF4,
               g.columns, g.rows, 0, 0};
  for (size_t i = 0; i < size_t{g.rows} * g.columns; ++i) {
    out.push_back(static_cast<uint8_t>(i + 1));
    out.push_back(static_cast<uint8_t>(2 * i + 7));
  }
  return out;
}

TEST_F(SpectralSectionTest, PlainSectionExpandsAndIgnoresAnyTrailer) {
  Grid g;
  g.rows = 2;
  g.columns = 3;
  const Bytes plain = Section(g, false);
  ASSERT_EQ(plain.size(), 2u * 6 + 5);
  Expanded e = Expand(plain);
  ASSERT_EQ(e.status, 0u);
  EXPECT_EQ(e.bytes.size(), 2u * 6 + 10);
  EXPECT_EQ(e.bytes, ExpectedCells(g));

  // A prefixed section whose trailer is not a fine grid of either kind expands the same.
  EXPECT_EQ(Expand(Section(g, true, Trailer(7, Bytes(4, 0)))).bytes, ExpectedCells(g));
  // Fewer than three bytes after the cells: no trailer is read.
  EXPECT_EQ(Expand(Section(g, true, Bytes{1, 0})).bytes, ExpectedCells(g));
}

TEST_F(SpectralSectionTest, ThreeByteCellsKeepTheirFirstTwoBytesAndNoFineGrid) {
  Grid g;
  g.rows = 2;
  g.columns = 2;
  g.cell_bytes = 3;
  // Four cells make 2 * 4 + 5 = 13 bytes at two bytes per cell and 3 * 4 + 5 = 17 at three, so the
  // length of 17 selects the wider cells.
  EXPECT_EQ(Expand(Section(g, false)).bytes, ExpectedCells(g));
  // Even a raw trailer of the right size, or one whose length passes the input, is not read.
  EXPECT_EQ(Expand(Section(g, true, Trailer(1, Bytes(18 * 4, 0x55)))).bytes, ExpectedCells(g));
  EXPECT_EQ(Expand(Section(g, true, Bytes{2, 0xFF, 0xFF})).bytes, ExpectedCells(g));
}

TEST_F(SpectralSectionTest, HeaderOutputsWithoutBuffer) {
  Grid g;
  g.rows = 4;
  g.columns = 7;
  // The offsets are stored as signed bytes, so the two extremes show that they are sign-extended
  // into the 32-bit outputs.
  g.row_offset = -128;
  g.column_offset = 127;
  const Bytes section = Section(g, true);
  int32_t row_offset = 0;
  int32_t column_offset = 0;
  uint16_t rows = 0;
  uint16_t columns = 0;
  EXPECT_EQ(kq_spectral_section_expand(section.data(), section.size(), nullptr, nullptr,
                                       &row_offset, &column_offset, &rows, &columns, 0, nullptr,
                                       nullptr),
            0u);
  EXPECT_EQ(row_offset, -128);
  EXPECT_EQ(column_offset, 127);
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(columns, 7);
  // Every output is optional; with none given, the call only reports whether the section is valid.
  EXPECT_EQ(kq_spectral_section_expand(section.data(), section.size(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0u);
}

TEST_F(SpectralSectionTest, RefusesBadSections) {
  Grid g;
  g.rows = 2;
  g.columns = 2;
  Bytes bad_prefix = Section(g, true);
  // The first byte is still 0 and only the second breaks the prefix, which has a status of its own
  // instead of being read as an unprefixed section.
  bad_prefix[1] = 1;
  Bytes long_prefix = Section(g, true);
  // The prefix now announces 14 bytes where 13 follow.
  long_prefix[3] += 1;
  Bytes inconsistent = Section(g, false);
  // Four cells need 13 or 17 bytes, and this makes 14.
  inconsistent.push_back(0);
  Grid big;
  // The cells alone would take 2 * 255 * 255 = 130050 bytes, more than the 16-bit output length
  // can express.
  big.rows = 255;
  big.columns = 255;
  struct Case {
    const char* name;
    Bytes section;
    kq_status status;
  };
  const Case cases[] = {
      {"three bytes", {0x38, 0, 1}, 1},
      {"four bytes", {0x38, 0, 1, 0}, 1},
      {"bad prefix", bad_prefix, 4},
      {"prefix length past the input", long_prefix, 5},
      {"prefix length 4", {0, 0, 0, 4, 0x38, 0, 0, 0}, 1},
      {"neither 2RC+5 nor 3RC+5", inconsistent, 1},
      {"trailer length past the input", Section(g, true, {2, 0, 9, 0, 0, 0, 0}), 6},
      {"delta stream past its trailer", Section(g, true, Trailer(2, {0, 5, 0, 0})), 6},
      {"second delta stream missing", Section(g, true, Trailer(2, {0, 1, 0})), 6},
      {"expanded size over 65535", Section(big, false), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(c.section).status, c.status) << c.name;
  }
  Bytes short_raw = Section(g, true, Trailer(1, Bytes(72, 0)));
  // The trailer still announces 72 bytes, the right size for four cells, but only 71 follow. That
  // is an error, unlike a trailer whose length is merely wrong for the grid, which is ignored.
  short_raw.pop_back();
  EXPECT_EQ(Expand(short_raw).status, 6u);
}

// Fine-grid entry (fine row, fine column) of an expanded section with the given columns.
std::pair<int, int> FineEntry(const Bytes& expanded, size_t cells, size_t columns, size_t row,
                              size_t column) {
  // Skips the ten header bytes and two bytes per cell; the fine grid then runs row by row over
  // three times the columns, two bytes per entry. With 2 cells in 2 columns, entry (1, 4) is at 10
  // + 4 + 2 * (6 + 4) = 34.
  const size_t at = 10 + 2 * cells + 2 * (row * 3 * columns + column);
  return {expanded[at], expanded[at + 1]};
}

TEST_F(SpectralSectionTest, RawFineGridIsCopiedOnlyWithItsExactLength) {
  Grid g;
  g.rows = 1;
  g.columns = 2;
  Bytes raw;
  // Every cell has 3 x 3 sub-cells of two bytes, hence 18 bytes per cell.
  for (int i = 0; i < 18 * 2; ++i) raw.push_back(static_cast<uint8_t>(100 + i));
  Expanded e = Expand(Section(g, true, Trailer(1, raw)));
  ASSERT_EQ(e.status, 0u);
  Bytes expected = ExpectedCells(g);
  expected.insert(expected.end(), raw.begin(), raw.end());
  EXPECT_EQ(e.bytes, expected);

  Bytes wrong = raw;
  // Trailer is called after the cut, so it announces the true 35 bytes. The trailer is well formed
  // but does not fit the grid, and the section expands without a fine grid.
  wrong.pop_back();
  EXPECT_EQ(Expand(Section(g, true, Trailer(1, wrong))).bytes, ExpectedCells(g));
  EXPECT_EQ(Expand(Section(g, true, Trailer(1, raw)), 1).bytes, ExpectedCells(g));
}

TEST_F(SpectralSectionTest, DeltaFineGridAddsFourTimesEachValueAroundTheCentre) {
  Grid g;
  g.rows = 1;
  g.columns = 2;
  // Stream 1: cell 0 gets +1 +2 -2 -1 -2 -2 0 +1, cell 1 gets +2 and then runs out.
  // Stream 2: 0 for every sub-cell of cell 0, then 0 -1 -1 -1 for cell 1.
  const Bytes first = {0x6C, 0xE4, 0x1B};  // 01 101 100 | 11 100 100 | 00 01 101 1
  const Bytes second = {0x00, 0x00, 0x3F};  // eight "00", then 11 11 11
  const Expanded e = Expand(Section(g, true, Trailer(2, DeltaData(first, second))));
  ASSERT_EQ(e.status, 0u);
  ASSERT_EQ(e.bytes.size(), 10u + 4 + 36);
  EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + 14), ExpectedCells(g));
  // Cell 0 is (1, 7); cell 1 is (2, 9).
  const int d0[8] = {1, 2, -2, -1, -2, -2, 0, 1};
  // The streams hold eight values per cell, row by row with the centre left out. The centre always
  // takes the cell's own value.
  const int sub[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(FineEntry(e.bytes, 2, 2, sub[k][0], sub[k][1]),
              std::make_pair(static_cast<int>(static_cast<uint8_t>(1 + 4 * d0[k])), 7))
        << "cell 0 sub-cell " << k;
  }
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 1, 1), std::make_pair(1, 7));
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 1, 4), std::make_pair(2, 9));
  // The ninth value of stream 1 belongs to cell 1: 2 + 4 * 2 = 10. Stream 2 gives 0 here, so the
  // second byte stays 9.
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 0, 3), std::make_pair(10, 9));
  // Stream 1 has run out but stream 2 has not: the first byte stays 2 while the second becomes 9 -
  // 4 = 5. Each stream ends on its own.
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 0, 4), std::make_pair(2, 5));
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 0, 5), std::make_pair(2, 5));
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 1, 3), std::make_pair(2, 5));
  // Past the end of both streams the sub-cells keep the cell value.
  for (int k = 4; k < 8; ++k) {
    EXPECT_EQ(FineEntry(e.bytes, 2, 2, sub[k][0], 3 + sub[k][1]), std::make_pair(2, 9)) << k;
  }
  // 1 + 4 x -2 wraps in 8 bits.
  EXPECT_EQ(FineEntry(e.bytes, 2, 2, 0, 2).first, 249);

  // With the skip flag the delta-coded trailer is ignored.
  EXPECT_EQ(Expand(Section(g, true, Trailer(2, DeltaData(first, second))), 1).bytes,
            ExpectedCells(g));
  // Empty streams: the whole fine grid is the cell values.
  const Expanded empty = Expand(Section(g, true, Trailer(2, DeltaData({}, {}))));
  ASSERT_EQ(empty.status, 0u);
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 6; ++c) {
      EXPECT_EQ(FineEntry(empty.bytes, 2, 2, r, c), c < 3 ? std::make_pair(1, 7)
                                                          : std::make_pair(2, 9));
    }
  }
}

TEST_F(SpectralSectionTest, AppendsTheCallersExtraItems) {
  Grid g;
  const uint8_t extra_byte = 0x42;
  const uint8_t extra4[4] = {9, 8, 7, 6};
  Bytes expected = ExpectedCells(g);
  // The four bytes come before the single byte in the output, although the single byte is the
  // earlier argument.
  expected.insert(expected.end(), extra4, extra4 + 4);
  EXPECT_EQ(Expand(Section(g, false), 0, nullptr, extra4).bytes, expected);
  expected.push_back(extra_byte);
  EXPECT_EQ(Expand(Section(g, false), 0, &extra_byte, extra4).bytes, expected);
  Bytes only_byte = ExpectedCells(g);
  only_byte.push_back(extra_byte);
  EXPECT_EQ(Expand(Section(g, false), 0, &extra_byte, nullptr).bytes, only_byte);
}

TEST_F(SpectralSectionTest, AllocationFailuresReleaseEverything) {
  Grid g;
  g.rows = 3;
  g.columns = 3;
  // The delta-coded trailer is used so that the failures also cover an expansion that has to
  // decode both streams.
  const Bytes section = Section(g, true, Trailer(2, DeltaData({0x6C, 0xE4}, {0x1B})));
  const uint8_t extra4[4] = {1, 2, 3, 4};
  ForEachAllocationFailure([&] {
    uint8_t* buffer = nullptr;
    uint16_t length = 0;
    const kq_status status = kq_spectral_section_expand(section.data(), section.size(), &buffer,
                                                        &length, nullptr, nullptr, nullptr,
                                                        nullptr, 0, nullptr, extra4);
    // Each run has just two permitted outcomes: out of memory with the pointer cleared, or a
    // complete result.
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(status, static_cast<kq_status>(KQ_STATUS_OUT_OF_MEMORY));
      EXPECT_EQ(buffer, nullptr);
    } else {
      ASSERT_EQ(status, 0u);
      // Ten header bytes, nine cells of 2 bytes, nine fine blocks of 18 bytes and the caller's
      // four bytes.
      EXPECT_EQ(length, 10 + 18 + 162 + 4);
    }
    kq_free(buffer);
  });
}

}  // namespace
}  // namespace matcher_testing
