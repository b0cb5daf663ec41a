#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/tests/log_capture.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/transport/http_transport.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// A reader that scans byte by byte, so it marks itself done at its end.
class ByteWiseReader : public DataReader {
 public:
  explicit ByteWiseReader(std::string bytes) : DataReader(nullptr), bytes_(std::move(bytes)) {}

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    if (offset() >= static_cast<int64_t>(bytes_.size())) {
      set_done(true);
      return 0;
    }
    if (max_bytes == 0) return 0;
    buffer[0] = bytes_[static_cast<size_t>(offset())];
    return 1;
  }

 private:
  std::string bytes_;
};

TEST(HeaderMapTest, StandardHeadersFirstThenAlphabeticalWithoutCase) {
  HeaderMap headers;
  for (const char* name : {"x-zeta", "User-Agent", "accept", "content-type", "HOST", "Location",
                           "Authorization", "transfer-encoding", "Content-Length", "X-Alpha"}) {
    headers[name] = "v";
  }
  headers["host"] = "replaced";
  std::vector<std::string> order;
  for (const auto& header : headers) order.push_back(header.first);
  EXPECT_EQ(order, (std::vector<std::string>{"HOST", "Authorization", "Content-Length",
                                             "transfer-encoding", "content-type", "Location",
                                             "User-Agent", "accept", "X-Alpha", "x-zeta"}));
  EXPECT_EQ(headers["Host"], "replaced");
}

TEST(HeaderCheckTest, RefusesWhatCouldSplitAHead) {
  EXPECT_TRUE(CheckHeaderName("X-Custom_1").ok());
  for (const std::string& name : {std::string(""), std::string("Bad Name"), std::string("a:b"),
                                  std::string("a\r\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(CheckHeaderName(name).error_code(), util::error::INVALID_ARGUMENT) << name;
  }
  for (const std::string& value : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(CheckHeaderValue(value).error_code(), util::error::INVALID_ARGUMENT);
    EXPECT_EQ(CheckRequestUrl("https://h/" + value).error_code(), util::error::INVALID_ARGUMENT);
  }
  EXPECT_TRUE(CheckHeaderValue("text with spaces; and=signs").ok());
}

TEST(RedactUrlSecretsTest, HidesTokenAndKeyValuesOnly) {
  EXPECT_EQ(RedactUrlSecrets("https://h/p?key=K&a=1&oauth_token=T#f"),
            "https://h/p?key=xxx&a=1&oauth_token=xxx#f");
  EXPECT_EQ(RedactUrlSecrets("https://h/p?monkey=1&apikey=2"), "https://h/p?monkey=1&apikey=2");
  EXPECT_EQ(RedactUrlSecrets("https://h/p?key="), "https://h/p?key=xxx");
}

TEST(HttpRequestStateTest, OkAndStatusPerState) {
  struct Case {
    HttpRequestState::StateCode state;
    int http_code;
    util::Status transport;
    bool ok;
    int32_t code;
  };
  const Case cases[] = {
      {HttpRequestState::UNSENT, 0, util::Status(), true, 0},
      {HttpRequestState::QUEUED, 500, util::Status(), true, 0},
      {HttpRequestState::PENDING, 100, util::Status(), true, 0},
      {HttpRequestState::PENDING, 0, util::UnavailableError("x"), false, util::error::UNAVAILABLE},
      {HttpRequestState::PENDING, 404, util::Status(), false, util::error::NOT_FOUND},
      {HttpRequestState::PENDING, 304, util::Status(), true, 0},
      {HttpRequestState::COMPLETED, 204, util::Status(), true, 0},
      {HttpRequestState::COMPLETED, 304, util::Status(), true, 0},
      {HttpRequestState::COMPLETED, 302, util::Status(), false, -1},
      {HttpRequestState::COMPLETED, 503, util::Status(), false, util::error::UNAVAILABLE},
      {HttpRequestState::TRANSPORT_ERROR, 0, util::DataLossError("t"), false, util::error::DATA_LOSS},
      {HttpRequestState::TIMED_OUT, 0, util::Status(), false, util::error::DEADLINE_EXCEEDED},
      {HttpRequestState::CANCELLED, 0, util::Status(), false, util::error::CANCELLED},
      {HttpRequestState::ABORTED, 0, util::Status(), false, util::error::ABORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StateCodeName(c.state)) + " " + std::to_string(c.http_code));
    HttpRequestState state;
    state.set_http_code(c.http_code);
    state.set_transport_status(c.transport);
    state.set_state_code(c.state);
    EXPECT_EQ(state.ok(), c.ok);
    if (c.code >= 0) {
      EXPECT_EQ(state.status().error_code(), c.code);
    }
  }
}

TEST(HttpRequestStateDeathTest, CodesOutsideTheRangeStop) {
  HttpRequestState state;
  EXPECT_DEATH(state.set_state_code(static_cast<HttpRequestState::StateCode>(8)),
               "HttpRequestState::_NUM_STATES_ > code");
}

class RequestUnitTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpRequest> NewRequest(const std::string& method) {
    auto request = transport_.NewHttpRequest(method);
    request->set_url("https://127.0.0.1:1/path?q=1");
    return request;
  }
  testing::LoopbackTransport transport_{HttpTransportOptions(), ""};
};

