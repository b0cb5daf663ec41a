// Multipart batches over an in-process transport that records what it was sent and
// answers a scripted raw response: the bodies byte for byte (golden files, test
// boundary), the flavour, the answer steps and their failures, the order of callbacks,
// the 401 rule, the stop flag and batches that outlive their builder's hold.
#include "filesync/cloud/torvy_api/batch_request_builder.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/tests/batch_test_support.h"
#include "filesync/cloud/tests/request_support.h"

namespace vasko {
namespace cloud {
namespace {

using torvy_rest::TorvyService;

constexpr char kRoot[] = "https://api.test/";
constexpr char kRequestBoundary[] = "===============u93dnx15ro1p==";

struct SentRequest {
  std::string method;
  std::string url;
  HeaderMap headers;
  std::string body;
};

// Records every exchange and answers `answer` (a raw HTTP/1.1 response), or fails
// below HTTP with `failure`.
class ScriptedTransport : public HttpTransport {
 public:
  explicit ScriptedTransport(const HttpTransportOptions& options) : HttpTransport(options) {}

  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    return std::make_unique<Request>(method, this);
  }

  std::vector<SentRequest> sent;
  std::string answer;
  util::Status failure;

 private:
  class Request : public HttpRequest {
   public:
    Request(const std::string& method, ScriptedTransport* transport)
        : HttpRequest(method, transport), scripted_(transport) {}

    void DoExecute(HttpResponse* response) override {
      SentRequest record{method(), url(), headers(), ""};
      if (AsyncDataReader* source = async_content_source()) {
        char buffer[7];  // small, so pieces are crossed inside one read
        for (int64_t n = 1; n > 0;) {
          n = -1;
          source->ReadToBuffer(sizeof(buffer), buffer, [&n](int64_t count) { n = count; });
          if (n > 0) record.body.append(buffer, static_cast<size_t>(n));
        }
      } else if (content_reader() != nullptr) {
        content_reader()->ReadRestToString(&record.body);
      }
      scripted_->sent.push_back(record);
      if (!scripted_->failure.ok()) {
        response->state()->set_transport_status(scripted_->failure);
        return;
      }
      auto reader = MakeMemoryReader(scripted_->answer.data(),
                                     static_cast<int64_t>(scripted_->answer.size()));
      ParseRawResponse(reader.get(), response);
    }

