// Content downloads and thumbnails over the stand-in: URLs and ranges, chunks and the
// first-byte report, error answers and their log, the recovery of a refused range
// through another revision; and the ChunkWriter on its own.
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/cloud/tests/held_exchange_transport.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/torvy_api/download_window.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using testing::ReceivedRequest;
using testing::ScriptedAnswer;

// A content answer; a 206 places its body at `offset` with a matching "Content-Range".
ScriptedAnswer Bytes(const std::string& body, int status = 206, int64_t offset = 0) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.reason = "Partial Content";
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  if (status == 206) {
    const int64_t end = offset + static_cast<int64_t>(body.size());
    answer.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                   std::to_string(end - 1) + "/" +
                                                   std::to_string(end)});
  }
  answer.body = body;
  return answer;
}

class DownloadTest : public TorvyV2CloudStoreTest {
 protected:
  struct Outcome {
    bool done = false;
    Status status = Status::UNKNOWN_STATUS;
    std::vector<std::string> chunks;
  };
  // The chunk callback and the done callback that fill `outcome`.
  static CloudStore::ChunkCallback Collector(Outcome* outcome, Status answer) {
    return [outcome, answer](ByteBuffer chunk) {
      outcome->chunks.emplace_back(reinterpret_cast<const char*>(chunk.data()),
                                   static_cast<size_t>(chunk.size()));
      return answer;
    };
  }
  static CloudStore::StatusCallback Finisher(Outcome* outcome) {
    return [outcome](Status status) {
      EXPECT_FALSE(outcome->done);
      outcome->done = true;
      outcome->status = status;
    };
  }
  Outcome Download(const std::string& item, const std::string& revision, int64_t offset,
                   int64_t length, int64_t expected_size = 100) {
    Outcome outcome;
    store_->DownloadContent(item, revision, offset, length, expected_size, false, nullptr,
                            Collector(&outcome, chunk_answer), Finisher(&outcome));
    RunUntil([&] { return outcome.done; });
    return outcome;
  }
  // Downloads the thumbnail of `item`.
  Outcome Thumbnail(const std::string& item) {
    Outcome outcome;
    store_->DownloadThumbnail(item, Collector(&outcome, Status::SUCCESS), Finisher(&outcome));
    RunUntil([&] { return outcome.done; });
    return outcome;
  }
  static std::string Joined(const Outcome& outcome) {
    std::string bytes;
    for (const std::string& chunk : outcome.chunks) bytes += chunk;
    return bytes;
  }
  static std::string HeaderOr(const ReceivedRequest& request, const std::string& name) {
    const std::string* value = request.Header(name);
    return value == nullptr ? "<none>" : *value;
  }

  Status chunk_answer = Status::SUCCESS;
};

TEST_F(DownloadTest, UrlsAndRangesAreBuiltFromTheArguments) {
  struct Case {
    const char* name;
    std::string item;
    std::string revision;
    int64_t offset;
    int64_t length;
    std::string path;
    std::string range;
  };
  const std::vector<Case> cases = {
      {"current content", "abc", "", 0, 65536, "/torvy/v2internal/files/abc?alt=media",
       "bytes=0-65535"},
      {"a revision", "abc", "r1", 0, 10, "/torvy/v2internal/files/abc?alt=media&revisionId=r1",
       "bytes=0-9"},
      {"beyond 32 bits", "abc", "", 4294967296, 10, "/torvy/v2internal/files/abc?alt=media",
       "bytes=4294967296-4294967305"},
      {"ids are escaped", "a/b?c", "r&1", 5, 1,
       "/torvy/v2internal/files/a%2Fb%3Fc?alt=media&revisionId=r%261", "bytes=5-5"},
  };
  MakeStore();
  for (const Case& c : cases) {
    server_->Script({Bytes("x", 206, c.offset)});
    const Outcome outcome = Download(c.item, c.revision, c.offset, c.length);
    EXPECT_EQ(outcome.status, Status::SUCCESS) << c.name;
    const ReceivedRequest sent = server_->Requests().back();
    EXPECT_EQ(Shape(sent.request_line), "GET " + c.path + " HTTP/1.1") << c.name;
    EXPECT_EQ(HeaderOr(sent, "Range"), c.range) << c.name;
    EXPECT_EQ(HeaderOr(sent, "Authorization"), "Bearer tok") << c.name;
  }
}

