/*
 * Validates, repairs and lowercases UTF-8 text and escapes bytes for the log. Plain ASCII
 * stretches go through word-at-a-time loops, and the state tables take over from the first byte
 * those loops leave. LowercaseUtf8 repairs bad input first, then feeds LowercaseChunk piece by
 * piece, growing its buffer each time the destination fills. Lengths are in bytes, and no state
 * outlives a call.
 */
#include "actions/builder/util/utf8/internal/unilib.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "actions/builder/util/utf8/internal/utf8statetable.h"
#include "base/logging.h"

namespace utf8 {
namespace {

inline uint8_t AsciiLower(uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 0x20) : b;
}

// The copy avoids any alignment demand on p. Byte order does not matter, as the masks used on the
// result are the same for all four bytes.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

// Lowercases ASCII: byte by byte up to an aligned destination, then four at a time.
// Stops at the first byte of 0x80 or more.
int LowercaseAsciiFast(const uint8_t* src, int length, uint8_t* dst, int capacity,
                       int* consumed, int* filled, int* changed) {
  int limit = length < capacity ? length : capacity;
  int i = 0;
  while (i < limit && (reinterpret_cast<uintptr_t>(dst + i) & 3) != 0 && src[i] < 0x80) {
    dst[i] = AsciiLower(src[i]);
    if (dst[i] != src[i]) ++*changed;
    ++i;
  }
  while (limit - i >= 4) {
    uint32_t w = Load32(src + i);
    if ((w & 0x80808080u) != 0) break;
    // Bits 7 and 5 of each byte are tested: 'a' (0x61) gives 0x20, 'A' (0x41) gives 0. If all four
    // give 0x20, none lies in 0x40 to 0x5F, where the capitals are, and the group is copied as it
    // is.
    if ((w & 0xA0A0A0A0u) == 0x20202020u) {
      memcpy(dst + i, src + i, 4);
    } else {
      for (int j = i; j < i + 4; ++j) {
        dst[j] = AsciiLower(src[j]);
        if (dst[j] != src[j]) ++*changed;
      }
    }
    i += 4;
  }
  *consumed = i;
  *filled = i;
  // This code counts only when the source is used up; LowercaseChunk replaces it with the table's
  // whenever bytes remain.
  return length - i < 4 ? kExitOK : kExitDoAgain;
}

}  // namespace

int Utf8ValidPrefixLength(const char* text, int length) {
  if (length <= 0) return 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int skipped = 0;
  while (length - skipped >= 8 &&
         ((Load32(s + skipped) | Load32(s + skipped + 4)) & 0x80808080u) == 0) {
    // The skipped bytes are all ASCII, so the scan below starts on a character boundary.
    skipped += 8;
  }
  int consumed = 0;
  Utf8Scan(StructureTable(), text + skipped, length - skipped, &consumed);
  return skipped + consumed;
}

bool IsStructurallyValidUtf8(const char* text, int length) {
  if (length <= 0) return true;
  return Utf8ValidPrefixLength(text, length) == length;
}

bool IsStructurallyValidUtf8(absl::string_view text) {
  return IsStructurallyValidUtf8(text.data(), static_cast<int>(text.size()));
}

int ReplaceInvalidUtf8(const char* source, int src_bytes, char replace_char,
                       char* destination, int dst_bytes) {
  CHECK_GE(dst_bytes, src_bytes);
  // A printable ASCII replacement is one valid byte, so the length stays the same and the repaired
  // text is structurally valid.
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  if (src_bytes <= 0) return src_bytes;
  if (source != destination) memmove(destination, source, src_bytes);
  int pos = 0;
  while (pos < src_bytes) {
    // For abc E2 82 the prefix is 3, E2 is replaced, and the next scan finds 0 valid bytes at 82,
    // which is replaced in turn.
    pos += Utf8ValidPrefixLength(destination + pos, src_bytes - pos);
    if (pos >= src_bytes) break;
    destination[pos++] = replace_char;
  }
  return src_bytes;
}

std::string ReplaceInvalidUtf8Copy(const char* text, int length, char replace_char) {
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  ReplaceInvalidUtf8(text, length, replace_char, &out[0], length);
  return out;
}

