/*
 * Checks the mapping from HTTP statuses to util::Status at two levels. The first tests cover the
 * finished status: which codes count as success, and whether the message is the body or built
 * text. The last one runs the two lookups directly over every table row and over codes that have
 * none.
 */
#include "filesync/base/util/http_status.h"

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(StatusFromHttpCodeTest, SuccessDropsBody) {
  EXPECT_TRUE(StatusFromHttpCode(204, "").ok());
  EXPECT_TRUE(StatusFromHttpCode(201, "created body").ok());
  EXPECT_TRUE(StatusFromHttpCode(299, "").ok());
  // Not modified: what the client holds is current.
  EXPECT_TRUE(StatusFromHttpCode(304, "").ok());
  // The body would become the message of an error, but an OK status has no place for it.
  EXPECT_TRUE(StatusFromHttpCode(304, "ignored body").ok());
}

TEST(StatusFromHttpCodeTest, BodyOrBuiltText) {
  Status empty_body = StatusFromHttpCode(404, "");
  EXPECT_EQ(empty_body.error_code(), error::NOT_FOUND);
  EXPECT_EQ(empty_body.error_message(), "Http(404) Not Found");
  Status with_body = StatusFromHttpCode(404, "{\"error\":1}");
  EXPECT_EQ(with_body.error_code(), error::NOT_FOUND);
  EXPECT_EQ(with_body.error_message(), "{\"error\":1}");
  EXPECT_EQ(StatusFromHttpCode(406, "").error_message(), "Http(406) Unknown");
  EXPECT_EQ(StatusFromHttpCode(406, "").error_code(), error::UNKNOWN);
  // 305 directly follows 304 and shows that the exemption does not reach its neighbour.
  EXPECT_EQ(StatusFromHttpCode(305, "").error_code(), error::UNKNOWN);
}

TEST(StatusFromHttpCodeTest, WholeTable) {
  struct Case {
    int http;
    int32_t code;
    const char* reason;
  };
  // Canonical codes are written as plain numbers, so a changed constant fails here as well as a
  // changed row. The codes without a row include gaps between rows (506, 508), the first code past
  // the last row (510) and a negative one.
  const Case cases[] = {
      {200, 0, "OK"},
      {400, 3, "Bad Request"},
      {401, 7, "Unauthorized"},
      {402, 2, "Payment Required"},
      {403, 7, "Forbidden"},
      {404, 5, "Not Found"},
      {405, 12, "Method Not Allowed"},
      {408, 4, "Request Timeout"},
      {409, 9, "Conflict"},
      {410, 5, "Gone"},
      {411, 3, "Length Required"},
      {412, 9, "Precondition Failed"},
      {413, 3, "Request Entity Too Large"},
      {414, 3, "Request URI Too Long"},
      {415, 3, "Unsupported Media Type"},
      {416, 11, "Requested Range Not Satisfiable"},
      {500, 13, "Internal Server Error"},
      {501, 12, "Not Implemented"},
      {502, 13, "Bad Gateway"},
      {503, 14, "Unavailable"},
      {504, 4, "Gateway Timeout"},
      {505, 12, "HTTP Version Not Supported"},
      {507, 8, "Insufficient Storage"},
      {509, 8, "Bandwidth Limit Exceeded"},
      {100, 2, "Unknown"},
      {407, 2, "Unknown"},
      {417, 2, "Unknown"},
      {506, 2, "Unknown"},
      {508, 2, "Unknown"},
      {510, 2, "Unknown"},
      {-1, 2, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalCodeForHttpCode(c.http), c.code) << c.http;
    // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(HttpReasonPhrase(c.http), c.reason) << c.http;
  }
}

}  // namespace
}  // namespace util