TEST_F(DownloadTest, RangesThatCannotBeSentAreRefused) {
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
  };
  const std::vector<Case> cases = {
      {"negative offset", -1, 10},
      {"empty range", 0, 0},
      {"negative length", 0, -3},
      {"end past 64 bits", std::numeric_limits<int64_t>::max() - 5, 10},
  };
  MakeStore();
  for (const Case& c : cases) {
    const Outcome outcome = Download("abc", "", c.offset, c.length);
    EXPECT_TRUE(outcome.done) << c.name;
    EXPECT_EQ(outcome.status, Status::INVALID_ARGUMENT) << c.name;
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(DownloadTest, ChunksArriveAndTheFirstByteIsReportedOnce) {
  MakeStore();
  server_->Script({Bytes("hello bytes"), Bytes("again", 206, 11)});
  const Outcome first = Download("abc", "", 0, 11);
  EXPECT_EQ(first.status, Status::SUCCESS);
  EXPECT_EQ(first.chunks, std::vector<std::string>{"hello bytes"});
  EXPECT_EQ(metrics_.first_byte_micros.size(), 1u);
  const Outcome second = Download("abc", "", 11, 5);
  EXPECT_EQ(second.chunks, std::vector<std::string>{"again"});
  EXPECT_EQ(metrics_.first_byte_micros.size(), 2u);  // one per download
}

// The time to the first byte counts from the moment the request goes out, after the
// rate limiter's token, so a slow limiter does not show up as a slow service.
TEST_F(DownloadTest, TimeToFirstByteLeavesOutTheRateLimiterWait) {
  auto* bucket = init_options_.mutable_read_token_bucket();
  bucket->set_min_qps(0.25f);
  bucket->set_max_qps(0.25f);
  MakeStore();
  server_->Script({Bytes("hello bytes"), Bytes("again", 206, 11)});
  const int64_t before_ms = executor_->now_ms();
  Download("abc", "", 0, 11);
  const Outcome second = Download("abc", "", 11, 5);
  ASSERT_EQ(second.status, Status::SUCCESS);
  ASSERT_EQ(metrics_.first_byte_micros.size(), 2u);
  // The second download waited for its token: several seconds of the limiter's windows.
  ASSERT_GE(executor_->now_ms() - before_ms, 1000);
  EXPECT_LT(metrics_.first_byte_micros[1], 100000) << "the token wait was counted";
}

// A server or proxy may ignore the Range header: only bytes of the requested range reach
// the caller, which writes them from the offset on.
TEST_F(DownloadTest, OnlyBytesOfTheRequestedRangeReachTheCaller) {
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
    int status;
    const char* content_range;  // none when null
    std::string body;
    Status expected;
    std::string received;
  };
  const std::string whole = "0123456789";
  const std::vector<Case> cases = {
      {"200 skips to the offset", 4, 3, 200, nullptr, whole, Status::SUCCESS, "456"},
      {"200 from 0 stops at the length", 0, 4, 200, nullptr, whole, Status::SUCCESS, "0123"},
      {"200 runs out before the offset", 20, 5, 200, nullptr, whole, Status::SUCCESS, ""},
      {"206 at the offset", 4, 3, 206, "bytes 4-6/10", "456", Status::SUCCESS, "456"},
      {"206 of unknown total", 4, 3, 206, "bytes 4-6/*", "456", Status::SUCCESS, "456"},
      {"206 from elsewhere", 4, 3, 206, "bytes 0-9/10", whole, Status::TORVY_CLOUD_STORE_ERROR,
       ""},
      {"206 without Content-Range", 4, 3, 206, nullptr, "456", Status::TORVY_CLOUD_STORE_ERROR,
       ""},
      {"206 with an open end", 4, 3, 206, "bytes 4-/10", "456", Status::TORVY_CLOUD_STORE_ERROR,
       ""},
      {"206 naming no bytes", 4, 3, 206, "bytes */10", "456", Status::TORVY_CLOUD_STORE_ERROR,
       ""},
      {"206 from elsewhere without a body", 4, 3, 206, "bytes 0-0/10", "",
       Status::TORVY_CLOUD_STORE_ERROR, ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    ScriptedAnswer answer = Bytes(c.body, 200);
    answer.status = c.status;
    if (c.content_range != nullptr) answer.headers.push_back({"Content-Range", c.content_range});
    server_->Script({answer});
    const Outcome outcome = Download("abc", "", c.offset, c.length);
    EXPECT_TRUE(outcome.done) << c.name;
    EXPECT_EQ(outcome.status, c.expected) << c.name;
    std::string received;
    for (const std::string& chunk : outcome.chunks) received += chunk;
    EXPECT_EQ(received, c.received) << c.name;
  }
  EXPECT_TRUE(sink_->Contains(
      "Refusing a partial download answer with Content-Range \"bytes 0-9/10\" for offset 4."));
}

// A whole-content answer to a resumed download, arriving in many pieces: the skip and the
// cut fall inside pieces, and the caller gets exactly the range.
TEST_F(DownloadTest, AWholeContentAnswerToAResumedDownloadGivesTheRangeOnly) {
  const std::string whole = PatternedBytes(200000);
  MakeStore();
  server_->Script({Bytes(whole, 200)});
  const int64_t offset = 70001;
  const int64_t length = 100003;
  const Outcome outcome = Download("abc", "", offset, length, 200000);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  std::string received;
  for (const std::string& chunk : outcome.chunks) received += chunk;
  EXPECT_EQ(received.size(), static_cast<size_t>(length));
  EXPECT_TRUE(received == whole.substr(offset, length));
}

TEST(ContentRangeStartTest, OnlyAWellFormedRangeHasAStart) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"bytes 0-9/10", 0},
      {"bytes 4294967296-4294967305/4294967306", 4294967296},
      {"bytes 7-7/*", 7},
      {"bytes 5-4/10", -1},
      {"bytes 0-9/9", -1},
      {"bytes 0-9/10x", -1},
      {"bytes */10", -1},
      {"items 0-9/10", -1},
      {"bytes -1-9/10", -1},
      {"bytes 99999999999999999999-1/*", -1},
      {"", -1},
  };
  for (const auto& [value, start] : cases) EXPECT_EQ(ContentRangeStart(value), start) << value;
}

