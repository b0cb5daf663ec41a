// Requests over real sockets: the loopback transport against the python stand-in of the
// storage service, TLS with a certificate made for this run.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include <android/log_testing.h>

#include "base/vlog_is_on.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/log_capture.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using testing::ReceivedRequest;
using testing::ScriptedAnswer;

ScriptedAnswer Redirect(int code, const std::string& location) {
  ScriptedAnswer answer;
  answer.status = code;
  answer.reason = "Moved";
  if (!location.empty()) answer.headers.push_back({"Location", location});
  return answer;
}

// The reason phrase is "OK" for 200 and a fixed "Status" for other codes, so tests tell answers
// apart by code and body, not by phrase.
ScriptedAnswer Answer(int code, const std::string& body = "") {
  ScriptedAnswer answer;
  answer.status = code;
  answer.reason = code == 200 ? "OK" : "Status";
  answer.body = body;
  return answer;
}

// The result of BodyToString is not looked at, so a body that can't be read shows up through the
// string the test compares.
std::string Body(HttpRequest* request) {
  std::string body;
  request->response()->BodyToString(&body);
  return body;
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    HttpTransportOptions options = config_.default_transport_options();
    transport_ = std::make_unique<testing::LoopbackTransport>(options, server_->certificate_pem());
    credential_.set_flow(&flow_);
    credential_.set_access_token("tok");
  }

  // The credential is attached by pointer, so it has to outlive the request; requests are locals
  // of the tests and go before the fixture does. Pass false for a plain http URL: with a token
  // attached such a request is refused before it is sent.
  std::unique_ptr<HttpRequest> NewRequest(const std::string& method, const std::string& url,
                                          bool with_credential = true) {
    auto request = transport_->NewHttpRequest(method);
    request->set_url(url);
    if (with_credential) request->set_credential(&credential_);
    return request;
  }

  TempDir dir_;
  std::unique_ptr<testing::StorageStandIn> server_;
  TransportLayerConfig config_;
  std::unique_ptr<testing::LoopbackTransport> transport_;
  TestRefreshFlow flow_;
  OAuth2Credential credential_;
};

TEST_F(StandInTest, GetWithStandardHeadersInOrder) {
  // Answers are handed out in the order scripted, one per request received, so the script must be
  // in place before Execute.
  server_->Script({Answer(200, "hello")});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/files?x=1"));
  request->AddHeader("X-Custom", "c");
  ASSERT_TRUE(request->Execute().ok());
  EXPECT_EQ(request->state_code(), HttpRequestState::COMPLETED);
  EXPECT_EQ(request->response()->http_code(), 200);
  EXPECT_EQ(Body(request.get()), "hello");
  const std::vector<ReceivedRequest> received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  // The target on the request line is the whole URL the request was given, not just its path and
  // query.
  EXPECT_EQ(received[0].request_line, "GET " + server_->HttpsUrl("/files?x=1") + " HTTP/1.1");
  // The exact count makes the test fail when a further default header is added. The order is Host,
  // Authorization and User-Agent, then what the caller added.
  ASSERT_EQ(received[0].headers.size(), 4u);
  EXPECT_EQ(received[0].headers[0].first, "Host");
  EXPECT_EQ(received[0].headers[0].second, "127.0.0.1:" + std::to_string(server_->tls_port()));
  EXPECT_EQ(received[0].headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(received[0].headers[2].first, "User-Agent");
  // The library's own product name must start right after the first space, behind a single leading
  // word: in "app zarnex-api-client/..." the space is at 3 and the name at 4. If there is no
  // space, npos + 1 wraps to 0, so a value starting with the name matches too.
  EXPECT_EQ(received[0].headers[2].second.find("zarnex-api-client/0.3-zarnexclient"),
            received[0].headers[2].second.find(' ') + 1);
  EXPECT_EQ(received[0].headers[3].first, "X-Custom");
}

TEST_F(StandInTest, RelativeMovedPermanentlyKeepsMethodAndBody) {
  server_->Script({Redirect(301, "/moved/here"), Answer(200, "done")});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/files/a"));
  // The body has to go out twice, so the reader must be taken back to its first byte before the
  // redirected request is sent; otherwise the second body would arrive empty.
  request->set_content_reader(MakeOwnedStringReader("payload"));
  request->AddHeader("If-None-Match", "\"etag\"");
  // The capitals differ from the usual spelling on purpose: conditional headers are dropped on a
  // redirect whatever case the caller wrote them in.
  request->AddHeader("IF-MODIFIED-SINCE", "yesterday");
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].request_line, "POST " + server_->HttpsUrl("/moved/here") + " HTTP/1.1");
  EXPECT_EQ(received[1].body, "payload");
  EXPECT_EQ(received[0].body, "payload");
  EXPECT_EQ(*received[1].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(received[1].Header("If-None-Match"), nullptr);
  EXPECT_EQ(received[1].Header("If-Modified-Since"), nullptr);
  // Shows that the header did go out the first time, so its absence from the second request comes
  // from the redirect.
  EXPECT_NE(received[0].Header("If-None-Match"), nullptr);
}

