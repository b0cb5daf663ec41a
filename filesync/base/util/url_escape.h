// Percent-escaping of URL components and standard Base64 decoding: the REST client
// library's byte-level text utilities. Pure functions, callable from any thread.
#ifndef FILESYNC_BASE_UTIL_URL_ESCAPE_H_
#define FILESYNC_BASE_UTIL_URL_ESCAPE_H_

#include <string>

namespace util {

// Percent-encodes ("%" and two upper-case hex digits) every byte up to 0x20, every byte
// from 0x7F up and each of ! # $ % & ' ( ) * + , / : ; = ? @ [ ]; copies every other byte.
std::string EscapeUrlComponent(const std::string& text);
// The same, appended to `*out`: for callers that build a URL in one buffer.
void AppendEscapedUrlComponent(const std::string& text, std::string* out);

// Percent-encodes only the bytes up to 0x20 and from 0x7F up; reserved characters stay.
std::string EscapeReservedUrlComponent(const std::string& text);

// Decodes standard Base64 (RFC 4648 alphabet; whitespace skipped anywhere; padding
// optional, but when present exactly the missing count, followed by whitespace only).
// On success `*bytes` holds exactly the decoded bytes and the result is true; on any
// error `*bytes` is emptied and the result is false.
bool Base64Unescape(const std::string& text, std::string* bytes);

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_URL_ESCAPE_H_