TEST_F(DownloadTest, AChunkCallbackThatRefusesDecidesTheOutcome) {
  MakeStore();
  for (Status refusal : {Status::DOWNLOAD_PAUSED, Status::CANCELLED, Status::DISK_FULL}) {
    chunk_answer = refusal;
    server_->Script({Bytes("some bytes")});
    const Outcome outcome = Download("abc", "", 0, 10);
    EXPECT_EQ(outcome.status, refusal);
    EXPECT_EQ(outcome.chunks.size(), 1u);
  }
}

TEST_F(DownloadTest, AnErrorAnswerIsLoggedWithoutSecretsAndNoChunk) {
  MakeStore();
  server_->Script({Json(R"({"error":{"code":404,"message":"File not found: abc"}})", 404)});
  const Outcome outcome = Download("abc", "", 0, 10);
  EXPECT_NE(outcome.status, Status::SUCCESS);
  EXPECT_TRUE(outcome.chunks.empty());
  EXPECT_EQ(metrics_.download_errors, std::vector<int32_t>{404});
  std::string log;
  for (const std::string& message : sink_->Messages()) {
    if (message.find("Failed to download content") != std::string::npos) log = message;
  }
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(Contains(log, "/files/abc?alt=media")) << log;
  EXPECT_TRUE(Contains(log, "Range:bytes=0-9")) << log;
  EXPECT_TRUE(Contains(log, "File not found: abc")) << log;
  EXPECT_TRUE(Contains(log, "Authorization:<redacted>")) << log;
  EXPECT_FALSE(Contains(log, "Bearer tok")) << log;
  EXPECT_FALSE(sink_->Contains("ChunkWriter error body"));
}

constexpr char kRevisions[] = R"({"items":[
  {"id":"r1","modifiedDate":"2020-01-01T00:00:00.000Z","fileSize":"100"},
  {"id":"r3","modifiedDate":"2020-03-01T00:00:00.000Z","fileSize":"200"},
  {"id":"r2","modifiedDate":"2020-02-01T00:00:00.000Z","fileSize":"100"}]})";

TEST_F(DownloadTest, ARefusedRangeIsRetriedOnceWithARevisionOfTheSameSize) {
  MakeStore();
  ScriptedAnswer refused = Json(R"({"error":{"code":416,"message":"range"}})", 416);
  refused.reason = "Range Not Satisfiable";
  server_->Script({refused, Json(kRevisions), Bytes("from r2")});
  const Outcome outcome = Download("item", "r1", 0, 7, 100);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.chunks, std::vector<std::string>{"from r2"});
  EXPECT_EQ(metrics_.unavailable_ranges, 1);
  std::vector<std::string> lines;
  for (const ReceivedRequest& request : server_->Requests()) {
    lines.push_back(Shape(request.request_line));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Contains(lines[1], "/files/item/revisions")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "revisionId=r2")) << lines[2];

  // The next refused range of r1 at that size goes straight to r2.
  server_->Script({refused, Bytes("more", 206, 7)});
  const Outcome again = Download("item", "r1", 7, 4, 100);
  EXPECT_EQ(again.status, Status::SUCCESS);
  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(Contains(requests[4].request_line, "revisionId=r2"));

  // A second refusal reaches the caller.
  server_->Script({refused, refused});
  EXPECT_EQ(Download("item", "r1", 0, 7, 100).status, Status::UNAVAILABLE_RANGE);
}

TEST_F(DownloadTest, WithoutARevisionOfTheSizeTheRefusalStands) {
  MakeStore();
  ScriptedAnswer refused = Json("{}", 416);
  server_->Script({refused, Json(kRevisions)});
  EXPECT_EQ(Download("item", "r1", 0, 7, 300).status, Status::UNAVAILABLE_RANGE);
  EXPECT_EQ(server_->Requests().size(), 2u);
  server_->Script({refused, Json("{}", 500)});
  EXPECT_EQ(Download("item", "r1", 0, 7, 50).status, Status::TEMPORARILY_UNAVAILABLE);
}

