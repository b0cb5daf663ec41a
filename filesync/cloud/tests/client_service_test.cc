// Client services and method objects: URL joins, template expansion, the media-download
// rule, the execution paths and ParseResponse, over the stand-in where bytes move.
#include "filesync/cloud/service/client_service.h"

#include <memory>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "base/vlog_is_on.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/torvy_rest.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/log_capture.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/tests/service_stand_in_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using testing::ScriptedAnswer;

// `config` owns the error handler of the options and outlives the transport.
std::unique_ptr<HttpTransport> NewLoopback(const TransportLayerConfig& config,
                                           const std::string& pem = std::string()) {
  return std::make_unique<testing::LoopbackTransport>(config.default_transport_options(), pem);
}

// A method "files/{fileId}" whose variable is the id, and one optional parameter.
class TestMethod : public ClientServiceRequest {
 public:
  TestMethod(const ClientService* service, AuthCredential* credential, const std::string& tmpl,
             bool* destroyed = nullptr)
      : ClientServiceRequest(service, credential, kHttpGet, tmpl), destroyed_(destroyed) {}
  ~TestMethod() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  std::string file_id;
  std::string extra_query;

  util::Status AppendVariable(const std::string& name, const util::UriTemplateConfig& config,
                              std::string* target) override {
    if (name != "fileId") return util::Status(util::error::INVALID_ARGUMENT, "unknown " + name);
    util::UriTemplate::AppendValue(file_id, config, target);
    return util::Status();
  }
  util::Status AppendOptionalQueryParameters(std::string* target) override {
    *target += extra_query;
    return ClientServiceRequest::AppendOptionalQueryParameters(target);
  }

 private:
  bool* destroyed_;
};

TEST(ClientServiceTest, JoinsRootAndPathWithOneSlash) {
  TransportLayerConfig config;
  struct Case {
    const char* root;
    const char* path;
  } cases[] = {{"https://h", "torvy/v2/"}, {"https://h/", "torvy/v2/"},
               {"https://h", "/torvy/v2/"}, {"https://h/", "/torvy/v2/"},
               {"https://h//", "//torvy/v2/"}};
  for (const Case& c : cases) {
    ClientService service(c.root, c.path, NewLoopback(config));
    EXPECT_EQ(service.service_url(), "https://h/torvy/v2/") << c.root << " + " << c.path;
    EXPECT_EQ(service.service_root(), "https://h/");
    EXPECT_EQ(service.service_path(), "torvy/v2/");
  }
  ClientService service("https://a", "p", NewLoopback(config));
  service.SetServiceUrl("https://b/", "/q/");
  EXPECT_EQ(service.service_url(), "https://b/q/");
  EXPECT_EQ(service.service_root(), "https://b/");
  EXPECT_EQ(service.service_path(), "q/");
}

class MethodTest : public ::testing::Test {
 protected:
  std::string Prepare(TestMethod* method, util::Status* status = nullptr) {
    util::Status result = method->PrepareHttpRequest();
    if (status != nullptr) *status = result;
    return method->http_request()->url();
  }
  TransportLayerConfig config_;
  ClientService service_{"https://h", "svc/", NewLoopback(config_)};
  OAuth2Credential credential_;
};

TEST_F(MethodTest, PathVariableIsEscapedAndCannotChangeThePath) {
  TestMethod method(&service_, &credential_, "files/{fileId}");
  method.file_id = "a/../b?x";
  EXPECT_EQ(Prepare(&method), "https://h/svc/files/a%2F..%2Fb%3Fx");
  method.file_id = "a b/c";
  EXPECT_EQ(Prepare(&method), "https://h/svc/files/a%20b%2Fc");
  EXPECT_EQ(method.http_request()->credential(), &credential_);
  EXPECT_EQ(method.http_request()->method(), kHttpGet);
}

TEST_F(MethodTest, FailingVariableFailsPreparationAndKeepsTheUrl) {
  TestMethod method(&service_, &credential_, "files/{other}");
  platform_testing::ClearLogRecords();
  SetAllVlogLevels(1);
  util::Status status;
  const std::string url = Prepare(&method, &status);
  SetAllVlogLevels(0);
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(url.rfind("https://h/svc/files/", 0), 0u) << url;
  EXPECT_TRUE(BaseLogContains("Failed appending variable_name='other'"));
}

TEST_F(MethodTest, DefaultAppendVariableRefusesWithoutStopping) {
  ClientServiceRequest method(&service_, &credential_, kHttpGet, "files/{fileId}");
  EXPECT_EQ(method.PrepareHttpRequest().error_code(), util::error::UNIMPLEMENTED);
}

TEST_F(MethodTest, MediaDownloadRule) {
  struct Case {
    const char* query;
    const char* expected_suffix;
    bool warns;
  } cases[] = {
      {"", "files/x?alt=media", false},
      {"?a=1", "files/x?a=1&alt=media", false},
      {"?alt=media", "files/x?alt=media", false},
      {"?alt=media&b=2", "files/x?alt=media&b=2", false},
      {"?a=1&alt=json", "files/x?a=1&alt=json", true},
      {"?alt=mediax", "files/x?alt=mediax", true},
      // "salt=" is not an alt parameter.
      {"?salt=1", "files/x?salt=1&alt=media", false},
  };
  for (const Case& c : cases) {
    TestMethod method(&service_, &credential_, "files/{fileId}");
    method.file_id = "x";
    method.extra_query = c.query;
    method.set_use_media_download(true);
    platform_testing::ClearLogRecords();
    EXPECT_EQ(Prepare(&method), std::string("https://h/svc/") + c.expected_suffix) << c.query;
    EXPECT_EQ(BaseLogContains("which is inconsistent with 'media' for media-download"), c.warns)
        << c.query;
  }
}

