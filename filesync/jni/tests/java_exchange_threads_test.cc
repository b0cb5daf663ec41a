// The binding's request exchange driven from C++ with the threads the app's Java transport
// uses: the transport executor is the app's looper, which runs the decorator's calls and,
// inside doHttpRequest, may perform a whole exchange; or the exchange runs on a thread of
// the transport's own, whose answer may come, and the context be closed, while its body
// thread is still in a read. The engine asks the real platform wrapper (answered on the
// looper) on every chunk and every upload read, as the core does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/api/common/platform_delegate_wrapper.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"
#include "filesync/cloud/transport/http_transport.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/tests/ranged_download_rig.h"
#include "testing/hang_guard.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace {

constexpr int64_t kJavaPiece = 16 * 1024;  // the Java transport's chunk
// Well inside the requests' time-out (60 s): an exchange that waits it out fails here.
constexpr std::chrono::milliseconds kExchangeGuard{20000};

std::string Body(int64_t size) { return PatternedBytes(static_cast<size_t>(size)); }

// Plays the app's Java transport: the request body is read from the context in 16 KiB
// pieces, then the head, the body in 16 KiB pieces (after ":status" or not) and the code
// come, and the context is closed. `inside_call` performs all that inside doHttpRequest,
// on the calling thread; else on a thread of its own, as an asynchronous client does.
class JavaSide : public HttpContextSink {
 public:
  struct Answer {
    int code = 200;
    bool status_first = false;
    std::string body;
  };

  JavaSide(Answer answer, bool inside_call) : answer_(std::move(answer)), inside_call_(inside_call) {}
  ~JavaSide() override {
    for (std::thread& thread : threads_) thread.join();
  }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    if (inside_call_) {
      Exchange(std::move(context));
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.emplace_back(
          [this, owned = std::move(context)]() mutable { Exchange(std::move(owned)); });
    }
    return true;
  }

  std::string request_body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_body_;
  }

 private:
  void Exchange(std::unique_ptr<JniHttpRequestContext> context) {
    std::string body;
    if (context->HasRequestBody()) {
      std::vector<char> piece(kJavaPiece);
      for (;;) {
        const int64_t read = context->ReadRequestBody(kJavaPiece, piece.data());
        if (read < 0) break;
        body.append(piece.data(), static_cast<size_t>(read));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request_body_ = body;
    }
    context->AddResponseHeader("Content-Type", "application/octet-stream");
    if (answer_.status_first) context->AddResponseHeader(":status", std::to_string(answer_.code));
    for (size_t at = 0; at < answer_.body.size(); at += kJavaPiece) {
      const int64_t count =
          std::min<int64_t>(kJavaPiece, static_cast<int64_t>(answer_.body.size() - at));
      if (!context->WriteResponseBody(count, answer_.body.data() + at)) break;
    }
    context->OnSuccess(answer_.code);
    context.reset();  // native_close
  }

  const Answer answer_;
  const bool inside_call_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // under `mutex_`
  std::string request_body_;          // under `mutex_`
};

// How far the engine got with a download, for a Java side that writes no faster than the
// engine takes (a network slower than the engine).
struct EnginePace {
  void Took(int64_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    taken += count;
    changed.notify_all();
  }
  void AwaitTakenAtLeast(int64_t least) {
    std::unique_lock<std::mutex> lock(mutex);
    hang_guard::AwaitOn(changed, lock, [&] { return taken >= least; },
                        "the engine's take of the body");
  }
  std::mutex mutex;
  std::condition_variable changed;
  int64_t taken = 0;  // under `mutex`
};