// The log line names each stripped header, in the caller's spelling, after a space.
TEST_F(StandInTest, RedirectLogsTheStrippedHeaders) {
  server_->Script({Redirect(302, "/moved"), Answer(200)});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/files/a"));
  request->AddHeader("If-None-Match", "\"etag\"");
  // Records left by earlier requests could hold the same line, so they are cleared before the one
  // under test runs.
  platform_testing::ClearLogRecords();
  SetAllVlogLevels(1);
  // The result is kept and asserted after the log level is back at 0. An ASSERT on Execute itself
  // would leave the test on failure with verbose logging still on for the tests that follow.
  const bool ok = request->Execute().ok();
  SetAllVlogLevels(0);
  ASSERT_TRUE(ok);
  // Authorization is on the list although the redirect stays on the same host: the old header is
  // taken off first, and the token is put on again for a target that may have it.
  EXPECT_TRUE(BaseLogContains("Stripping headers on redirect:  Authorization If-None-Match"));
}

// Unlike the 301 above, which keeps POST and its body, a 303 sends the caller to fetch a result.
// The headers that describe the body must go with it, or the GET would announce bytes that don't
// follow.
TEST_F(StandInTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  server_->Script({Redirect(303, "/result"), Answer(200)});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/upload"));
  request->set_content_reader(MakeOwnedStringReader("{\"a\":1}"));
  request->AddHeader("Content-Type", "application/json");
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].method(), "GET");
  EXPECT_EQ(received[1].Header("Content-Type"), nullptr);
  EXPECT_EQ(received[1].Header("Content-Length"), nullptr);
  EXPECT_EQ(received[1].body, "");
}

TEST_F(StandInTest, CrossHostRedirectDropsTheTokenAndSameHostRestoresIt) {
  const std::string other_host = "https://localhost:" + std::to_string(server_->tls_port());
  server_->Script({Redirect(302, other_host + "/b"), Redirect(307, "/c"), Answer(200)});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/a"));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_NE(received[0].Header("Authorization"), nullptr);
  EXPECT_EQ(received[1].Header("Authorization"), nullptr);
  EXPECT_EQ(*received[1].Header("Host"), "localhost:" + std::to_string(server_->tls_port()));
  // localhost to localhost: same scheme and network location, authorized again.
  ASSERT_NE(received[2].Header("Authorization"), nullptr);
  EXPECT_EQ(*received[2].Header("Authorization"), "Bearer tok");
}

TEST_F(StandInTest, RedirectToPlainHttpNeverCarriesTheToken) {
  server_->Script({Redirect(302, server_->HttpUrl("/plain")), Answer(200, "plain")});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/secure"));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].port, "plain");
  EXPECT_EQ(received[1].Header("Authorization"), nullptr);
}

