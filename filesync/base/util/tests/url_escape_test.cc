#include "filesync/base/util/url_escape.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(UrlEscapeTest, EscapeUrlComponentEscapesReservedControlAndHighBytes) {
  EXPECT_EQ(EscapeUrlComponent("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(EscapeUrlComponent("x~y"), "x~y");
  EXPECT_EQ(EscapeUrlComponent("!#$%&'()*+,/:;=?@[]"),
            "%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
  EXPECT_EQ(EscapeUrlComponent("-._~\"<>\\^`{|}"), "-._~\"<>\\^`{|}");
  EXPECT_EQ(EscapeUrlComponent(std::string("\x00\x1f\x7f\xff", 4)), "%00%1F%7F%FF");
  EXPECT_EQ(EscapeUrlComponent("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(EscapeUrlComponent(""), "");
}

TEST(UrlEscapeTest, EveryByteIsClassifiedAsThePartTables) {
  const std::string reserved = "!#$%&'()*+,/:;=?@[]";
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const bool control_or_high = b <= 0x20 || b >= 0x7F;
    const bool escaped =
        control_or_high || reserved.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(EscapeUrlComponent(in).size(), escaped ? 3u : 1u) << b;
    EXPECT_EQ(EscapeReservedUrlComponent(in).size(), control_or_high ? 3u : 1u) << b;
  }
}

// The appending form keeps what the buffer held and adds exactly what the returning form
// gives, for texts that start, end or run with escaped bytes.
TEST(UrlEscapeTest, AppendingFormAddsTheEscapedTextAfterTheBuffer) {
  const std::string kTexts[] = {"",       "plain-id_09", "/lead", "trail?",
                                "a//b",   "  ",          "x%y=z", std::string("\x00mid\xff", 5)};
  for (const std::string& text : kTexts) {
    std::string out = "https://host/path?id=";
    AppendEscapedUrlComponent(text, &out);
    EXPECT_EQ(out, "https://host/path?id=" + EscapeUrlComponent(text)) << text;
  }
  std::string out;
  AppendEscapedUrlComponent("a b", &out);
  AppendEscapedUrlComponent("c/d", &out);
  EXPECT_EQ(out, "a%20bc%2Fd");
}

TEST(UrlEscapeTest, EscapeReservedKeepsReservedCharacters) {
  EXPECT_EQ(EscapeReservedUrlComponent("a b/c?d=e#f"), "a%20b/c?d=e#f");
}

TEST(Base64Test, DecodesValidTexts) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case kCases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YWJjZA==", "abcd"},
      {" Y W\tJj\nZA = = \r\n", "abcd"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out = "stale";
    EXPECT_TRUE(Base64Unescape(c.text, &out));
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Base64Test, RejectsInvalidTextsAndEmptiesTheOutput) {
  const char* const kCases[] = {
      "Y",      // a final group of one character
      "YWJjZ",  // the same after a full group
      "YWI==",  // too much padding
      "YQ=",    // too little padding
      "YWJj=",  // padding after a complete group
      "=",
      "YW-j",  // URL-safe alphabet is not standard Base64
      "YW_j",
      "YQ==YQ==",  // data after padding
      "YQ==x",    "YW\x01j",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    std::string out = "stale";
    EXPECT_FALSE(Base64Unescape(text, &out));
    EXPECT_EQ(out, "");
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  // Encoding by hand for the test: 3 bytes to 4 characters.
  const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes.push_back('x');  // 257 bytes: a final group of three data characters
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    const size_t chars = std::min<size_t>(4, bytes.size() - i + 1);
    for (size_t k = 0; k < chars; ++k) text.push_back(kAlphabet[(group >> (18 - 6 * k)) & 63]);
  }
  std::string out;
  ASSERT_TRUE(Base64Unescape(text, &out));
  EXPECT_EQ(out, bytes);
  ASSERT_TRUE(Base64Unescape(text + "=", &out));
  EXPECT_EQ(out, bytes);
}

}  // namespace
}  // namespace util
