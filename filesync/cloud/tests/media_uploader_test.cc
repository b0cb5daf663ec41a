// Media upload: the choice of request kind, the upload URLs, the LF-only multipart body
// byte for byte, the errors, and uploads through a method object over the stand-in.
#include "filesync/cloud/service/media_uploader.h"

#include <memory>
#include <set>
#include <string>

#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/torvy_rest.h"
#include "filesync/cloud/service/client_service.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/log_capture.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/tests/service_stand_in_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// With multipart switched off, metadata and unread content cannot travel in one request, which the
// error cases below rely on.
const MediaUploadSpec kNoMultipartSpec = {"simple", "/upload/torvy/v2internal/files", false};

// Callers pass the result as a temporary to set_metadata, so the uploader has to keep its own text
// of it; metadata() returns that text after the temporary is gone.
std::unique_ptr<JsonCppData> Metadata(const std::string& title) {
  auto file = torvy_rest::File::New();
  (*file->MutableStorage())["title"] = title;
  return file;
}

// Drains the request's reader, so take the total length or the reader pointer before calling it. A
// request without a body gives an empty string.
std::string BodyOf(HttpRequest* request) {
  std::string body;
  if (request->content_reader() != nullptr) request->content_reader()->ReadRestToString(&body);
  return body;
}

std::string HeaderOf(HttpRequest* request, const std::string& name) {
  const std::string* value = request->FindHeader(name);
  return value == nullptr ? "<none>" : *value;
}

// The members depend on each other in declaration order: request_ is made by transport_, which
// takes its options from config_. They are built from top to bottom and destroyed in reverse, so
// the order must stay.
class MediaUploaderTest : public ::testing::Test {
 protected:
  // NoBoundarySuffix keeps the multipart boundary at its fixed text, which lets the tests compare
  // whole bodies byte for byte.
  std::unique_ptr<MediaUploader> NewUploader(const MediaUploadSpec* spec = &kSimpleInsertUploadSpec) {
    return std::make_unique<MediaUploader>(spec, "https://h/", "torvy/v2internal/files",
                                           NoBoundarySuffix);
  }
  TransportLayerConfig config_;
  testing::LoopbackTransport transport_{config_.default_transport_options(), ""};
  std::unique_ptr<HttpRequest> request_ = transport_.NewHttpRequest(kHttpPost);
};

TEST_F(MediaUploaderTest, MetadataOnlyGoesToTheMethodUrl) {
  auto uploader = NewUploader();
  ASSERT_TRUE(uploader->set_metadata(*Metadata("a")).ok());
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  // Metadata alone goes to the plain method path, without the /upload prefix and without an
  // uploadType parameter.
  EXPECT_EQ(request_->url(), "https://h/torvy/v2internal/files");
  EXPECT_EQ(HeaderOf(request_.get(), "Content-Type"), "application/json");
  EXPECT_EQ(BodyOf(request_.get()), uploader->metadata());
  EXPECT_NE(uploader->metadata().find("\"title\""), std::string::npos);
}

TEST_F(MediaUploaderTest, ContentOnlyIsAMediaUpload) {
  auto uploader = NewUploader();
  uploader->set_media_content_reader("text/plain", MakeOwnedStringReader("hello"));
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  // Content alone switches to the upload path of the spec, and the body is the bare content under
  // its own type with no part headers around it.
  EXPECT_EQ(request_->url(), "https://h/upload/torvy/v2internal/files?uploadType=media");
  EXPECT_EQ(HeaderOf(request_.get(), "Content-Type"), "text/plain");
  EXPECT_EQ(BodyOf(request_.get()), "hello");
}

TEST_F(MediaUploaderTest, UntypedEmptyContentHasNoUploadType) {
  auto uploader = NewUploader();
  // An empty reader without a type does not make this a media upload, so the method URL is used.
  // It still differs from setting nothing at all, which BuildRequest refuses.
  uploader->set_media_content_reader("", MakeOwnedStringReader(""));
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  EXPECT_EQ(request_->url(), "https://h/torvy/v2internal/files");
}