   private:
    ScriptedTransport* const scripted_;
  };
};

// A batch answer of `texts` (raw responses) delimited by "R".
std::string BatchAnswer(const std::vector<std::string>& texts,
                        const std::string& content_type = "multipart/mixed; boundary=\"R\"") {
  std::string body;
  for (const std::string& text : texts) {
    body += "--R\r\nContent-Type: application/http\r\n\r\n" + text + "\r\n";
  }
  body += "--R--\r\n";
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  return head + "X-Batch: yes\r\n\r\n" + body;
}

std::string Response(int code, const std::string& body = "") {
  return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Refreshes only when the test lets the held reply go.
class HeldRefreshFlow : public TokenRefreshFlow {
 public:
  util::Status PerformRefreshToken(const TokenRefreshOptions&, OAuth2Credential*) override {
    return util::Status();
  }
  void PerformRefreshTokenAsync(const TokenRefreshOptions&, OAuth2Credential*,
                                AuthCredential::StatusCallback callback) override {
    held.push_back(std::move(callback));
  }
  std::vector<AuthCredential::StatusCallback> held;
};

class BatchRequestTest : public ::testing::Test {
 protected:
  BatchRequestTest() {
    auto transport = std::make_unique<ScriptedTransport>(HttpTransportOptions());
    transport_ = transport.get();
    service_ = std::make_unique<TorvyService>(std::move(transport), kRoot);
    credential_.set_flow(&flow_);
    credential_.set_access_token("tok");
    endpoints_ = ServiceEndpoints::Placeholders();
    endpoints_.production_api_host = "https://prod.test";
  }

  std::unique_ptr<BatchRequestBuilder> NewBuilder(BoundarySuffixSource suffix = NoBoundarySuffix) {
    return std::make_unique<BatchRequestBuilder>(torvy_api::TorvyOptions(), service_.get(),
                                                 &delegate_, stop_flag_, endpoints_, suffix);
  }

  std::unique_ptr<HttpRequest> Get(const std::string& path, AuthCredential* credential) {
    auto request = transport_->NewHttpRequest(kHttpGet);
    request->set_url(kRoot + path);
    request->set_credential(credential);
    return request;
  }

  // Runs three GET parts "a", "b", "c" under the credential against `answer`.
  void RunThreeParts(const std::string& answer) {
    transport_->answer = answer;
    auto builder = NewBuilder();
    for (int i = 0; i < 3; ++i) {
      builder->AddHttpRequest(Get(std::string(1, static_cast<char>('a' + i)), &credential_),
                              log_.Part(i));
    }
    builder->Execute(log_.Batch());
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  ScriptedTransport* transport_;
  std::unique_ptr<TorvyService> service_;
  TestRefreshFlow flow_;
  OAuth2Credential credential_;
  ServiceEndpoints endpoints_;
  RecordingPlatformDelegate delegate_;
  StopFlag stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  CallbackLog log_;
};

TEST_F(BatchRequestTest, MixedBatchOfThreeMethodsMatchesItsGoldenBody) {
  transport_->answer = BatchAnswer({Response(200, "{\"id\":\"a\"}"), Response(200), Response(204)});
  auto builder = NewBuilder();
  AddThreeMethods(*service_, &credential_, builder.get(), &log_);
  EXPECT_EQ(builder->pending_count(), 3u);
  builder->Execute(log_.Batch());
  EXPECT_EQ(builder->pending_count(), 0u);

  ASSERT_EQ(transport_->sent.size(), 1u);
  const SentRequest& sent = transport_->sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://prod.test/batch");
  EXPECT_EQ(sent.headers.at("Content-Type"),
            std::string("multipart/mixed; boundary=\"") + kRequestBoundary + "\"");
  EXPECT_EQ(sent.headers.at("Content-Length"), std::to_string(sent.body.size()));
  EXPECT_EQ(sent.body, ReadGolden("mixed_batch.golden"));
  EXPECT_EQ(builder->batch()->mode(), AsyncHttpRequestBatch::kMixedBatch);
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "part1 200 OK",
                                                    "part2 204 OK", "batch"}));
  EXPECT_EQ(log_.bodies[0], "{\"id\":\"a\"}\r\n");
}

TEST_F(BatchRequestTest, EmptyBuilderSendsOnlyTheClosingText) {
  transport_->answer = BatchAnswer({});
  auto builder = NewBuilder();
  builder->Execute(log_.Batch());
  ASSERT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(transport_->sent[0].body, ReadGolden("empty_batch.golden"));
  EXPECT_EQ(transport_->sent[0].body, std::string("--") + kRequestBoundary + "--\r\n");
  EXPECT_EQ(log_.entries, std::vector<std::string>{"batch"});
}

TEST_F(BatchRequestTest, UploadBatchMatchesItsGoldenBody) {
  transport_->answer = BatchAnswer({Response(200), Response(200), Response(200)});
  auto builder = NewBuilder();
  AddUploadParts(*service_, &credential_, builder.get(), &log_);
  builder->Execute(log_.Batch());

  ASSERT_EQ(transport_->sent.size(), 1u);
  const SentRequest& sent = transport_->sent[0];
  EXPECT_EQ(builder->batch()->mode(), AsyncHttpRequestBatch::kUploadBatch);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.url, "https://api.test/upload/torvy");
  EXPECT_EQ(sent.headers.at("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.headers.at("x-zarn-authuser"), "0");
  EXPECT_EQ(sent.headers.at("x-zarn-upload-protocol"), "batch");
  EXPECT_EQ(sent.headers.at("Content-Type"),
            std::string("multipart/mixed; boundary=\"") + kRequestBoundary + "\"");
  EXPECT_EQ(sent.headers.at("Content-Length"), std::to_string(sent.body.size()));
  EXPECT_EQ(sent.body, ReadGolden("upload_batch.golden"));
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "part1 200 OK",
                                                    "part2 200 OK", "batch"}));
}

