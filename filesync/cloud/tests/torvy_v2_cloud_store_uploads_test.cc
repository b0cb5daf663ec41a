// The REST store's uploads: the content reader over a file-backed content source, the
// resumable session against the stand-in (which keeps the bytes it received with their
// SHA-256 and can drop a PUT mid-body), and the authorized request.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/file_content_source.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/cloud/tests/held_exchange_transport.h"
#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy::ds::MutateItemResponse;
using vasko::testing::FileContentSource;

// Platform whose answer a test flips through the public field. It starts true, so reads reach the
// content unless a test turns it off. Readers and stores hold a pointer to it, so a change made
// after they were built still counts.
class TestPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return background_syncing; }
  bool background_syncing = true;
};

using testing::Sha256Hex;

// ---- The content reader ------------------------------------------------------------------

class ContentReaderTest : public ::testing::Test {
 protected:
  // The content is 1000 bytes long, so a reader at offset 700 with length 300 ends exactly where
  // the file does. The log sink goes in first, before any reader is built, because the
  // constructor's own assertions are looked up in it later.
  void SetUp() override {
    sink_ = CapturingLogSink::Install();
    path_ = WriteFile(dir_.path(), "content", PatternedBytes(1000));
  }

  // Reads once; the count the reader answered (kNone when it did not answer).
  static constexpr int64_t kNone = -99;
  // The callback writes to a local by reference, so this works only with a reader that answers
  // before ReadToBuffer returns. -99 can't be mistaken for a real answer: 0 is the end, -1 a
  // failure, and a positive number counts bytes.
  int64_t ReadOnce(AsyncDataReader* reader, int64_t n, char* buffer) {
    int64_t answered = kNone;
    reader->ReadToBuffer(n, buffer, [&](int64_t count) { answered = count; });
    return answered;
  }
  // The reader gets pointers to the fixture's members and shares status_ as it is at this call. A
  // test that wants another source state, platform or status has to set it before calling this, or
  // change the member in place.
  std::unique_ptr<AsyncDataReaderFromInputStream> Reader(int64_t offset, int64_t length,
                                                         PlatformDelegate* platform) {
    return std::make_unique<AsyncDataReaderFromInputStream>(&path_, &source_, &metrics_, platform,
                                                            status_, offset, length);
  }

  TempDir dir_;
  std::shared_ptr<CapturingLogSink> sink_;
  std::string path_;
  FileContentSource source_;
  RecordingMetrics metrics_;
  TestPlatform platform_;
  // Shared with the reader: a failed read is stored here as well as answered with -1, so the owner
  // of the status learns the reason that the count alone can't carry.
  SharedReadStatus status_ = MakeSharedReadStatus();
};

// The range sets the limit, not the buffer: asked for 1000 with 300 remaining, the reader asks the
// source for 300 at offset 700. That moves it to 1000 with nothing left, and the next read answers
// 0 from its own count.
TEST_F(ContentReaderTest, ReadsAtMostWhatRemainsAndCountsDown) {
  auto reader = Reader(700, 300, &platform_);
  std::vector<char> buffer(1000);
  EXPECT_EQ(ReadOnce(reader.get(), 1000, buffer.data()), 300);
  ASSERT_EQ(source_.reads().size(), 1u);
  EXPECT_EQ(source_.reads()[0].offset, 700);
  EXPECT_EQ(source_.reads()[0].count, 300);
  EXPECT_EQ(source_.reads()[0].mode, 1);
  EXPECT_EQ(std::string(buffer.data(), 300), PatternedBytes(1000).substr(700));
  EXPECT_EQ(ReadOnce(reader.get(), 1000, buffer.data()), 0);  // the end, source not asked
  EXPECT_EQ(source_.reads().size(), 1u);
  EXPECT_EQ(reader->offset(), 1000);
  EXPECT_FALSE(reader->error());
}

// With nothing remaining from the start, the first read is already the end. The one-byte buffer is
// smaller than the 10 asked for, which is fine only because nothing is written.
TEST_F(ContentReaderTest, ALengthOfZeroEndsAtOnceWithoutAskingTheSource) {
  auto reader = Reader(0, 0, &platform_);
  char byte = 0;
  EXPECT_EQ(ReadOnce(reader.get(), 10, &byte), 0);
  EXPECT_TRUE(source_.reads().empty());
}

// A failure sticks. The first read gives 100 bytes, the second fails, and the third answers -1
// from the reader's own state, so the source has seen two reads and not three. Without this a
// later read could succeed and leave a gap in the body.
TEST_F(ContentReaderTest, AFailedReadFailsEveryLaterReadWithoutAskingTheSource) {
  struct Case {
    const char* name;
    bool bytes_with_failure;
  };
  for (const Case& c : {Case{"no bytes", false}, Case{"bytes with the failure", true}}) {
    sink_->Clear();
    metrics_.assertions.clear();
    // Assigning a new source drops the reads recorded for the previous case, which would otherwise
    // add to the count of 2 checked below. The object stays at the same address, so pointers to
    // source_ remain valid.
    source_ = FileContentSource();
    source_.fail_read = 2;
    source_.bytes_with_failure = c.bytes_with_failure;
    // The previous case left FILE_IO_ERROR in the old status, which would satisfy the check below
    // even if this case stored nothing.
    status_ = MakeSharedReadStatus();
    auto reader = Reader(0, 1000, &platform_);
    std::vector<char> buffer(100);
    EXPECT_EQ(ReadOnce(reader.get(), 100, buffer.data()), 100) << c.name;
    EXPECT_EQ(ReadOnce(reader.get(), 100, buffer.data()), -1) << c.name;
    EXPECT_EQ(status_->load(), Status::FILE_IO_ERROR) << c.name;
    EXPECT_TRUE(reader->error()) << c.name;
    EXPECT_EQ(ReadOnce(reader.get(), 100, buffer.data()), -1) << c.name;
    EXPECT_EQ(source_.reads().size(), 2u) << c.name;
    EXPECT_TRUE(sink_->Contains("Read to buffer failed with status FILE_IO_ERROR")) << c.name;
    EXPECT_EQ(sink_->Contains("Read to buffer failed but buffer is not empty."),
              c.bytes_with_failure)
        << c.name;
    // Bytes delivered along with a failure break the source's contract, so they raise an assertion
    // in the metrics besides the log line. A plain failure raises none.
    EXPECT_EQ(metrics_.assertions.size(), c.bytes_with_failure ? 1u : 0u) << c.name;
  }
}