// A Java transport on a thread of its own that writes a body at most `lag` bytes ahead of
// the engine, its code first or only after the body, and measures after every write the
// disk that the open files in `spill_dir` take.
class PacedJavaSide : public HttpContextSink {
 public:
  PacedJavaSide(std::string body, bool status_first, int64_t lag, std::string spill_dir,
                std::shared_ptr<EnginePace> pace)
      : body_(std::move(body)),
        status_first_(status_first),
        lag_(lag),
        spill_dir_(std::move(spill_dir)),
        pace_(std::move(pace)) {}
  ~PacedJavaSide() override {
    if (thread_.joinable()) thread_.join();
  }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    thread_ = std::thread([this, owned = std::move(context)]() mutable {
      owned->AddResponseHeader("Content-Type", "application/octet-stream");
      if (status_first_) owned->AddResponseHeader(":status", "200");
      const int64_t size = static_cast<int64_t>(body_.size());
      for (int64_t at = 0; at < size; at += kJavaPiece) {
        pace_->AwaitTakenAtLeast(at - lag_);
        const int64_t count = std::min(kJavaPiece, size - at);
        if (!owned->WriteResponseBody(count, body_.data() + at)) break;
        most_disk_ = std::max(most_disk_.load(), cloud::DiskBytesOpenIn(spill_dir_));
      }
      owned->OnSuccess(200);
      owned.reset();
    });
    return true;
  }

  int64_t most_disk() const { return most_disk_; }

 private:
  const std::string body_;
  const bool status_first_;
  const int64_t lag_;
  const std::string spill_dir_;
  const std::shared_ptr<EnginePace> pace_;
  std::thread thread_;
  std::atomic<int64_t> most_disk_{0};
};

// What the early-answer Java side and its upload body share: when a read reaches the
// engine while the exchange is open, and when the context was closed.
struct EarlyAnswerScript {
  void Note(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex);
    *flag = true;
    changed.notify_all();
  }
  void AwaitEither(bool* first, bool* second, const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex);
    hang_guard::AwaitOn(changed, lock, [&] { return *first || *second; }, what);
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> exchange_open{false};
  bool read_reached_engine = false;  // under `mutex`
  bool first_read_returned = false;  // under `mutex`
  bool closed = false;               // under `mutex`
  bool replied = false;              // under `mutex`: the engine answered the read
  bool never = false;
};

// A Java transport that answers (a connection error) and closes the context while its
// body thread is still in its read, as an HTTP client may on an early answer.
class EarlyAnswerJavaSide : public HttpContextSink {
 public:
  explicit EarlyAnswerJavaSide(std::shared_ptr<EarlyAnswerScript> script)
      : script_(std::move(script)) {}
  ~EarlyAnswerJavaSide() override {
    for (std::thread& thread : threads_) thread.join();
  }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    script_->exchange_open = true;
    JniHttpRequestContext* raw = context.get();
    std::shared_ptr<EarlyAnswerScript> script = script_;
    // The body publisher's thread: one read, cut short by the answer.
    threads_.emplace_back([raw, script] {
      std::vector<char> piece(kJavaPiece);
      raw->ReadRequestBody(kJavaPiece, piece.data());
      script->Note(&script->first_read_returned);
    });
    // The client's completion thread: answers once the read reached the engine, then
    // closes.
    threads_.emplace_back([owned = std::move(context), script]() mutable {
      script->AwaitEither(&script->read_reached_engine, &script->never, "the body read");
      owned->OnError(util::error::UNAVAILABLE, "connection reset");
      owned.reset();  // native_close
      script->Note(&script->closed);
    });
    return true;
  }

 private:
  const std::shared_ptr<EarlyAnswerScript> script_;
  std::vector<std::thread> threads_;  // on the thread that runs doHttpRequest
};

// What the closing Java side and the body its read blocks in share: when the read is
// inside the body, when Java began and ended its close, and what the read returned.
struct CloseDuringReadScript {
  void Note(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex);
    *flag = true;
    changed.notify_all();
  }
  void Await(bool* flag, const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex);
    hang_guard::AwaitOn(changed, lock, [&] { return *flag; }, what);
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool in_read = false;        // under `mutex`
  bool closing = false;        // under `mutex`
  bool closed = false;         // under `mutex`
  bool read_returned = false;  // under `mutex`
  int64_t read_count = 0;      // under `mutex`
};

// A request body (a staged one is a plain reader) whose read, once inside, goes on only
// once Java has begun to close the context.
class BodyReadUntilClosed : public cloud::DataReader {
 public:
  explicit BodyReadUntilClosed(std::shared_ptr<CloseDuringReadScript> script)
      : cloud::DataReader(nullptr), script_(std::move(script)) {
    set_total_length(kJavaPiece);
  }

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    script_->Note(&script_->in_read);
    script_->Await(&script_->closing, "the close's start");
    const int64_t count = std::min(max_bytes, kJavaPiece - offset());
    std::memset(buffer, 'b', static_cast<size_t>(count));
    if (offset() + count == kJavaPiece) set_done(true);
    return count;
  }

 private:
  const std::shared_ptr<CloseDuringReadScript> script_;
};

