// Body bytes held until their status code is known: memory up to the bound, a temporary
// file past it, replayed in order into a writer that may refuse part of them.
#include "filesync/jni/client/jni/held_response_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/testing/faulting_spool_file_calls.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using cloud::NamesIn;

// Keeps what it is given and refuses every write from the `refuse_after`th byte on.
class RefusingWriter : public cloud::DataWriter {
 public:
  explicit RefusingWriter(int64_t refuse_after) : refuse_after_(refuse_after) {}
  const std::string& bytes() const { return bytes_; }

 protected:
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    if (static_cast<int64_t>(bytes_.size()) + count > refuse_after_) {
      return util::AbortedError("refused");
    }
    bytes_.append(bytes, static_cast<size_t>(count));
    return util::Status();
  }
  std::unique_ptr<cloud::DataReader> ToReaderImpl(cloud::DataReader::OnDestroy) override {
    return nullptr;
  }

 private:
  const int64_t refuse_after_;
  std::string bytes_;
};

TEST(HeldResponseBodyTest, ReplaysEveryPieceInOrderWhateverTheBound) {
  struct Case {
    size_t memory_limit;
    std::vector<size_t> pieces;
    bool spills;
  };
  const Case cases[] = {
      {1024, {100, 0, 200}, false},           // all in memory
      {1024, {1024}, false},                  // exactly the bound
      {1024, {1000, 100, 3000}, true},        // a piece that straddles the bound
      {0, {1, 2, 3}, true},                   // nothing in memory
      {64, {200000, 5, 70000}, true},         // more than one replay piece from the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.memory_limit));
    TempDir dir;
    HeldResponseBody held(dir.path(), c.memory_limit);
    size_t total = 0;
    for (size_t piece : c.pieces) total += piece;
    const std::string bytes = PatternedBytes(total);
    size_t at = 0;
    for (size_t piece : c.pieces) {
      ASSERT_TRUE(held.Append(static_cast<int64_t>(piece), bytes.data() + at).ok());
      at += piece;
    }
    EXPECT_EQ(held.size(), static_cast<int64_t>(total));
    EXPECT_EQ(held.spilled(), c.spills);
    // The temporary file has no name: nothing is left behind in the directory.
    EXPECT_EQ(NamesIn(dir.path()), 0);
    std::string replayed;
    std::unique_ptr<cloud::DataWriter> writer = cloud::MakeStringWriter(&replayed);
    ASSERT_TRUE(held.HandOverTo(writer.get()).ok());
    EXPECT_TRUE(replayed == bytes) << replayed.size() << " of " << bytes.size();
    EXPECT_TRUE(held.empty());
  }
}

TEST(HeldResponseBodyTest, StopsAtTheFirstRefusedWrite) {
  TempDir dir;
  HeldResponseBody held(dir.path(), 1000);
  const std::string bytes = PatternedBytes(300000);
  ASSERT_TRUE(held.Append(static_cast<int64_t>(bytes.size()), bytes.data()).ok());
  RefusingWriter writer(150000);
  EXPECT_FALSE(held.HandOverTo(&writer).ok());
  EXPECT_LE(writer.bytes().size(), 150000u);
  EXPECT_TRUE(writer.bytes() == bytes.substr(0, writer.bytes().size()));
  EXPECT_TRUE(held.empty());
}

TEST(HeldResponseBodyTest, ABodyThatCannotBeHeldIsAnErrorNotALoss) {
  TempDir dir;
  HeldResponseBody held(dir.path() + "/missing", 10);
  const std::string bytes = PatternedBytes(100);
  EXPECT_FALSE(held.Append(100, bytes.data()).ok());
  EXPECT_FALSE(held.Append(-1, bytes.data()).ok());
}

// The request context fed in the binding's order: headers, body, then the code.
class ContextOrderTest : public ::testing::Test {
 protected:
  void Start(const std::string& spill_dir) {
    exchange_ = std::make_shared<HttpExchange>(spill_dir);
    response_ = std::make_unique<cloud::HttpResponse>();
    response_->set_body_writer(
        std::make_unique<JudgingWriter>(response_.get(), &content_, &error_body_));
    exchange_->response = response_.get();
    context_ = std::make_unique<JniHttpRequestContext>(exchange_);
  }