// The source would hand over 32 + 16 = 48 bytes for a request of 32. The buffer has 64, so an
// overrun would land in memory the test owns, where it shows as a changed '#' in the second half.
TEST_F(ContentReaderTest, ASourceThatDeliversMoreThanAskedFailsTheReadAndWritesNothingBeyond) {
  source_.over_deliver = 16;
  auto reader = Reader(0, 1000, &platform_);
  std::vector<char> buffer(64, '#');
  EXPECT_EQ(ReadOnce(reader.get(), 32, buffer.data()), -1);
  EXPECT_EQ(std::string(buffer.data() + 32, 32), std::string(32, '#'));
  EXPECT_NE(status_->load(), Status::SUCCESS);
}

// Progress follows the bytes delivered, not the bytes asked for. Two reads of 500 bring 64 each:
// the second starts at 10 + 64 = 74, and 990 - 128 = 862 remain. Advancing by 500 would skip
// content without any error.
TEST_F(ContentReaderTest, ShortReadsAdvanceByWhatCame) {
  source_.short_reads = 64;
  auto reader = Reader(10, 990, &platform_);
  std::vector<char> buffer(500);
  EXPECT_EQ(ReadOnce(reader.get(), 500, buffer.data()), 64);
  EXPECT_EQ(ReadOnce(reader.get(), 500, buffer.data()), 64);
  EXPECT_EQ(source_.reads()[1].offset, 74);
  EXPECT_EQ(reader->remaining(), 990 - 128);
}

// The reader asks the platform before it asks the source. The read fails with -1, but the shared
// status stays SUCCESS, so a stop by the platform can be told apart from content that couldn't be
// read.
TEST_F(ContentReaderTest, BackgroundSyncingOffStopsReadsButLeavesTheStatus) {
  platform_.background_syncing = false;
  auto reader = Reader(0, 1000, &platform_);
  char buffer[8];
  EXPECT_EQ(ReadOnce(reader.get(), 8, buffer), -1);
  EXPECT_TRUE(source_.reads().empty());
  EXPECT_EQ(status_->load(), Status::SUCCESS);
}

// A request sent again reads its body again from the first byte of the range.
TEST_F(ContentReaderTest, RewindReadsTheRangeAgainFromItsStart) {
  auto reader = Reader(700, 300, &platform_);
  std::vector<char> buffer(1000);
  // A partial read first, so that 100 bytes remain. Rewind has to restore the remaining count as
  // well as the offset: the next read then gives 300, where a reader that only moved its offset
  // back would stop at 100.
  EXPECT_EQ(ReadOnce(reader.get(), 200, buffer.data()), 200);
  ASSERT_TRUE(reader->Rewind());
  EXPECT_EQ(reader->offset(), 700);
  EXPECT_EQ(ReadOnce(reader.get(), 1000, buffer.data()), 300);
  EXPECT_EQ(std::string(buffer.data(), 300), PatternedBytes(1000).substr(700));
  EXPECT_EQ(ReadOnce(reader.get(), 1000, buffer.data()), 0);
}

TEST_F(ContentReaderTest, MissingPiecesAreReportedAndTheReaderStillWorks) {
  // A null platform is reported when the reader is built but doesn't block it: the read below
  // still delivers its 8 bytes, as if syncing were allowed.
  auto reader = std::make_unique<AsyncDataReaderFromInputStream>(&path_, &source_, &metrics_,
                                                                 nullptr, status_, 0, 1000);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (platform)"));
  char buffer[8];
  EXPECT_EQ(ReadOnce(reader.get(), 8, buffer), 8);
  // Built only for the assertions it logs, and never read from: it has no input, and its range is
  // negative.
  AsyncDataReaderFromInputStream negative(nullptr, &source_, &metrics_, &platform_,
                                          MakeSharedReadStatus(), -1, -2);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (input)"));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (offset >= 0)"));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (length >= 0)"));
}

// A known length is the answer itself. An unlimited one is the content's size less the offset, so
// 1000 - 400 = 600. When the size can't be had the answer is -1, which a caller must not take for
// a length.
TEST_F(ContentReaderTest, TotalLengthIsTheLengthOrTheRestOfTheContent) {
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
    Status size_status;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"known length", 0, 300, Status::SUCCESS, 300},
      {"unlimited from 0", 0, kUnlimitedLength, Status::SUCCESS, 1000},
      {"unlimited from 400", 400, kUnlimitedLength, Status::SUCCESS, 600},
      {"unlimited, size fails", 0, kUnlimitedLength, Status::FILE_IO_ERROR, -1},
  };
  for (const Case& c : cases) {
    source_.size_status = c.size_status;
    auto reader = Reader(c.offset, c.length, &platform_);
    int64_t length = -99;
    reader->TotalLengthIfKnown([&](int64_t n) { length = n; });
    EXPECT_EQ(length, c.expected) << c.name;
  }
}

// ---- Upload requests over the stand-in ---------------------------------------------------

class UploadTest : public TorvyV2CloudStoreTest {
 protected:
  // The store isn't built here. Each test calls MakeStore itself, once it has set the options,
  // fields or platform that the store should start with.
  void SetUp() override {
    TorvyV2CloudStoreTest::SetUp();
    init_options_.mutable_write_token_bucket()->set_min_qps(1);
    init_options_.mutable_write_token_bucket()->set_max_qps(100);
    platform_ = &test_platform_;
    content_ = PatternedBytes(150);
    path_ = WriteFile(dir_.path(), "content", content_);
    item_.set_id("file-1");
    item_.set_mime_type("text/plain");
  }