TEST_F(StandInTest, HttpUrlWithATokenIsNotSent) {
  auto request = NewRequest(kHttpGet, server_->HttpUrl("/plain"));
  util::Status status = request->Execute();
  // The refusal comes before any exchange, yet the request still ends in TRANSPORT_ERROR, so a
  // caller that looks at the state alone sees a finished, failed request.
  EXPECT_EQ(status.error_code(), util::error::FAILED_PRECONDITION);
  EXPECT_EQ(request->state_code(), HttpRequestState::TRANSPORT_ERROR);
  EXPECT_TRUE(server_->Requests().empty());
  // Without a token the same URL is fine.
  server_->Script({Answer(200)});
  auto anonymous = NewRequest(kHttpGet, server_->HttpUrl("/plain"), /*with_credential=*/false);
  EXPECT_TRUE(anonymous->Execute().ok());
  // One request in total: the anonymous one. The refused request has not turned up late either.
  ASSERT_EQ(server_->Requests().size(), 1u);
}

TEST_F(StandInTest, SixthRedirectFails) {
  // With a limit of 5, the first request and five followed redirects make six requests. The sixth
  // 302 is the one that exceeds the limit, so all six answers are used and no seventh request is
  // sent.
  std::vector<ScriptedAnswer> answers(6, Redirect(302, "/again"));
  server_->Script(answers);
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/start"));
  util::Status status = request->Execute();
  EXPECT_EQ(status.error_code(), util::error::OUT_OF_RANGE);
  EXPECT_EQ(status.error_message(), "Exceeded max_redirects=5");
  EXPECT_EQ(request->state_code(), HttpRequestState::TRANSPORT_ERROR);
  EXPECT_EQ(server_->Requests().size(), 6u);
}

TEST_F(StandInTest, RedirectWithoutLocation) {
  // The empty location makes Redirect omit the header. The 302 then can't be followed, and the
  // error message names the code that was received.
  server_->Script({Redirect(302, "")});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/start"));
  util::Status status = request->Execute();
  EXPECT_EQ(status.error_code(), util::error::UNKNOWN);
  EXPECT_EQ(status.error_message(), "Received HTTP 302 redirect but not Location Header");
}

TEST_F(StandInTest, LocationThatWouldSplitTheNextRequestIsRefused) {
  // A bare line feed, without a carriage return, is enough to be refused. Copied into the next
  // request it would end a line and start a header of the server's choosing.
  ScriptedAnswer answer = Redirect(302, "/next\nX-Injected: 1");
  server_->Script({answer});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/start"));
  util::Status status = request->Execute();
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
  // The one request is the one for /start; the location is checked before a second request is
  // written.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(StandInTest, InjectedHeaderIsRefusedBeforeSending) {
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/x"));
  request->AddHeader("X-Note", "a\r\nX-Injected: 1");
  EXPECT_EQ(request->Execute().error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(StandInTest, OneRetryAfterUnauthorizedWithAFreshToken) {
  // The 401 is handled inside Execute: the flow supplies a new token, the request is repeated, and
  // the caller sees just the final 200 and its body.
  server_->Script({Answer(401), Answer(200, "ok")});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/me"));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(*received[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(*received[1].Header("Authorization"), "Bearer fresh-1");
  EXPECT_EQ(Body(request.get()), "ok");
}

TEST_F(StandInTest, SecondUnauthorizedIsFinal) {
  // The first 401 has no body and the second carries the JSON error. The error components below
  // are read from the response that stays on the request, which is the second.
  server_->Script({Answer(401), Answer(401, "{\"error\": {\"errors\": [{\"reason\": \"authError\"}]}}")});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/me"));
  request->set_content_reader(MakeOwnedStringReader("body"));
  EXPECT_FALSE(request->Execute().ok());
  EXPECT_EQ(request->response()->http_code(), 401);
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  // The retried request carries its body again.
  EXPECT_EQ(received[1].body, "body");
  // One refresh for two 401s: a token rejected straight after a refresh is not refreshed again,
  // which would otherwise loop for as long as the server says 401.
  EXPECT_EQ(flow_.refreshes, 1);
  EXPECT_EQ(GetErrorComponents(request->response(), nullptr).status(), torvy::ds::AUTH_ERROR);
}

TEST_F(StandInTest, PostWithoutBodySendsLengthZero) {
  server_->Script({Answer(200)});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/files"));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  // Header returns a pointer that is null when the header is absent, so presence is asserted
  // before the value is read.
  ASSERT_NE(received[0].Header("Content-Length"), nullptr);
  EXPECT_EQ(*received[0].Header("Content-Length"), "0");
}

TEST_F(StandInTest, UnknownLengthGoesChunkedAndArrivesWhole) {
  server_->Script({Answer(200)});
  std::string payload;
  // The numbers 0 to 2999 with their commas come to 10890 digits and 3000 commas, 13890 bytes. As
  // the numbers differ, a chunk that is lost, repeated or out of place changes the text.
  for (int i = 0; i < 3000; ++i) payload += std::to_string(i) + ",";
  auto request = NewRequest(kHttpPut, server_->HttpsUrl("/upload"));
  request->set_content_reader(std::make_unique<UnknownLengthReader>(payload));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].Header("Transfer-Encoding"), "chunked");
  // The two ways of framing a body exclude each other: a chunked request must not carry a length
  // as well.
  EXPECT_EQ(received[0].Header("Content-Length"), nullptr);
  EXPECT_EQ(received[0].body, payload);
}