// A Java transport whose body thread is inside a read when another of its threads closes
// the context, unanswered, as an HTTP client may on an early answer.
class ClosingJavaSide : public HttpContextSink {
 public:
  explicit ClosingJavaSide(std::shared_ptr<CloseDuringReadScript> script)
      : script_(std::move(script)) {}
  ~ClosingJavaSide() override {
    for (std::thread& thread : threads_) thread.join();
  }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    JniHttpRequestContext* raw = context.get();
    std::shared_ptr<CloseDuringReadScript> script = script_;
    // The body publisher's thread: one read, still inside when the context goes.
    threads_.emplace_back([raw, script] {
      std::vector<char> piece(kJavaPiece);
      const int64_t count = raw->ReadRequestBody(kJavaPiece, piece.data());
      {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->read_count = count;
      }
      script->Note(&script->read_returned);
    });
    // The client's thread: closes the context while the read is inside.
    threads_.emplace_back([owned = std::move(context), script]() mutable {
      script->Await(&script->in_read, "the body read");
      script->Note(&script->closing);
      owned.reset();  // native_close
      script->Note(&script->closed);
    });
    return true;
  }

 private:
  const std::shared_ptr<CloseDuringReadScript> script_;
  std::vector<std::thread> threads_;  // on the thread that runs doHttpRequest
};

// A Java transport that is slow: each exchange, on a thread of its own, writes the first
// 2 MiB of a body (its code first) and then waits for the test before it goes on; one whose
// URL ends in "/silent" is never answered.
class StallingJavaSide : public HttpContextSink {
 public:
  ~StallingJavaSide() override {
    release.Open();
    for (std::thread& thread : threads_) thread.join();
  }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    const std::string url = context->Url();
    if (url.size() >= 7 && url.compare(url.size() - 7, 7, "/silent") == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      silent_.push_back(std::move(context));
      return true;
    }
    threads_.emplace_back([this, owned = std::move(context)]() mutable {
      owned->AddResponseHeader(":status", "200");
      const std::string piece(static_cast<size_t>(kJavaPiece), 'b');
      for (int64_t at = 0; at < (int64_t{2} << 20); at += kJavaPiece) {
        owned->WriteResponseBody(kJavaPiece, piece.data());
      }
      writing.Open();
      release.Wait();
      while (owned->WriteResponseBody(kJavaPiece, piece.data())) {
      }
      owned->OnSuccess(200);
      owned.reset();
    });
    return true;
  }

  Gate writing;  // the first 2 MiB were written
  Gate release;  // the test lets the exchanges go on

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<JniHttpRequestContext>> silent_;  // under `mutex_`
  std::vector<std::thread> threads_;  // on the looper
};

// An upload body produced by the engine: each read hops to the engine's executor, asks the
// platform first (the real wrapper: answered on the looper) and then replies, as the
// core's content reads do.
class EngineBody : public cloud::AsyncDataReader {
 public:
  EngineBody(std::string bytes, Executor* engine, PlatformDelegate* platform,
             std::shared_ptr<EarlyAnswerScript> script = nullptr)
      : state_(std::make_shared<State>(std::move(bytes), platform)),
        engine_(engine),
        script_(std::move(script)) {}

  bool error() const override { return false; }
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override {
    std::shared_ptr<State> state = state_;
    std::shared_ptr<EarlyAnswerScript> script = script_;
    PostToExecutor(engine_, VASKO_TRACE_SITE("EngineBody::Read"),
                   [state, script, max_bytes, buffer, done = std::move(done)] {
                     const bool after_close = script != nullptr && script->exchange_open;
                     if (after_close) {
                       // The reply comes only after Java closed the context.
                       script->Note(&script->read_reached_engine);
                       script->AwaitEither(&script->closed, &script->never, "the close");
                     }
                     if (!state->platform->IsBackgroundSyncingEnabled()) {
                       done(-1);
                       return;
                     }
                     const int64_t left = static_cast<int64_t>(state->bytes.size()) - state->at;
                     const int64_t count = std::min(max_bytes, left);
                     std::memcpy(buffer, state->bytes.data() + state->at, static_cast<size_t>(count));
                     state->at += count;
                     done(count);
                     if (after_close) script->Note(&script->replied);
                   });
  }
  void TotalLengthIfKnown(CountCallback done) override {
    done(static_cast<int64_t>(state_->bytes.size()));
  }