  // Starts the request and runs the loop until its callback has fired. The callback writes to
  // locals by reference, so it must not fire after this returns. UNKNOWN_STATUS in the result
  // means that it never came.
  std::pair<Status, std::string> OpenSession(const torvy::ds::Item& item,
                                             const MutateItemRequest& request) {
    std::pair<Status, std::string> result{Status::UNKNOWN_STATUS, ""};
    bool called = false;
    store_->GetResumableUploadUrl(item, request, [&](Status status, const std::string& url) {
      called = true;
      result = {status, url};
    });
    RunUntil([&] { return called; });
    EXPECT_TRUE(called);
    return result;
  }
  // Opens a session for the item that the stand-in keeps at `session_path`; its URL.
  std::string OpenStandInSession(const std::string& session_path) {
    ScriptedAnswer opened = Json("");
    opened.headers.push_back({"Location", server_->HttpsUrl(session_path)});
    server_->Script({opened});
    const auto [status, url] = OpenSession(item_, MutateItemRequest());
    EXPECT_EQ(status, Status::SUCCESS);
    return url;
  }
  // The initial -7 is neither a byte position nor the -1 that marks a completed session, so an
  // answer that never came can't pass for either.
  std::pair<Status, int64_t> SessionStatus(const std::string& url) {
    std::pair<Status, int64_t> result{Status::UNKNOWN_STATUS, -7};
    bool called = false;
    store_->GetResumableUploadStatus(url, [&](Status status, int64_t next) {
      called = true;
      result = {status, next};
    });
    RunUntil([&] { return called; });
    EXPECT_TRUE(called);
    return result;
  }
  // Reads through upload_source_ and not source_, so a test can put another source in place and
  // keep this helper. The content input is the address of path_: assigning a new path before the
  // call is enough to upload another file.
  MutateItemResponse Upload(const std::string& url, int64_t offset, int64_t length) {
    MutateItemResponse response;
    bool called = false;
    store_->ResumableUpload(url, item_, offset, length, &path_, upload_source_,
                            [&](const MutateItemResponse& r) {
                              called = true;
                              response = r;
                            });
    RunUntil([&] { return called; });
    EXPECT_TRUE(called);
    return response;
  }
  // The expectation marks the test as failed but lets it go on, so the empty case needs its own
  // return: back() on an empty vector is undefined.
  ReceivedRequest Last() {
    std::vector<ReceivedRequest> requests = server_->Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? ReceivedRequest() : requests.back();
  }
  static std::string HeaderOr(const ReceivedRequest& request, const std::string& name) {
    const std::string* value = request.Header(name);
    return value == nullptr ? "<none>" : *value;
  }

  TestPlatform test_platform_;
  FileContentSource source_;
  ContentSource* upload_source_ = &source_;  // what Upload reads
  std::string content_;
  std::string path_;
  torvy::ds::Item item_;
};

TEST_F(UploadTest, OpeningASessionForAKnownItemIsAnEmptyPutToItsUploadUrl) {
  // The one selected field appears as "fields=kind" at the end of the URL. The next test leaves
  // fields_ alone and gets "fields=" with nothing after it.
  fields_ = {1};
  MakeStore();
  ScriptedAnswer opened = Json("");
  opened.headers.push_back({"Location", server_->HttpsUrl("/upload/session/s1")});
  server_->Script({opened});
  // The slash and the blank must be escaped, as %2F and %20. Sent raw, the slash would split the
  // id into two path segments and name another resource.
  item_.set_id("a/b c");
  const auto [status, url] = OpenSession(item_, MutateItemRequest());
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(url, server_->HttpsUrl("/upload/session/s1"));
  const ReceivedRequest sent = Last();
  EXPECT_TRUE(Contains(sent.request_line,
                       "PUT " + server_->HttpsUrl("/upload/torvy/v2internal/files/a%2Fb%20c") +
                           "?uploadType=resumable&supportsTeamTorvys=true&fields=kind"))
      << sent.request_line;
  EXPECT_EQ(HeaderOr(sent, "Content-Length"), "0");
  EXPECT_EQ(HeaderOr(sent, "X-Upload-Content-Type"), "text/plain");
  EXPECT_EQ(HeaderOr(sent, "Authorization"), "Bearer tok");
  EXPECT_TRUE(sent.body.empty());
}

TEST_F(UploadTest, OpeningASessionForALocalItemSendsTheCreationToTheCollection) {
  MakeStore();
  ScriptedAnswer opened = Json("");
  opened.headers.push_back({"Location", server_->HttpsUrl("/upload/session/s2")});
  server_->Script({opened});
  // An item with a local id isn't known to the service yet, so the URL names the collection and
  // this id is not part of it. The id in the body comes from the request's existing_item_id,
  // "gen-5".
  item_.set_id("local-5");
  MutateItemRequest create;
  create.set_type(MutateItemRequest::CREATE);
  create.set_existing_item_id("gen-5");
  create.set_title("Notes");
  const auto [status, url] = OpenSession(item_, create);
  EXPECT_EQ(status, Status::SUCCESS);
  const ReceivedRequest sent = Last();
  // The blank before the address and the " HTTP/1.1" after "fields=" pin both ends of the target.
  // Without them a longer URL, or a list with fields in it, would match as well.
  EXPECT_TRUE(Contains(sent.request_line,
                       " " + server_->HttpsUrl("/upload/torvy/v2internal/files") +
                           "?uploadType=resumable&supportsTeamTorvys=true&fields= HTTP/1.1"))
      << sent.request_line;
  EXPECT_EQ(HeaderOr(sent, "X-Upload-Content-Type"), "text/plain");
  Json::Value body;
  ASSERT_TRUE(ParseJsonText(sent.body, false, &body).ok()) << sent.body;
  EXPECT_EQ(body["id"].asString(), "gen-5");
  EXPECT_EQ(body["title"].asString(), "Notes");
  // The request never set this; the builder adds it to a creation.
  EXPECT_TRUE(body["editable"].asBool());

  // A creation the builder refuses sends nothing.
  create.clear_title();
  const size_t before = server_->Requests().size();
  // With the title cleared the creation can't be built, so the store answers with its own create
  // error and an empty URL. The equal request counts show that nothing was sent.
  const auto refused = OpenSession(item_, create);
  EXPECT_EQ(refused.first, Status::TORVY_CLOUD_STORE_CREATE_ERROR);
  EXPECT_TRUE(refused.second.empty());
  EXPECT_EQ(server_->Requests().size(), before);
}