TEST_F(BatchRequestTest, UploadPartsHaveNumberedInnerBoundaries) {
  transport_->answer = BatchAnswer({});
  auto builder = NewBuilder();
  for (int i = 0; i < 11; ++i) {
    auto request = Get("x" + std::to_string(i), nullptr);
    if (i == 4) {
      request->set_async_content_source(
          std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("m")));
    }
    builder->AddHttpRequest(std::move(request), nullptr);
  }
  builder->Execute(nullptr);
  EXPECT_EQ(builder->batch()->mode(), AsyncHttpRequestBatch::kUploadBatch);
  EXPECT_EQ(builder->batch()->UploadPartBoundary(10), "lj12zto05kr2_10");
  ASSERT_EQ(transport_->sent.size(), 1u);
  const std::string& body = transport_->sent[0].body;
  EXPECT_NE(body.find("GET /x10 HTTP/1.1\r\ncontent-type: multipart/related; "
                      "boundary=lj12zto05kr2_10\r\nhost: api.test\r\n\r\n--lj12zto05kr2_10\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("\r\n--lj12zto05kr2_10--\r\n--" + std::string(kRequestBoundary) + "--\r\n"),
            std::string::npos);
}

TEST_F(BatchRequestTest, MethodObjectKeepsACallersUrlAndItsSourceMakesAnUploadBatch) {
  transport_->answer = BatchAnswer({Response(200)});
  auto builder = NewBuilder();
  auto get = service_->files().NewGetMethod(nullptr, "a");
  get->http_request()->set_url("https://api.test/custom?x=1");
  get->http_request()->set_async_content_source(
      std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("media")));
  builder->AddRequest(std::move(get), log_.Part(0));
  builder->Execute(log_.Batch());
  EXPECT_EQ(builder->batch()->mode(), AsyncHttpRequestBatch::kUploadBatch);
  ASSERT_EQ(transport_->sent.size(), 1u);
  EXPECT_NE(transport_->sent[0].body.find("\r\nGET /custom?x=1 HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(transport_->sent[0].body.find("binary\r\n\r\nmedia\r\n--lj12zto05kr2_0--"),
            std::string::npos);
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "batch"}));
}

TEST_F(BatchRequestTest, BoundariesTakeARandomSuffixByDefault) {
  auto first = AsyncHttpRequestBatch::Create(AsyncHttpRequestBatch::kUploadBatch, service_.get(),
                                             nullptr, nullptr);
  auto second = AsyncHttpRequestBatch::Create(AsyncHttpRequestBatch::kUploadBatch,
                                              service_.get(), nullptr, nullptr);
  const std::string fixed = kRequestBoundary;
  for (const auto& batch : {first, second}) {
    ASSERT_EQ(batch->boundary().compare(0, fixed.size(), fixed), 0);
    EXPECT_EQ(batch->boundary().size(), fixed.size() + 32);
    EXPECT_LE(batch->boundary().size(), 70u);
    EXPECT_EQ(batch->UploadPartBoundary(3).compare(0, 12, kUploadPartBoundary), 0);
    EXPECT_EQ(batch->UploadPartBoundary(3).size(), 12u + 32 + 2);
  }
  EXPECT_NE(first->boundary(), second->boundary());
}

TEST_F(BatchRequestTest, RootsOfTheBatch) {
  struct Case {
    const char* service_root;
    const char* url_root;
    const char* https_root;
  };
  const Case cases[] = {
      {"https://api.test/", "https://api.test", "https://api.test"},
      {"api.test/", "api.test", "https://api.test"},
      {"https://api.test/base/", "https://api.test/base", "https://api.test/base"},
      // A plain-HTTP root is sent over HTTPS, never with two schemes.
      {"http://api.test/", "http://api.test", "https://api.test"},
      {"http://api.test/base", "http://api.test/base", "https://api.test/base"},
  };
  for (const Case& c : cases) {
    service_->SetServiceUrl(c.service_root, "torvy/v2internal/");
    auto batch = AsyncHttpRequestBatch::Create(AsyncHttpRequestBatch::kMixedBatch, service_.get(),
                                               nullptr, nullptr, NoBoundarySuffix);
    EXPECT_EQ(batch->url_root(), c.url_root);
    EXPECT_EQ(batch->https_root(), c.https_root);
    EXPECT_EQ(batch->batch_request()->url(), std::string(c.https_root) + "/upload/torvy");
    EXPECT_EQ(batch->batch_request()->method(), "POST");
  }
}

