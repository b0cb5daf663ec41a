// Small text helpers of the file-sync core: UTF-8 suffix trimming, a prefix test and RGB
// colours as hexadecimal text ("#00ff00"). Pure functions; any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_STRING_UTIL_H_
#define FILESYNC_BASE_CLIENT_BASE_STRING_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vasko {

// Cuts an incomplete UTF-8 sequence (and stray continuation bytes) off the end of `text`.
// A text made only of continuation bytes is left as it is.
void TrimIncompleteUtf8Suffix(std::string* text);

// True when `prefix` is empty or `text` begins with its bytes.
bool StartsWith(std::string_view text, std::string_view prefix);

// Reads "#rrggbb" or "rrggbb" (one optional '#', then text that strtoll reads whole in
// base 16). Returns false, leaving *value alone, for empty or malformed text.
bool ParseHexColor(const char* text, int64_t* value);

// "#" and six lower-case hex digits; empty for values of 0x1000000 and above.
std::string FormatHexColor(uint64_t value);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_STRING_UTIL_H_