// A range longer than a piece goes in pieces, each its own GET with its own Range, the
// next asked for only after the previous one's chunks were all taken. Pieces of 4 bytes
// over a 10-byte range of "0123456789"; the service's answer to each request in turn.
TEST_F(DownloadTest, ALongRangeGoesInPiecesEachAskedForAfterTheLast) {
  const std::string whole = "0123456789";
  ScriptedAnswer refused = Json(R"({"error":{"code":416,"message":"range"}})", 416);
  ScriptedAnswer empty = Bytes("", 200);
  empty.status = 206;
  empty.headers.push_back({"Content-Range", "bytes 4-7/10"});
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    int refuse_at_chunk;  // 1-based; 0 takes every chunk
    std::vector<std::string> sent;  // "Range" of each content request, then "@revision"
    std::string received;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"206s in order",
       {Bytes("0123", 206, 0), Bytes("4567", 206, 4), Bytes("89", 206, 8)},
       0,
       {"bytes=0-3@r1", "bytes=4-7@r1", "bytes=8-9@r1"},
       whole,
       Status::SUCCESS},
      {"a short 206 goes on from where it ended",
       {Bytes("01", 206, 0), Bytes("2345", 206, 2), Bytes("6789", 206, 6)},
       0,
       {"bytes=0-3@r1", "bytes=2-5@r1", "bytes=6-9@r1"},
       whole,
       Status::SUCCESS},
      {"a 206 that brings no byte fails rather than ask again for ever",
       {Bytes("0123", 206, 0), empty},
       0,
       {"bytes=0-3@r1", "bytes=4-7@r1"},
       "0123",
       Status::TORVY_CLOUD_STORE_ERROR},
      {"a 200 that ignores the range carries the rest at once",
       {Bytes(whole, 200)},
       0,
       {"bytes=0-3@r1"},
       whole,
       Status::SUCCESS},
      {"a 416 mid-way goes on from the offset reached in another revision",
       {Bytes("0123", 206, 0), refused, Json(kRevisions), Bytes("4567", 206, 4),
        Bytes("89", 206, 8)},
       0,
       {"bytes=0-3@r1", "bytes=4-7@r1", "revisions", "bytes=4-7@r2", "bytes=8-9@r2"},
       whole,
       Status::SUCCESS},
      {"a 5xx at the second piece ends the download after the first's chunks",
       {Bytes("0123", 206, 0), Json(R"({"error":{"code":503,"message":"busy"}})", 503)},
       0,
       {"bytes=0-3@r1", "bytes=4-7@r1"},
       "0123",
       Status::TEMPORARILY_UNAVAILABLE},
      {"a chunk callback refusing at the second piece stops the pieces",
       {Bytes("0123", 206, 0), Bytes("4567", 206, 4)},
       2,
       {"bytes=0-3@r1", "bytes=4-7@r1"},
       "01234567",
       Status::DOWNLOAD_PAUSED},
  };
  MakeStore();
  store_->SetDownloadPieceBytes(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t requests_before = server_->Requests().size();
    const size_t first_bytes_before = metrics_.first_byte_micros.size();
    server_->Script(c.answers);
    Outcome outcome;
    int chunks = 0;
    store_->DownloadContent("item", "r1", 0, 10, 100, false, nullptr,
                            [&](ByteBuffer chunk) {
                              outcome.chunks.emplace_back(
                                  reinterpret_cast<const char*>(chunk.data()),
                                  static_cast<size_t>(chunk.size()));
                              return ++chunks == c.refuse_at_chunk ? Status::DOWNLOAD_PAUSED
                                                                   : Status::SUCCESS;
                            },
                            Finisher(&outcome));
    RunUntil([&] { return outcome.done; });
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.status, c.expected);
    EXPECT_EQ(Joined(outcome), c.received);
    std::vector<std::string> sent;
    const std::vector<ReceivedRequest> requests = server_->Requests();
    for (size_t i = requests_before; i < requests.size(); ++i) {
      const ReceivedRequest& request = requests[i];
      const std::string line = Shape(request.request_line);
      if (Contains(line, "/revisions")) {
        sent.push_back("revisions");
        continue;
      }
      const size_t revision = line.find("revisionId=");
      sent.push_back(HeaderOr(request, "Range") + "@" +
                     line.substr(revision + 11, line.find(' ', revision) - revision - 11));
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(metrics_.first_byte_micros.size() - first_bytes_before, 1u);
  }
}

// A range that fits in one piece is one request asking for exactly that range.
TEST_F(DownloadTest, ARangeOfOnePieceIsOneRequest) {
  MakeStore();
  store_->SetDownloadPieceBytes(4);
  server_->Script({Bytes("0123", 206, 6)});
  const Outcome outcome = Download("abc", "", 6, 4);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(Joined(outcome), "0123");
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(HeaderOr(server_->Requests()[0], "Range"), "bytes=6-9");
}

