#include "filesync/cloud/torvy_api/batch_response.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesync/base/client/base/testing/capturing_log_sink.h"

namespace vasko {
namespace cloud {
namespace {

constexpr char kBoundary[] = "batch_b0und";

// One part of a batch answer: marker line, part header, response text.
std::string Part(const std::string& response_text) {
  return std::string("--") + kBoundary + "\r\nContent-Type: application/http\r\n\r\n" +
         response_text;
}
std::string End() { return std::string("--") + kBoundary + "--"; }
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body + "\r\n";
}

std::vector<std::string> Split(const std::string& body, util::Status* status) {
  std::vector<std::string> texts;
  *status = ParseResponseParts(kBoundary, body,
                               [&](const std::string& text) { texts.push_back(text); });
  return texts;
}

TEST(ResponseBoundaryTest, QuotesAndLaterParametersAreDropped) {
  struct Case {
    const char* content_type;
    bool found;
    const char* boundary;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=abc", true, "abc"},
      {"multipart/mixed; boundary=\"abc\"", true, "abc"},
      {"multipart/mixed; boundary=\"a;b c\"; charset=x", true, "a;b c"},
      {"multipart/mixed; boundary=abc; charset=utf-8", true, "abc"},
      {"multipart/mixed; boundary=abc  ", true, "abc"},
      {"multipart/mixed; boundary=\"abc", false, ""},
      {"multipart/mixed; boundary=", false, ""},
      {"multipart/mixed; boundary=\"\"", false, ""},
      {"multipart/mixed; Boundary=abc", false, ""},
      {"multipart/mixed", false, ""},
  };
  for (const Case& c : cases) {
    std::string boundary;
    EXPECT_EQ(c.found, ResponseBoundaryFromContentType(c.content_type, &boundary))
        << c.content_type;
    if (c.found) {
      EXPECT_EQ(c.boundary, boundary) << c.content_type;
    }
  }
}

TEST(ParseResponsePartsTest, SplitsPartsAndChecksTheEnd) {
  util::Status status;
  EXPECT_TRUE(Split("", &status).empty());
  EXPECT_TRUE(status.ok());

  // Two bytes of body, CRLF and the end marker: the text keeps the CRLF before the marker.
  const std::string one = Part("HTTP/1.1 200 OK\r\n\r\nab\r\n") + End();
  auto texts = Split(one, &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\nab\r\n", texts[0]);

  texts = Split(one + "\r\n", &status);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(1u, texts.size());

  // Other part headers may come before the application/http one.
  texts = Split("--" + std::string(kBoundary) +
                    "\r\nContent-ID: <r1>\r\nContent-Type: application/http\r\n\r\n" +
                    Ok("x") + Part(Ok("yz")) + End() + "\r\n",
                &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(Ok("x"), texts[0]);
  EXPECT_EQ(Ok("yz"), texts[1]);
}

TEST(ParseResponsePartsTest, MalformedBodiesFailWithTheirMessage) {
  struct Case {
    std::string body;
    const char* message;
    size_t texts_before_failure;
  };
  const Case cases[] = {
      {"x", "1) Expected boundary marker line", 0},
      {"garbage that holds no marker line at all", "1) Expected boundary marker line", 0},
      {"--" + std::string(kBoundary) + "\r\nContent-Type: text/plain\r\n\r\nHTTP/1.1 200\r\n",
       "Expected Content-Type response header", 0},
      {Part("no status line here"), "Expected HTTP/1.1 response code", 0},
      {Part(Ok("a")), "Expected boundary marker line", 0},
      {Part(Ok("a")) + End() + "x", "Unexpected end of response", 0},
      {Part(Ok("a")) + End() + "\r\n\r\n", "Unexpected end of response", 0},
      // A NUL after the end marker is trailing data, not the end of the text.
      {Part(Ok("a")) + End() + std::string("\r\n\0", 3), "Unexpected end of response", 0},
      {Part(Ok("a")) + End() + std::string("\0", 1), "Unexpected end of response", 0},
      {Part(Ok("a")) + Part("junk"), "Expected HTTP/1.1 response code", 1},
  };
  for (const Case& c : cases) {
    util::Status status;
    const auto texts = Split(c.body, &status);
    EXPECT_EQ(util::error::UNKNOWN, status.error_code()) << c.message;
    EXPECT_EQ(c.message, status.error_message());
    EXPECT_EQ(c.texts_before_failure, texts.size()) << c.message;
  }
}

class ResolveResponsesTest : public ::testing::Test {
 protected:
  ResolveResponsesTest() : sink_(CapturingLogSink::Install()) { Reset(); }
  // Fresh, unanswered responses.
  void Reset() {
    responses_.clear();
    for (auto& response : owned_) {
      response = std::make_unique<HttpResponse>();
      responses_.push_back(response.get());
    }
  }
  static std::string Body(const HttpResponse& response) {
    std::string body;
    EXPECT_TRUE(response.BodyToString(&body).ok());
    return body;
  }

  std::shared_ptr<CapturingLogSink> sink_;
  std::unique_ptr<HttpResponse> owned_[3];
  std::vector<HttpResponse*> responses_;
};

TEST_F(ResolveResponsesTest, EachTextGoesToItsPart) {
  const std::string body = Part(Ok("{\"id\":\"a\"}")) +
                           Part("HTTP/1.1 404 Not Found\r\nX-Reason: gone\r\n\r\n") +
                           Part("HTTP/1.1 200 OK\r\n\r\nab\r\n") + End() + "\r\n";
  const util::Status status = ResolveResponses(kBoundary, body, responses_);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(200, responses_[0]->http_code());
  EXPECT_EQ("{\"id\":\"a\"}\r\n", Body(*responses_[0]));
  ASSERT_NE(nullptr, responses_[0]->LookupHeader("content-length"));
  EXPECT_EQ(404, responses_[1]->http_code());
  ASSERT_NE(nullptr, responses_[1]->LookupHeader("X-Reason"));
  EXPECT_EQ("gone", *responses_[1]->LookupHeader("X-Reason"));
  EXPECT_EQ(200, responses_[2]->http_code());
  EXPECT_EQ("ab\r\n", Body(*responses_[2]));
  for (HttpResponse* response : responses_) EXPECT_TRUE(response->transport_status().ok());
}

TEST_F(ResolveResponsesTest, BodyNotStartingWithTheMarkerStillHandsOverItsParts) {
  const std::string body = "preamble\r\n" + Part(Ok("x")) + End();
  const util::Status status = ResolveResponses(kBoundary, body, responses_);
  EXPECT_EQ("Response does not begin with boundary marker", status.error_message());
  EXPECT_TRUE(sink_->Contains("Responses from server were not as expected: "
                              "Response does not begin with boundary marker"));
  EXPECT_EQ(200, responses_[0]->http_code());
  EXPECT_EQ("x\r\n", Body(*responses_[0]));
  for (HttpResponse* response : responses_) {
    EXPECT_EQ("Response does not begin with boundary marker",
              response->transport_status().error_message());
  }
}

TEST_F(ResolveResponsesTest, SurplusAnswersAreDroppedAndBadTextsStayOnTheirPart) {
  std::string body;
  for (int i = 0; i < 4; ++i) body += Part(Ok(std::to_string(i)));
  body += End();
  util::Status status = ResolveResponses(kBoundary, body, responses_);
  EXPECT_EQ("Received more response parts than request parts", status.error_message());
  EXPECT_TRUE(sink_->Contains("Responses from server were not as expected: Received more"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::to_string(i) + "\r\n", Body(*responses_[i]));

  // A malformed response text fails only its own part; a split failure after two parts
  // leaves the third without an answer.
  Reset();
  body = Part("HTTP/1.1 abc\r\n\r\n") + Part(Ok("b")) + Part("junk") + End();
  status = ResolveResponses(kBoundary, body, responses_);
  EXPECT_EQ("Expected HTTP/1.1 response code", status.error_message());
  EXPECT_EQ(util::error::UNKNOWN, responses_[0]->transport_status().error_code());
  EXPECT_EQ(200, responses_[1]->http_code());
  EXPECT_TRUE(responses_[1]->transport_status().ok());
  EXPECT_EQ(0, responses_[2]->http_code());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