// Later requests to a session URL carry the Authorization header, so the Location must match the
// configured service in scheme, host and port. A missing or foreign one fails the opening although
// the answer itself was a success, and no URL is handed out.
TEST_F(UploadTest, SessionAnswersWithoutAUsableLocationFail) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    Status status;
    std::string log;
  };
  ScriptedAnswer missing = Json("");
  ScriptedAnswer foreign = Json("");
  foreign.headers.push_back({"Location", "https://elsewhere.example/upload/session/x"});
  ScriptedAnswer other_port = Json("");
  other_port.headers.push_back({"Location", server_->HttpUrl("/upload/session/x")});
  const std::vector<Case> cases = {
      {"no Location", missing, Status::TORVY_CLOUD_STORE_ERROR,
       "Missing Location header field when fetching resumable upload url"},
      {"another host", foreign, Status::TORVY_CLOUD_STORE_ERROR, "outside the configured service"},
      {"another scheme and port", other_port, Status::TORVY_CLOUD_STORE_ERROR,
       "outside the configured service"},
      {"refused", Json("{}", 403), Status::PERMISSION_DENIED, ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    sink_->Clear();
    server_->Script({c.answer});
    const auto [status, url] = OpenSession(item_, MutateItemRequest());
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_TRUE(url.empty()) << c.name;
    // The 403 row has no log text to look for: the service's refusal is passed on as
    // PERMISSION_DENIED.
    if (!c.log.empty()) {
      EXPECT_TRUE(sink_->Contains(c.log)) << c.name;
    }
  }
}

// The answer is the position of the next byte to send. Range names the last byte received, so
// "bytes=0-99" gives 99 + 1 = 100. A 308 without the header means that nothing arrived yet and
// gives 0, and a 200 or 201 means the session is complete and gives -1.
TEST_F(UploadTest, SessionStatusReadsTheRangeTable) {
  struct Case {
    const char* name;
    int code;
    const char* range;  // null: no header
    Status status;
    int64_t next;
  };
  // The sign and blank rows matter because the C number parsers accept "+5", "-5" and " 5", while
  // here only digits may follow the dash. The largest int64 is a valid number but is refused too:
  // the next position, one more, would not fit.
  const std::vector<Case> cases = {
      {"received 100", 308, "bytes=0-99", Status::SUCCESS, 100},
      {"complete 201", 201, nullptr, Status::SUCCESS, -1},
      {"complete 200", 200, nullptr, Status::SUCCESS, -1},
      {"nothing yet", 308, nullptr, Status::SUCCESS, 0},
      {"nothing after the dash", 308, "bytes=0-", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"no dash", 308, "12", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"a sign", 308, "bytes=0-+5", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"a minus sign", 308, "bytes=0--5", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"a blank", 308, "bytes=0- 5", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"trailing text", 308, "bytes=0-5x", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"largest int64", 308, "bytes=0-9223372036854775807", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"overflow", 308, "bytes=0-99999999999999999999", Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"no Range on 204", 204, nullptr, Status::TORVY_CLOUD_STORE_ERROR, 0},
      {"service failure", 500, nullptr, Status::TEMPORARILY_UNAVAILABLE, 0},
  };
  MakeStore();
  const std::string url = server_->HttpsUrl("/upload/x?upload_id=1");
  for (const Case& c : cases) {
    sink_->Clear();
    ScriptedAnswer answer;
    answer.status = c.code;
    answer.reason = "R";
    if (c.range != nullptr) answer.headers.push_back({"Range", c.range});
    server_->Script({answer});
    const auto [status, next] = SessionStatus(url);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(next, c.next) << c.name;
    // A 204 is neither complete nor a 308, so a missing Range can't be read as "nothing yet" and
    // is reported as an error.
    if (c.code == 204) {
      EXPECT_TRUE(
          sink_->Contains("Missing Range header field when fetching resumable upload status"));
    }
    // The log repeats the whole header value as received, so a malformed answer can be recognized
    // from the log alone.
    if (c.range != nullptr && c.status != Status::SUCCESS) {
      EXPECT_TRUE(sink_->Contains(std::string("Invalid format of Range header field: ") + c.range))
          << c.name;
    }
  }
  const ReceivedRequest sent = server_->Requests().at(0);
  EXPECT_EQ(sent.method(), "POST");
  EXPECT_EQ(HeaderOr(sent, "Content-Length"), "0");
  EXPECT_EQ(HeaderOr(sent, "Content-Range"), "bytes */*");
  EXPECT_EQ(HeaderOr(sent, "Authorization"), "Bearer tok");
}

TEST_F(UploadTest, UploadsCarryTheirLengthsAndTheRightBytes) {
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
    std::string content_length;
    std::string content_range;
    std::string body;
  };
  // The last byte named is offset + length - 1: from 100 with 50 bytes, "bytes 100-149/150". An
  // unlimited length is first resolved to 150 - 40 = 110, so the request can state its
  // Content-Length. A single PUT that carries the whole content names no range.
  const std::vector<Case> cases = {
      {"from 0", 0, 150, "150", "<none>", content_.substr(0)},
      {"from 100", 100, 50, "50", "bytes 100-149/150", content_.substr(100)},
      {"unlimited from 40", 40, kUnlimitedLength, "110", "bytes 40-149/150", content_.substr(40)},
  };
  MakeStore();
  const std::string url = server_->HttpsUrl("/upload/x?upload_id=1");
  for (const Case& c : cases) {
    server_->Script({Json(R"({"id":"file-1","title":"T"})")});
    const MutateItemResponse response = Upload(url, c.offset, c.length);
    EXPECT_EQ(response.status(), Status::SUCCESS) << c.name << ": " << response.error_message();
    EXPECT_EQ(response.item_id(), "file-1") << c.name;
    const ReceivedRequest sent = Last();
    EXPECT_EQ(sent.method(), "PUT") << c.name;
    EXPECT_EQ(HeaderOr(sent, "Content-Length"), c.content_length) << c.name;
    EXPECT_EQ(HeaderOr(sent, "Content-Range"), c.content_range) << c.name;
    EXPECT_EQ(HeaderOr(sent, "Content-Type"), "text/plain") << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
  }
}

// The source fails with DISK_FULL and not the FILE_IO_ERROR seen in the reader tests, which shows
// that the upload hands on the read's own status. The success scripted for the server must not
// replace it.
TEST_F(UploadTest, AFailedReadIsTheUploadsStatus) {
  MakeStore();
  source_.fail_read = 1;
  source_.failure = Status::DISK_FULL;
  server_->Script({Json(R"({"id":"file-1","title":"T"})")});
  const MutateItemResponse response = Upload(server_->HttpsUrl("/upload/x"), 0, 150);
  EXPECT_EQ(response.status(), Status::DISK_FULL);
  EXPECT_FALSE(response.has_item());
}