 private:
  struct State {
    State(std::string b, PlatformDelegate* p) : bytes(std::move(b)), platform(p) {}
    const std::string bytes;
    PlatformDelegate* const platform;
    int64_t at = 0;  // on the engine
  };
  const std::shared_ptr<State> state_;
  Executor* const engine_;
  const std::shared_ptr<EarlyAnswerScript> script_;
};

class JavaExchangeThreadsTest : public ::testing::Test {
 protected:
  JavaExchangeThreadsTest()
      : platform_(std::make_shared<PlatformDelegateWrapper>(std::make_shared<PlatformDelegate>(),
                                                            engine_.GetSharedExecutor(),
                                                            looper_.GetSharedExecutor())) {
    config_.mutable_default_transport_options()->set_body_spill_dir(spill_dir_.path());
  }

  ~JavaExchangeThreadsTest() override {
    platform_->Close();
    looper_.Shutdown();
    engine_.Shutdown();
  }

  // The decorator over the binding's transport, with `java` as its Java side.
  void Start(std::shared_ptr<JavaSide> java) {
    java_ = java;
    StartWith(std::move(java));
  }
  void StartWith(std::shared_ptr<HttpContextSink> sink) {
    auto transport = std::make_unique<JavaHttpTransport>(config_.default_transport_options(),
                                                         std::move(sink), nullptr);
    decorator_ = std::make_unique<cloud::CrossThreadTransportDecorator>(
        std::move(transport), looper_.GetSharedExecutor(), engine_.GetSharedExecutor());
  }

  // Runs `task` on the engine and waits (bounded) for what it answers.
  template <typename T>
  T OnEngine(std::function<void(std::function<void(T)>)> task, const std::string& what) {
    auto answered = std::make_shared<std::promise<T>>();
    std::future<T> answer = answered->get_future();
    PostToExecutor(engine_.GetSharedExecutor().get(), VASKO_TRACE_SITE("OnEngine"),
                   [task, answered] { task([answered](T value) { answered->set_value(std::move(value)); }); });
    return hang_guard::AwaitValue(std::move(answer), what, kExchangeGuard);
  }

  struct Download {
    std::string bytes;
    Status status = Status::UNKNOWN_STATUS;
    int64_t most_held = 0;
  };

  // Downloads through the decorator; the engine asks the platform on every chunk,
  // `mid_body` (may be null) runs on the engine at the first chunk, and `pace` (may be
  // null) is told of every chunk the engine took.
  Download DownloadAll(std::function<void()> mid_body, bool synchronous = false,
                       std::shared_ptr<EnginePace> pace = nullptr) {
    auto received = std::make_shared<std::string>();  // on the engine
    std::unique_ptr<cloud::HttpRequest> request;      // on the engine
    const Download download = OnEngine<Download>(
        [&, received, mid_body, synchronous, pace](std::function<void(Download)> answer) {
          request = decorator_->NewHttpRequest(cloud::kHttpGet);
          request->set_url("https://127.0.0.1/content");
          request->mutable_options()->timeout_ms = 60000;
          PlatformDelegate* platform = platform_.get();
          request->response()->set_body_writer(std::make_unique<cloud::ChunkWriter>(
              [received, platform, mid_body, pace](ByteBuffer chunk) {
                if (received->empty() && mid_body) mid_body();
                if (!platform->IsBackgroundSyncingEnabled()) return Status::DOWNLOAD_PAUSED;
                received->append(reinterpret_cast<const char*>(chunk.data()),
                                 static_cast<size_t>(chunk.size()));
                if (pace != nullptr) pace->Took(chunk.size());
                return Status::SUCCESS;
              },
              engine_.GetSharedExecutor().get(), request.get(), nullptr, nullptr,
              spill_dir_.path()));
          auto finish = [received, answer](cloud::HttpRequest* finished) {
            auto* writer = dynamic_cast<cloud::ChunkWriter*>(finished->response()->body_writer());
            writer->RunAfterChunks([received, answer, writer](Status status) {
              answer(Download{*received, status, writer->most_held_bytes()});
            });
          };
          if (synchronous) {
            // The engine waits for the looper while the whole exchange runs there.
            request->Execute();
            finish(request.get());
          } else {
            request->ExecuteAsync(finish);
          }
        },
        "the download");
    EndOnEngine(&request);
    return download;
  }

