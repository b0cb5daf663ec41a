// Multipart batches over the storage stand-in through the loopback TLS transport. The
// stand-in parses every body with its own MIME library and answers with a batch body
// written by it (its own quoted boundary): the golden bodies go over the wire as they
// are, the server's parse agrees with them, and the answers reach their parts.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesync/cloud/tests/batch_test_support.h"
#include "filesync/cloud/tests/service_stand_in_fixture.h"

namespace vasko {
namespace cloud {
namespace {

using testing::ReceivedPart;
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy_rest::TorvyService;

// The reason is "Unauthorized" for 401 and "OK" for any other status, so Inner(204) goes out as
// 204 OK.
ScriptedAnswer Inner(int status, const std::string& body = "") {
  ScriptedAnswer answer;
  answer.status = status;
  answer.reason = status == 401 ? "Unauthorized" : "OK";
  answer.body = body;
  // An empty body gets no Content-Type, so Inner(204) and Inner(401) are parts with neither a body
  // nor that header.
  if (!body.empty()) answer.headers = {{"Content-Type", "application/json"}};
  return answer;
}

// Wraps the part answers in one outer answer, in the order of the request's parts. X-Batch-Id is
// set on the outer answer alone, so a test that finds it in a credential notice knows that the
// notice carries the outer headers.
ScriptedAnswer BatchOf(std::vector<ScriptedAnswer> inner) {
  ScriptedAnswer answer;
  answer.as_batch = true;
  answer.batch = std::move(inner);
  answer.headers = {{"X-Batch-Id", "b1"}};
  return answer;
}

class BatchStandInTest : public ServiceStandInTest {
 protected:
  BatchStandInTest() : ServiceStandInTest("torvy/v2internal/") {}

  void SetUp() override {
    ServiceStandInTest::SetUp();
    // The root ends in a slash because AddUploadParts appends "upload/torvy/..." straight to
    // service_root().
    torvy_ = std::make_unique<TorvyService>(NewLoopbackTransport(), server_->HttpsUrl("/"));
    // The custom environment points the mixed batch at the stand-in's API host.
    options_.set_backend_instance(torvy_api::TorvyOptions::CUSTOM);
    options_.set_api_root_url(server_->HttpsUrl(""));
  }

  // The builder gets raw pointers to the fixture's service and delegate, so it must not be used
  // after the fixture is gone. Comparing with golden files also needs bodies that come out the
  // same on each run, boundaries included.
  std::unique_ptr<BatchRequestBuilder> NewBuilder() {
    return std::make_unique<BatchRequestBuilder>(options_, torvy_.get(), &delegate_, nullptr,
                                                 ServiceEndpoints::Placeholders(),
                                                 NoBoundarySuffix);
  }

  // A function that returns a value can't use ASSERT_EQ, so a wrong count is recorded and the test
  // goes on. With no request it returns an empty one, which makes the caller's checks fail instead
  // of indexing an empty vector.
  ReceivedRequest OnlyRequest() {
    std::vector<ReceivedRequest> received = server_->Requests();
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? ReceivedRequest() : received[0];
  }

  std::unique_ptr<TorvyService> torvy_;
  torvy_api::TorvyOptions options_;
  RecordingPlatformDelegate delegate_;
  // The callbacks from Part() and Batch() keep this object's address, so it has to outlive the
  // builder that holds them.
  CallbackLog log_;
};

TEST_F(BatchStandInTest, MixedBatchOfThreeMethods) {
  server_->Script({BatchOf({Inner(200, "{\"id\":\"a\",\"title\":\"t\"}"),
                            Inner(200, "{\"id\":\"new\"}"), Inner(204)})});
  auto builder = NewBuilder();
  AddThreeMethods(*torvy_, &credential_, builder.get(), &log_);
  // The checks below read the log without waiting, so they rely on the callbacks having fired by
  // the time Execute returns.
  builder->Execute(log_.Batch());

  const ReceivedRequest request = OnlyRequest();
  EXPECT_EQ(request.request_line, "POST " + server_->HttpsUrl("/batch") + " HTTP/1.1");
  EXPECT_EQ(request.body,
            ReplaceAll(ReadGolden("mixed_batch.golden"), "https://api.test", server_->HttpsUrl("")));
  ASSERT_EQ(request.parts.size(), 3u);
  // The comma in "id,title" becomes %2C, and the slash in the id "b/c" becomes %2F, which keeps
  // the id a single path segment.
  const char* lines[] = {"GET /torvy/v2internal/files/a?fields=id%2Ctitle",
                         "POST /torvy/v2internal/files", "DELETE /torvy/v2internal/files/b%2Fc"};
  for (size_t i = 0; i < 3; ++i) {
    const ReceivedPart& part = request.parts[i];
    const std::string line = lines[i];
    const size_t space = line.find(' ');
    // Puts the server root between method and path: for "GET /torvy/..." the space is at 3, so
    // "GET " comes first, then the root, then the path from index 4.
    EXPECT_EQ(part.request_line, line.substr(0, space + 1) + server_->HttpsUrl("") +
                                     line.substr(space + 1) + " HTTP/1.1");
    ASSERT_NE(part.RequestHeader("Authorization"), nullptr) << i;
    EXPECT_EQ(*part.RequestHeader("Authorization"), "Bearer tok");
  }
  EXPECT_EQ(request.parts[1].request_body, "{\"title\":\"n\"}\n");
  ASSERT_NE(request.parts[1].RequestHeader("Content-Type"), nullptr);
  EXPECT_EQ(*request.parts[1].RequestHeader("Content-Type"), "application/json");

  // The batch entry comes last, after the parts in the order they were added.
  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "part1 200 OK",
                                                    "part2 204 OK", "batch"}));
  auto file = torvy_rest::File::New();
  // Loading also shows that the line break left at the end of a part's text doesn't upset the JSON
  // reader.
  ASSERT_TRUE(file->LoadFromJsonReader(MakeOwnedStringReader(log_.bodies[0]).get()).ok());
  EXPECT_EQ(file->Storage()["title"].asString(), "t");
  // A response text runs up to the next marker line, so it keeps the CRLF before it.
  EXPECT_EQ(log_.bodies[1], "{\"id\":\"new\"}\r\n");
}