TEST_F(UploadTest, UploadsThatCannotBeSentRightAreRefusedBeforeAnyByte) {
  struct Case {
    const char* name;
    std::string url;
    int64_t offset;
    int64_t length;
    Status size_status;
    Status status;
  };
  MakeStore();
  // The overflow row has a valid offset and a valid length whose sum, 10 + (max - 5), exceeds
  // int64. The user information row has the right host and port and is refused for the "u@" alone.
  // Offset 151 in a content of 150 would leave a length of -1.
  const std::vector<Case> cases = {
      {"another host", "https://elsewhere.example/upload/x", 0, 150, Status::SUCCESS,
       Status::TORVY_CLOUD_STORE_ERROR},
      {"plain http", server_->HttpUrl("/upload/x"), 0, 150, Status::SUCCESS,
       Status::TORVY_CLOUD_STORE_ERROR},
      {"user information", "https://u@127.0.0.1:" + std::to_string(server_->tls_port()) + "/x", 0,
       150, Status::SUCCESS, Status::TORVY_CLOUD_STORE_ERROR},
      {"negative offset", server_->HttpsUrl("/upload/x"), -1, 150, Status::SUCCESS,
       Status::INVALID_ARGUMENT},
      {"negative length", server_->HttpsUrl("/upload/x"), 0, -5, Status::SUCCESS,
       Status::INVALID_ARGUMENT},
      {"overflowing range", server_->HttpsUrl("/upload/x"), 10,
       std::numeric_limits<int64_t>::max() - 5, Status::SUCCESS, Status::INVALID_ARGUMENT},
      {"unlimited, size unknown", server_->HttpsUrl("/upload/x"), 0, kUnlimitedLength,
       Status::FILE_IO_ERROR, Status::FILE_IO_ERROR},
      {"unlimited, offset beyond", server_->HttpsUrl("/upload/x"), 151, kUnlimitedLength,
       Status::SUCCESS, Status::INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    source_.size_status = c.size_status;
    const MutateItemResponse response = Upload(c.url, c.offset, c.length);
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_FALSE(response.error_message().empty()) << c.name;
  }
  // A session URL of another host is not even asked about.
  const auto status = SessionStatus("https://elsewhere.example/upload/x");
  EXPECT_EQ(status.first, Status::TORVY_CLOUD_STORE_ERROR);
  // Checked once after all cases, so it covers the status question as well. An unlimited length
  // does ask the source for its size, but nothing may be read or sent before the URL and the range
  // have passed.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(source_.reads().empty());
}

TEST_F(UploadTest, ACutUploadResumesFromTheServicesCountAlsoAfterARestart) {
  content_ = PatternedBytes(100000);
  path_ = WriteFile(dir_.path(), "big", content_);
  MakeStore();
  const std::string session_path = "/upload/session/e2e";
  const std::string url = OpenStandInSession(session_path);
  ASSERT_FALSE(url.empty());

  // The first PUT loses its connection after 37,000 bytes.
  server_->CutSessionAfter(session_path, 37000);
  const MutateItemResponse cut = Upload(url, 0, static_cast<int64_t>(content_.size()));
  EXPECT_NE(cut.status(), Status::SUCCESS);
  EXPECT_EQ(server_->Sessions()[session_path].size, 37000);

  // A new store (the engine restarted) asks the session and sends the rest.
  store_->Shutdown();
  // The new store knows nothing of the first upload. The session URL is all that is carried over,
  // and the position comes from the service and not from what the old store believed it had sent.
  MakeStore();
  const auto [status, next] = SessionStatus(url);
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(next, 37000);
  const MutateItemResponse done = Upload(url, next, static_cast<int64_t>(content_.size()) - next);
  EXPECT_EQ(done.status(), Status::SUCCESS) << done.error_message();
  EXPECT_EQ(done.item_id(), "e2e");
  EXPECT_EQ(HeaderOr(Last(), "Content-Range"), "bytes 37000-99999/100000");
  const testing::StorageStandIn::Session session = server_->Sessions()[session_path];
  EXPECT_TRUE(session.complete);
  EXPECT_EQ(session.size, 100000);
  EXPECT_EQ(session.sha256, Sha256Hex(content_));
  // Asking a completed session gives -1, not 100000, so a caller has to test for completion before
  // it uses the number as an offset.
  EXPECT_EQ(SessionStatus(url), std::make_pair(Status::SUCCESS, int64_t{-1}));
}

// A FileContentSource that notes, at every read, the disk of the files open in a directory.
class DiskWatchingSource : public FileContentSource {
 public:
  void Read(int64_t offset, int64_t count, int32_t mode, ContentInput input,
            ReadCallback callback) override {
    // Measured before the read is passed on, so it sees what is still on disk from earlier work at
    // that moment. Only the highest value is kept, which is enough to check an upper bound over
    // the whole upload.
    most_disk_beside = std::max(most_disk_beside, DiskBytesOpenIn(watched));
    // Calling an empty std::function throws, and most tests set none.
    if (on_read) on_read(offset);
    FileContentSource::Read(offset, count, mode, input, std::move(callback));
  }
  std::string watched;
  int64_t most_disk_beside = 0;
  std::function<void(int64_t offset)> on_read;  // before each read, when set
};

class PiecedUploadTest : public UploadTest {
 protected:
  // The store over a transport that stages upload bodies in the test's directory.
  void SetUp() override {
    // The base SetUp has to run first: it leaves upload_source_ on the plain source, which is
    // replaced below. The spill directory must exist before a body is staged in it. The store is
    // built here, so these tests don't call MakeStore themselves.
    UploadTest::SetUp();
    spill_dir_ = dir_.path() + "/spill";
    ASSERT_EQ(mkdir(spill_dir_.c_str(), 0700), 0);
    watching_source_.watched = spill_dir_;
    upload_source_ = &watching_source_;
    TransportLayerConfig config;
    HttpTransportOptions options = config.default_transport_options();
    options.set_body_spill_dir(spill_dir_);
    MakeStore(nullptr, nullptr,
              std::make_unique<testing::LoopbackTransport>(options, server_->certificate_pem()));
  }
  // Call this before Upload, which passes the address of path_ and so picks up the new file.
  // content_ keeps the same bytes for comparing with what the service received.
  void UseContent(int64_t size) {
    content_ = PatternedBytes(static_cast<size_t>(size));
    path_ = WriteFile(dir_.path(), "large", content_);
  }
  std::string spill_dir_;
  DiskWatchingSource watching_source_;

  // The PUTs received after the first `skip` requests.
  std::vector<ReceivedRequest> Puts(size_t skip = 0) {
    // Skipping by position is needed, as opening a session for a known item is a PUT too and would
    // be counted as a piece. Tests take the request count after the opening and pass it as `skip`.
    std::vector<ReceivedRequest> puts;
    const std::vector<ReceivedRequest> requests = server_->Requests();
    for (size_t i = skip; i < requests.size(); ++i) {
      if (requests[i].method() == "PUT") puts.push_back(requests[i]);
    }
    return puts;
  }
};

// A store whose transport was given no spill directory stages upload bodies beside its
// database, where it sweeps spool leftovers and keeps its downloads' spools.
TEST_F(UploadTest, WithoutASpillDirectoryUploadBodiesAreStagedBesideTheDatabase) {
  const std::string database_dir = dir_.path() + "/database";
  ASSERT_EQ(mkdir(database_dir.c_str(), 0700), 0);
  // Set before MakeStore, since the store takes the staging directory from the database path when
  // its transport brings none.
  init_options_.set_database_path(database_dir + "/vasko.db");
  DiskWatchingSource watching;
  watching.watched = database_dir;
  upload_source_ = &watching;
  constexpr int64_t kSize = 3 * 1024 * 1024;  // past the staged body's memory bound
  content_ = PatternedBytes(static_cast<size_t>(kSize));
  path_ = WriteFile(dir_.path(), "large", content_);
  MakeStore();
  const std::string url = OpenStandInSession("/upload/session/beside");
  ASSERT_FALSE(url.empty());
  const MutateItemResponse done = Upload(url, 0, kSize);
  EXPECT_EQ(done.status(), Status::SUCCESS) << done.error_message();
  // Above zero means that at some read a file open in the database's directory held bytes, so the
  // body was staged there and not only in memory.
  EXPECT_GT(watching.most_disk_beside, 0);
  EXPECT_EQ(server_->Sessions()["/upload/session/beside"].sha256, Sha256Hex(content_));
}

// A content longer than a piece goes to its session in pieces, each a PUT naming its range;
// each piece's body is staged alone, so with no file allowed to grow past a piece (less
// than the content) the upload still completes, whole.
TEST_F(PiecedUploadTest, AContentLongerThanAPieceGoesInPiecesWithinTheDiskBound) {
  constexpr int64_t kPiece = kMaxUploadPieceBytes;
  // Two full pieces and a short one: 2 * 8388608 + 12345 = 16789561 bytes. The odd rest makes sure
  // that the last piece is sent with its own length and not a full piece's.
  constexpr int64_t kSize = 2 * kPiece + 12345;
  UseContent(kSize);
  const std::string session_path = "/upload/session/pieces";
  const std::string url = OpenStandInSession(session_path);
  ASSERT_FALSE(url.empty());
  MutateItemResponse done;
  const size_t before = server_->Requests().size();
  // The first bytes leave before the content was read whole: once the second piece is
  // read, the service already got the first.
  size_t puts_before_the_second_piece = 0;
  // Runs inside the upload, just before the second piece's first byte is read. One PUT received by
  // then proves that pieces are sent as they are read; staging the whole content first would give
  // 0.
  watching_source_.on_read = [&](int64_t offset) {
    if (offset == kPiece) puts_before_the_second_piece = Puts(before).size();
  };
  {
    // The limit covers the upload alone and ends with this block. The content file is itself
    // longer than a piece, so it had to be written before the limit began.
    FileSizeLimit disk(kPiece);
    done = Upload(url, 0, kSize);
  }
  EXPECT_EQ(done.status(), Status::SUCCESS) << done.error_message();
  // At every read of the content, what the upload held on disk beside it: one piece's
  // staged body at most (a piece's body goes before the next one is staged).
  EXPECT_EQ(puts_before_the_second_piece, 1u);
  EXPECT_GT(watching_source_.most_disk_beside, 0);
  EXPECT_LE(watching_source_.most_disk_beside, kPiece);
  EXPECT_EQ(done.item_id(), "pieces");
  const std::string total = "/" + std::to_string(kSize);
  // The first two ranges are written out as numbers, so a change of the piece size fails here and
  // has to be made on purpose. Each range starts one past the end of the one before.
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"bytes 0-8388607" + total, kPiece},
      {"bytes 8388608-16777215" + total, kPiece},
      {"bytes 16777216-" + std::to_string(kSize - 1) + total, 12345}};
  const std::vector<ReceivedRequest> puts = Puts(before);
  // Has to stop the test on a mismatch, because the loop below indexes `expected` by the position
  // of the PUT.
  ASSERT_EQ(puts.size(), expected.size());
  for (size_t i = 0; i < puts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HeaderOr(puts[i], "Content-Range"), expected[i].first);
    EXPECT_EQ(HeaderOr(puts[i], "Content-Length"), std::to_string(expected[i].second));
    EXPECT_EQ(static_cast<int64_t>(puts[i].body.size()), expected[i].second);
  }
  const testing::StorageStandIn::Session session = server_->Sessions()[session_path];
  EXPECT_TRUE(session.complete);
  EXPECT_EQ(session.size, kSize);
  EXPECT_EQ(session.sha256, Sha256Hex(content_));
}