// Shutdown between two pieces: the next piece is not asked for and done is not called.
TEST_F(DownloadTest, ShutdownBetweenPiecesSendsNoMoreAndCallsNoDone) {
  MakeStore();
  store_->SetDownloadPieceBytes(4);
  server_->Script({Bytes("0123", 206, 0), Bytes("4567", 206, 4), Bytes("89", 206, 8)});
  bool called = false;
  std::string received;
  store_->DownloadContent("abc", "", 0, 10, 10, false, nullptr,
                          [&](ByteBuffer chunk) {
                            received.append(reinterpret_cast<const char*>(chunk.data()),
                                            static_cast<size_t>(chunk.size()));
                            if (received.size() == 4) store_->Shutdown();
                            return Status::SUCCESS;
                          },
                          [&](Status) { called = true; });
  executor_->AdvanceMillis(5000);
  EXPECT_FALSE(called);
  EXPECT_EQ(received, "0123");
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(DownloadTest, ThumbnailsComeFromTheThumbnailHostWithoutARange) {
  MakeStore();
  server_->Script({Bytes("png", 200)});
  const Outcome thumbnail = Thumbnail("a b");
  EXPECT_EQ(thumbnail.status, Status::SUCCESS);
  EXPECT_EQ(Joined(thumbnail), "png");
  const ReceivedRequest sent = server_->Requests().back();
  EXPECT_EQ(Shape(sent.request_line), "GET /d/a%20b=s128-p-rp?skipcache HTTP/1.1");
  EXPECT_EQ(HeaderOr(sent, "Range"), "<none>");
  EXPECT_TRUE(metrics_.first_byte_micros.empty());

  Status status = Status::UNKNOWN_STATUS;
  store_->DownloadThumbnail("local-9", nullptr, [&](Status s) { status = s; });
  EXPECT_EQ(status, Status::INVALID_ARGUMENT);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// A thumbnail asks for no range: only a 200 carries its image. A body that comes with
// another success code is not taken for it.
TEST_F(DownloadTest, OnlyA200CarriesAThumbnail) {
  struct Case {
    int status;
    Status expected;
    std::string received;
  };
  const Case cases[] = {
      {200, Status::SUCCESS, "png"},
      {201, Status::TORVY_CLOUD_STORE_ERROR, ""},
      {206, Status::TORVY_CLOUD_STORE_ERROR, ""},
      {308, Status::TORVY_CLOUD_STORE_ERROR, ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    SCOPED_TRACE("HTTP " + std::to_string(c.status));
    ScriptedAnswer answer = Bytes("png", 200);
    answer.status = c.status;
    server_->Script({answer});
    const Outcome thumbnail = Thumbnail("abc");
    ASSERT_TRUE(thumbnail.done);
    EXPECT_EQ(thumbnail.status, c.expected);
    EXPECT_EQ(Joined(thumbnail), c.received);
  }
}

TEST_F(DownloadTest, DownloadsAfterShutdownNeverCallBack) {
  MakeStore();
  store_->Shutdown();
  bool called = false;
  store_->DownloadContent("abc", "", 0, 10, 10, false, nullptr, nullptr,
                          [&](Status) { called = true; });
  store_->DownloadThumbnail("abc", nullptr, [&](Status) { called = true; });
  executor_->AdvanceMillis(5000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server_->Requests().empty());
}

// ---- Answers from the transport's own threads ---------------------------------------------

// The store on an engine thread and a transport thread of their own (as the app runs it),
// over a transport whose exchanges a thread of the test answers, as the phone's transport
// answers from threads of its own.
class CrossThreadDownloadTest : public DownloadTest {
 protected:
  // What the engine saw of one download, in the order it saw it.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;  // "chunk:<bytes>" and "done:<status>"
    std::vector<std::thread::id> threads;
    Gate done;
  };

  void SetUp() override {
    DownloadTest::SetUp();
    TransportLayerConfig config;
    auto transport = std::make_unique<HeldExchangeTransport>(config.default_transport_options());
    held_ = transport.get();
    OnEngine([&] {
      engine_thread_ = std::this_thread::get_id();
      MakeStore(transport_.GetSharedExecutor(), engine_.GetSharedExecutor(), std::move(transport));
    });
  }
  void TearDown() override {
    OnEngine([&] {
      store_->Shutdown();
      store_.reset();
    });
  }
  template <typename Function>
  void OnEngine(Function function) {
    Gate ran;
    engine_.PostTask(VASKO_TRACE_SITE("CrossThreadDownloadTest"), [&] {
      function();
      ran.Open();
    });
    ran.Wait();
  }
  // A chunk callback that records each chunk and answers `refuse_at` (1-based) with
  // `refusal`, SUCCESS to the others.
  static CloudStore::ChunkCallback Recorder(Seen* seen, int refuse_at = 0,
                                            Status refusal = Status::SUCCESS) {
    return [seen, refuse_at, refusal](ByteBuffer chunk) {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->events.push_back("chunk:" + std::string(reinterpret_cast<const char*>(chunk.data()),
                                                    static_cast<size_t>(chunk.size())));
      seen->threads.push_back(std::this_thread::get_id());
      const int count = static_cast<int>(seen->threads.size());
      return count == refuse_at ? refusal : Status::SUCCESS;
    };
  }
  static CloudStore::StatusCallback Ender(Seen* seen) {
    return [seen](Status status) {
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->events.push_back("done:" + vasko::Status_Name(status));
        seen->threads.push_back(std::this_thread::get_id());
      }
      seen->done.Open();
    };
  }
  static size_t ChunkCount(Seen* seen) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->threads.size();
  }
  // Answers the next exchange from a thread of the test: the code (206 with a range from
  // 0 over `total` bytes), then `write` with the body writer, then the end.
  // A failed `end` is the exchange's transport status.
  void Answer(int code, int64_t total, const std::function<void(DataWriter*)>& write,
              const util::Status& end = util::Status()) {
    HeldExchangeTransport::Exchange exchange = held_->Take();
    std::thread answering([&] {
      exchange.response->state()->set_http_code(code);
      if (code == 206) {
        exchange.response->AddHeader(
            "Content-Range", "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total));
      }
      write(exchange.response->body_writer());
      if (!end.ok()) exchange.response->state()->set_transport_status(end);
      exchange.done();
    });
    answering.join();
  }

  ThreadExecutor engine_{"engine", nullptr};
  ThreadExecutor transport_{"transport", nullptr};
  HeldExchangeTransport* held_ = nullptr;
  std::thread::id engine_thread_;
};

TEST_F(CrossThreadDownloadTest, ChunksReachTheCallerOnItsExecutorInOrderBeforeTheEnd) {
  struct Case {
    const char* name;
    bool thumbnail;
    int code;
  };
  const std::vector<Case> cases = {{"content", false, 206}, {"thumbnail", true, 200}};
  for (const Case& c : cases) {
    Seen seen;
    OnEngine([&] {
      if (c.thumbnail) {
        store_->DownloadThumbnail("abc", Recorder(&seen), Ender(&seen));
      } else {
        store_->DownloadContent("abc", "", 0, 3, 3, false, engine_.GetSharedExecutor().get(),
                                Recorder(&seen), Ender(&seen));
      }
    });
    Answer(c.code, 3, [](DataWriter* writer) {
      for (const char* piece : {"a", "b", "c"}) EXPECT_TRUE(writer->Write(1, piece).ok());
    });
    seen.done.Wait();
    EXPECT_EQ(seen.events,
              (std::vector<std::string>{"chunk:a", "chunk:b", "chunk:c", "done:SUCCESS"}))
        << c.name;
    for (std::thread::id thread : seen.threads) EXPECT_EQ(thread, engine_thread_) << c.name;
  }
}

TEST_F(CrossThreadDownloadTest, ARefusalStopsTheTransferAndNoLaterChunkReachesTheCaller) {
  struct Case {
    const char* name;
    Status refusal;
  };
  const std::vector<Case> cases = {{"paused", Status::DOWNLOAD_PAUSED},
                                   {"cancelled", Status::CANCELLED},
                                   {"too large", Status::RESPONSE_TOO_LARGE_ERROR}};
  for (const Case& c : cases) {
    Seen seen;
    OnEngine([&] {
      store_->DownloadContent("abc", "", 0, 5, 5, false, engine_.GetSharedExecutor().get(),
                              Recorder(&seen, 2, c.refusal), Ender(&seen));
    });
    Answer(206, 5, [&](DataWriter* writer) {
      EXPECT_TRUE(writer->Write(1, "a").ok());
      EXPECT_TRUE(writer->Write(1, "b").ok());
      // Once the engine refused "b", the transport is told to stop (a piece written while
      // the refusal was on its way is dropped).
      hang_guard::AwaitTrue([&] { return ChunkCount(&seen) == 2; }, "the refused chunk");
      hang_guard::AwaitTrue([&] { return !writer->Write(1, "c").ok(); }, "a refused write");
    });
    seen.done.Wait();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"chunk:a", "chunk:b",
                                                     "done:" + vasko::Status_Name(c.refusal)}))
        << c.name;
  }
}