TEST_F(StandInTest, CallerHeadersStay) {
  server_->Script({Answer(200)});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/files"), false);
  request->set_content_reader(MakeOwnedStringReader("abc"));
  request->AddHeader("user-agent", "caller/2");
  // The caller's value has to match the body, here the three bytes of "abc". The names are in
  // lower case to check that a default is held back whatever the spelling of the caller's header.
  request->AddHeader("content-length", "3");
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].Header("User-Agent"), "caller/2");
  EXPECT_EQ(*received[0].Header("Content-Length"), "3");
}

TEST_F(StandInTest, WrongCertificateIsATransportError) {
  testing::LoopbackTransport untrusting(config_.default_transport_options(),
                                        testing::MakeSelfSignedCertificate().certificate_pem);
  auto request = untrusting.NewHttpRequest(kHttpGet);
  request->set_url(server_->HttpsUrl("/x"));
  util::Status status = request->Execute();
  EXPECT_EQ(status.error_code(), util::error::UNAVAILABLE);
  EXPECT_EQ(request->state_code(), HttpRequestState::TRANSPORT_ERROR);
  // Callers that map errors see a failed handshake as being offline, the same way as a server that
  // can't be reached.
  EXPECT_EQ(GetErrorComponents(request->response(), nullptr).status(),
            torvy::ds::UNAVAILABLE_WHILE_OFFLINE);
}

TEST_F(StandInTest, CloseMidBodyIsATransportError) {
  ScriptedAnswer answer = Answer(200, "partial");
  // The 200 has already arrived when the connection ends. The request must still fail, or a
  // cut-off download would pass for a complete one.
  answer.close_mid_body = true;
  server_->Script({answer});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/x"));
  EXPECT_EQ(request->Execute().error_code(), util::error::UNAVAILABLE);
  EXPECT_EQ(request->state_code(), HttpRequestState::TRANSPORT_ERROR);
}

// Counts what it is given and keeps only the largest single piece's size: a transport that
// hands an answer's body over whole held it whole in memory first.
class PieceSizeWriter : public DataWriter {
 public:
  int64_t largest_piece() const { return largest_piece_; }