// What the service answers to a piece decides where the next one starts, or ends the
// upload: the engine then asks the session's status and resumes from there.
TEST_F(PiecedUploadTest, EachPieceGoesOnFromWhatTheServiceHolds) {
  // Small pieces keep the ranges readable: 2345 bytes go as 1000, 1000 and 345.
  store_->SetUploadPieceBytes(1000);
  UseContent(2345);
  // An empty range sends no Range header at all, which is how the service says that it kept
  // nothing. That differs from a header with an empty end, "bytes=0-", which is malformed.
  auto incomplete = [](const std::string& range) {
    ScriptedAnswer answer;
    answer.status = 308;
    answer.reason = "Resume Incomplete";
    if (!range.empty()) answer.headers = {{"Range", range}};
    return answer;
  };
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    Status status;
    std::vector<std::string> ranges;  // of the PUTs sent
  };
  // The next piece starts after the last byte kept, not after the last one sent: with "bytes=0-99"
  // kept of the first 1000, the second piece is 100-1099. If nothing was kept, or all was sent and
  // the session is still incomplete, the upload ends as temporarily unavailable and doesn't repeat
  // itself. A count past the bytes sent, 0-1000 after 0-999, is an error.
  const std::vector<Case> cases = {
      {"every piece kept",
       {incomplete("bytes=0-999"), incomplete("bytes=0-1999"),
        Json(R"({"id":"file-1","title":"T"})")},
       Status::SUCCESS,
       {"bytes 0-999/2345", "bytes 1000-1999/2345", "bytes 2000-2344/2345"}},
      {"the service keeps part of a piece",
       {incomplete("bytes=0-99"), incomplete("bytes=0-1099"), incomplete("bytes=0-2099"),
        Json(R"({"id":"file-1","title":"T"})")},
       Status::SUCCESS,
       {"bytes 0-999/2345", "bytes 100-1099/2345", "bytes 1100-2099/2345",
        "bytes 2100-2344/2345"}},
      {"nothing kept", {incomplete("")}, Status::TEMPORARILY_UNAVAILABLE, {"bytes 0-999/2345"}},
      {"more kept than sent", {incomplete("bytes=0-1000")}, Status::TORVY_CLOUD_STORE_ERROR,
       {"bytes 0-999/2345"}},
      {"a malformed range", {incomplete("bytes=0-")}, Status::TORVY_CLOUD_STORE_ERROR,
       {"bytes 0-999/2345"}},
      {"every byte sent, still incomplete",
       {incomplete("bytes=0-999"), incomplete("bytes=0-1999"), incomplete("bytes=0-2344")},
       Status::TEMPORARILY_UNAVAILABLE,
       {"bytes 0-999/2345", "bytes 1000-1999/2345", "bytes 2000-2344/2345"}},
      {"a piece refused", {incomplete("bytes=0-999"), Json("{}", 403)},
       Status::PERMISSION_DENIED, {"bytes 0-999/2345", "bytes 1000-1999/2345"}},
  };
  const std::string url = server_->HttpsUrl("/upload/x?upload_id=1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_->Requests().size();
    server_->Script(c.answers);
    const MutateItemResponse response = Upload(url, 0, 2345);
    EXPECT_EQ(response.status(), c.status) << response.error_message();
    std::vector<std::string> ranges;
    std::string sent;
    for (const ReceivedRequest& put : Puts(before)) {
      ranges.push_back(HeaderOr(put, "Content-Range"));
      sent += put.body;
    }
    EXPECT_EQ(ranges, c.ranges);
    if (c.status == Status::SUCCESS) {
      // Each piece carries the bytes its range names.
      std::string expected;
      // The expected bytes are built from the ranges because pieces may overlap: when only 0-99
      // was kept, bytes 100-999 are sent twice, and the bodies joined are longer than the content.
      for (const std::string& range : c.ranges) {
        const size_t dash = range.find('-');
        // For "bytes 100-1099/2345" the dash is at 9, so three characters from position 6 give
        // 100. The second stoll stops at the slash and gives 1099, and the piece is 1099 - 100 + 1
        // = 1000 bytes.
        const int64_t first = std::stoll(range.substr(6, dash - 6));
        const int64_t last = std::stoll(range.substr(dash + 1));
        expected += content_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      }
      EXPECT_TRUE(sent == expected);
    }
  }
}