TEST_F(BatchStandInTest, UploadBatchWithMedia) {
  server_->Script({BatchOf({Inner(200, "{\"id\":\"p\"}"), Inner(200, "{\"id\":\"f1\"}"),
                            Inner(200)})});
  auto builder = NewBuilder();
  AddUploadParts(*torvy_, &credential_, builder.get(), &log_);
  builder->Execute(log_.Batch());

  const ReceivedRequest request = OnlyRequest();
  const std::string host = "127.0.0.1:" + std::to_string(server_->tls_port());
  EXPECT_EQ(request.request_line, "PUT " + server_->HttpsUrl("/upload/torvy") + " HTTP/1.1");
  ASSERT_NE(request.Header("x-zarn-upload-protocol"), nullptr);
  EXPECT_EQ(*request.Header("x-zarn-upload-protocol"), "batch");
  // AddUploadParts sets a credential on the first part only, yet the outer request carries the
  // token too.
  ASSERT_NE(request.Header("Authorization"), nullptr);
  EXPECT_EQ(*request.Header("Authorization"), "Bearer tok");
  // Here parts name the service in a host header without a scheme, so only "host: api.test" is
  // replaced, by address and port.
  EXPECT_EQ(request.body,
            ReplaceAll(ReadGolden("upload_batch.golden"), "host: api.test", "host: " + host));
  ASSERT_EQ(request.parts.size(), 3u);
  const ReceivedPart& insert = request.parts[0];
  EXPECT_EQ(insert.request_line, "POST /upload/torvy/v2internal/files?uploadType=multipart HTTP/1.1");
  ASSERT_NE(insert.RequestHeader("host"), nullptr);
  EXPECT_EQ(*insert.RequestHeader("host"), host);
  ASSERT_EQ(insert.request_parts.size(), 2u);
  EXPECT_EQ(insert.request_parts[0].body, "{\"title\":\"photo\"}");
  // The explicit length of 8 keeps the NUL and the "m" after it; without it the string would end
  // after the six bytes before the NUL.
  EXPECT_EQ(insert.request_parts[1].body, std::string("\x89PNG\r\n\0m", 8));
  // The server's own digest of the content it received.
  EXPECT_EQ(insert.request_parts[1].sha256,
            "662af112b9a72af547cfbbd309b61f30bc6a4f32fc67131c7ba96e46e8039c3d");
  // The update was given neither metadata nor media, but still travels as two parts: an empty JSON
  // object and an empty body.
  ASSERT_EQ(request.parts[1].request_parts.size(), 2u);
  EXPECT_EQ(request.parts[1].request_parts[0].body, "{}");
  EXPECT_EQ(request.parts[1].request_parts[1].body, "");
  EXPECT_EQ(request.parts[1].request_parts[1].sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A URL outside the service root stays absolute in the request line, unlike the insert's, which
  // is cut to its path.
  EXPECT_EQ(request.parts[2].request_line, "GET https://elsewhere.test/files/x HTTP/1.1");

  EXPECT_EQ(log_.entries, (std::vector<std::string>{"part0 200 OK", "part1 200 OK",
                                                    "part2 200 OK", "batch"}));
  EXPECT_EQ(log_.bodies[1], "{\"id\":\"f1\"}\r\n");
}

TEST_F(BatchStandInTest, UnauthorizedPartIsRefreshedOnce) {
  struct Case {
    util::Status refresh;
    const char* second_part;
    size_t notices;
  };
  // A refresh that succeeds reports the part as 500 and raises one notice; a refused one leaves it
  // at 401 and raises none.
  const Case cases[] = {
      {util::Status(), "part1 500 internal: Http(500) Internal Server Error", 1},
      {util::PermissionDeniedError("revoked"), "part1 401 permission_denied: Http(401) Unauthorized",
       0},
  };
  for (const Case& c : cases) {
    // Both cases share the fixture, so the refresh count, notices and log are reset; otherwise the
    // second case would count the first one's entries too.
    flow_.result = c.refresh;
    flow_.refreshes = 0;
    delegate_.notices.clear();
    log_ = CallbackLog();
    // Only the middle part is refused, so its neighbours show that a 401 leaves the other answers
    // alone.
    server_->Script({BatchOf({Inner(200, "{}"), Inner(401), Inner(200, "{}")})});
    auto builder = NewBuilder();
    for (int i = 0; i < 3; ++i) {
      auto get = torvy_->files().NewGetMethod(&credential_, "f" + std::to_string(i));
      builder->AddRequest(std::move(get), log_.Part(i));
    }
    builder->Execute(log_.Batch());
    EXPECT_EQ(flow_.refreshes, 1);
    EXPECT_EQ(log_.entries,
              (std::vector<std::string>{"part0 200 OK", c.second_part, "part2 200 OK", "batch"}));
    // Stops the test on a wrong count, before notices[0] is read.
    ASSERT_EQ(delegate_.notices.size(), c.notices);
    if (c.notices == 1) {
      EXPECT_EQ(delegate_.notices[0].at("X-Batch-Id"), "b1");
    }
  }
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