  // Posts an upload through the decorator from the engine, its body given by `set_body`,
  // and answers its transport status; the request stays in `*request` for EndOnEngine.
  util::Status PostOnEngine(std::unique_ptr<cloud::HttpRequest>* request,
                            std::function<void(cloud::HttpRequest*)> set_body) {
    return OnEngine<util::Status>(
        [&](std::function<void(util::Status)> answer) {
          *request = decorator_->NewHttpRequest("POST");
          (*request)->set_url("https://127.0.0.1/upload");
          (*request)->mutable_options()->timeout_ms = 60000;
          set_body(request->get());
          (*request)->ExecuteAsync([answer](cloud::HttpRequest* finished) {
            answer(finished->response()->transport_status());
          });
        },
        "the upload");
  }

  // Destroys `*request` on the engine, whose object it is.
  void EndOnEngine(std::unique_ptr<cloud::HttpRequest>* request) {
    OnEngine<bool>(
        [request](std::function<void(bool)> answer) {
          request->reset();
          answer(true);
        },
        "the request's end");
  }

  base_testing::TempDir spill_dir_;
  ThreadExecutor engine_{"engine", nullptr};
  ThreadExecutor looper_{"looper", nullptr};
  std::shared_ptr<PlatformDelegateWrapper> platform_;
  cloud::TransportLayerConfig config_;
  std::shared_ptr<JavaSide> java_;
  std::unique_ptr<cloud::CrossThreadTransportDecorator> decorator_;
};

// A large body written on the looper inside doHttpRequest, while the engine asks the
// platform (which answers on the looper) on every chunk, or waits for the looper in a
// synchronous execution: the download completes, in order, and memory stays within the
// bound, whether the code came first or after the body.
TEST_F(JavaExchangeThreadsTest, ALargeBodyOnTheLooperCompletesWhileTheEngineAsksThePlatform) {
  struct Case {
    const char* name;
    bool status_first;
    bool synchronous;
  };
  for (const Case& c : {Case{"code first", true, false}, Case{"code after the body", false, false},
                        Case{"synchronous, code first", true, true},
                        Case{"synchronous, code after the body", false, true}}) {
    SCOPED_TRACE(c.name);
    const bool status_first = c.status_first;
    const std::string body = Body(64 << 20);
    Start(std::make_shared<JavaSide>(JavaSide::Answer{200, status_first, body}, true));
    const Download download = DownloadAll(nullptr, c.synchronous);
    EXPECT_EQ(download.status, Status::SUCCESS);
    EXPECT_TRUE(download.bytes == body) << download.bytes.size() << " of " << body.size();
    EXPECT_LE(download.most_held, cloud::ChunkWriter::kMaxHeldBytes +
                                      static_cast<int64_t>(HeldResponseBody::kDefaultMemoryLimit));
    decorator_.reset();
  }
}

// A long answer in one exchange (longer than what is held before the code: a service that
// ignored the range) that the engine drains while Java writes it on a thread of its own,
// no further ahead of the engine than the hold bound (a network not much faster than the
// engine; with the code after the body the engine gets nothing before that bound), with
// the code first or only after the body: the body arrives whole and the disk beside the
// engine stays within the hold bound and 4 MiB, since a body without its code is not held
// whole until the code comes.
TEST_F(JavaExchangeThreadsTest, ALongDownloadHoldsABoundedDiskWhateverComesFirst) {
  constexpr int64_t kLag = kMostBodyBytesBeforeCode;
  constexpr int64_t kDiskBound = kMostBodyBytesBeforeCode + (int64_t{4} << 20);
  for (bool status_first : {true, false}) {
    SCOPED_TRACE(status_first ? "code first" : "code after the body");
    const std::string body = Body(int64_t{96} << 20);
    auto pace = std::make_shared<EnginePace>();
    auto java = std::make_shared<PacedJavaSide>(body, status_first, kLag, spill_dir_.path(), pace);
    StartWith(java);
    const Download download = DownloadAll(nullptr, false, pace);
    EXPECT_EQ(download.status, Status::SUCCESS);
    EXPECT_TRUE(download.bytes == body) << download.bytes.size() << " of " << body.size();
    EXPECT_GT(java->most_disk(), 0) << "the disk was measured";
    EXPECT_LE(java->most_disk(), kDiskBound);
    decorator_.reset();
  }
}

