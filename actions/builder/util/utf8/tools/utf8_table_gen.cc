// Build-time generator of the UTF-8 state tables: the structure table and the
// lowercase replace table. The lowercase data is the simple lowercase mapping of the
// Unicode character database, limited to code points (and mappings) assigned by
// Unicode 10.0, read from the system's ICU.
//
// Usage: utf8_table_gen <output .inc file>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "actions/builder/util/utf8/internal/encode_code_point.h"
#include "unicode/uchar.h"
#include "unicode/uversion.h"

namespace {

// Entries below 240 are row numbers and these codes lie above them, which is why the fit checks in
// this generator compare row numbers with 240.
constexpr uint8_t kIllegal = 240;
constexpr uint8_t kReject = 242;
constexpr uint8_t kReplaceOffset2 = 250;
constexpr uint8_t kReplace1S0 = 251;
constexpr uint8_t kDoAgain = 253;

using Row = std::array<uint8_t, 256>;

// u_charAge reports the version that first assigned a code point, all zeros if none did. Filtering
// on it keeps the output the same when the installed ICU knows newer characters.
bool AssignedBy10(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  if (age[0] == 0) return false;  // unassigned
  return age[0] < 10 || (age[0] == 10 && age[1] == 0);
}


// Decodes a whole, well-formed sequence.
uint32_t Decode(const std::vector<uint8_t>& bytes) {
  uint32_t lead = bytes[0];
  // The mask strips the length bits of the lead byte. For C3 80 it leaves 3, and the loop makes (3
  // << 6) | 0 = 0xC0.
  uint32_t c = bytes.size() == 1 ? lead : bytes.size() == 2 ? lead & 0x1F
                                      : bytes.size() == 3   ? lead & 0x0F
                                                            : lead & 0x07;
  for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (bytes[i] & 0x3F);
  return c;
}

// The allowed range of the byte after `lead`, for shortest forms without surrogates.
void SecondByteRange(uint8_t lead, uint8_t* lo, uint8_t* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  // E0 and F0 need a raised lower bound because smaller second bytes would spell overlong forms.
  // ED is capped before the surrogates at D800, and F4 before values above 10FFFF.
  if (lead == 0xE0) *lo = 0xA0;
  if (lead == 0xED) *hi = 0x9F;
  if (lead == 0xF0) *lo = 0x90;
  if (lead == 0xF4) *hi = 0x8F;
}

// Gives -1 for every byte that cannot start a multi-byte character: ASCII, continuation bytes, C0
// and C1 (overlong forms only) and F5 upwards (beyond 10FFFF).
int ContinuationCount(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// Turns the mapping into a byte-driven state machine. Each lead byte grows a tree of rows,
// subtrees without a mapping collapse into shared rows, and each changed character points to a
// remap record. Build must run once, before the accessors are read.
class LowercaseBuilder {
 public:
  explicit LowercaseBuilder(std::map<uint32_t, uint32_t> lower) : lower_(std::move(lower)) {}

  bool Build() {
    // The order of these calls fixes the row numbers. Row 2 must be kAfterCharacter, which is
    // written into other rows and into the remap bytes as a constant.
    NewRow();  // 0: start
    NewRow();  // 1: index row of the start row (kReplace1S0)
    NewRow();  // 2: after a non-ASCII character; ASCII goes back to the fast path
    // generic_[n] is the shared row that passes n arbitrary continuation bytes through unchanged.
    // The loop below chains them, 3 to 2 to 1 and then to kAfterCharacter.
    generic_[1] = NewRow();
    generic_[2] = NewRow();
    generic_[3] = NewRow();
    for (int c = 0x80; c <= 0xBF; ++c) {
      rows_[generic_[1]][c] = kAfterCharacter;
      rows_[generic_[2]][c] = static_cast<uint8_t>(generic_[1]);
      rows_[generic_[3]][c] = static_cast<uint8_t>(generic_[2]);
    }
    for (int b = 0; b < 0x80; ++b) {
      // Capitals are replaced in place: for 'A' (0x41) row 0 holds kReplace1S0 and row 1 holds the
      // new byte, 0x61.
      if (b >= 'A' && b <= 'Z') {
        rows_[0][b] = kReplace1S0;
        rows_[1][b] = static_cast<uint8_t>(b + 0x20);
      } else {
        rows_[0][b] = 0;
      }
      rows_[kAfterCharacter][b] = kDoAgain;
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
      int more = ContinuationCount(static_cast<uint8_t>(b));
      // Bytes that cannot lead a character keep the kIllegal that NewRow filled in.
      if (more < 0) continue;
      uint8_t lo, hi;
      SecondByteRange(static_cast<uint8_t>(b), &lo, &hi);
      int state = BuildRow({static_cast<uint8_t>(b)}, more, lo, hi);
      // Both rows get the same target, so a run of non-ASCII characters goes on without returning
      // to the start row.
      rows_[0][b] = static_cast<uint8_t>(state);
      rows_[kAfterCharacter][b] = static_cast<uint8_t>(state);
    }
    // State numbers must stay below the action codes, and remap offsets and record numbers must
    // fit two bytes. The narrowing casts have already happened by now, so the tables are unusable
    // when this returns false.
    return max_state_ < 240 && remap_bytes_.size() < 0x10000 && record_count_ < 0x10000;
  }

  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<uint8_t>& remap_records() const { return remap_records_; }
  const std::vector<uint8_t>& remap_bytes() const { return remap_bytes_; }
  int max_expansion() const { return max_expansion_; }

 private:
  static constexpr uint8_t kAfterCharacter = 2;

  // Returns a number and not a reference, because a later push_back can move the rows.
  int NewRow() {
    Row row;
    row.fill(kIllegal);
    rows_.push_back(row);
    return static_cast<int>(rows_.size()) - 1;
  }

  // Relies on the map being sorted: the first key not below `lo` decides for the whole range.
  bool AnyChange(uint32_t lo, uint32_t hi) const {
    auto it = lower_.lower_bound(lo);
    return it != lower_.end() && it->first <= hi;
  }

  // Appends a four-byte record: flag and bytes to take back, replacement length, offset low,
  // offset high. The first one is for U+00C0 (C3 80), replaced by C3 A0: 0x82, 2, 0, 0. The next
  // offset is 3, because a state byte follows the two text bytes.
  int AddRemap(int take_back, const std::string& replacement) {
    int index = record_count_++;
    size_t offset = remap_bytes_.size();
    remap_records_.push_back(static_cast<uint8_t>(0x80 | take_back));  // continue
    remap_records_.push_back(static_cast<uint8_t>(replacement.size()));
    remap_records_.push_back(static_cast<uint8_t>(offset & 0xFF));
    remap_records_.push_back(static_cast<uint8_t>(offset >> 8));
    remap_bytes_.insert(remap_bytes_.end(), replacement.begin(), replacement.end());
    // This byte lies behind the replacement and is not counted in the record's length.
    remap_bytes_.push_back(kAfterCharacter);  // the state after the replacement
    int growth = static_cast<int>(replacement.size()) - take_back;
    // Shrinking replacements do not count, so the maximum is never negative. U+023A to U+2C65
    // grows from two bytes to three and gives 1.
    if (growth > max_expansion_) max_expansion_ = growth;
    return index;
  }

  // Returns the state that reads the byte after `prefix`, `remaining` bytes before
  // the character ends, with that byte allowed in [lo, hi].
  int BuildRow(std::vector<uint8_t> prefix, int remaining, uint8_t lo, uint8_t hi) {
    std::vector<uint8_t> first = prefix, last = prefix;
    first.push_back(lo);
    last.push_back(hi);
    for (int i = 1; i < remaining; ++i) {
      first.push_back(0x80);
      last.push_back(0xBF);
    }
    // The shared rows accept all of 80 to BF, so a narrowed range after E0, ED, F0 or F4 always
    // needs its own row. Lead E3 covers U+3000 to U+3FFF, has no mapping there, and shares
    // generic_[2].
    if (lo == 0x80 && hi == 0xBF && !AnyChange(Decode(first), Decode(last))) {
      return generic_[remaining];
    }
    int state = NewRow();
    // Index rows are not counted, since no entry names them as a state. They may therefore lie at
    // 240 or above.
    if (state > max_state_) max_state_ = state;
    // The two index rows must directly follow their state row, as they are addressed as state + 1
    // and state + 2.
    if (remaining == 1) {
      NewRow();  // low index bytes
      NewRow();  // high index bytes
    }
    for (int c = lo; c <= hi; ++c) {
      std::vector<uint8_t> next = prefix;
      next.push_back(static_cast<uint8_t>(c));
      if (remaining == 1) {
        auto it = lower_.find(Decode(next));
        if (it == lower_.end()) {
          rows_[state][c] = kAfterCharacter;
          continue;
        }
        // The whole character is taken back, so the count is the length of the full sequence and
        // not just the last byte.
        int index = AddRemap(static_cast<int>(next.size()), utf8::EncodeCodePoint(it->second));
        rows_[state][c] = kReplaceOffset2;
        rows_[state + 1][c] = static_cast<uint8_t>(index & 0xFF);
        rows_[state + 2][c] = static_cast<uint8_t>(index >> 8);
      } else {
        // The child is finished before rows_ is indexed, because the recursion appends rows and
        // can move the vector's storage.
        int child = BuildRow(next, remaining - 1, 0x80, 0xBF);
        rows_[state][c] = static_cast<uint8_t>(child);
      }
    }
    return state;
  }

  std::map<uint32_t, uint32_t> lower_;
  std::vector<Row> rows_;
  std::vector<uint8_t> remap_records_;
  std::vector<uint8_t> remap_bytes_;
  int generic_[4] = {0, 0, 0, 0};
  int record_count_ = 0;
  int max_state_ = 0;
  int max_expansion_ = 0;
};

// F0 9F 98 80 runs through states 0, 6, 2, 1 and back to 0. A byte without an assigned entry
// yields kIllegal.
std::vector<Row> StructureRows() {
  std::vector<Row> rows(9);
  for (Row& row : rows) row.fill(kIllegal);
  // 0 start; 1-3: 1, 2, 3 continuation bytes to go; 4: after E0; 5: after ED;
  // 6: after F0; 7: after F4; 8: third byte of an encoded surrogate.
  for (int b = 0; b < 0x80; ++b) rows[0][b] = 0;
  for (int b = 0xC2; b <= 0xDF; ++b) rows[0][b] = 1;
  // This range includes ED, so the entry for ED has to be written afterwards.
  for (int b = 0xE1; b <= 0xEF; ++b) rows[0][b] = 2;
  rows[0][0xE0] = 4;
  rows[0][0xED] = 5;
  rows[0][0xF0] = 6;
  for (int b = 0xF1; b <= 0xF3; ++b) rows[0][b] = 3;
  rows[0][0xF4] = 7;
  for (int c = 0x80; c <= 0xBF; ++c) {
    rows[1][c] = 0;
    rows[2][c] = 1;
    rows[3][c] = 2;
    // An encoded surrogate is followed to its third byte and ends in kReject, which sets it apart
    // from malformed bytes: ED A0 80 goes 0, 5, 8, kReject.
    rows[8][c] = kReject;
  }
  for (int c = 0xA0; c <= 0xBF; ++c) rows[4][c] = 1;
  for (int c = 0x80; c <= 0x9F; ++c) rows[5][c] = 1;
  for (int c = 0xA0; c <= 0xBF; ++c) rows[5][c] = 8;
  for (int c = 0x90; c <= 0xBF; ++c) rows[6][c] = 2;
  for (int c = 0x80; c <= 0x8F; ++c) rows[7][c] = 2;
  return rows;
}


// The three tables of a character set: membership, span (stops at non-members) and
// span-not (stops at members). Rows of 256 entries, `row_shift` 8, shared when equal.
enum class SetKind { kMembership, kSpan, kSpanNot };

// Builds rows from the last byte upwards and gives equal rows one number. Wide tables have 16-bit
// entries, for sets with too many distinct rows for byte entries.
class SetTableBuilder {
 public:
  SetTableBuilder(bool (*member)(uint32_t), SetKind kind, bool wide)
      : member_(member), kind_(kind), wide_(wide) {}

  std::vector<uint32_t> Build() {
    // Row 0 is reserved first so that interned rows count from 1. It is filled last, when the
    // numbers of its children are known.
    rows_.assign(1, std::vector<uint32_t>(256, 0));
    std::vector<uint32_t> start(256, Illegal());
    for (int b = 0; b < 0x80; ++b) start[b] = Final(member_(static_cast<uint32_t>(b)));
    for (int b = 0x80; b <= 0xFF; ++b) {
      int more = ContinuationCount(static_cast<uint8_t>(b));
      if (more < 0) continue;
      start[b] = Intern(BuildRow({static_cast<uint8_t>(b)}, more));
    }
    rows_[0] = start;
    std::vector<uint32_t> flat;
    for (const auto& row : rows_) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
  }

  size_t row_count() const { return rows_.size(); }

 private:
  // The entry of a character's last byte.
  uint32_t Final(bool is_member) const {
    // In both scans 0 means carry on at the start row. A stop is 1 in wide tables and kReject in
    // narrow ones.
    switch (kind_) {
      case SetKind::kMembership:
        return is_member ? 1 : 0;
      case SetKind::kSpan:
        return is_member ? 0 : (wide_ ? 1 : kReject);
      case SetKind::kSpanNot:
        return is_member ? (wide_ ? 1 : kReject) : 0;
    }
    return 0;
  }

  // Malformed bytes: not members for membership; a stop for the scans.
  uint32_t Illegal() const {
    if (kind_ == SetKind::kMembership) return 0;
    return wide_ ? 1 : kIllegal;
  }

  std::vector<uint32_t> BuildRow(const std::vector<uint8_t>& prefix, int remaining) {
    std::vector<uint32_t> row(256, Illegal());
    uint8_t lo = 0x80, hi = 0xBF;
    // Just the byte after the lead has a narrowed range; later ones use all of 80 to BF.
    if (prefix.size() == 1) SecondByteRange(prefix[0], &lo, &hi);
    for (int c = lo; c <= hi; ++c) {
      std::vector<uint8_t> next = prefix;
      next.push_back(static_cast<uint8_t>(c));
      row[c] = remaining == 1 ? Final(member_(Decode(next))) : Intern(BuildRow(next, remaining - 1));
    }
    return row;
  }

  // Children are interned before their parent, so equal contents mean equal subtrees and can share
  // a row.
  uint32_t Intern(const std::vector<uint32_t>& row) {
    auto it = index_.find(row);
    if (it != index_.end()) return it->second;
    uint32_t state = static_cast<uint32_t>(rows_.size());
    rows_.push_back(row);
    index_[row] = state;
    return state;
  }

  bool (*member_)(uint32_t);
  SetKind kind_;
  bool wide_;
  std::vector<std::vector<uint32_t>> rows_;
  std::map<std::vector<uint32_t>, uint32_t> index_;
};

bool IsWhitespace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Drops the line and paragraph breaks from the whitespace set; tab (0x09) stays.
bool IsHorizWhitespace(uint32_t c) {
  return IsWhitespace(c) && !(c >= 0x0A && c <= 0x0D) && c != 0x85 && c != 0x2028 &&
         c != 0x2029;
}

// Wider than its name: marks and numbers count too, and the listed code points, among them '+' and
// '_', are accepted whatever their category.
bool IsLetter(uint32_t c) {
  switch (c) {
    case 0x002B: case 0x005F: case 0x200C: case 0x200D: case 0x309B: case 0x309C:
    case 0x30A0: case 0xFF06: case 0xFF0B: case 0xFF3F:
      return true;
    default:
      break;
  }
  if (!AssignedBy10(static_cast<UChar32>(c))) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

void WriteEntries(FILE* out, const char* name, const std::vector<uint32_t>& entries, bool wide) {
  fprintf(out, "constexpr %s %s[%zu] = {", wide ? "uint16_t" : "uint8_t", name, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", entries[i]);
  }
  fprintf(out, "\n};\n");
}

bool WriteSetTables(FILE* out, const char* name, bool (*member)(uint32_t), bool wide) {
  const struct {
    SetKind kind;
    const char* suffix;
  } kKinds[] = {{SetKind::kMembership, "Member"}, {SetKind::kSpan, "Span"},
                {SetKind::kSpanNot, "SpanNot"}};
  for (const auto& kind : kKinds) {
    SetTableBuilder builder(member, kind.kind, wide);
    std::vector<uint32_t> entries = builder.Build();
    // Narrow row numbers must stay below the action codes, and wide ones must fit 16 bits. Tables
    // of earlier kinds may already be written when this fails.
    if (builder.row_count() >= (wide ? 0x10000u : 240u)) return false;
    std::string array = std::string("k") + name + kind.suffix + "Entries";
    WriteEntries(out, array.c_str(), entries, wide);
  }
  return true;
}

void WriteBytes(FILE* out, const char* name, const std::vector<uint8_t>& bytes) {
  // C++ has no zero-length arrays, so empty input becomes one element of value 0.
  fprintf(out, "constexpr uint8_t %s[%zu] = {", name, bytes.empty() ? 1 : bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
  }
  fprintf(out, "%s};\n", bytes.empty() ? "0" : "\n");
}

// Entry b of row r ends up at 256 * r + b.
std::vector<uint8_t> Flatten(const std::vector<Row>& rows) {
  std::vector<uint8_t> out;
  for (const Row& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output>\n", argv[0]);
    return 2;
  }
  std::map<uint32_t, uint32_t> lower;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UChar32 l = u_tolower(c);
    // Both sides must be assigned by 10.0; otherwise the character counts as unchanged and gets no
    // entry.
    if (l != c && AssignedBy10(c) && AssignedBy10(l)) lower[c] = static_cast<uint32_t>(l);
  }
  LowercaseBuilder builder(lower);
  // Runs before the output is opened, so a table that does not fit leaves an existing file
  // untouched.
  if (!builder.Build()) {
    fprintf(stderr, "lowercase table does not fit its layout\n");
    return 1;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) {
    perror(argv[1]);
    return 1;
  }
  fprintf(out, "// Generated by utf8_table_gen from ICU %s data limited to Unicode 10.0.\n",
          U_ICU_VERSION);
  WriteBytes(out, "kStructureEntries", Flatten(StructureRows()));
  WriteBytes(out, "kLowercaseEntries", Flatten(builder.rows()));
  WriteBytes(out, "kLowercaseRemapRecords", builder.remap_records());
  WriteBytes(out, "kLowercaseRemapBytes", builder.remap_bytes());
  fprintf(out, "constexpr uint32_t kLowercaseMaxExpansion = %d;\n", builder.max_expansion());
  fprintf(out, "constexpr uint32_t kLowercaseMappingCount = %zu;\n", lower.size());
  if (!WriteSetTables(out, "Whitespace", IsWhitespace, false) ||
      !WriteSetTables(out, "HorizWhitespace", IsHorizWhitespace, false) ||
      !WriteSetTables(out, "Letter", IsLetter, true)) {
    fprintf(stderr, "a set table does not fit its layout\n");
    fclose(out);
    return 1;
  }
  // Buffered output may first fail to reach the disk here, so the result of fclose decides the
  // exit code.
  return fclose(out) == 0 ? 0 : 1;
}