 protected:
  // Drops the bytes and reports success so that the transfer goes on to the end. The total is not
  // kept here; the test reads it from size(), which the base class supplies.
  util::Status WriteImpl(int64_t count, const char*) override {
    largest_piece_ = std::max(largest_piece_, count);
    return util::Status();
  }
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override {
    // There are no bytes to read back, so the reader is one that has failed. The destroy callback
    // is passed on to it and not dropped.
    return MakeFailedReader(util::UnimplementedError("not kept"), std::move(on_destroy));
  }

 private:
  int64_t largest_piece_ = 0;
};

// A download's body goes to the writer as it comes off the connection, in pieces of a
// fixed bound, whatever the body's size; a connection that fails mid-body still fails it.
TEST_F(StandInTest, ALargeBodyReachesTheWriterInBoundedPiecesAsItArrives) {
  constexpr int64_t kBodyBytes = int64_t{4} << 20;
  // The body is 4194304 bytes and the bound 65536, so a body that keeps to the bound arrives in at
  // least 64 pieces.
  constexpr int64_t kPieceBound = 64 * 1024;
  server_->Script({Answer(200, std::string(static_cast<size_t>(kBodyBytes), 'b'))});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/files/big?alt=media"));
  auto writer = std::make_unique<PieceSizeWriter>();
  // Taken before the writer is moved into the response. It stays usable as long as the request
  // lives, so the checks below must come before the request goes.
  PieceSizeWriter* pieces = writer.get();
  request->response()->set_body_writer(std::move(writer));
  ASSERT_TRUE(request->Execute().ok());
  EXPECT_EQ(pieces->size(), kBodyBytes);
  EXPECT_GT(pieces->largest_piece(), 0);
  EXPECT_LE(pieces->largest_piece(), kPieceBound);
}

TEST_F(StandInTest, FinalAnswersAreNotRetried) {
  struct Case {
    int code;
    bool ok;
    HttpRequestState::StateCode state;
  };
  // The states differ for a reason: 503 is a complete answer that reports an error, 304 counts as
  // success, 300 is not followed, and 100 is not a final answer, so the request stays PENDING.
  const Case cases[] = {{503, false, HttpRequestState::COMPLETED},
                        {304, true, HttpRequestState::COMPLETED},
                        {300, false, HttpRequestState::COMPLETED},
                        {100, true, HttpRequestState::PENDING}};
  size_t expected_requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The 300 carries a Location on purpose, to show that even then no redirect is made.
    ScriptedAnswer answer = c.code == 300 ? Redirect(300, "/choice") : Answer(c.code);
    server_->Script({answer});
    auto request = NewRequest(kHttpGet, server_->HttpsUrl("/x"));
    EXPECT_EQ(request->Execute().ok(), c.ok);
    EXPECT_EQ(request->state_code(), c.state);
    EXPECT_EQ(server_->Requests().size(), ++expected_requests);
  }
}

TEST_F(StandInTest, AsyncCallbackFiresOnceAfterRetriesAndRedirects) {
  server_->Script({Redirect(301, "/b"), Answer(401), Answer(200, "async")});
  auto request = NewRequest(kHttpGet, server_->HttpsUrl("/a"));
  int calls = 0;
  std::string body;
  request->ExecuteAsync([&](HttpRequest* done) {
    ++calls;
    body = Body(done);
  });
  // Checked right after ExecuteAsync, with no waiting: no executor is set, so the whole exchange
  // and the callback run within the call.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(body, "async");
  EXPECT_EQ(request->state_code(), HttpRequestState::COMPLETED);
  // The three requests are /a, then /b, which gets the 401, and the repeat with a new token.
  EXPECT_EQ(server_->Requests().size(), 3u);
}

TEST_F(StandInTest, AsyncBodySourceReportsItsLength) {
  server_->Script({Answer(200)});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/a"));
  auto body = MakeOwnedStringReader("0123456789");
  // This adapter borrows the reader, so the pointer is taken before the reader is moved into the
  // request, which then keeps it alive for the source.
  request->set_async_content_source(std::make_unique<DataReaderAdapter>(body.get()));
  request->set_content_reader(std::move(body));
  bool finished = false;
  request->ExecuteAsync([&](HttpRequest*) { finished = true; });
  ASSERT_TRUE(finished);
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].Header("Content-Length"), "10");
  EXPECT_EQ(received[0].body, "0123456789");
}