// A long download through the REST store whose Java transport writes every answer as fast
// as the exchange takes it, far ahead of an engine that is slower than it, the code first or
// after the body, on a thread of Java's own or on the engine's own thread (which drains
// nothing until the answer was written): the content arrives whole and in place, in pieces
// of 8 MiB, and the disk beside the engine never passes one piece.
TEST(RangedJavaExchangeTest, ALongDownloadHoldsAtMostOnePieceOnDiskHoweverFarAheadJavaWrites) {
  constexpr int64_t kSize = int64_t{40} << 20;
  struct Case {
    const char* name;
    bool status_first;
    bool on_looper;
  };
  const Case cases[] = {{"code first", true, false},
                        {"code after the body", false, false},
                        {"code first, on the engine's thread", true, true},
                        {"code after the body, on the engine's thread", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_testing::TempDir dir;
    jni_testing::RangedDownloadRig rig(dir.path() + "/spill", kSize, c.status_first, c.on_looper);
    ASSERT_EQ(rig.initialized(), Status::SUCCESS);
    // The engine takes each chunk slower than Java writes it.
    const jni_testing::RangedDownloadRig::Outcome outcome = rig.Download(
        0, kSize,
        [](const uint8_t*, int64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    EXPECT_EQ(outcome.status, Status::SUCCESS);
    EXPECT_EQ(outcome.taken, kSize);
    EXPECT_EQ(outcome.misplaced, -1);
    EXPECT_EQ(rig.java().requests(),
              (kSize + cloud::kMaxDownloadPieceBytes - 1) / cloud::kMaxDownloadPieceBytes);
    EXPECT_GT(rig.java().most_disk(), 0) << "the disk was measured";
    EXPECT_LE(rig.java().most_disk(), cloud::kMaxDownloadPieceBytes);
  }
}

// The same while the engine starts a synchronous call of the decorator mid-body: the call
// waits for the looper, which never waits for the engine, so both end.
TEST_F(JavaExchangeThreadsTest, ASynchronousCallStartedMidBodyEnds) {
  const std::string body = Body(8 << 20);
  Start(std::make_shared<JavaSide>(JavaSide::Answer{200, false, body}, true));
  bool made = false;  // on the engine
  const Download download =
      DownloadAll([&] { made = decorator_->NewHttpRequest(cloud::kHttpGet) != nullptr; });
  EXPECT_TRUE(made);
  EXPECT_EQ(download.status, Status::SUCCESS);
  EXPECT_TRUE(download.bytes == body);
}

// An upload whose body Java reads on the looper, inside doHttpRequest, while the engine's
// every read asks the platform (answered on the looper): the body is ready before Java
// asks, so the upload completes with every byte.
TEST_F(JavaExchangeThreadsTest, AnUploadReadOnTheLooperCompletesWhileTheEngineAsksThePlatform) {
  for (bool inside_call : {true, false}) {
    SCOPED_TRACE(inside_call ? "inside doHttpRequest" : "on the transport's own thread");
    Start(std::make_shared<JavaSide>(JavaSide::Answer{200, true, "{}"}, inside_call));
    const std::string upload = Body(3 << 20);
    std::unique_ptr<cloud::HttpRequest> request;
    const bool ok = OnEngine<bool>(
        [&](std::function<void(bool)> answer) {
          request = decorator_->NewHttpRequest("POST");
          request->set_url("https://127.0.0.1/upload");
          request->mutable_options()->timeout_ms = 60000;
          request->set_async_content_source(std::make_unique<EngineBody>(
              upload, engine_.GetSharedExecutor().get(), platform_.get()));
          request->ExecuteAsync([answer](cloud::HttpRequest* finished) {
            answer(finished->response()->transport_status().ok() &&
                   finished->response()->http_code() == 200);
          });
        },
        "the upload");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(java_->request_body() == upload) << java_->request_body().size();
    EndOnEngine(&request);
    decorator_.reset();
    java_.reset();
  }
}

// A request body whose bytes cannot all be read (a staged body whose file fails to read
// back, say) never goes out short as a whole answer: the byte that cannot be delivered
// fails the exchange, whatever Java then answers.
TEST_F(JavaExchangeThreadsTest, ABodyThatCannotBeReadBackFailsTheExchange) {
  // Gives `good` bytes of a `total`-byte body, then fails its read.
  class BreakingReader : public cloud::DataReader {
   public:
    BreakingReader(int64_t good, int64_t total) : cloud::DataReader(nullptr), good_(good) {
      set_total_length(total);
    }

   protected:
    int64_t ReadSome(int64_t max_bytes, char* buffer) override {
      const int64_t count = std::min(max_bytes, good_ - offset());
      if (count <= 0) return -1;
      std::memset(buffer, 'x', static_cast<size_t>(count));
      return count;
    }

   private:
    const int64_t good_;
  };
  for (bool inside_call : {true, false}) {
    SCOPED_TRACE(inside_call ? "inside doHttpRequest" : "on the transport's own thread");
    Start(std::make_shared<JavaSide>(JavaSide::Answer{200, true, "{}"}, inside_call));
    std::unique_ptr<cloud::HttpRequest> request;
    const util::Status status = PostOnEngine(&request, [](cloud::HttpRequest* upload) {
      upload->set_content_reader(std::make_unique<BreakingReader>(64 << 10, 256 << 10));
    });
    EXPECT_FALSE(status.ok()) << "a 256 KiB body answered whole after "
                              << java_->request_body().size() << " bytes";
    EXPECT_LE(java_->request_body().size(), size_t{64 << 10});
    EndOnEngine(&request);
    decorator_.reset();
    java_.reset();
  }
}

// Java begins to close the context while its body thread is inside a read of the request
// body: the read finishes through its own share of the exchange (under asan, a read that
// touched the closed context fails here) and answers the bytes it read, and the close,
// which ends the unanswered request, ends too.
TEST_F(JavaExchangeThreadsTest, AContextClosedWhileItsReadIsInsideAPlainBodyLetsTheReadFinish) {
  auto script = std::make_shared<CloseDuringReadScript>();
  auto java = std::make_shared<ClosingJavaSide>(script);
  StartWith(java);
  std::unique_ptr<cloud::HttpRequest> request;
  OnEngine<bool>(
      [&](std::function<void(bool)> answer) {
        request = decorator_->NewHttpRequest("POST");
        request->set_url("https://127.0.0.1/upload");
        request->mutable_options()->timeout_ms = 60000;
        request->set_content_reader(std::make_unique<BodyReadUntilClosed>(script));
        request->ExecuteAsync([](cloud::HttpRequest*) {});
        answer(true);
      },
      "the upload's start");
  script->Await(&script->read_returned, "the body read's return");
  script->Await(&script->closed, "the close");
  {
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(script->read_count, kJavaPiece);
  }
  EndOnEngine(&request);
  decorator_.reset();
}

// Java answers and closes the context while the engine still owes the reply to a read of
// a body that was not staged (read only as far as its source answers in place): the reply
// that comes after the close touches nothing of the closed context (asan sees any touch),
// and the upload fails with an error instead of sending a short body.
TEST_F(JavaExchangeThreadsTest, AContextClosedDuringABodyReadIsNotTouchedAgain) {
  auto script = std::make_shared<EarlyAnswerScript>();
  EarlyAnswerJavaSide java(script);
  // Only makes the request: the exchange below goes to `java` by hand.
  JavaHttpTransport transport(config_.default_transport_options(),
                              std::shared_ptr<HttpContextSink>(), nullptr);
  std::unique_ptr<cloud::HttpRequest> request = transport.NewHttpRequest("POST");
  request->set_url("https://127.0.0.1/upload");
  request->set_async_content_source(std::make_unique<EngineBody>(
      Body(1 << 20), engine_.GetSharedExecutor().get(), platform_.get(), script));
  // The exchange as an execution hands it to Java, without the engine's staging.
  auto exchange = std::make_shared<HttpExchange>(spill_dir_.path());
  auto ended = std::make_shared<std::promise<util::Status>>();
  cloud::HttpResponse* response = request->response();
  exchange->request = request.get();
  exchange->response = response;
  exchange->asynchronous = true;
  exchange->completion = [ended, response] { ended->set_value(response->transport_status()); };
  java.DoHttpRequest(std::make_unique<JniHttpRequestContext>(exchange));
  const util::Status status =
      hang_guard::AwaitValue(ended->get_future(), "the upload's end", kExchangeGuard);
  EXPECT_EQ(status.error_code(), util::error::UNAVAILABLE) << status.ToString();
  std::unique_lock<std::mutex> lock(script->mutex);
  hang_guard::AwaitOn(script->changed, lock,
                      [&] { return script->first_read_returned && script->replied; },
                      "the body read's return and the engine's reply");
  EXPECT_TRUE(script->read_reached_engine && script->closed);
}

// The core's shutdown order (the engine's executor stops, then the store's transport)
// with a download mid-body, an upload whose body is still being read and a request whose
// answer never comes: it returns at once, not after any time-out, and what comes later
// touches nothing that went.
TEST_F(JavaExchangeThreadsTest, ShutdownWithExchangesInFlightReturnsAtOnce) {
  auto java = std::make_shared<StallingJavaSide>();
  StartWith(java);
  ThreadExecutor reader("reader", nullptr);
  Gate upload_read;  // the upload's source answers once this opens
  std::vector<std::unique_ptr<cloud::HttpRequest>> requests;
  // Each completion's transport status by its request's URL.
  std::mutex ended_mutex;
  std::map<std::string, std::vector<util::Status>> ended;  // under `ended_mutex`
  auto ended_now = [&] {
    std::lock_guard<std::mutex> lock(ended_mutex);
    return ended;
  };
  OnEngine<bool>(
      [&](std::function<void(bool)> answer) {
        auto download = decorator_->NewHttpRequest(cloud::kHttpGet);
        download->set_url("https://127.0.0.1/content");
        download->response()->set_body_writer(std::make_unique<cloud::ChunkWriter>(
            [](ByteBuffer) { return Status::SUCCESS; }, engine_.GetSharedExecutor().get(),
            download.get(), nullptr, nullptr, spill_dir_.path()));
        auto silent = decorator_->NewHttpRequest(cloud::kHttpGet);
        silent->set_url("https://127.0.0.1/silent");
        auto upload = decorator_->NewHttpRequest("POST");
        upload->set_url("https://127.0.0.1/upload");
        // The body's read is answered on a thread of its own once the test lets it.
        class GatedBody : public cloud::AsyncDataReader {
         public:
          GatedBody(ThreadExecutor* on, Gate* gate) : on_(on), gate_(gate) {}
          bool error() const override { return false; }
          void TotalLengthIfKnown(CountCallback done) override { done(10); }
          void ReadToBuffer(int64_t, char* buffer, CountCallback done) override {
            Gate* gate = gate_;
            on_->PostTask(VASKO_TRACE_SITE("GatedBody"), [gate, buffer, done] {
              gate->Wait();
              std::memset(buffer, 'u', 10);
              done(10);
            });
          }

         private:
          ThreadExecutor* const on_;
          Gate* const gate_;
        };
        upload->set_async_content_source(std::make_unique<GatedBody>(&reader, &upload_read));
        for (auto* request : {download.get(), silent.get(), upload.get()}) {
          request->mutable_options()->timeout_ms = 60000;
          request->ExecuteAsync([&ended_mutex, &ended](cloud::HttpRequest* finished) {
            std::lock_guard<std::mutex> lock(ended_mutex);
            ended[finished->url()].push_back(finished->response()->transport_status());
          });
        }
        requests.push_back(std::move(download));
        requests.push_back(std::move(silent));
        requests.push_back(std::move(upload));
        answer(true);
      },
      "the exchanges' start");
  java->writing.Wait();
  auto shutdown = std::async(std::launch::async, [&] {
    platform_->Close();
    engine_.Shutdown();
    decorator_->Shutdown();
  });
  hang_guard::AwaitReady(shutdown, "the shutdown", std::chrono::seconds(10));
  shutdown.get();
  // The exchanges out with the transport end at once, and not as answered.
  std::map<std::string, std::vector<util::Status>> at_shutdown = ended_now();
  EXPECT_EQ(at_shutdown.size(), 2u);
  for (const char* url : {"https://127.0.0.1/content", "https://127.0.0.1/silent"}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(at_shutdown[url].size(), 1u);
    EXPECT_EQ(at_shutdown[url][0].error_code(), util::error::ABORTED) << at_shutdown[url][0].ToString();
  }
  // What was still on its way now comes, and finds everything stopped.
  java->release.Open();
  upload_read.Open();
  reader.Shutdown();
  // The upload whose body was still staged ends once its source answered, unsent.
  std::map<std::string, std::vector<util::Status>> at_end = ended_now();
  ASSERT_EQ(at_end["https://127.0.0.1/upload"].size(), 1u);
  EXPECT_FALSE(at_end["https://127.0.0.1/upload"][0].ok());
  java.reset();
  requests.clear();
  decorator_.reset();
  // Each request ended once, none after its answer came late.
  at_end = ended_now();
  EXPECT_EQ(at_end.size(), 3u);
  for (const auto& [url, statuses] : at_end) EXPECT_EQ(statuses.size(), 1u) << url;
}

}  // namespace
}  // namespace vasko
