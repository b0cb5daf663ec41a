// The table-driven UTF-8 state machine under the builder's text utilities.
//
// One transition table, indexed by the current state and the next byte, both checks
// the structure of a UTF-8 text and classifies (`Utf8Scan`, membership) or rewrites
// (`GenericReplace`) it in a single pass. Validation, the character classes and the
// lowercase mapping are all data for this engine.
//
// Tables are immutable data shared by all threads; every function here is reentrant
// and may be called from any thread.
#ifndef ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
#define ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_

#include <stdint.h>

namespace utf8 {

// Exit codes. Entries of 240 and above in an 8-bit table stop the machine.
enum Utf8ExitCode : int {
  kExitDstSpaceFull = 239,  // result only: the destination is full (replace)
  kExitIllegalStructure = 240,
  kExitOK = 241,  // result only: all input consumed at a character boundary
  kExitReject = 242,
  kExitReplace1 = 243,
  kExitReplace2 = 244,
  kExitReplace3 = 245,
  kExitReplace21 = 246,
  kExitReplace31 = 247,
  kExitReplace32 = 248,
  kExitReplaceOffset1 = 249,
  kExitReplaceOffset2 = 250,
  kExitReplace1S0 = 251,
  kExitDoAgain = 253,
};

struct Utf8StateTable {
  uint32_t first_state_offset;    // index of the first entry of the start row
  uint32_t boundary_region_size;  // row offsets below this are between-character states
  uint32_t entry_count;
  uint32_t max_expansion;  // largest growth in bytes of one rewritten character
  uint32_t row_shift;      // state s begins at s << row_shift (0 when >= 32)
  uint32_t entry_width;    // 1 or 2
  uint32_t fast_low_bias;
  uint32_t fast_high_bias;
  const void* entries;  // uint8_t[entry_count] or uint16_t[entry_count]
  // 4-byte replacement records: byte 0 bit 7 is the continue flag and bits 0-6 the
  // output bytes to take back; byte 1 bit 7 is the alternate flag and bits 0-6 the
  // replacement length; bytes 2-3 a little-endian offset into `remap_bytes`.
  const uint8_t* remap_entries;
  const uint8_t* remap_bytes;
  const uint8_t* fast_check;  // 256 entries, or null
};

// Scans `text` with an 8-bit table until an exit code or the end. Sets
// `*bytes_consumed` to the bytes before the character that stopped the scan and
// returns the exit code (241 when everything was consumed at a boundary).
int Utf8Scan(const Utf8StateTable& table, const char* text, int length, int* bytes_consumed);

// Scans `text` with a 16-bit table, one character at a time. Stops with 241 at the
// first character whose final entry is nonzero, 240 at a malformed or cut-off one.
int Utf8ScanWide(const Utf8StateTable& table, const char* text, int length,
                 int* bytes_consumed);

// Whether the character at `text` is in the table's set. `text` must hold a whole
// character: no length is checked.
bool Utf8InSet(const Utf8StateTable& table, const char* text);
bool Utf8InSetWide(const Utf8StateTable& table, const char* text);

// Copies `source` into `destination` rewriting it by a replace table. Returns the
// exit code; the counts say how far source and destination got and how many
// characters were rewritten. `is_plain_text` disables the alternate remap records.
int GenericReplace(const Utf8StateTable& table, const char* source, int source_length,
                   char* destination, int destination_capacity, bool is_plain_text,
                   int* bytes_consumed, int* bytes_filled, int* chars_changed);

// The system's tables.
const Utf8StateTable& StructureTable();
const Utf8StateTable& LowercaseTable();

// The character sets with state tables, and their three tables: membership, span
// (stops at the first non-member) and span-not (stops at the first member).
enum class CharacterSet { kWhitespace, kHorizWhitespace, kLetter };
struct SetTables {
  const Utf8StateTable* member;
  const Utf8StateTable* span;
  const Utf8StateTable* span_not;
};
SetTables CharacterSetTables(CharacterSet set);

}  // namespace utf8

#endif  // ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