TEST_F(MediaUploaderTest, MultipartBodyIsLineFeedDelimitedByteForByte) {
  auto uploader = NewUploader();
  ASSERT_TRUE(uploader->set_metadata(*Metadata("a")).ok());
  uploader->set_media_content_reader("text/plain", MakeOwnedStringReader("the content"));
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  EXPECT_EQ(request_->url(), "https://h/upload/torvy/v2internal/files?uploadType=multipart");
  EXPECT_EQ(HeaderOf(request_.get(), "Content-Type"),
            "multipart/related; boundary=_-zarnexapis_client_part");
  // Each part opens with two dashes and the boundary, and an empty line separates its headers from
  // its data. The line feed before the next delimiter belongs to the delimiter and not to the
  // data, so "the content" ends without one. The closing delimiter has two more dashes.
  const std::string expected = "--_-zarnexapis_client_part\n"
                               "Content-Type: application/json\n\n" +
                               uploader->metadata() +
                               "\n--_-zarnexapis_client_part\n"
                               "Content-Type: text/plain\n\n"
                               "the content\n"
                               "--_-zarnexapis_client_part--\n";
  // The length has to be known before any byte is read, so it is checked ahead of BodyOf, which
  // drains the reader.
  EXPECT_EQ(request_->content_reader()->total_length(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(BodyOf(request_.get()), expected);
  EXPECT_EQ(expected.find('\r'), std::string::npos);
}

TEST_F(MediaUploaderTest, MetadataAndTypeWithoutReaderHaveAnEmptyContentPart) {
  auto uploader = NewUploader();
  ASSERT_TRUE(uploader->set_metadata(*Metadata("a")).ok());
  // A type with a null reader still counts as media, so a second part is written with no data in
  // it.
  uploader->set_media_content_reader("image/png", nullptr);
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  const std::string body = BodyOf(request_.get());
  // Of the three line feeds after image/png, the first ends the header line, the second is the
  // empty line after the headers, and the third starts the closing delimiter. Nothing stands
  // between the last two because the content is empty.
  const std::string tail = "Content-Type: image/png\n\n\n--_-zarnexapis_client_part--\n";
  // Without this check a shorter body would make the unsigned subtraction below wrap around, and
  // substr would throw instead of the test failing plainly.
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST_F(MediaUploaderTest, ErrorsOfBuildRequest) {
  auto nothing = NewUploader();
  // Earlier records are dropped so that the message found below can only come from this call.
  platform_testing::ClearLogRecords();
  util::Status status = nothing->BuildRequest(request_.get(), nullptr);
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Neither content nor metadata provided");
  EXPECT_TRUE(BaseLogContains("Neither content nor metadata provided"));

  auto unread = NewUploader(&kNoMultipartSpec);
  ASSERT_TRUE(unread->set_metadata(*Metadata("a")).ok());
  unread->set_media_content_reader("text/plain", MakeOwnedStringReader("x"));
  // The content still has a byte to send, so it cannot be dropped in favour of the metadata and
  // the build is refused.
  status = unread->BuildRequest(request_.get(), nullptr);
  EXPECT_EQ(status.error_code(), util::error::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "Media spec does not support multipart uploads");

  auto failed = NewUploader(&kNoMultipartSpec);
  ASSERT_TRUE(failed->set_metadata(*Metadata("a")).ok());
  // The spec is the same as above, but the reader has already failed. That is reported ahead of
  // the missing multipart support, and as DATA_LOSS with a fixed message instead of the reader's
  // own UNKNOWN and "disk".
  failed->set_media_content_reader("text/plain",
                                   MakeFailedReader(util::Status(util::error::UNKNOWN, "disk")));
  status = failed->BuildRequest(request_.get(), nullptr);
  EXPECT_EQ(status.error_code(), util::error::DATA_LOSS);
  EXPECT_EQ(status.error_message(), "Error reading media content");
  // None of the three failures has set a URL on the shared request, so the successful build below
  // starts from an untouched one.
  EXPECT_EQ(request_->url(), "");

  // Finished content without multipart support: the metadata alone is sent.
  auto finished = NewUploader(&kNoMultipartSpec);
  ASSERT_TRUE(finished->set_metadata(*Metadata("a")).ok());
  finished->set_media_content_reader("text/plain", MakeOwnedStringReader(""));
  ASSERT_TRUE(finished->BuildRequest(request_.get(), nullptr).ok());
  EXPECT_EQ(request_->url(), "https://h/torvy/v2internal/files");
}

TEST_F(MediaUploaderTest, SecondBuildFailsWithoutTouchingTheRequest) {
  auto uploader = NewUploader();
  ASSERT_TRUE(uploader->set_metadata(*Metadata("a")).ok());
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), nullptr).ok());
  DataReader* body = request_->content_reader();
  // The URL is changed by hand after the first build, so a second build that wrote its own URL
  // would be noticed.
  request_->set_url("https://h/kept");
  platform_testing::ClearLogRecords();
  util::Status status = uploader->BuildRequest(request_.get(), nullptr);
  EXPECT_EQ(status.error_code(), util::error::INTERNAL);
  EXPECT_EQ(status.error_message(), "BuildRequest already called");
  EXPECT_TRUE(BaseLogContains("BuildRequest already called"));
  EXPECT_EQ(request_->url(), "https://h/kept");
  // Compares pointers and not text: the very same reader must still be attached, neither replaced
  // nor read.
  EXPECT_EQ(request_->content_reader(), body);
}