// A synchronous execution of a request whose body is produced asynchronously sends the
// body whole, with its length, when the source answers in place; one whose source would
// answer later (from a thread that may be waiting for this one) is not waited for: it
// ends at once, not sent.
TEST_F(StandInTest, ASynchronousExecutionSendsAnAsynchronousBodyOnlyWhenItAnswersInPlace) {
  server_->Script({Answer(200)});
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/a"));
  request->set_async_content_source(
      std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("0123456789")));
  const util::Status sent = request->Execute();
  EXPECT_TRUE(sent.ok()) << sent.ToString();
  std::vector<ReceivedRequest> received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].Header("Content-Length"), "10");
  EXPECT_EQ(received[0].body, "0123456789");

  // Keeps its reply for later, as a source that reads on the engine's thread does.
  class LaterSource : public AsyncDataReader {
   public:
    bool error() const override { return false; }
    // Returns without answering, so the body is still outstanding when the call comes back to
    // Execute.
    void ReadToBuffer(int64_t, char*, CountCallback done) override { reply = std::move(done); }
    // The length is answered in place, so what makes Execute give up is the unanswered read and
    // not an unknown length.
    void TotalLengthIfKnown(CountCallback done) override { done(10); }
    CountCallback reply;
  };
  auto waiting = NewRequest(kHttpPost, server_->HttpsUrl("/b"));
  waiting->set_async_content_source(std::make_unique<LaterSource>());
  const util::Status refused = waiting->Execute();
  EXPECT_EQ(refused.error_code(), util::error::FAILED_PRECONDITION) << refused.ToString();
  EXPECT_EQ(waiting->state_code(), HttpRequestState::TRANSPORT_ERROR);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// A body produced asynchronously is sent again from its first byte when the request is
// resent (a redirect that keeps the method): every piece of it, whole.
TEST_F(StandInTest, AnAsyncBodyIsResentWholeAfterARedirect) {
  struct Case {
    const char* name;
    // A function and not a ready source, because a source is handed over to its request and can't
    // be shared between cases.
    std::function<std::unique_ptr<AsyncDataReader>()> make;
  };
  const Case cases[] = {
      {"one reader",
       [] { return std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("0123456789")); }},
      {"pieces",
       [] {
         std::vector<std::unique_ptr<AsyncDataReader>> owned;
         // The body is split in two so that the resend has to rewind both pieces and start at the
         // first. Rewinding just the current piece would send "56789" the second time.
         owned.push_back(std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("01234")));
         owned.push_back(std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("56789")));
         // The plain pointers are collected before the owners are moved. Moving the vector does
         // not move the readers themselves, so the pointers stay valid.
         std::vector<AsyncDataReader*> pieces = {owned[0].get(), owned[1].get()};
         return std::make_unique<CompositeAsyncDataReader>(std::move(pieces), std::move(owned),
                                                           nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests add up over the cases: the first case looks at entries 0 and 1, the second at 2 and
    // 3.
    const size_t before = server_->Requests().size();
    server_->Script({Redirect(307, "/again"), Answer(200)});
    auto request = NewRequest(kHttpPut, server_->HttpsUrl("/first"));
    request->set_async_content_source(c.make());
    bool finished = false;
    request->ExecuteAsync([&](HttpRequest*) { finished = true; });
    ASSERT_TRUE(finished);
    EXPECT_EQ(request->state_code(), HttpRequestState::COMPLETED);
    const auto received = server_->Requests();
    ASSERT_EQ(received.size(), before + 2);
    EXPECT_EQ(received[before].body, "0123456789");
    EXPECT_EQ(received[before + 1].body, "0123456789");
  }
}