// A transport that ends an exchange with DATA_LOSS tells that the body bytes it wrote were
// not the answer's content (its status code came after them): the download ends as an
// answer the store could not use, also when the caller refused a chunk before, so that the
// caller drops what it took. A network failure mid-body stays a network failure.
TEST_F(CrossThreadDownloadTest, BytesTheTransportDisownsEndTheDownloadAsUnusable) {
  struct Case {
    const char* name;
    util::Status end;
    int refuse_at;  // 0: none
    Status expected;
  };
  const std::vector<Case> cases = {
      {"a network failure", util::UnavailableError("reset"), 0, Status::UNAVAILABLE_WHILE_OFFLINE},
      {"not the content", util::DataLossError("code 503 after the body"), 0,
       Status::TORVY_CLOUD_STORE_ERROR},
      {"not the content, a chunk refused before", util::DataLossError("code 200 after the body"),
       2, Status::TORVY_CLOUD_STORE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    OnEngine([&] {
      store_->DownloadContent("abc", "", 0, 3, 3, false, engine_.GetSharedExecutor().get(),
                              Recorder(&seen, c.refuse_at, Status::CANCELLED), Ender(&seen));
    });
    Answer(206, 3, [&](DataWriter* writer) {
      EXPECT_TRUE(writer->Write(1, "a").ok());
      EXPECT_TRUE(writer->Write(1, "b").ok());
      hang_guard::AwaitTrue([&] { return ChunkCount(&seen) == 2; }, "the chunks");
    }, c.end);
    seen.done.Wait();
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back(), "done:" + vasko::Status_Name(c.expected));
  }
}

// A store shut down while the chunks of a finished download still wait for their
// executor, and its done callback behind them: none of them reaches the caller (after
// Shutdown no callback is called; they all came, since the guard was read only when the
// request completed). The engine thread keeps running, as the app's does.
// The parameter: a thumbnail, whose chunks go to the engine thread itself, or content,
// whose chunks go to an executor of their own.
class ShutdownWithQueuedChunksTest : public CrossThreadDownloadTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(ShutdownWithQueuedChunksTest, ChunksAndTheEndStillQueuedAtShutdownNeverReachTheCaller) {
  const bool thumbnail = GetParam();
  ThreadExecutor chunk_thread("chunks", nullptr);
  ThreadExecutor& held_thread = thumbnail ? engine_ : chunk_thread;
  Seen seen;
  OnEngine([&] {
    if (thumbnail) {
      store_->DownloadThumbnail("abc", Recorder(&seen), Ender(&seen));
    } else {
      store_->DownloadContent("abc", "", 0, 3, 3, false, chunk_thread.GetSharedExecutor().get(),
                              Recorder(&seen), Ender(&seen));
    }
  });
  Gate release;
  held_thread.PostTask(VASKO_TRACE_SITE("HoldChunks"), [&] { release.Wait(); });
  Answer(thumbnail ? 200 : 206, 3, [](DataWriter* writer) {
    for (const char* piece : {"a", "b", "c"}) EXPECT_TRUE(writer->Write(1, piece).ok());
  });
  if (!thumbnail) OnEngine([] {});  // the request's completion has run on the engine
  store_->Shutdown();                // from the test's thread, as the app may
  release.Open();
  // Everything queued on the held thread before this has had its turn.
  Gate drained;
  held_thread.PostTask(VASKO_TRACE_SITE("Drained"), [&] { drained.Open(); });
  drained.Wait();
  OnEngine([] {});
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_TRUE(seen.events.empty()) << seen.events.size() << " callbacks after Shutdown, first "
                                   << (seen.events.empty() ? "" : seen.events.front());
}