TEST_F(MediaUploaderTest, FailingUrlBuilderLeavesTheUploaderAsItWas) {
  auto uploader = NewUploader(&kSimpleUpdateUploadSpec);
  uploader->set_media_content_reader("text/plain", MakeOwnedStringReader("x"));
  auto refuse = [](const std::string&, std::string*) {
    return util::Status(util::error::INVALID_ARGUMENT, "bad id");
  };
  // The status of the URL builder is passed on unchanged. Since built() stays false, the same
  // uploader may be tried again with another builder.
  EXPECT_EQ(uploader->BuildRequest(request_.get(), refuse).error_message(), "bad id");
  EXPECT_FALSE(uploader->built());
  std::string seen_template;
  // The builder receives the template with {fileId} still unexpanded and the uploadType query
  // already attached, and writes the final URL through its second argument.
  auto expand = [&](const std::string& url_template, std::string* url) {
    seen_template = url_template;
    *url = "https://h/upload/torvy/v2internal/files/id1?uploadType=media";
    return util::Status();
  };
  ASSERT_TRUE(uploader->BuildRequest(request_.get(), expand).ok());
  EXPECT_EQ(seen_template, "https://h/upload/torvy/v2internal/files/{fileId}?uploadType=media");
  // The content was set once, before the refused attempt, so finding it here shows that the
  // failure did not consume it.
  EXPECT_EQ(BodyOf(request_.get()), "x");
}