TEST_F(StandInTest, DestroyWhenDoneDuringAnExchange) {
  server_->Script({Answer(200)});
  int destroyed = 0;
  auto request = NewRequest(kHttpPost, server_->HttpsUrl("/a"));
  // The request owns this reader, so the reader's destroy callback tells the test when the request
  // itself is gone.
  request->set_content_reader(MakeMemoryReader("", 0, [&] { ++destroyed; }));
  HoldingExecutor executor;
  // The executor keeps the exchange queued until RunAll, which leaves time to call DestroyWhenDone
  // while the request is still under way.
  transport_->mutable_options()->set_executor(&executor);
  // Ownership is given up here because the request deletes itself once done; a unique_ptr still
  // holding it would delete it a second time.
  HttpRequest* raw = request.release();
  raw->ExecuteAsync(nullptr);
  raw->DestroyWhenDone();
  // The exchange is still queued, so destruction has to wait for it. It happens during RunAll,
  // exactly once.
  EXPECT_EQ(destroyed, 0);
  executor.RunAll();
  EXPECT_EQ(destroyed, 1);
}

// An answer the stand-in holds reaches the caller only after the release, however long
// the caller's thread waits; the wait is ended by the command, never by a timer.
TEST_F(StandInTest, AHeldAnswerArrivesOnlyAfterTheRelease) {
  server_->ServeFiles(0);
  server_->EditFile("f", Json::Value(Json::objectValue));
  // Set before the thread starts; otherwise its request could be answered before the hold takes
  // effect.
  server_->HoldNext(1);
  // Atomic because this thread reads it while the caller may be writing it. The plain string body
  // is read after join, when the other thread has finished.
  std::atomic<bool> answered{false};
  std::string body;
  std::thread caller([&] {
    auto request = NewRequest(kHttpGet, server_->HttpsUrl("/torvy/v2/files/f"));
    EXPECT_TRUE(request->Execute().ok());
    body = Body(request.get());
    answered = true;
  });
  server_->WaitForHeld(1);
  EXPECT_FALSE(answered.load());
  server_->Release();
  caller.join();
  EXPECT_NE(body.find("\"id\": \"f\""), std::string::npos) << body;
}

// --- The stand-in's own files --------------------------------------------------------