TEST_F(MethodTest, PreparedUrlLogHidesTokenAndKey) {
  TestMethod method(&service_, &credential_, "files/{fileId}");
  method.file_id = "x";
  method.extra_query = "?oauth_token=SECRET1&key=SECRET2&a=1";
  platform_testing::ClearLogRecords();
  SetAllVlogLevels(1);
  Prepare(&method);
  SetAllVlogLevels(0);
  EXPECT_TRUE(BaseLogContains("Prepared url:"));
  EXPECT_FALSE(BaseLogContains("SECRET1"));
  EXPECT_FALSE(BaseLogContains("SECRET2"));
}

TEST_F(MethodTest, ParseResponseChecksStatusAndBody) {
  TestMethod method(&service_, &credential_, "files");
  HttpResponse* response = method.http_request()->response();
  auto file = torvy_rest::File::New();
  (*file->MutableStorage())["id"] = "old";
  // Not yet done: state OK but no body.
  EXPECT_EQ(ClientServiceRequest::ParseResponse(response, file.get()).error_message(),
            "Response has no body to parse.");
  EXPECT_FALSE(file->Storage().isMember("id"));

  response->set_body_reader(MakeOwnedStringReader("{\"id\":\"f1\"}"));
  EXPECT_TRUE(ClientServiceRequest::ParseResponse(response, file.get()).ok());
  EXPECT_EQ(file->Storage()["id"].asString(), "f1");

  method.http_request()->MarkNotSent(util::Status(util::error::ABORTED, "gone"));
  EXPECT_EQ(ClientServiceRequest::ParseResponse(response, file.get()).error_code(),
            util::error::ABORTED);
  EXPECT_FALSE(file->Storage().isMember("id"));
}

TEST_F(MethodTest, FailedPreparationIsRecordedOnExecute) {
  TestMethod method(&service_, &credential_, "files/{nope}");
  EXPECT_EQ(method.Execute().error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_TRUE(method.http_request()->mutable_state()->done());
  EXPECT_EQ(method.http_request()->mutable_state()->transport_status().error_code(),
            util::error::INVALID_ARGUMENT);

  TestMethod async(&service_, &credential_, "files/{nope}");
  int calls = 0;
  async.ExecuteAsync([&](HttpRequest* request) {
    ++calls;
    EXPECT_EQ(request, async.http_request());
  });
  EXPECT_EQ(calls, 1);
}

TEST_F(MethodTest, DetachPreparedRequestKeepsFailureAndDeletesMethod) {
  bool destroyed = false;
  auto* method = new TestMethod(&service_, &credential_, "files/{nope}", &destroyed);
  std::unique_ptr<HttpRequest> request = method->DetachPreparedRequest();
  EXPECT_TRUE(destroyed);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->mutable_state()->transport_status().error_code(),
            util::error::INVALID_ARGUMENT);
  EXPECT_EQ(request->state_code(), HttpRequestState::UNSENT);
}

TEST_F(MethodTest, DestroyWhenDoneBeforeExecutionDefersDeletion) {
  bool destroyed = false;
  auto* method = new TestMethod(&service_, &credential_, "files/{nope}", &destroyed);
  method->DestroyWhenDone();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(method->destroy_when_done());
  HttpRequest* seen = nullptr;
  method->ExecuteAsync([&](HttpRequest* request) {
    seen = request;
    // The request is still whole inside the callback.
    EXPECT_EQ(request->mutable_state()->transport_status().error_code(),
              util::error::INVALID_ARGUMENT);
  });
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(destroyed);
}

TEST_F(MethodTest, DestroyWhenDoneAfterCompletionDeletesAtOnce) {
  bool destroyed = false;
  auto* method = new TestMethod(&service_, &credential_, "files/{nope}", &destroyed);
  EXPECT_FALSE(method->Execute().ok());
  method->DestroyWhenDone();
  EXPECT_TRUE(destroyed);
}

class MethodStandInTest : public ServiceStandInTest {
 protected:
  MethodStandInTest() : ServiceStandInTest("svc/") {}
};

TEST_F(MethodStandInTest, ExecuteSendsTheExpandedUrlAndParses) {
  ScriptedAnswer answer;
  answer.body = "{\"id\":\"f 1\",\"title\":\"T\"}";
  server_->Script({answer});
  TestMethod method(service_.get(), &credential_, "files/{fileId}");
  method.file_id = "f 1";
  ASSERT_TRUE(method.Execute().ok());
  auto file = torvy_rest::File::New();
  ASSERT_TRUE(ClientServiceRequest::ParseResponse(method.http_request()->response(), file.get()).ok());
  EXPECT_EQ(file->Storage()["title"].asString(), "T");
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line, "GET " + server_->HttpsUrl("/svc/files/f%201") + " HTTP/1.1");
  ASSERT_NE(received[0].Header("Authorization"), nullptr);
  EXPECT_EQ(*received[0].Header("Authorization"), "Bearer tok");
}

TEST_F(MethodStandInTest, AutoDestroyingAsyncExecutionGivesAValidRequest) {
  ScriptedAnswer answer;
  answer.status = 404;
  answer.reason = "Not Found";
  answer.body = "{}";
  server_->Script({answer});
  bool destroyed = false;
  auto* method = new TestMethod(service_.get(), &credential_, "files/{fileId}", &destroyed);
  method->file_id = "x";
  method->DestroyWhenDone();
  int code = 0;
  method->ExecuteAsync([&](HttpRequest* request) {
    ASSERT_NE(request, nullptr);
    code = request->response()->http_code();
  });
  // The loopback transport's executor runs inline: the exchange is over here.
  EXPECT_EQ(code, 404);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
