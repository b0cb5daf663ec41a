#include "factory_test/mmibench/at_tok.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(AtTokTest, TokensQuotedPlainAndNumbers) {
  char text[] = "+CSQ: 21, \"CHN-UNICOM\",0x1F , 5\r\nOK";
  char* cursor = text;
  ASSERT_EQ(eng_tok_start(&cursor), 0);
  int value = 0;
  ASSERT_EQ(eng_tok_nextint(&cursor, &value), 0);
  EXPECT_EQ(value, 21);
  EXPECT_STREQ(nextTok(&cursor), "CHN-UNICOM");
  ASSERT_EQ(eng_tok_nextint_base(&cursor, &value, 16, 1), 0);
  EXPECT_EQ(value, 0x1F);
  ASSERT_EQ(eng_tok_nextint(&cursor, &value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(eng_tok_nextint(&cursor, &value), -1);  // "OK" holds no digit... nor a token
}

TEST(AtTokTest, EdgeCases) {
  EXPECT_EQ(nextTok(nullptr), nullptr);
  char* null_cursor = nullptr;
  EXPECT_EQ(nextTok(&null_cursor), nullptr);
  EXPECT_EQ(eng_tok_start(&null_cursor), -1);
  EXPECT_EQ(eng_tok_nextline(&null_cursor), -1);
  char no_colon[] = "ERROR";
  char* cursor = no_colon;
  EXPECT_EQ(eng_tok_start(&cursor), -1);
  EXPECT_EQ(eng_tok_nextline(&cursor), -1);
  char lines[] = "a\nb";
  cursor = lines;
  ASSERT_EQ(eng_tok_nextline(&cursor), 0);
  EXPECT_STREQ(cursor, "b");
  char open_quote[] = "\"abc";
  cursor = open_quote;
  EXPECT_STREQ(nextTok(&cursor), "abc");
  EXPECT_STREQ(cursor, "");
  char words[] = "x";
  cursor = words;
  int value = 0;
  EXPECT_EQ(eng_tok_nextint(&cursor, &value), -1);
  char empty[] = "";
  cursor = empty;
  EXPECT_STREQ(nextTok(&cursor), "");
}

}  // namespace