INSTANTIATE_TEST_SUITE_P(ContentAndThumbnail, ShutdownWithQueuedChunksTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThumbnailChunksOnTheEngine"
                                             : "ContentChunksOnTheirOwnExecutor";
                         });

TEST(RedactLoggedUrlTest, SecretParametersAreHidden) {
  EXPECT_EQ(RedactLoggedUrl("https://h/f?alt=media&trace=token:abc&trace.deb=x,y&key=k&q=1"),
            "https://h/f?alt=media&trace=xxx&trace.deb=xxx&key=xxx&q=1");
  EXPECT_EQ(RedactLoggedUrl("https://h/f?oauth_token=t&retrace=keep"),
            "https://h/f?oauth_token=xxx&retrace=keep");
}

// ---- The ChunkWriter on its own --------------------------------------------------------------

class ChunkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { config_ = std::make_unique<TransportLayerConfig>(); }
  std::unique_ptr<HttpRequest> Request(int code) {
    transport_ =
        std::make_unique<testing::LoopbackTransport>(config_->default_transport_options(), "");
    std::unique_ptr<HttpRequest> request = transport_->NewHttpRequest("GET");
    request->response()->state()->set_http_code(code);
    return request;
  }
  std::unique_ptr<TransportLayerConfig> config_;
  std::unique_ptr<testing::LoopbackTransport> transport_;
  base_testing::TempDir spill_dir_;
};

TEST_F(ChunkWriterTest, ARefusedChunkStopsEveryLaterOne) {
  struct Case {
    Status refusal;
    util::error::Code code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Status::DOWNLOAD_PAUSED, util::error::UNAVAILABLE,
       "Background syncing of downloads is paused"},
      {Status::CANCELLED, util::error::CANCELLED, "Data transfer cancellation requested"},
      {Status::DISK_FULL, util::error::ABORTED, "Error writing data chunk: DISK_FULL"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<HttpRequest> request = Request(206);
    int calls = 0;
    ChunkWriter writer(
        [&](ByteBuffer) {
          ++calls;
          return calls == 3 ? c.refusal : Status::SUCCESS;
        },
        nullptr, request.get());
    EXPECT_TRUE(writer.DoWrite(1, "a").ok());
    EXPECT_TRUE(writer.DoWrite(1, "b").ok());
    const util::Status third = writer.DoWrite(1, "c");
    EXPECT_EQ(third.error_code(), c.code);
    EXPECT_EQ(third.error_message(), c.text);
    EXPECT_FALSE(writer.DoWrite(1, "d").ok());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(writer.write_status(), c.refusal);
  }
}

TEST_F(ChunkWriterTest, ErrorBytesAreKeptUpToTheCapAndNeverReachTheCallback) {
  std::unique_ptr<HttpRequest> request = Request(500);
  int calls = 0;
  ChunkWriter writer(
      [&](ByteBuffer) {
        ++calls;
        return Status::SUCCESS;
      },
      nullptr, request.get());
  const std::string piece(40 * 1024, 'e');
  EXPECT_TRUE(writer.DoWrite(static_cast<int64_t>(piece.size()), piece.data()).ok());
  EXPECT_TRUE(writer.DoWrite(static_cast<int64_t>(piece.size()), piece.data()).ok());
  EXPECT_EQ(writer.error_body().size(), ChunkWriter::kMaxErrorBodyBytes);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(writer.ToReader(), nullptr);
}

// The error body is read where the request completes, which a transport may reach while
// its body thread still appends (an exchange ended by a time-out on a thread of its own):
// each read sees whole pieces, the pieces written so far.
TEST_F(ChunkWriterTest, AnErrorBodyReadWhileItIsStillWrittenHoldsWholePieces) {
  std::unique_ptr<HttpRequest> request = Request(503);
  ChunkWriter writer(nullptr, nullptr, request.get());
  constexpr size_t kPiece = 512;
  constexpr int kPieces = 100;  // within kMaxErrorBodyBytes: every piece is kept
  std::atomic<bool> written{false};
  std::thread body_thread([&] {
    for (int i = 0; i < kPieces; ++i) {
      const std::string piece(kPiece, static_cast<char>('a' + i % 26));
      EXPECT_TRUE(writer.DoWrite(static_cast<int64_t>(piece.size()), piece.data()).ok());
    }
    written = true;
  });
  size_t torn = 0;
  for (bool last = false; !last;) {
    last = written.load();
    const std::string body = writer.error_body();
    if (body.size() % kPiece != 0) ++torn;
    for (size_t at = 0; at + kPiece <= body.size(); at += kPiece) {
      const char letter = static_cast<char>('a' + (at / kPiece) % 26);
      if (body.compare(at, kPiece, std::string(kPiece, letter)) != 0) ++torn;
    }
    if (last) {
      EXPECT_EQ(body.size(), kPiece * kPieces);
    }
  }
  body_thread.join();
  EXPECT_EQ(torn, 0u);
}