TEST_F(RequestUnitTest, BodyCarryingMethodsStartWithAnEmptyBody) {
  for (const char* method : {kHttpPost, kHttpPut, kHttpPatch}) {
    auto request = NewRequest(method);
    ASSERT_NE(request->content_reader(), nullptr);
    EXPECT_EQ(request->content_reader()->total_length(), 0);
  }
  for (const char* method : {kHttpGet, kHttpDelete, kHttpHead}) {
    EXPECT_EQ(NewRequest(method)->content_reader(), nullptr);
  }
}

TEST_F(RequestUnitTest, WriteRequestHeadInMapOrderAndRefusesInjection) {
  auto request = NewRequest(kHttpPost);
  request->AddHeader("X-Trace", "abc");
  request->AddHeader("Content-Type", "application/json");
  request->AddHeader("Host", "127.0.0.1:1");
  std::string head;
  auto writer = MakeStringWriter(&head);
  ASSERT_TRUE(WriteRequestHead(*request, writer.get()).ok());
  EXPECT_EQ(head,
            "POST https://127.0.0.1:1/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"
            "Content-Type: application/json\r\nX-Trace: abc\r\n\r\n");
  request->AddHeader("X-Evil", "1\r\nInjected: yes");
  std::string refused;
  auto refused_writer = MakeStringWriter(&refused);
  EXPECT_EQ(WriteRequestHead(*request, refused_writer.get()).error_code(),
            util::error::INVALID_ARGUMENT);
  EXPECT_TRUE(refused.empty());
  request->RemoveHeader("x-evil");
  request->set_url("https://h/a HTTP/1.1\r\nX: y");
  EXPECT_EQ(WriteRequestHead(*request, refused_writer.get()).error_code(),
            util::error::INVALID_ARGUMENT);
}

TEST_F(RequestUnitTest, MarkNotSentAndClear) {
  auto request = NewRequest(kHttpGet);
  HoldingExecutor executor;
  transport_.mutable_options()->set_executor(&executor);
  std::vector<std::string> seen;
  auto callback = [&](HttpRequest* r) {
    seen.push_back(std::string(StateCodeName(r->state_code())) + " " +
                   r->mutable_state()->transport_status().error_message());
  };
  request->ExecuteAsync(callback);
  EXPECT_EQ(request->state_code(), HttpRequestState::QUEUED);
  request->Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"ABORTED Cleared request"}));
  EXPECT_EQ(request->state_code(), HttpRequestState::UNSENT);
  EXPECT_EQ(request->url(), "");
  executor.DropAll();
  auto other = NewRequest(kHttpGet);
  other->mutable_state()->set_notify_callback(other.get(), callback);
  other->MarkNotSent(util::NotFoundError("not now"));
  EXPECT_EQ(seen.back(), "TRANSPORT_ERROR not now");
  EXPECT_FALSE(other->mutable_state()->has_notify_callback());
}