  // Like a download's writer: judges every piece by the response's code as it comes.
  class JudgingWriter : public cloud::DataWriter {
   public:
    JudgingWriter(const cloud::HttpResponse* response, std::string* content, std::string* error)
        : response_(response), content_(content), error_(error) {}

   protected:
    util::Status WriteImpl(int64_t count, const char* bytes) override {
      const int code = response_->http_code();
      (code >= 200 && code <= 299 ? content_ : error_)->append(bytes, static_cast<size_t>(count));
      return util::Status();
    }
    std::unique_ptr<cloud::DataReader> ToReaderImpl(cloud::DataReader::OnDestroy) override {
      return nullptr;
    }

   private:
    const cloud::HttpResponse* const response_;
    std::string* const content_;
    std::string* const error_;
  };

  TempDir dir_;
  std::unique_ptr<cloud::HttpResponse> response_;
  std::string content_;
  std::string error_body_;
  std::shared_ptr<HttpExchange> exchange_;
  std::unique_ptr<JniHttpRequestContext> context_;
};

TEST_F(ContextOrderTest, BytesBeforeTheCodeAreJudgedByTheCodeThatFollows) {
  struct Case {
    int code;
    size_t length;  // past the memory bound the bytes go through a file
  };
  for (const Case& c : {Case{200, 1000}, Case{206, 600000}, Case{404, 500}}) {
    SCOPED_TRACE("HTTP " + std::to_string(c.code));
    content_.clear();
    error_body_.clear();
    Start(dir_.path());
    const std::string bytes = PatternedBytes(c.length);
    for (size_t at = 0; at < bytes.size(); at += 16384) {
      const size_t piece = std::min<size_t>(16384, bytes.size() - at);
      ASSERT_TRUE(context_->WriteResponseBody(static_cast<int64_t>(piece), bytes.data() + at));
    }
    EXPECT_TRUE(content_.empty() && error_body_.empty()) << "judged before the code came";
    context_->OnSuccess(c.code);
    EXPECT_TRUE(response_->transport_status().ok());
    EXPECT_EQ(response_->http_code(), c.code);
    EXPECT_TRUE((c.code == 404 ? error_body_ : content_) == bytes);
    EXPECT_TRUE((c.code == 404 ? content_ : error_body_).empty());
  }
}

// A body that passes the hold bound before its code is taken for a success as it comes,
// with the code its headers point to: the bytes reach the writer in order, held ones
// first, and a code that turns out otherwise fails the request.
TEST_F(ContextOrderTest, ALongBodyWithoutItsCodeIsTakenForASuccessAsItComes) {
  struct Case {
    const char* name;
    const char* content_range;  // null: none
    int code;
    int presumed;
    bool ok;
  };
  const Case cases[] = {
      {"a whole answer", nullptr, 200, 200, true},
      {"a range answer", "bytes 0-2097151/9000000", 206, 206, true},
      {"an error after all", nullptr, 503, 200, false},
      {"a range without its header", nullptr, 206, 200, false},
  };
  const int64_t length = 2 * kMostBodyBytesBeforeCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    content_.clear();
    error_body_.clear();
    Start(dir_.path());
    if (c.content_range != nullptr) context_->AddResponseHeader("Content-Range", c.content_range);
    const std::string bytes = PatternedBytes(static_cast<size_t>(length), 3);
    int64_t at = 0;
    for (; at < length; at += 16384) {
      ASSERT_TRUE(context_->WriteResponseBody(16384, bytes.data() + at));
      // Within the bound nothing reaches the writer; past it everything written has.
      if (at + 16384 <= kMostBodyBytesBeforeCode) {
        ASSERT_TRUE(content_.empty()) << "judged before the bound, at " << at;
      } else {
        ASSERT_EQ(static_cast<int64_t>(content_.size()), at + 16384);
      }
    }
    EXPECT_EQ(response_->http_code(), c.presumed);
    EXPECT_TRUE(content_ == bytes) << content_.size();
    EXPECT_TRUE(error_body_.empty());
    context_->OnSuccess(c.code);
    EXPECT_EQ(response_->http_code(), c.code);
    EXPECT_EQ(response_->transport_status().ok(), c.ok) << response_->transport_status().ToString();
    if (!c.ok) {
      // The bytes that went on are disowned, so that the download drops them.
      EXPECT_EQ(response_->transport_status().error_code(), util::error::DATA_LOSS);
    }
  }
}