// The engine is busy while the first half of the body is written and takes chunks while
// the rest comes: the writes never wait, memory holds at most the bound, and the pieces
// come out in order although they went to memory, to the file and back to memory.
TEST_F(ChunkWriterTest, WhileTheEngineIsBusyTheHeldBytesStayWithinTheBound) {
  ThreadExecutor engine("engine", nullptr);
  std::unique_ptr<HttpRequest> request = Request(206);
  request->mutable_options()->timeout_ms = 60000;
  Gate busy_engine;
  std::mutex mutex;
  std::string received;
  ChunkWriter writer(
      [&](ByteBuffer chunk) {
        // The first chunk finds the engine busy until the test lets it go.
        std::unique_lock<std::mutex> lock(mutex);
        const bool first = received.empty();
        received.append(reinterpret_cast<const char*>(chunk.data()),
                        static_cast<size_t>(chunk.size()));
        lock.unlock();
        if (first) busy_engine.Wait();
        return Status::SUCCESS;
      },
      engine.GetSharedExecutor().get(), request.get(), nullptr, nullptr, spill_dir_.path());
  constexpr int64_t kPiece = 64 * 1024;
  constexpr int kPieces = 64;  // four times the bound
  std::string sent;
  for (int i = 0; i < kPieces; ++i) sent += std::string(kPiece, static_cast<char>('a' + i % 26));
  for (int i = 0; i < kPieces / 2; ++i) {
    EXPECT_TRUE(writer.DoWrite(kPiece, sent.data() + i * kPiece).ok());
  }
  EXPECT_GT(writer.most_spooled_bytes(), 0) << "past the bound the bytes wait on disk";
  busy_engine.Open();
  for (int i = kPieces / 2; i < kPieces; ++i) {
    EXPECT_TRUE(writer.DoWrite(kPiece, sent.data() + i * kPiece).ok());
  }
  Gate drained;
  writer.RunAfterChunks([&](Status status) {
    EXPECT_EQ(status, Status::SUCCESS);
    drained.Open();
  });
  drained.Wait();
  EXPECT_LE(writer.most_held_bytes(), ChunkWriter::kMaxHeldBytes);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(received == sent) << "the chunks came out of order or incomplete";
}

// The engine takes nothing while the writes go on (it waits for the writing thread): no
// write waits for it, whatever was written; once it runs, a refused chunk ends the
// transfer and drops what is left, and the end still comes after it.
TEST_F(ChunkWriterTest, AWriteThatFindsTheMemoryFullSpillsAndARefusalDropsTheRest) {
  auto engine = std::make_shared<ManualExecutor>();  // never runs while the writes go on
  std::unique_ptr<HttpRequest> request = Request(206);
  int calls = 0;
  ChunkWriter writer(
      [&](ByteBuffer) {
        ++calls;
        return calls == 3 ? Status::DISK_FULL : Status::SUCCESS;
      },
      engine.get(), request.get(), nullptr, nullptr, spill_dir_.path());
  const std::string piece(64 * 1024, 'p');
  for (int64_t written = 0; written < 3 * ChunkWriter::kMaxHeldBytes;
       written += static_cast<int64_t>(piece.size())) {
    ASSERT_TRUE(writer.DoWrite(static_cast<int64_t>(piece.size()), piece.data()).ok());
  }
  EXPECT_EQ(writer.most_held_bytes(), ChunkWriter::kMaxHeldBytes);
  EXPECT_EQ(writer.most_spooled_bytes(), 2 * ChunkWriter::kMaxHeldBytes);
  Status ended = Status::UNKNOWN_STATUS;
  writer.RunAfterChunks([&](Status status) { ended = status; });
  engine->RunUntilIdle();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ended, Status::DISK_FULL);
  EXPECT_EQ(writer.DoWrite(1, "x").error_message(), "Error writing data chunk: DISK_FULL");
}

// The writer goes with its request, possibly before the engine took its chunks: what was
// handed on still reaches the engine, in order, and the end after it.
TEST_F(ChunkWriterTest, ChunksHandedOnOutliveTheWriter) {
  ManualExecutor engine;
  std::vector<std::string> events;
  {
    std::unique_ptr<HttpRequest> request = Request(206);
    auto writer = std::make_unique<ChunkWriter>(
        [&](ByteBuffer chunk) {
          events.emplace_back(reinterpret_cast<const char*>(chunk.data()),
                              static_cast<size_t>(chunk.size()));
          return Status::SUCCESS;
        },
        &engine, request.get());
    EXPECT_TRUE(writer->DoWrite(1, "a").ok());
    EXPECT_TRUE(writer->DoWrite(1, "b").ok());
    writer->RunClosure([&] { events.push_back("end"); });
    EXPECT_TRUE(events.empty());
  }
  engine.RunUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b", "end"}));
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