TEST_F(UploadTest, AnUploadAfterShutdownNeverCallsBack) {
  MakeStore();
  store_->Shutdown();
  bool called = false;
  store_->ResumableUpload(server_->HttpsUrl("/upload/x"), item_, 0, 150, &path_, &source_,
                          [&](const MutateItemResponse&) { called = true; });
  store_->GetResumableUploadStatus(server_->HttpsUrl("/upload/x"),
                                   [&](Status, int64_t) { called = true; });
  store_->GetResumableUploadUrl(item_, MutateItemRequest(),
                                [&](Status, const std::string&) { called = true; });
  // Runs the clock on so that a callback or retry left waiting on a delay would show itself. After
  // Shutdown none of the three calls may answer, not even with an error, so a caller can't wait
  // for one.
  executor_->AdvanceMillis(5000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server_->Requests().empty());
}

// ---- The authorized request ----------------------------------------------------------------

// ---- Bodies read by the transport's own threads -------------------------------------------

// The threads on which the engine's content and the platform were asked, for reads that
// the transport makes on a thread of its own.
class ThreadRecorder {
 public:
  void Record(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({what, std::this_thread::get_id()});
  }
  std::vector<std::pair<std::string, std::thread::id>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

// Passes everything on to the inner source and notes the calling thread of each Read. GetSize is
// passed on without a note. It owns neither pointer, so both objects must outlive it.
class RecordingSource : public ContentSource {
 public:
  RecordingSource(ContentSource* inner, ThreadRecorder* recorder)
      : inner_(inner), recorder_(recorder) {}
  Status GetSize(ContentInput input, int64_t* size) override {
    return inner_->GetSize(input, size);
  }
  void Read(int64_t offset, int64_t count, int32_t mode, ContentInput input,
            ReadCallback callback) override {
    recorder_->Record("Read");
    inner_->Read(offset, count, mode, input, std::move(callback));
  }

 private:
  ContentSource* const inner_;
  ThreadRecorder* const recorder_;
};

// Notes the thread of each question and answers yes, so that no read is stopped by the platform.
class RecordingPlatform : public PlatformDelegate {
 public:
  explicit RecordingPlatform(ThreadRecorder* recorder) : recorder_(recorder) {}
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override {
    recorder_->Record("IsBackgroundSyncingEnabled");
    return true;
  }