TEST_F(BatchRequestTest, APartIsNeverExecutedByItself) {
  BatchPartRequest part(kHttpGet, transport_);
  part.set_url("https://api.test/x");
  EXPECT_FALSE(part.Execute().ok());
  EXPECT_EQ(part.mutable_state()->transport_status().error_code(), util::error::INTERNAL);
  EXPECT_EQ(part.mutable_state()->transport_status().error_message(),
            "Elements in batch requests should not be executed individually");
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(BatchRequestTest, APartThatCannotBeWrittenKeepsAnEmptyPlace) {
  // Part 1 fails to authorize (no bearer token over plain http), part 2 has a URL that
  // would split its head; both stay in the body as empty parts.
  transport_->answer =
      BatchAnswer({Response(200, "zero"), Response(400), Response(400), Response(200, "three")});
  auto builder = NewBuilder();
  builder->AddHttpRequest(Get("a", &credential_), log_.Part(0));
  auto plain = transport_->NewHttpRequest(kHttpGet);
  plain->set_url("http://api.test/b");
  plain->set_credential(&credential_);
  builder->AddHttpRequest(std::move(plain), log_.Part(1));
  builder->AddHttpRequest(Get("c\r\nX-Injected: 1", nullptr), log_.Part(2));
  builder->AddHttpRequest(Get("d", &credential_), log_.Part(3));
  builder->Execute(log_.Batch());

  const std::string separator = std::string("--") + kRequestBoundary +
                                "\r\nContent-Type: application/http\r\n"
                                "Content-Transfer-Encoding: binary\r\n\r\n";
  ASSERT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(transport_->sent[0].body,
            separator + "GET https://api.test/a HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n\r\n" +
                separator + separator + separator +
                "GET https://api.test/d HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n\r\n--" +
                kRequestBoundary + "--\r\n");
  ASSERT_EQ(log_.entries.size(), 5u);
  EXPECT_EQ(log_.entries[0], "part0 200 OK");
  EXPECT_EQ(log_.entries[1].rfind("part1 400 failed_precondition", 0), 0u) << log_.entries[1];
  EXPECT_EQ(log_.entries[2].rfind("part2 400 invalid_argument", 0), 0u) << log_.entries[2];
  EXPECT_EQ(log_.entries[3], "part3 200 OK");
  EXPECT_EQ(log_.bodies[3], "three\r\n");
  EXPECT_TRUE(sink_->Contains("Failed to authorize batched request: "));
  EXPECT_TRUE(sink_->Contains("Failed to write batched request: "));
}

TEST_F(BatchRequestTest, UploadPartWithALineBreakInItsUrlKeepsAnEmptyPlace) {
  transport_->answer = BatchAnswer({Response(400), Response(200)});
  auto builder = NewBuilder();
  auto bad = Get("a\nb", nullptr);
  bad->set_async_content_source(std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("m")));
  builder->AddHttpRequest(std::move(bad), log_.Part(0));
  builder->AddHttpRequest(Get("c", nullptr), log_.Part(1));
  builder->Execute(log_.Batch());
  ASSERT_EQ(transport_->sent.size(), 1u);
  const std::string& body = transport_->sent[0].body;
  EXPECT_EQ(body.find("a\nb"), std::string::npos);
  const std::string empty_place = "\r\n--" + std::string(kRequestBoundary) +
                                  "\r\ncontent-type: application/http\r\n\r\n\r\n--" + kRequestBoundary +
                                  "\r\n";
  EXPECT_EQ(body.compare(0, empty_place.size(), empty_place), 0) << body;
  EXPECT_EQ(log_.entries, (std::vector<std::string>{
                              "part0 400 invalid_argument: URL holds CR, LF or NUL",
                              "part1 200 OK", "batch"}));
}

TEST_F(BatchRequestTest, UploadBatchWhoseFirstPartFailsToAuthorizeIsNotSent) {
  auto builder = NewBuilder();
  auto plain = transport_->NewHttpRequest(kHttpPost);
  plain->set_url("http://api.test/upload");
  plain->set_credential(&credential_);
  plain->set_async_content_source(std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("m")));
  builder->AddHttpRequest(std::move(plain), log_.Part(0));
  builder->AddHttpRequest(Get("b", &credential_), log_.Part(1));
  builder->Execute(log_.Batch());
  EXPECT_TRUE(transport_->sent.empty());
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 0 aborted: Aborted Request",
                                                    "part1 0 aborted: Aborted Request", "batch"}));
  EXPECT_EQ(builder->batch()->batch_request()->state_code(), HttpRequestState::TRANSPORT_ERROR);
  EXPECT_TRUE(sink_->Contains("PrepareFinalContentHttpRequest"));
  EXPECT_TRUE(sink_->Contains("Batch request failed due to response transport failure,error code: 9"));
}