TEST_F(ContextOrderTest, ABodyThatCannotBeHeldFailsTheRequestInsteadOfPassingHalfOfIt) {
  Start(dir_.path() + "/missing");
  const std::string bytes = PatternedBytes(HeldResponseBody::kDefaultMemoryLimit + 10);
  EXPECT_FALSE(context_->WriteResponseBody(static_cast<int64_t>(bytes.size()), bytes.data()));
  context_->OnSuccess(200);
  EXPECT_FALSE(response_->transport_status().ok());
  EXPECT_TRUE(content_.empty());
}

cloud::HttpTransportOptions OptionsSpillingTo(const std::string& dir) {
  cloud::HttpTransportOptions options;
  options.set_body_spill_dir(dir);
  return options;
}

// Takes contexts and never answers: the tests below drive the contexts themselves.
class SilentJavaSide : public HttpContextSink {
 public:
  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext>) override { return true; }
};

// A held body whose file cannot be read back when the code comes fails the exchange,
// whatever writer takes it (the string writer of every JSON reply, a download's writer
// without an executor), instead of answering OK with part of the body.
TEST(HeldBodyReadBackTest, ABodyThatCannotBeReadBackFailsTheExchange) {
  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "a download's writer" : "the string writer");
    TempDir dir;
    cloud::FaultingSpoolFileCalls calls;
    JavaHttpTransport transport(OptionsSpillingTo(dir.path()), std::make_shared<SilentJavaSide>(),
                                nullptr);
    std::unique_ptr<cloud::HttpRequest> request = transport.NewHttpRequest(cloud::kHttpGet);
    std::string delivered;
    cloud::ChunkWriter* chunk_writer = nullptr;
    if (download) {
      auto writer = std::make_unique<cloud::ChunkWriter>(
          [&delivered](ByteBuffer chunk) {
            delivered.append(reinterpret_cast<const char*>(chunk.data()),
                             static_cast<size_t>(chunk.size()));
            return Status::SUCCESS;
          },
          nullptr, request.get(), nullptr, nullptr, dir.path());
      chunk_writer = writer.get();
      request->response()->set_body_writer(std::move(writer));
    } else {
      request->response()->set_body_writer(cloud::MakeStringWriter(&delivered));
    }
    auto exchange = std::make_shared<HttpExchange>(dir.path(), &calls);
    exchange->response = request->response();
    JniHttpRequestContext context(exchange);
    const std::string body = PatternedBytes(1 << 20);
    for (size_t at = 0; at < body.size(); at += 16384) {
      ASSERT_TRUE(context.WriteResponseBody(16384, body.data() + at));
    }
    // From now on the spool's file cannot be read.
    calls.fail_at = static_cast<int>(calls.calls().size()) + 1;
    calls.lasting = true;
    context.OnSuccess(200);
    EXPECT_FALSE(request->response()->transport_status().ok());
    EXPECT_LT(delivered.size(), body.size());
    if (chunk_writer != nullptr) {
      EXPECT_NE(chunk_writer->write_status(), Status::SUCCESS);
    }
  }
}