 private:
  ThreadRecorder* const recorder_;
};

// Resumable and batch uploads over a transport executor, with a transport that reads the
// body on a thread of its own: the reads of the content and the platform's answer run on
// the engine's thread (before the exchange), and the body carries the content.
TEST_F(UploadTest, BodiesReadOnTheTransportsThreadsAskTheContentOnTheEngineThread) {
  struct Case {
    const char* name;
    bool batch;
  };
  const std::vector<Case> cases = {{"resumable", false}, {"batch", true}};
  for (const Case& c : cases) {
    ThreadRecorder recorder;
    RecordingSource source(&source_, &recorder);
    RecordingPlatform platform(&recorder);
    // Has to be in place before MakeStore, as the store takes the platform when it is built. It
    // points at a local of this pass and is set back at the end.
    platform_ = &platform;
    ThreadExecutor engine("engine", nullptr);
    ThreadExecutor transport_thread("transport", nullptr);
    TransportLayerConfig config;
    auto transport = std::make_unique<HeldExchangeTransport>(config.default_transport_options());
    // Taken before the transport is moved into the store, which then owns it. The pointer is good
    // only until store_.reset() below.
    HeldExchangeTransport* held = transport.get();
    std::thread::id engine_thread;
    // Runs a function on the engine's thread and waits for it, which makes capturing by reference
    // sound. Never call it from the engine's thread itself: that thread would wait for a task that
    // only it can run.
    auto on_engine = [&engine](const std::function<void()>& function) {
      Gate ran;
      engine.PostTask(VASKO_TRACE_SITE("UploadTest"), [&] {
        function();
        ran.Open();
      });
      ran.Wait();
    };
    // The batch call takes the item and the content from here and gets only its address, so the
    // context has to live until the answer has come.
    BatchContext context;
    context.item_for_content_upload = std::make_unique<torvy::ds::Item>(item_);
    context.content_input = &path_;
    Gate answered;
    on_engine([&] {
      engine_thread = std::this_thread::get_id();
      MakeStore(transport_thread.GetSharedExecutor(), engine.GetSharedExecutor(),
                std::move(transport));
      if (c.batch) {
        store_->BatchMutate({&context}, &source,
                            [&](const std::vector<MutateItemResponse>&) { answered.Open(); });
      } else {
        store_->ResumableUpload(server_->HttpsUrl("/upload/x?upload_id=1"), item_, 0, 150,
                                &path_, &source,
                                [&](const MutateItemResponse&) { answered.Open(); });
      }
    });
    HeldExchangeTransport::Exchange exchange = held->Take();
    std::string body;
    // Plays the transport's own thread. By now the engine must have finished with the content,
    // because any call that this thread caused would be recorded under its id and fail the check
    // below.
    std::thread reading([&] {
      // The engine staged the body before the exchange: the transport's thread reads it
      // through a plain reader and calls nothing of the engine.
      EXPECT_EQ(exchange.request->async_content_source(), nullptr);
      DataReader* reader = exchange.request->content_reader();
      ASSERT_NE(reader, nullptr);
      std::vector<char> buffer(64);
      while (!reader->done()) {
        const int64_t n = reader->Read(static_cast<int64_t>(buffer.size()), buffer.data());
        if (n <= 0) break;
        body.append(buffer.data(), static_cast<size_t>(n));
      }
      // An answer that nothing retries ends the exchange.
      exchange.response->state()->set_http_code(400);
      exchange.done();
    });
    // Joining first makes `body` readable here without a lock. The answer is then awaited
    // separately, since it arrives on the engine's thread.
    reading.join();
    answered.Wait();
    // Searched for and not compared whole, because a batch body wraps the content in other parts.
    EXPECT_NE(body.find(content_), std::string::npos) << c.name;
    const auto calls = recorder.calls();
    // Without a recorded call the loop below would pass without having checked anything.
    EXPECT_FALSE(calls.empty()) << c.name;
    for (const auto& [what, thread] : calls) {
      EXPECT_EQ(thread, engine_thread) << c.name << ": " << what;
    }
    // The store is shut down and destroyed on the thread that used it, and before this pass ends,
    // since the executors, the platform and the source it points to are locals of the pass.
    on_engine([&] {
      store_->Shutdown();
      store_.reset();
    });
    // The fixture must not keep a pointer to the local platform, which ends with this pass.
    platform_ = &test_platform_;
  }
}

TEST_F(UploadTest, AuthorizedRequestsChooseTheirVerbAndStayOnTheService) {
  struct Case {
    const char* name;
    int32_t selector;
    std::string content_type;
    std::string method;
    std::string body;
  };
  // Only selector 2 posts; 1 and 7 both send a GET. All rows pass the same body text, and the GET
  // rows drop it. The content type is separate from that: a GET still carries it when one is
  // given, and an empty one sends no header.
  const std::vector<Case> cases = {
      {"post", 2, "application/json", "POST", "{\"q\":1}"},
      {"get", 1, "", "GET", ""},
      {"other selector", 7, "text/plain", "GET", ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    server_->Script({Json(R"({"answer":true})")});
    // Doubles as the mark for "not answered yet", which RunUntil waits on below.
    Status status = Status::UNKNOWN_STATUS;
    std::string text;
    store_->ExecuteAuthorizedRequest("{\"q\":1}", server_->HttpsUrl("/some/api"), c.content_type,
                                     c.selector, [&](Status s, const std::string& body) {
                                       status = s;
                                       text = body;
                                     });
    RunUntil([&] { return status != Status::UNKNOWN_STATUS; });
    EXPECT_EQ(status, Status::SUCCESS) << c.name;
    EXPECT_EQ(text, R"({"answer":true})") << c.name;
    const ReceivedRequest sent = Last();
    EXPECT_EQ(sent.method(), c.method) << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
    EXPECT_EQ(HeaderOr(sent, "Content-Type"), c.content_type.empty() ? "<none>" : c.content_type)
        << c.name;
    EXPECT_EQ(HeaderOr(sent, "Authorization"), "Bearer tok") << c.name;
  }
  const size_t sent = server_->Requests().size();
  Status refused = Status::UNKNOWN_STATUS;
  // There is no RunUntil here: the refusal of another host is reported before the call returns.
  // The unchanged request count shows that the authorized request never left.
  store_->ExecuteAuthorizedRequest("", "https://elsewhere.example/api", "", 1,
                                   [&](Status s, const std::string&) { refused = s; });
  EXPECT_EQ(refused, Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(server_->Requests().size(), sent);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