TEST_F(RequestUnitTest, ExecutorThatRefusesEndsTheRequest) {
  RefusingExecutor executor;
  transport_.mutable_options()->set_executor(&executor);
  auto request = NewRequest(kHttpGet);
  int calls = 0;
  request->ExecuteAsync([&](HttpRequest*) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request->state_code(), HttpRequestState::TRANSPORT_ERROR);
  EXPECT_EQ(request->mutable_state()->transport_status().error_message(), "Executor queue is full");
}

TEST_F(RequestUnitTest, RefusingCallbackExecutorLosesNoCallback) {
  RefusingExecutor callbacks;
  transport_.mutable_options()->set_callback_executor(&callbacks);
  auto request = NewRequest(kHttpGet);
  int calls = 0;
  request->mutable_state()->set_notify_callback(request.get(), [&](HttpRequest*) { ++calls; });
  platform_testing::ClearLogRecords();
  request->MarkNotSent(util::CancelledError("no"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(callbacks.tries, 1);
  EXPECT_EQ(callbacks.schedules, 1);
  EXPECT_TRUE(BaseLogContains("Signal: callback_executor filled up"));
  EXPECT_EQ(request->state_code(), HttpRequestState::CANCELLED);
}

TEST_F(RequestUnitTest, DestroyWhenDoneDeletesAFinishedRequestAtOnce) {
  int destroyed = 0;
  auto request = NewRequest(kHttpPost);
  request->set_content_reader(MakeMemoryReader("", 0, [&] { ++destroyed; }));
  request->MarkNotSent(util::CancelledError("no"));
  request.release()->DestroyWhenDone();
  EXPECT_EQ(destroyed, 1);
}

// The owner destroys, or clears, a request while the engine still stages its body (its
// source answers later): the late answer touches nothing of the request.
TEST_F(RequestUnitTest, ARequestEndedWhileItsBodyIsStagedIsNotCalledAgain) {
  for (bool destroyed : {true, false}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "cleared");
    HoldingExecutor executor;
    transport_.mutable_options()->set_executor(&executor);
    DeferredPiece piece("body");  // outlives the request, so its answer can still come
    std::vector<std::string> completions;
    auto request = NewRequest(kHttpPut);
    request->set_async_content_source(std::make_unique<CompositeAsyncDataReader>(
        std::vector<AsyncDataReader*>{&piece}, std::vector<std::unique_ptr<AsyncDataReader>>(),
        nullptr));
    request->ExecuteAsync([&](HttpRequest* finished) {
      completions.push_back(finished->mutable_state()->transport_status().error_message());
    });
    ASSERT_TRUE(piece.Answer());  // the length
    if (destroyed) {
      request.reset();
    } else {
      request->Clear();
    }
    // The read's answer, then the end: nothing reaches the request that went.
    while (piece.Answer()) {
    }
    EXPECT_EQ(completions,
              destroyed ? std::vector<std::string>{} : std::vector<std::string>{"Cleared request"});
    EXPECT_EQ(executor.size(), 0u);
    if (!destroyed) {
      EXPECT_EQ(request->state_code(), HttpRequestState::UNSENT);
    }
    transport_.mutable_options()->set_executor(nullptr);
  }
}

// A piece of the body keeps the reply of a read that never comes: destroying the request
// frees the body with the piece (the staging held the body, and the kept reply held the
// staging, so neither was ever freed).
TEST_F(RequestUnitTest, ABodyPieceKeepingAReplyGoesWithTheRequest) {
  auto gone = std::make_shared<bool>(false);
  DeferredPiece* piece = nullptr;
  auto request = NewRequest(kHttpPut);
  request->set_async_content_source(CompositeOwningTrackedPiece(gone, &piece));
  request->ExecuteAsync([](HttpRequest*) {});
  ASSERT_TRUE(piece->Answer());  // the length; the first read is then out, never answered
  request.reset();
  EXPECT_TRUE(*gone);
}

struct ParseCase {
  const char* name;
  std::string raw;
  bool ok;
  std::string message;
  int http_code;
};

TEST(ParseRawResponseTest, Table) {
  const ParseCase cases[] = {
      {"ok", "HTTP/1.1 200 OK\r\nContent-Type:  text/plain \r\n\r\nhello", true, "", 200},
      {"no reason", "HTTP/1.1 200\r\n\r\n", false, "Expected HTTP response code on first line", 0},
      {"space, no reason", "HTTP/1.1 204 \r\n\r\n", true, "", 204},
      {"version 1.0", "HTTP/1.0 200 OK\r\n\r\n", false, "Expected leading 'HTTP/1.1'", 0},
      {"no line end", "HTTP/1.1 200 OK", false, "Expected leading 'HTTP/1.1'", 0},
      {"code 0", "HTTP/1.1 0 Zero\r\n\r\n", false, "Expected HTTP response code on first line", 0},
      {"code 99", "HTTP/1.1 99 Low\r\n\r\n", false, "Expected HTTP response code on first line", 0},
      {"code 600", "HTTP/1.1 600 High\r\n\r\n", false, "Expected HTTP response code on first line", 0},
      {"huge code", "HTTP/1.1 99999999999 X\r\n\r\n", false,
       "Expected HTTP response code on first line", 0},
      {"letters", "HTTP/1.1 2x0 X\r\n\r\n", false, "Expected HTTP response code on first line", 0},
      {"third header without colon", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nbroken\r\n\r\n", false,
       "Expected ':' in header #2", 200},
      {"informational", "HTTP/1.1 100 Continue\r\n\r\n", true, "", 100},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response;
    auto reader = MakeOwnedStringReader(c.raw);
    util::Status status = ParseRawResponse(reader.get(), &response);
    EXPECT_EQ(status.ok(), c.ok);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_EQ(response.state()->transport_status().error_message(), c.message);
    EXPECT_EQ(response.http_code(), c.http_code);
  }
  HttpResponse response;
  auto reader = MakeOwnedStringReader(cases[0].raw);
  ASSERT_TRUE(ParseRawResponse(reader.get(), &response).ok());
  ASSERT_NE(response.LookupHeader("content-type"), nullptr);
  EXPECT_EQ(*response.LookupHeader("content-type"), "text/plain");
  response.set_body_reader(response.body_writer()->ToReader());
  std::string body;
  EXPECT_TRUE(response.BodyToString(&body).ok());
  EXPECT_EQ(body, "hello");
}

TEST(ParseRawResponseTest, EndOfHeadersDependsOnTheReadersDoneFlag) {
  const std::string raw = "HTTP/1.1 200 OK\r\nA: 1\r\n";
  HttpResponse in_memory;
  auto memory = MakeOwnedStringReader(raw);
  EXPECT_EQ(ParseRawResponse(memory.get(), &in_memory).error_message(),
            "Expected header to end with CRLF");
  HttpResponse byte_wise;
  ByteWiseReader bytes(raw);
  EXPECT_EQ(ParseRawResponse(&bytes, &byte_wise).error_message(),
            "Expected headers to end with an empty CRLF");
  EXPECT_EQ(byte_wise.headers().size(), 1u);
}

TEST(ParseRawResponseTest, RepeatedHeadersKeepEveryValue) {
  HttpResponse response;
  auto reader = MakeOwnedStringReader("HTTP/1.1 200 OK\r\nSet: a\r\nset: b\r\n\r\n");
  ASSERT_TRUE(ParseRawResponse(reader.get(), &response).ok());
  EXPECT_EQ(response.headers().count("SET"), 2u);
  EXPECT_EQ(*response.LookupHeader("Set"), "a");
}

TEST(BodyToStringTest, CapsTheBodyAndRewinds) {
  HttpResponse response;
  response.body_writer()->WriteString(std::string(50, 'b'));
  response.set_body_reader(response.body_writer()->ToReader());
  std::string body;
  EXPECT_EQ(response.BodyToString(&body, 10).error_code(), util::error::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(response.BodyToString(&body).ok());
  EXPECT_EQ(body.size(), 50u);
  EXPECT_EQ(response.body_reader()->offset(), 0);
}

TEST(TransportOptionsTest, UserAgent) {
  const std::string agent = HttpTransportOptions::ComposeUserAgent("");
  EXPECT_EQ(agent.rfind("zarnex-api-client/0.3-zarnexclient ", 0), 0u) << agent;
  EXPECT_EQ(HttpTransportOptions::ComposeUserAgent("app").rfind("app zarnex-api-client/", 0), 0u);
  HttpTransportOptions options;
  options.set_user_agent("mine/1");
  EXPECT_EQ(options.EffectiveUserAgent(), "mine/1");
}

TEST(TransportOptionsTest, ProgramNameFromTheExeLink) {
  TempDir dir;
  const std::string link = dir.File("exe");
  ASSERT_EQ(symlink("/opt/some.dir/vasko_host.bin", link.c_str()), 0);
  EXPECT_EQ(ProgramNameFromExeLink(link), "vasko_host");
  const std::string long_target = "/" + std::string(300, 'd') + "/prog";
  const std::string link2 = dir.File("exe2");
  ASSERT_EQ(symlink(long_target.c_str(), link2.c_str()), 0);
  EXPECT_EQ(ProgramNameFromExeLink(link2), "prog");
  EXPECT_EQ(ProgramNameFromExeLink(dir.File("missing")), "");
  // The process's own link names this test program.
  EXPECT_EQ(ProgramNameFromExeLink("/proc/" + std::to_string(getpid()) + "/exe"),
            "filesync_cloud_tests");
}

TEST(TransportOptionsTest, DisablingVerificationNeedsTheTestBuild) {
  HttpTransportOptions options;
  options.set_cacerts_path("DisableSslVerification");
#ifdef FILESYNC_CLOUD_ALLOW_DISABLING_SSL_VERIFICATION
  EXPECT_TRUE(options.ssl_verification_disabled());
#else
  EXPECT_FALSE(options.ssl_verification_disabled());
#endif
  EXPECT_EQ(options.cacerts_path(), "DisableSslVerification");
  options.set_cacerts_path("/etc/ssl/certs/ca.pem");
  EXPECT_FALSE(options.ssl_verification_disabled());
}

TEST(TransportLayerConfigTest, DefaultTransportNeedsAFactory) {
  TransportLayerConfig config;
  EXPECT_EQ(config.default_transport_options().error_handler(), config.default_error_handler());
  util::Status status;
  EXPECT_EQ(config.CreateDefaultTransport(&status), nullptr);
  EXPECT_EQ(status.error_message(), "ResetDefaultTransportFactory has not been called.");
  class Factory : public TransportFactory {
   public:
    using TransportFactory::TransportFactory;

   protected:
    std::unique_ptr<HttpTransport> DoNew(const HttpTransportOptions& options) override {
      return std::make_unique<testing::LoopbackTransport>(options, "");
    }
  };
  config.ResetDefaultTransportFactory(std::make_unique<Factory>(&config));
  auto transport = config.CreateDefaultTransportOrDie();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->options().error_handler(), config.default_error_handler());
  EXPECT_EQ(transport->default_request_options().max_redirects, 5);
  EXPECT_EQ(transport->default_request_options().timeout_ms, 10000);
}

// A transport's options keep its error handler alive: the config that made them may
// go first, or install another handler.
TEST(TransportLayerConfigTest, ErrorHandlersLiveAsLongAsTheOptionsThatHoldThem) {
  class CountedHandler : public TransportErrorHandler {
   public:
    explicit CountedHandler(int* destroyed) : destroyed_(destroyed) {}
    ~CountedHandler() override { ++*destroyed_; }

   private:
    int* const destroyed_;
  };
  int destroyed = 0;
  auto config = std::make_unique<TransportLayerConfig>();
  config->InstallDefaultErrorHandler(std::make_unique<CountedHandler>(&destroyed));
  auto copied = std::make_unique<HttpTransportOptions>(config->default_transport_options());
  config->InstallDefaultErrorHandler(std::make_unique<TransportErrorHandler>());
  EXPECT_EQ(destroyed, 0) << "a replaced handler that options still hold";
  HttpTransportOptions copy_of_copy = *copied;
  config.reset();
  copied.reset();
  EXPECT_EQ(destroyed, 0) << "the config and one copy are gone, another copy holds it";
  ASSERT_NE(copy_of_copy.error_handler(), nullptr);
  EXPECT_FALSE(copy_of_copy.error_handler()->OnTransportError(0, nullptr));
  copy_of_copy = HttpTransportOptions();
  EXPECT_EQ(destroyed, 1);
}

class ErrorHandlerTest : public RequestUnitTest {
 protected:
  ErrorHandlerTest() {
    credential_.set_flow(&flow_);
    credential_.set_access_token("old");
  }
  // The decision of the asynchronous handler after a 401.
  bool AsyncDecision(HttpRequest* request, int attempts) {
    bool answer = true;
    handler_.OnHttpErrorAsync(attempts, request, [&](bool retry) { answer = retry; });
    return answer;
  }

  TestRefreshFlow flow_;
  OAuth2Credential credential_;
  TransportErrorHandler handler_;
};

TEST_F(ErrorHandlerTest, RetriesOneUnauthorizedAnswer) {
  auto request = NewRequest(kHttpGet);
  request->set_credential(&credential_);
  request->mutable_state()->set_http_code(401);
  EXPECT_TRUE(handler_.OnHttpError(0, request.get()));
  EXPECT_EQ(*request->FindHeader(kAuthorizationHeader), "Bearer fresh-1");
  EXPECT_FALSE(handler_.OnHttpError(1, request.get()));
  EXPECT_TRUE(AsyncDecision(request.get(), 0));
  EXPECT_FALSE(AsyncDecision(request.get(), 1));
  request->mutable_state()->set_http_code(503);
  EXPECT_FALSE(handler_.OnHttpError(0, request.get()));
  request->set_credential(nullptr);
  request->mutable_state()->set_http_code(401);
  EXPECT_FALSE(handler_.OnHttpError(0, request.get()));
}

TEST_F(ErrorHandlerTest, FailedAsyncRefreshRewritesOnlyServerSideFailures) {
  struct Case {
    util::Status refresh;
    int http_code_after;
  };
  const Case cases[] = {
      {util::UnavailableError("down"), 500},
      {util::PermissionDeniedError("revoked"), 401},
      {util::InvalidArgumentError("bad"), 401},
      {util::FailedPreconditionError("No flow bound."), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refresh.ToString());
    flow_.result = c.refresh;
    auto request = NewRequest(kHttpGet);
    request->set_credential(&credential_);
    request->mutable_state()->set_http_code(401);
    EXPECT_FALSE(AsyncDecision(request.get(), 0));
    EXPECT_EQ(request->mutable_state()->http_code(), c.http_code_after);
  }
  // With no flow bound at all the synchronous and asynchronous paths agree.
  OAuth2Credential unbound;
  auto request = NewRequest(kHttpGet);
  request->set_credential(&unbound);
  request->mutable_state()->set_http_code(401);
  EXPECT_FALSE(handler_.OnHttpError(0, request.get()));
  EXPECT_FALSE(AsyncDecision(request.get(), 0));
  EXPECT_EQ(request->mutable_state()->http_code(), 401);
}

TEST_F(ErrorHandlerTest, RedirectDecisionsAndOverrides) {
  for (int code : {300, 304, 308, 200}) {
    auto request = NewRequest(kHttpGet);
    request->mutable_state()->set_http_code(code);
    request->response()->AddHeader("Location", "/elsewhere");
    EXPECT_FALSE(handler_.OnRedirect(0, request.get())) << code;
  }
  for (int code : {301, 302, 303, 305, 306, 307}) {
    auto request = NewRequest(kHttpGet);
    request->mutable_state()->set_http_code(code);
    request->response()->AddHeader("Location", "/elsewhere");
    EXPECT_TRUE(handler_.OnRedirect(0, request.get())) << code;
    EXPECT_EQ(request->url(), "https://127.0.0.1:1/elsewhere");
  }
  int overridden = 0;
  handler_.AddOverride(503, [&](int attempts, HttpRequest*) {
    ++overridden;
    return attempts < 2;
  });
  auto request = NewRequest(kHttpGet);
  request->mutable_state()->set_http_code(503);
  EXPECT_TRUE(handler_.OnHttpError(0, request.get()));
  EXPECT_FALSE(handler_.OnHttpError(2, request.get()));
  EXPECT_EQ(overridden, 2);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