// Each call of the held body's spool fails in turn, once, for good, or as a short write,
// for a body held whole until its code and for one long enough to be written through:
// the exchange answers OK only with every byte delivered in order, else it fails, and no
// spool file is left with a name.
TEST(HeldBodyReadBackTest, AFaultAtEverySpoolCallDeliversTheBodyWholeOrFails) {
  struct Fault {
    const char* name;
    bool lasting;
    bool short_write;
  };
  for (int64_t length : {int64_t{600} << 10, 2 * kMostBodyBytesBeforeCode}) {
    const std::string body = PatternedBytes(static_cast<size_t>(length), 9);
    auto run = [&](cloud::FaultingSpoolFileCalls* calls, const std::string& dir) {
      JavaHttpTransport transport(OptionsSpillingTo(dir), std::make_shared<SilentJavaSide>(),
                                  nullptr);
      std::unique_ptr<cloud::HttpRequest> request = transport.NewHttpRequest(cloud::kHttpGet);
      std::string delivered;
      request->response()->set_body_writer(cloud::MakeStringWriter(&delivered));
      auto exchange = std::make_shared<HttpExchange>(dir, calls);
      exchange->response = request->response();
      JniHttpRequestContext context(exchange);
      for (int64_t at = 0; at < length; at += 16384) {
        if (!context.WriteResponseBody(std::min<int64_t>(16384, length - at), body.data() + at)) {
          break;
        }
      }
      context.OnSuccess(200);
      const bool ok = request->response()->transport_status().ok();
      if (ok) {
        EXPECT_TRUE(delivered == body) << "answered OK with " << delivered.size() << " bytes";
      } else {
        EXPECT_TRUE(body.compare(0, delivered.size(), delivered) == 0) << "a byte out of order";
      }
    };
    cloud::FaultingSpoolFileCalls counting;
    {
      TempDir dir;
      run(&counting, dir.path());
    }
    const int call_count = static_cast<int>(counting.calls().size());
    ASSERT_GT(call_count, 2);
    for (const Fault& fault : {Fault{"", false, false}, Fault{"lasting ", true, false},
                               Fault{"short write, then lasting ", true, true}}) {
      for (int fail_at = 1; fail_at <= call_count; ++fail_at) {
        SCOPED_TRACE(std::to_string(length) + " bytes, " + fault.name + "fault at call " +
                     std::to_string(fail_at) + " (" +
                     counting.calls()[static_cast<size_t>(fail_at - 1)] + ")");
        TempDir dir;
        cloud::FaultingSpoolFileCalls calls;
        calls.fail_at = fail_at;
        calls.lasting = fault.lasting;
        calls.short_write = fault.short_write;
        run(&calls, dir.path());
        EXPECT_EQ(NamesIn(dir.path()), 0);
      }
    }
  }
}

// Closes every context without answering it, on a thread of its own, as a Java side that
// dropped the request (an exception in its client) does.
class ClosingJavaSide : public HttpContextSink {
 public:
  ~ClosingJavaSide() override {
    for (std::thread& thread : threads_) thread.join();
  }
  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    threads_.emplace_back([owned = std::move(context)]() mutable { owned.reset(); });
    return true;
  }

 private:
  std::vector<std::thread> threads_;  // on the executing thread
};

// A context closed without an answer ends its request with an error at once: nothing
// else holds the exchange, so no time-out would ever end it.
TEST(ContextCloseTest, AContextClosedWithoutAnAnswerEndsItsRequest) {
  TempDir dir;
  auto java = std::make_shared<ClosingJavaSide>();
  JavaHttpTransport transport(OptionsSpillingTo(dir.path()), java, nullptr);
  std::unique_ptr<cloud::HttpRequest> request = transport.NewHttpRequest(cloud::kHttpGet);
  request->set_url("https://127.0.0.1/content");
  request->mutable_options()->timeout_ms = 200;
  auto ended = std::make_shared<std::promise<util::Status>>();
  request->ExecuteAsync([ended](cloud::HttpRequest* finished) {
    ended->set_value(finished->response()->transport_status());
  });
  const util::Status status = hang_guard::AwaitValue(ended->get_future(), "the request's end",
                                                     std::chrono::seconds(3));
  EXPECT_EQ(status.error_code(), util::error::UNAVAILABLE) << status.ToString();
}

// A native that entered a context before Java closed it on another thread (the close of
// an early answer during a body read) still finds it whole; the close ends the request.
TEST(ContextHandleTest, ACloseDuringANativeFreesNothingTheNativeUses) {
  auto exchange = std::make_shared<HttpExchange>();
  cloud::HttpResponse response;
  exchange->response = &response;
  exchange->asynchronous = true;
  JavaContextHandles& handles = JavaContextHandles::Get();
  const jlong handle = handles.Add(std::make_unique<JniHttpRequestContext>(exchange));
  std::shared_ptr<JniHttpRequestContext> entered = handles.Find(handle);  // a native's entry
  handles.Close(handle);  // Java's close, on another thread
  ASSERT_NE(entered, nullptr);
  EXPECT_TRUE(entered->IsAsync());
  EXPECT_TRUE(response.transport_status().ok()) << "ended while a native was in it";
  EXPECT_EQ(handles.Find(handle), nullptr) << "a closed handle finds nothing";
  entered.reset();  // the native returns
  EXPECT_EQ(response.transport_status().error_code(), util::error::UNAVAILABLE)
      << "closed without an answer, the request ends";
  const jlong next = handles.Add(std::make_unique<JniHttpRequestContext>(exchange));
  EXPECT_NE(next, handle) << "an id is not given twice";
  handles.Close(next);
}

}  // namespace
}  // namespace vasko