// Another client's edits go into the change log after the given change id; the dump holds
// each file's metadata and the SHA-256 of its bytes.
TEST_F(StandInTest, EditsOfAnotherClientAreLoggedAndDumped) {
  // Change ids continue from the number given, so the first edit is 41. Two edits of f-1, one of
  // f-2 and its deletion use up 41 to 44.
  server_->ServeFiles(40);
  Json::Value fields(Json::objectValue);
  fields["title"] = "a.txt";
  const std::string content = "abc";
  EXPECT_EQ(server_->EditFile("f-1", fields, &content), 41);
  fields["title"] = "b.txt";
  // An edit without content changes the metadata alone: the size below is still 3 and the hash
  // still that of "abc".
  EXPECT_EQ(server_->EditFile("f-1", fields), 42);
  EXPECT_EQ(server_->EditFile("f-2", fields), 43);
  EXPECT_EQ(server_->DeleteFile("f-2"), 44);
  const auto files = server_->Files();
  ASSERT_EQ(files.size(), 1u);
  const testing::StorageStandIn::StoredFile& file = files.at("f-1");
  EXPECT_EQ(file.metadata["title"].asString(), "b.txt");
  // The version counts the edits of this one file, not the changes of the whole store, and is held
  // as a string like the file size.
  EXPECT_EQ(file.metadata["version"].asString(), "2");
  EXPECT_EQ(file.metadata["fileSize"].asString(), "3");
  EXPECT_EQ(file.size, 3);
  EXPECT_EQ(file.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto changes = NewRequest(kHttpGet, server_->HttpsUrl("/v2/changes?startChangeId=42"));
  ASSERT_TRUE(changes->Execute().ok());
  Json::Value page;
  ASSERT_TRUE(Json::Reader().parse(Body(changes.get()), page));
  EXPECT_EQ(page["largestChangeId"].asString(), "44");
  // The start id is included: 42 to 44 are the rename of f-1, the creation of f-2 and its
  // deletion, in that order.
  ASSERT_EQ(page["items"].size(), 3u);
  EXPECT_EQ(page["items"][0]["fileId"].asString(), "f-1");
  EXPECT_EQ(page["items"][0]["file"]["title"].asString(), "b.txt");
  EXPECT_EQ(page["items"][1]["fileId"].asString(), "f-2");
  EXPECT_TRUE(page["items"][2]["deleted"].asBool());
  // Asking for the largest change id alone leaves the items out.
  auto probe = NewRequest(kHttpGet,
                          server_->HttpsUrl("/v2/changes?startChangeId=1&fields=largestChangeId"));
  ASSERT_TRUE(probe->Execute().ok());
  ASSERT_TRUE(Json::Reader().parse(Body(probe.get()), page));
  EXPECT_FALSE(page.isMember("items"));
}

// Requests without a scripted answer change the files; scripted answers still come first,
// and what names no file gets 599.
TEST_F(StandInTest, UnscriptedRequestsAreAnsweredFromTheFiles) {
  server_->ServeFiles(0);
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* title_after;  // of "f-1", "" when it does not exist
  };
  // The cases run in order on the same files, so they can't be reordered: the first patch gets 404
  // because f-1 does not exist yet, the post creates it, the next patch renames it, trashing keeps
  // its title, and the delete removes it.
  const Case cases[] = {
      {kHttpPatch, "/v2/files/f-1", R"({"title":"x"})", 404, ""},
      {kHttpPost, "/v2/files", R"({"id":"f-1","title":"a.txt"})", 200, "a.txt"},
      {kHttpPatch, "/v2/files/f-1?fields=id", R"({"title":"b.txt"})", 200, "b.txt"},
      {kHttpPost, "/v2/files/f-1/trash", "", 200, "b.txt"},
      {kHttpGet, "/v2/about", "", 599, "b.txt"},
      {kHttpDelete, "/v2/files/f-1", "", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto request = NewRequest(c.method, server_->HttpsUrl(c.path));
    // An empty string in the table means that no reader is set at all, not that an empty one is
    // sent.
    if (*c.body != '\0') request->set_content_reader(MakeOwnedStringReader(c.body));
    EXPECT_EQ(request->Execute().ok(), c.status < 400);
    EXPECT_EQ(request->response()->http_code(), c.status);
    const auto files = server_->Files();
    EXPECT_EQ(files.count("f-1") == 0 ? "" : files.at("f-1").metadata["title"].asString(),
              c.title_after);
  }
  // The trash set the label; the change log holds every change.
  auto changes = NewRequest(kHttpGet, server_->HttpsUrl("/v2/changes?startChangeId=1"));
  ASSERT_TRUE(changes->Execute().ok());
  Json::Value page;
  ASSERT_TRUE(Json::Reader().parse(Body(changes.get()), page));
  // Four of the six requests changed something: create, rename, trash and delete. The 404 and the
  // 599 leave no entry, so index 2 is the trash.
  ASSERT_EQ(page["items"].size(), 4u);
  EXPECT_TRUE(page["items"][2]["file"]["labels"]["trashed"].asBool());

  server_->Script({Answer(200, "scripted")});
  auto ids = NewRequest(kHttpGet, server_->HttpsUrl("/v2/files/generateIds?maxResults=2"));
  ASSERT_TRUE(ids->Execute().ok());
  EXPECT_EQ(Body(ids.get()), "scripted");
  ids = NewRequest(kHttpGet, server_->HttpsUrl("/v2/files/generateIds?maxResults=2"));
  ASSERT_TRUE(ids->Execute().ok());
  Json::Value generated;
  ASSERT_TRUE(Json::Reader().parse(Body(ids.get()), generated));
  EXPECT_EQ(generated["ids"].size(), 2u);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
