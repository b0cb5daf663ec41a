/*
 * Works on raw bytes to find where cut UTF-8 text must end, compare prefixes and convert between
 * numbers and hex colour text.
 */
#include "filesync/base/client/base/string_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vasko {

void TrimIncompleteUtf8Suffix(std::string* text) {
  if (text->empty()) return;
  size_t lead = text->size();
  do {
    --lead;
    if ((static_cast<unsigned char>((*text)[lead]) & 0xC0) != 0x80) break;
    if (lead == 0) return;  // continuation bytes only
  } while (true);
  const unsigned char byte = static_cast<unsigned char>((*text)[lead]);
  if (byte < 0x80) {
    text->resize(lead + 1);
    return;
  }
  int leading_ones = 0;
  for (unsigned char bits = byte; bits & 0x80; bits <<= 1) ++leading_ones;
  // The leading ones of a multi-byte lead give the sequence length: E2 has three, so two bytes
  // must follow. E2 82 is therefore cut, while E2 82 AC is kept.
  const size_t needed = static_cast<size_t>(leading_ones - 1);
  const size_t from_lead = text->size() - lead;  // the lead byte and what follows it
  if (from_lead > needed) return;
  text->resize(lead);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the text's end, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool ParseHexColor(const char* text, int64_t* value) {
  if (text == nullptr) return false;
  if (*text == '#') ++text;
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 16);
  if (end == text || *end != '\0') return false;
  // strtoll returns this maximum on overflow, so the value itself is refused along with larger
  // ones.
  if (parsed == std::numeric_limits<long long>::max()) return false;
  *value = parsed;
  return true;
}

std::string FormatHexColor(uint64_t value) {
  // Larger values need a seventh digit, and the buffer holds just '#', six digits and the
  // terminating null.
  if (value >= 0x1000000) return std::string();
  char buffer[8];
  std::snprintf(buffer, sizeof(buffer), "#%06llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace vasko