void ReplaceInvalidUtf8InPlace(std::string* text, char replace_char) {
  if (text == nullptr || text->empty()) return;
  int length = static_cast<int>(text->size());
  ReplaceInvalidUtf8(text->data(), length, replace_char, &(*text)[0], length);
}

int LowercaseChunk(const char* source, int source_length, char* destination,
                   int destination_capacity, int* bytes_consumed, int* bytes_filled,
                   int* chars_changed) {
  *bytes_consumed = 0;
  *bytes_filled = 0;
  *chars_changed = 0;
  if (source_length <= 0) return kExitOK;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
  uint8_t* dst = reinterpret_cast<uint8_t*>(destination);
  int e;
  do {
    int consumed = 0, filled = 0, changed = 0;
    e = LowercaseAsciiFast(src + *bytes_consumed, source_length - *bytes_consumed,
                           dst + *bytes_filled, destination_capacity - *bytes_filled,
                           &consumed, &filled, &changed);
    *bytes_consumed += consumed;
    *bytes_filled += filled;
    *chars_changed += changed;
    // The table gets what the fast loop left, because of non-ASCII bytes or for lack of room. If
    // it answers kExitDoAgain, the loop returns to the ASCII path at the new position.
    if (*bytes_consumed < source_length) {
      consumed = filled = changed = 0;
      e = GenericReplace(LowercaseTable(), source + *bytes_consumed,
                         source_length - *bytes_consumed, destination + *bytes_filled,
                         destination_capacity - *bytes_filled, false, &consumed, &filled,
                         &changed);
      *bytes_consumed += consumed;
      *bytes_filled += filled;
      *chars_changed += changed;
    }
  } while (e == kExitDoAgain);
  return e;
}

std::string LowercaseUtf8(const char* text, int length) {
  if (length <= 0) return std::string();
  if (!IsStructurallyValidUtf8(text, length)) {
    LOG(ERROR) << "Invalid UTF-8: " << EscapeForLog(text, length);
    std::string repaired = ReplaceInvalidUtf8Copy(text, length, ' ');
    // Repair keeps the length and leaves valid text, so this call does not recurse again.
    return LowercaseUtf8(repaired.data(), length);
  }
  std::string result;
  result.reserve(static_cast<size_t>(length));
  // Adding in 64 bits avoids overflow for lengths near INT32_MAX. The 32 spare bytes let some
  // characters expand, and texts of up to 224 bytes start in the stack buffer.
  int64_t capacity = static_cast<int64_t>(length) + 32;
  char stack_buffer[256];
  std::vector<char> heap_buffer;
  char* buffer = stack_buffer;
  if (capacity > static_cast<int64_t>(sizeof(stack_buffer))) {
    heap_buffer.resize(static_cast<size_t>(capacity));
    buffer = heap_buffer.data();
  }
  const char* src = text;
  int remaining = length;
  while (true) {
    int consumed = 0, filled = 0, changed = 0;
    int e = LowercaseChunk(src, remaining, buffer, static_cast<int>(capacity), &consumed,
                           &filled, &changed);
    // Finished output goes to the result before the buffer grows, so each round starts with an
    // empty buffer and the source after the consumed bytes.
    result.append(buffer, static_cast<size_t>(filled));
    if (e != kExitDstSpaceFull) break;
    capacity += capacity / 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    heap_buffer.resize(static_cast<size_t>(capacity));
    buffer = heap_buffer.data();
    src += consumed;
    remaining -= consumed;
  }
  return result;
}

std::string EscapeForLog(const char* text, int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  bool after_hex_escape = false;
  for (int i = 0; i < length; ++i) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    bool hex_escape = false;
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: {
        bool is_hex_digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') ||
                            (b >= 'A' && b <= 'F');
        // A hex digit right after a \x escape would read as part of it, so C3 A9 followed by 'a'
        // comes out as \xc3\xa9\x61, while 'g' there stays plain.
        if (b < 0x20 || b > 0x7E || (after_hex_escape && is_hex_digit)) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
          hex_escape = true;
        } else {
          out += static_cast<char>(b);
        }
      }
    }
    after_hex_escape = hex_escape;
  }
  return out;
}

}  // namespace utf8