TEST_F(BatchRequestTest, FailuresBeforeTheBodyClearEveryPart) {
  struct Case {
    std::string answer;
    util::Status transport_failure;
    const char* log_line;
  };
  const Case cases[] = {
      {"", util::UnavailableError("link down"),
       "Batch request failed due to response transport failure,error code: 14, error message: "
       "link down"},
      {BatchAnswer({Response(200)}, ""), util::Status(), "Expected multipart response content type."},
      {BatchAnswer({Response(200)}, "multipart/mixed"), util::Status(),
       "Expected multipart response boundary marker."},
  };
  for (const Case& c : cases) {
    transport_->failure = c.transport_failure;
    log_ = CallbackLog();
    sink_->Clear();
    RunThreeParts(c.answer);
    EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 0 aborted: Aborted Request",
                                                      "part1 0 aborted: Aborted Request",
                                                      "part2 0 aborted: Aborted Request", "batch"}))
        << c.log_line;
    EXPECT_TRUE(sink_->Contains(c.log_line)) << c.log_line;
    EXPECT_TRUE(sink_->Contains("ProcessHttpResponse")) << c.log_line;
    EXPECT_EQ(flow_.refreshes, 0);
  }
}

TEST_F(BatchRequestTest, MalformedAnswersKeepWhatWasReadAndClearTheRest) {
  struct Case {
    std::string answer;
    std::vector<std::string> entries;
    const char* log_line;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=R\r\n\r\n";
  const std::string part = "--R\r\nContent-Type: application/http\r\n\r\n";
  const Case cases[] = {
      // The second part has no HTTP status line: parsing stops there.
      {head + part + Response(200, "x") + "\r\n" + part + "garbage\r\n--R--",
       {"part0 200 OK", "part1 0 aborted: Aborted Request", "part2 0 aborted: Aborted Request",
        "batch"},
       "Expected HTTP/1.1 response code"},
      // Four answers for three parts: the fourth is dropped.
      {BatchAnswer({Response(201), Response(202), Response(203), Response(500)}),
       {"part0 201 OK", "part1 202 OK", "part2 203 OK", "batch"},
       "Received more response parts than request parts"},
      // A preamble before the first marker: every part carries the failure.
      {head + "preamble\r\n" + part + Response(200) + "\r\n--R--",
       {"part0 200 unknown: Response does not begin with boundary marker",
        "part1 0 unknown: Response does not begin with boundary marker",
        "part2 0 unknown: Response does not begin with boundary marker", "batch"},
       "Response does not begin with boundary marker"},
      // One byte after the end marker: the last text is not handed over.
      {head + part + Response(200) + "\r\n" + part + Response(201) + "\r\n--R--x",
       {"part0 200 OK", "part1 0 aborted: Aborted Request", "part2 0 aborted: Aborted Request",
        "batch"},
       "Unexpected end of response"},
  };
  for (const Case& c : cases) {
    log_ = CallbackLog();
    sink_->Clear();
    RunThreeParts(c.answer);
    EXPECT_EQ(log_.entries, c.entries) << c.log_line;
    EXPECT_TRUE(sink_->Contains("Responses from server were not as expected: " +
                                std::string(c.log_line)))
        << c.log_line;
  }
}

TEST_F(BatchRequestTest, UnauthorizedPartsAreRefreshedOnceAndRetriedAsServerFailures) {
  struct Case {
    util::Status refresh;
    bool becomes_500;
  };
  const Case cases[] = {
      {util::Status(), true},
      {util::UnavailableError("token service down"), true},
      {util::PermissionDeniedError("revoked"), false},
      {util::InvalidArgumentError("bad grant"), false},
  };
  for (const Case& c : cases) {
    const std::string name = c.refresh.ToString();
    flow_.result = c.refresh;
    flow_.refreshes = 0;
    delegate_.notices.clear();
    log_ = CallbackLog();
    sink_->Clear();
    RunThreeParts(BatchAnswer({Response(200), Response(401), Response(401)}));
    EXPECT_EQ(flow_.refreshes, 1) << name;
    const std::string code = c.becomes_500 ? "500" : "401";
    const std::string failure = c.becomes_500 ? " internal" : " permission_denied";
    ASSERT_EQ(log_.entries.size(), 4u) << name;
    EXPECT_EQ(log_.entries[0], "part0 200 OK") << name;
    EXPECT_EQ(log_.entries[1].rfind("part1 " + code + failure, 0), 0u) << log_.entries[1];
    EXPECT_EQ(log_.entries[2].rfind("part2 " + code + failure, 0), 0u) << log_.entries[2];
    EXPECT_EQ(log_.entries[3], "batch") << name;
    if (c.becomes_500) {
      ASSERT_EQ(delegate_.notices.size(), 1u) << name;
      EXPECT_EQ(delegate_.notices[0].at("X-Batch"), "yes");
      EXPECT_TRUE(sink_->Contains("Notifying client of invalid credentials in batch response."));
    } else {
      EXPECT_TRUE(delegate_.notices.empty()) << name;
    }
    EXPECT_EQ(sink_->Contains("Failed to refresh credential, error code: "), !c.refresh.ok())
        << name;
  }
}

TEST_F(BatchRequestTest, UnauthorizedPartWithoutCredentialStaysUnauthorized) {
  transport_->answer = BatchAnswer({Response(401), Response(401)});
  auto builder = NewBuilder();
  builder->AddHttpRequest(Get("a", nullptr), log_.Part(0));
  builder->AddHttpRequest(Get("b", &credential_), log_.Part(1));
  builder->Execute(log_.Batch());
  EXPECT_EQ(flow_.refreshes, 0);
  EXPECT_TRUE(delegate_.notices.empty());
  ASSERT_EQ(log_.entries.size(), 3u);
  EXPECT_EQ(log_.entries[0].rfind("part0 401", 0), 0u);
  EXPECT_EQ(log_.entries[1].rfind("part1 401", 0), 0u);
  EXPECT_TRUE(sink_->Contains("Missing credential on individual request."));
}

TEST_F(BatchRequestTest, SetStopFlagSilencesTheAnswer) {
  HoldingExecutor executor;
  transport_->mutable_options()->set_executor(&executor);
  transport_->answer = BatchAnswer({Response(200)});
  auto builder = NewBuilder();
  builder->AddHttpRequest(Get("a", &credential_), log_.Part(0));
  builder->Execute(log_.Batch());
  ASSERT_EQ(executor.size(), 1u);
  stop_flag_->store(true);
  executor.RunAll();
  EXPECT_EQ(transport_->sent.size(), 1u);
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(BatchRequestTest, SetStopFlagSilencesTheRefreshReply) {
  HeldRefreshFlow held;
  credential_.set_flow(&held);
  transport_->answer = BatchAnswer({Response(401)});
  auto builder = NewBuilder();
  builder->AddHttpRequest(Get("a", &credential_), log_.Part(0));
  builder->Execute(log_.Batch());
  ASSERT_EQ(held.held.size(), 1u);
  EXPECT_TRUE(log_.entries.empty());  // everything waits for the refresh
  stop_flag_->store(true);
  held.held[0](util::Status());
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_TRUE(delegate_.notices.empty());
}

TEST_F(BatchRequestTest, ABatchInFlightOutlivesTheNextExecuteAndItsBuilder) {
  HoldingExecutor executor;
  transport_->mutable_options()->set_executor(&executor);
  transport_->answer = BatchAnswer({Response(200, "same")});
  auto builder = NewBuilder();
  CallbackLog second;
  builder->AddHttpRequest(Get("a", &credential_), log_.Part(0));
  builder->Execute(log_.Batch());
  builder->AddHttpRequest(Get("b", &credential_), second.Part(0));
  builder->Execute(second.Batch());
  builder.reset();
  ASSERT_EQ(executor.size(), 2u);
  executor.RunAll();
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "batch"}));
  EXPECT_EQ(second.entries, (std::vector<std::string>{"part0 200 OK", "batch"}));
  EXPECT_EQ(log_.bodies[0], "same\r\n");
  ASSERT_EQ(transport_->sent.size(), 2u);
}

TEST_F(BatchRequestTest, PendingEntriesDroppedWithTheBuilderAreFreed) {
  // Under the leak checker of the sanitizer build, anything the builder kept would fail.
  auto builder = NewBuilder();
  AddThreeMethods(*service_, &credential_, builder.get(), &log_);
  builder->AddHttpRequest(Get("x", &credential_), log_.Part(3));
  EXPECT_EQ(builder->pending_count(), 4u);
  builder.reset();
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_TRUE(transport_->sent.empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
