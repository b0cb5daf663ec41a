/*
 * Runs byte-indexed state machines over constant tables to check, classify or rewrite UTF-8. The
 * tables differ only in data: each pairs its entries with row geometry and settings for an
 * optional ASCII fast path. Utf8Scan first skips plain ASCII through SkipFast, then follows 8-bit
 * rows until an exit code, while Utf8ScanWide returns to the start row for each character of a
 * 16-bit table. GenericReplace copies as it walks and patches the output when an entry asks for
 * it. A stop in mid-character backs up to the lead byte, so callers can resume from the reported
 * counts.
 */
#include "actions/builder/util/utf8/internal/utf8statetable.h"

#include <stdint.h>
#include <string.h>

#include "base/logging.h"

namespace utf8 {
namespace {

#include "actions/builder/util/utf8/internal/utf8_tables.inc"


constexpr bool IsAsciiWhitespace(int b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }
constexpr bool IsAsciiHorizWhitespace(int b) { return b == 0x09 || b == 0x20; }

// Bytes at which the ASCII fast path hands over to the state machine.
struct FastCheckArrays {
  // In these arrays 1 ends the skip and 0 lets the byte pass unseen by the state table. A 0 is
  // therefore right only for a byte the table would accept without leaving its start row.
  uint8_t structure[256];
  uint8_t lowercase[256];
  uint8_t whitespace_span[256];
  uint8_t whitespace_span_not[256];
  uint8_t horiz_span[256];
  uint8_t horiz_span_not[256];
  constexpr FastCheckArrays()
      : structure(), lowercase(), whitespace_span(), whitespace_span_not(), horiz_span(),
        horiz_span_not() {
    for (int b = 0; b < 256; ++b) {
      bool high = b >= 0x80;
      structure[b] = high ? 1 : 0;
      lowercase[b] = (b >= 'A' && b <= 'Z') || high ? 1 : 0;
      // Span arrays stop at non-members and span-not arrays at members. Bytes from 0x80 stop both,
      // since one byte cannot tell which character it belongs to.
      whitespace_span[b] = high || !IsAsciiWhitespace(b) ? 1 : 0;
      whitespace_span_not[b] = high || IsAsciiWhitespace(b) ? 1 : 0;
      horiz_span[b] = high || !IsAsciiHorizWhitespace(b) ? 1 : 0;
      horiz_span_not[b] = high || IsAsciiHorizWhitespace(b) ? 1 : 0;
    }
  }
};
constexpr FastCheckArrays kFastCheck;

// Only the start row lies in the boundary region, so a walk in any other row is inside a
// character. The low bias lets groups of 0x20 to 0x7F pass the prefilter; control bytes fail it
// but still pass fast_check.
constexpr Utf8StateTable kStructureTable = {
    0, 256, sizeof(kStructureEntries), 0, 8, 1, 0x20202020, 0,
    kStructureEntries, nullptr, nullptr, kFastCheck.structure};

// Three rows, at offsets 0, 256 and 512, count as between characters here. The bias passes groups
// of bytes 0x5B to 0x7F, such as eight small letters, and leaves spaces and digits to fast_check.
// Utf8Scan over this table stops at the first character to be rewritten, because the replace codes
// are exit codes too.
constexpr Utf8StateTable kLowercaseTable = {
    0, 768, sizeof(kLowercaseEntries), kLowercaseMaxExpansion, 8, 1, 0x5B5B5B5B, 0,
    kLowercaseEntries, kLowercaseRemapRecords, kLowercaseRemapBytes, kFastCheck.lowercase};

constexpr Utf8StateTable EightBitSetTable(const uint8_t* entries, uint32_t count,
                                          uint32_t low_bias, uint32_t high_bias,
                                          const uint8_t* fast_check) {
  return {0, 256, count, 0, 8, 1, low_bias, high_bias, entries, nullptr, nullptr, fast_check};
}

// Member tables need no biases or fast_check: InSet looks at a single character and does not call
// SkipFast.
constexpr Utf8StateTable kWhitespaceMember = EightBitSetTable(
    kWhitespaceMemberEntries, sizeof(kWhitespaceMemberEntries), 0, 0, nullptr);
// Together the biases pass only 0x20: 0x20 + 0x5F is 0x7F, but 0x21 + 0x5F is 0x80 and sets the
// top bit, as does the borrow in 0x1F - 0x20. Tabs and line breaks are left to fast_check.
constexpr Utf8StateTable kWhitespaceSpan =
    EightBitSetTable(kWhitespaceSpanEntries, sizeof(kWhitespaceSpanEntries), 0x20202020,
                     0x5F5F5F5F, kFastCheck.whitespace_span);
constexpr Utf8StateTable kWhitespaceSpanNot =
    EightBitSetTable(kWhitespaceSpanNotEntries, sizeof(kWhitespaceSpanNotEntries), 0x21212121,
                     0, kFastCheck.whitespace_span_not);
constexpr Utf8StateTable kHorizWhitespaceMember = EightBitSetTable(
    kHorizWhitespaceMemberEntries, sizeof(kHorizWhitespaceMemberEntries), 0, 0, nullptr);
constexpr Utf8StateTable kHorizWhitespaceSpan =
    EightBitSetTable(kHorizWhitespaceSpanEntries, sizeof(kHorizWhitespaceSpanEntries),
                     0x20202020, 0x5F5F5F5F, kFastCheck.horiz_span);
constexpr Utf8StateTable kHorizWhitespaceSpanNot =
    EightBitSetTable(kHorizWhitespaceSpanNotEntries, sizeof(kHorizWhitespaceSpanNotEntries),
                     0x21212121, 0, kFastCheck.horiz_span_not);

// The count is in entries, not bytes, so sizeof is divided by the entry size at each use.
constexpr Utf8StateTable WideSetTable(const uint16_t* entries, uint32_t count) {
  return {0, 256, count, 0, 8, 2, 0, 0, entries, nullptr, nullptr, nullptr};
}
constexpr uint32_t kLetterCount = sizeof(kLetterMemberEntries) / sizeof(uint16_t);
constexpr Utf8StateTable kLetterMember = WideSetTable(kLetterMemberEntries, kLetterCount);
constexpr Utf8StateTable kLetterSpan =
    WideSetTable(kLetterSpanEntries, sizeof(kLetterSpanEntries) / sizeof(uint16_t));
constexpr Utf8StateTable kLetterSpanNot =
    WideSetTable(kLetterSpanNotEntries, sizeof(kLetterSpanNotEntries) / sizeof(uint16_t));

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Shifting a 32-bit value by 32 or more is undefined, so such a table is treated as one row at
// offset 0.
inline uint32_t RowOffset(const Utf8StateTable& table, uint32_t state) {
  return table.row_shift >= 32 ? 0 : state << table.row_shift;
}

// Steps back from `p` over continuation bytes, never before `start`.
inline const uint8_t* BackToLead(const uint8_t* start, const uint8_t* p) {
  while (p > start && IsContinuation(*p)) --p;
  return p;
}

// Advances over 8-byte groups that the table's prefilter and fast_check let through.
const uint8_t* SkipFast(const Utf8StateTable& table, const uint8_t* src,
                        const uint8_t* limit) {
  // A tail of fewer than eight bytes is left to the caller's loop, which keeps both loads inside
  // the text.
  while (limit - src >= 8) {
    uint32_t w0 = LoadLittleEndian32(src);
    uint32_t w1 = LoadLittleEndian32(src + 4);
    // A set top bit marks a byte that is too low, too high or not ASCII. A borrow or carry can
    // disturb the next byte, but it starts at a byte that is itself marked, so the group is still
    // caught.
    uint32_t mixed = (w0 + table.fast_high_bias) | (w0 - table.fast_low_bias) |
                     (w1 - table.fast_low_bias) | (w1 + table.fast_high_bias);
    if ((mixed & 0x80808080u) == 0) {
      src += 8;
      continue;
    }
    const uint8_t* check = table.fast_check;
    if (check == nullptr) return src;
    if (check[src[0]] | check[src[1]] | check[src[2]] | check[src[3]]) return src;
    // The first four bytes have passed, so the caller can resume behind them.
    if (check[src[4]] | check[src[5]] | check[src[6]] | check[src[7]]) return src + 4;
    src += 8;
  }
  return src;
}

// The entry count past the start row, for bounds checks of the wide walks.
inline uint32_t RowsLimit(const Utf8StateTable& table) {
  return table.entry_count > table.first_state_offset
             ? table.entry_count - table.first_state_offset
             : 0;
}

// Follows one step from entry `e` by byte `b`. False when the row lies outside the
// table, so a malformed character or table never reads past the entries.
template <typename Entry>
inline bool Step(const Utf8StateTable& table, const Entry* rows, uint32_t* e, uint8_t b) {
  uint32_t offset = RowOffset(table, *e);
  // The first test keeps the subtraction from wrapping. With 512 entries and a shift of 8, state 1
  // gives offset 256 with 256 entries left, enough for any byte, while state 2 gives offset 512
  // and fails.
  if (offset >= RowsLimit(table) || RowsLimit(table) - offset <= b) return false;
  *e = rows[offset + b];
  return true;
}

template <typename Entry>
bool InSet(const Utf8StateTable& table, const char* text) {
  const Entry* rows = static_cast<const Entry*>(table.entries) + table.first_state_offset;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  uint8_t lead = s[0];
  // An entry is the next state until the character's last byte, where nonzero means member.
  uint32_t e = rows[lead];
  if (lead < 0x80) return e != 0;
  if (!Step(table, rows, &e, s[1])) return false;
  if ((lead & 0xE0) == 0xC0) return e != 0;
  if (!Step(table, rows, &e, s[2])) return false;
  if ((lead & 0xF0) != 0xE0 && !Step(table, rows, &e, s[3])) return false;
  return e != 0;
}

}  // namespace

const Utf8StateTable& StructureTable() { return kStructureTable; }
const Utf8StateTable& LowercaseTable() { return kLowercaseTable; }

// The letter tables have 16-bit entries and go with Utf8ScanWide and Utf8InSetWide; the other sets
// go with Utf8Scan and Utf8InSet. Those functions do not look at entry_width, so the caller must
// pair them correctly.
SetTables CharacterSetTables(CharacterSet set) {
  switch (set) {
    case CharacterSet::kWhitespace:
      return {&kWhitespaceMember, &kWhitespaceSpan, &kWhitespaceSpanNot};
    case CharacterSet::kHorizWhitespace:
      return {&kHorizWhitespaceMember, &kHorizWhitespaceSpan, &kHorizWhitespaceSpanNot};
    case CharacterSet::kLetter:
      break;
  }
  return {&kLetterMember, &kLetterSpan, &kLetterSpanNot};
}

int Utf8Scan(const Utf8StateTable& table, const char* text, int length, int* bytes_consumed) {
  *bytes_consumed = 0;
  if (length <= 0) return kExitOK;
  const uint8_t* start = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* limit = start + length;
  // Skipped bytes are whole ASCII characters, so the walk can begin in the start row.
  const uint8_t* src = SkipFast(table, start, limit);
  const uint8_t* rows = static_cast<const uint8_t*>(table.entries) + table.first_state_offset;
  const uint8_t* row = rows;
  // Offsets are e << row_shift, or 0 for a shift of 32 or more; hoisted out of the loop.
  const uint32_t shift = table.row_shift >= 32 ? 0 : table.row_shift;
  const uint32_t mask = table.row_shift >= 32 ? 0 : ~0u;
  while (src < limit) {
    uint8_t c = *src++;
    uint32_t e = row[c];
    if (__builtin_expect(e >= kExitIllegalStructure, 0)) {
      // In mid-character the byte just read may belong to the next character, so the search for
      // the lead starts one byte earlier. For E2 82 41 the stop comes at 41 and src returns to E2.
      // At a boundary the byte just read is itself the start of the offending character.
      if (static_cast<uint32_t>(row - rows) >= table.boundary_region_size) {
        src = BackToLead(start, src - 2);
      } else {
        --src;
      }
      *bytes_consumed = static_cast<int>(src - start);
      return static_cast<int>(e);
    }
    row = rows + ((e << shift) & mask);
  }
  // Ending outside the boundary region means the last character is cut off. For 61 E2 82 the count
  // is 1 and the result 240.
  if (static_cast<uint32_t>(row - rows) < table.boundary_region_size) {
    *bytes_consumed = length;
    return kExitOK;
  }
  *bytes_consumed = static_cast<int>(BackToLead(start, limit - 1) - start);
  return kExitIllegalStructure;
}

int Utf8ScanWide(const Utf8StateTable& table, const char* text, int length,
                 int* bytes_consumed) {
  *bytes_consumed = 0;
  if (length <= 0) return kExitOK;
  const uint16_t* rows =
      static_cast<const uint16_t*>(table.entries) + table.first_state_offset;
  const uint8_t* start = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* src = start;
  const uint8_t* limit = start + length;
  while (src < limit) {
    uint8_t lead = src[0];
    int size;
    if (lead < 0x80) {
      size = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      size = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      size = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      size = 4;
    } else {
      // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a character; size 0 makes the check below
      // fail.
      size = 0;
    }
    uint32_t e = rows[lead];
    // The length is tested before any following byte is read, so a cut-off character never causes
    // a read past limit.
    bool ok = size > 0 && limit - src >= size;
    for (int i = 1; ok && i < size; ++i) ok = Step(table, rows, &e, src[i]);
    if (!ok) {
      *bytes_consumed = static_cast<int>(src - start);
      return kExitIllegalStructure;
    }
    if (e != 0) {
      *bytes_consumed = static_cast<int>(src - start);
      return kExitOK;
    }
    src += size;
  }
  *bytes_consumed = length;
  return kExitOK;
}

bool Utf8InSet(const Utf8StateTable& table, const char* text) {
  return InSet<uint8_t>(table, text);
}

bool Utf8InSetWide(const Utf8StateTable& table, const char* text) {
  return InSet<uint16_t>(table, text);
}

int GenericReplace(const Utf8StateTable& table, const char* source, int source_length,
                   char* destination, int destination_capacity, bool is_plain_text,
                   int* bytes_consumed, int* bytes_filled, int* chars_changed) {
  *bytes_consumed = 0;
  *bytes_filled = 0;
  *chars_changed = 0;
  if (source_length < 0) source_length = 0;
  // From here on the free room is at least the unread source. That is why the copy in the loop
  // needs no check of its own: only a remap can grow the text, and it tests the room again.
  if (destination_capacity < source_length) return kExitDstSpaceFull;
  const uint8_t* start = reinterpret_cast<const uint8_t*>(source);
  const uint8_t* src = start;
  const uint8_t* src_limit = start + source_length;
  uint8_t* dst_start = reinterpret_cast<uint8_t*>(destination);
  uint8_t* dst = dst_start;
  uint8_t* dst_limit = dst_start + destination_capacity;
  const uint8_t* rows = static_cast<const uint8_t*>(table.entries) + table.first_state_offset;
  const uint8_t* row = rows;
  // Replacement bytes sit in the rows after the current one, in the same column c: the last output
  // byte k entries on, the one before it 2 * k, and so on.
  const uint32_t k = table.row_shift >= 32 ? 0 : 1u << table.row_shift;
  int exit_code = kExitOK;
  bool stopped = false;
  while (src < src_limit && !stopped) {
    uint8_t c = *src++;
    *dst++ = c;
    uint32_t e = row[c];
    if (e < kExitIllegalStructure) {
      row = rows + RowOffset(table, e);
      continue;
    }
    switch (e) {
      case kExitReplace1:
        dst[-1] = row[k + c];
        break;
      case kExitReplace2:
        dst[-2] = row[2 * k + c];
        dst[-1] = row[k + c];
        break;
      case kExitReplace3:
        dst[-3] = row[3 * k + c];
        dst[-2] = row[2 * k + c];
        dst[-1] = row[k + c];
        break;
      // In the two-digit codes the first digit is the old length and the second the new one. The
      // surplus copied bytes are dropped before the rest is patched.
      case kExitReplace21:
        --dst;
        dst[-1] = row[k + c];
        break;
      case kExitReplace31:
        dst -= 2;
        dst[-1] = row[k + c];
        break;
      case kExitReplace32:
        --dst;
        dst[-2] = row[2 * k + c];
        dst[-1] = row[k + c];
        break;
      case kExitReplace1S0:
        dst[-1] = row[256 + c];
        break;
      case kExitReplaceOffset1:
      case kExitReplaceOffset2: {
        // With a shift other than 8, boundary rows keep their index bytes at distances 256 and 512
        // instead of k and 2 * k.
        bool alternate_index =
            table.row_shift != 8 &&
            static_cast<uint32_t>(row - rows) < table.boundary_region_size;
        uint32_t index = alternate_index ? row[256 + c] : row[k + c];
        if (e == kExitReplaceOffset2) {
          index |= static_cast<uint32_t>(alternate_index ? row[512 + c] : row[2 * k + c]) << 8;
        }
        const uint8_t* record = table.remap_entries + 4 * index;
        int take_back = record[0] & 0x7F;
        const uint8_t* text_record = record;
        // The alternate record directly follows and supplies length, offset and continue flag, but
        // the bytes to take back still come from the first record.
        if ((record[1] & 0x80) != 0 && !is_plain_text) text_record = record + 4;
        int add = text_record[1] & 0x7F;
        uint32_t offset = text_record[2] | (static_cast<uint32_t>(text_record[3]) << 8);
        bool keep_state = (text_record[0] & 0x80) != 0;
        // The limits are checked on offsets, before dst moves: a pointer moved outside
        // the destination would be undefined even if never used.
        if (take_back > dst - dst_start ||
            (dst_limit - dst) - (add - take_back) < src_limit - src) {
          // After the growth the room must still hold the unread source. If a 10-byte source
          // starts with a two-byte character that becomes three, capacity 10 leaves 8 - 1 = 7 for
          // 8 unread bytes and stops here; capacity 11 leaves 8 and goes on.
          exit_code = kExitDstSpaceFull;
          stopped = true;
          continue;
        }
        dst -= take_back;
        memcpy(dst, table.remap_bytes + offset, add);
        dst += add;
        ++*chars_changed;
        // With the continue flag, the byte stored right after the replacement text is the next
        // state, so remap_bytes must hold one byte more than the text.
        row = keep_state ? rows + RowOffset(table, table.remap_bytes[offset + add]) : rows;
        continue;
      }
      default:
        // row stays as it was, because the rollback below uses it to tell whether a character was
        // in progress.
        exit_code = static_cast<int>(e);
        stopped = true;
        continue;
    }
    ++*chars_changed;
    row = rows;
  }
  if (stopped) {
    // The character in progress (or c alone at a boundary) is left for the caller.
    const uint8_t* back = static_cast<uint32_t>(row - rows) >= table.boundary_region_size
                              ? BackToLead(start, src - 2)
                              : src - 1;
    // The unfinished character was copied byte for byte, so source and destination go back by the
    // same amount.
    dst -= src - back;
    src = back;
  } else if (static_cast<uint32_t>(row - rows) >= table.boundary_region_size) {
    const uint8_t* back = BackToLead(start, src_limit - 1);
    dst -= src - back;
    src = back;
    exit_code = kExitIllegalStructure;
  }
  *bytes_consumed = static_cast<int>(src - start);
  *bytes_filled = static_cast<int>(dst - dst_start);
  const int e = exit_code;
  // A caller that repeats on 253 without progress would loop forever.
  CHECK((e != kExitDoAgain) || (*bytes_consumed > 0))
      << "Internal error: GenericReplace source pointer did not advance.";
  return e;
}

}  // namespace utf8
