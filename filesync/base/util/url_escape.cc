#include "filesync/base/util/url_escape.h"

#include <cstdint>

namespace util {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsControlOrHigh(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

bool IsReservedCharacter(unsigned char c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']': return true;
    default: return false;
  }
}

// Copies the runs of bytes that need no escape whole: ids and names are mostly such bytes.
template <typename ShouldEscape>
void AppendPercentEncoded(const std::string& text, ShouldEscape should_escape,
                          std::string* out) {
  out->reserve(out->size() + text.size());
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!should_escape(c)) continue;
    out->append(text, run_start, i - run_start);
    const char escaped[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
    out->append(escaped, sizeof(escaped));
    run_start = i + 1;
  }
  out->append(text, run_start, std::string::npos);
}

bool EscapeInUrlComponent(unsigned char c) { return IsControlOrHigh(c) || IsReservedCharacter(c); }

bool IsBase64Whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The 6-bit value of a Base64 data character, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(const std::string& text, std::string* bytes) {
  uint32_t group = 0;  // the data characters of the current group, 6 bits each
  int group_size = 0;
  size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsBase64Whitespace(c)) continue;
    if (c == '=') break;
    const int value = Base64Value(c);
    if (value < 0) return false;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++group_size == 4) {
      bytes->push_back(static_cast<char>(group >> 16));
      bytes->push_back(static_cast<char>(group >> 8));
      bytes->push_back(static_cast<char>(group));
      group = 0;
      group_size = 0;
    }
  }

  // The final, short group: two characters give one byte, three give two.
  switch (group_size) {
    case 0: break;
    case 1: return false;
    case 2: bytes->push_back(static_cast<char>(group >> 4)); break;
    case 3:
      bytes->push_back(static_cast<char>(group >> 10));
      bytes->push_back(static_cast<char>(group >> 2));
      break;
  }

  if (pos == text.size()) return true;  // no padding
  // Padding: exactly the missing count, then only whitespace.
  const int missing = group_size == 0 ? 0 : 4 - group_size;
  int padding = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '=') {
      // Whitespace may sit between the padding characters, as anywhere else.
      ++padding;
    } else if (!IsBase64Whitespace(c)) {
      return false;
    }
  }
  return padding == missing;
}

}  // namespace

std::string EscapeUrlComponent(const std::string& text) {
  std::string out;
  AppendEscapedUrlComponent(text, &out);
  return out;
}

void AppendEscapedUrlComponent(const std::string& text, std::string* out) {
  AppendPercentEncoded(text, EscapeInUrlComponent, out);
}

std::string EscapeReservedUrlComponent(const std::string& text) {
  std::string out;
  AppendPercentEncoded(text, IsControlOrHigh, &out);
  return out;
}

bool Base64Unescape(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (DecodeBase64(text, bytes)) return true;
  bytes->clear();
  return false;
}

}  // namespace util