TEST_F(MediaUploaderTest, UploadBeforeBuildIsRecordedAndNotSent) {
  auto uploader = NewUploader();
  platform_testing::ClearLogRecords();
  int calls = 0;
  // The callback counts its runs because it must run exactly once, before UploadAsync returns,
  // even though nothing was sent. The error reaches it through the request's state.
  uploader->UploadAsync(request_.get(), [&](HttpRequest* request) {
    ++calls;
    EXPECT_EQ(request->mutable_state()->transport_status().error_message(),
              "Uploader was not prepared");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(BaseLogContains("Uploader was not prepared"));
  EXPECT_TRUE(request_->mutable_state()->done());

  // The first request is already done, so the synchronous form is tried on a new one.
  auto other = transport_.NewHttpRequest(kHttpPost);
  EXPECT_EQ(uploader->Upload(other.get()).error_message(), "Uploader was not prepared");
}

TEST(MultipartBoundaryTest, RandomSuffixIsHexAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    // A null suffix maker selects the random suffix, in contrast to the NoBoundarySuffix passed by
    // the fixture above.
    const std::string boundary = MakeBoundary(kMediaUploadBoundary, nullptr);
    // MIME allows at most 70 characters in a boundary. The fixed text has 24 and the suffix 32,
    // which makes 56.
    EXPECT_LE(boundary.size(), 70u);
    const std::string suffix = boundary.substr(std::string(kMediaUploadBoundary).size());
    EXPECT_EQ(suffix.size(), 32u);
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(boundary);
  }
  // A set drops duplicates, so a size of 8 means that all eight boundaries differ.
  EXPECT_EQ(seen.size(), 8u);
  // Leaving out the suffix argument must also give a boundary that differs from the fixed text.
  MediaUploader uploader(&kSimpleInsertUploadSpec, "https://h/", "p");
  EXPECT_NE(uploader.boundary(), kMediaUploadBoundary);
}

// An insert method with an uploader, as the generated client builds it.
class UploadMethod : public ClientServiceRequest {
 public:
  UploadMethod(const ClientService* service, AuthCredential* credential)
      : ClientServiceRequest(service, credential, kHttpPost, "files") {}
};

// Runs uploads through a whole method object against the scripted server of the base fixture, so
// that what is checked is the request as the server received it.
class UploadStandInTest : public ServiceStandInTest {
 protected:
  UploadStandInTest() : ServiceStandInTest("torvy/v2internal/") {}
  std::unique_ptr<UploadMethod> NewMethod() {
    auto method = std::make_unique<UploadMethod>(service_.get(), &credential_);
    // The uploader gets its root and path from the service, so its URLs lead to the same server as
    // the method's own. No suffix maker is passed, so the boundary is random here. The method
    // takes ownership of the uploader.
    method->set_media_uploader(std::make_unique<MediaUploader>(
        &kSimpleInsertUploadSpec, std::string(service_->service_root()),
        std::string(service_->service_path()) + "files"));
    return method;
  }
};

TEST_F(UploadStandInTest, MultipartUploadArrivesWhole) {
  server_->Script({testing::ScriptedAnswer()});
  auto method = NewMethod();
  // A borrowed pointer, valid only as long as method lives.
  MediaUploader* uploader = method->media_uploader();
  ASSERT_TRUE(uploader->set_metadata(*Metadata("report")).ok());
  // Content holding the fixed boundary text cannot end its part: the real boundary differs.
  const std::string content = "line\n--_-zarnexapis_client_part--\nmore";
  uploader->set_media_content_reader("text/plain", MakeOwnedStringReader(content));
  ASSERT_TRUE(method->Execute().ok());
  const auto received = server_->Requests();
  // Stops the test here if nothing arrived, because the checks below index the first request.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line,
            "POST " + server_->HttpsUrl("/upload/torvy/v2internal/files?uploadType=multipart") + " HTTP/1.1");
  // The boundary has a random suffix, so the expected body is put together from the uploader's own
  // value and not from a literal.
  const std::string boundary = uploader->boundary();
  ASSERT_NE(received[0].Header("Content-Type"), nullptr);
  EXPECT_EQ(*received[0].Header("Content-Type"), "multipart/related; boundary=" + boundary);
  // The length of all parts is known, so the body is sent with Content-Length; the next test shows
  // the other case.
  ASSERT_NE(received[0].Header("Content-Length"), nullptr);
  const std::string expected = "--" + boundary + "\nContent-Type: application/json\n\n" +
                               uploader->metadata() + "\n--" + boundary +
                               "\nContent-Type: text/plain\n\n" + content + "\n--" + boundary +
                               "--\n";
  EXPECT_EQ(received[0].body, expected);
  // The server's own MIME parser finds exactly the two parts, the content whole although
  // it holds the fixed boundary text.
  ASSERT_EQ(received[0].parts.size(), 2u);
  EXPECT_EQ(received[0].parts[0].headers,
            testing::HeaderList({{"Content-Type", "application/json"}}));
  EXPECT_EQ(received[0].parts[0].body, uploader->metadata());
  EXPECT_EQ(received[0].parts[1].headers, testing::HeaderList({{"Content-Type", "text/plain"}}));
  EXPECT_EQ(received[0].parts[1].body, content);
}

TEST_F(UploadStandInTest, MediaUploadOfUnknownLengthIsChunked) {
  server_->Script({testing::ScriptedAnswer()});
  auto method = NewMethod();
  const std::string content(5000, 'z');
  // The reader cannot tell its length, so no Content-Length can be announced and the body has to
  // go out in chunks.
  method->media_uploader()->set_media_content_reader(
      "application/octet-stream", std::make_unique<UnknownLengthReader>(content));
  int calls = 0;
  method->ExecuteAsync([&](HttpRequest* request) {
    ++calls;
    EXPECT_EQ(request->response()->http_code(), 200);
  });
  // The exchange is complete when ExecuteAsync returns, which is why the counter and the recorded
  // requests can be read without waiting.
  EXPECT_EQ(calls, 1);
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line,
            "POST " + server_->HttpsUrl("/upload/torvy/v2internal/files?uploadType=media") + " HTTP/1.1");
  ASSERT_NE(received[0].Header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(*received[0].Header("Transfer-Encoding"), "chunked");
  // The recorded body is the content alone, with the chunk framing already removed.
  EXPECT_EQ(received[0].body, content);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
