// The cross-thread decorator over the loopback transport and the stand-in: every wrapped
// call on the transport thread, completions on the task thread, shutdown releasing
// blocked callers; and over a transport that answers on threads of its own, as the
// phone's does, with answers that come after shutdown.
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/off_thread_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/held_exchange_transport.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace cloud {
namespace {

using testing::ScriptedAnswer;

std::thread::id ThreadOf(ThreadExecutor* executor) {
  std::promise<std::thread::id> id;
  executor->PostTask(VASKO_TRACE_SITE("ThreadOf"), [&id] { id.set_value(std::this_thread::get_id()); });
  return hang_guard::AwaitValue(id.get_future(), "id");
}

ScriptedAnswer Echo() {
  ScriptedAnswer answer;
  answer.echo = true;
  return answer;
}

class DecoratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    decorator_ = std::make_unique<CrossThreadTransportDecorator>(
        MakeWrapped(), transport_thread_.GetSharedExecutor(), task_thread_.GetSharedExecutor());
    transport_id_ = ThreadOf(&transport_thread_);
    task_id_ = ThreadOf(&task_thread_);
  }
  void TearDown() override {
    transport_thread_.Shutdown();
    task_thread_.Shutdown();
  }

  // The transport the decorator wraps, reaching `server_`.
  virtual std::unique_ptr<HttpTransport> MakeWrapped() {
    auto wrapped = std::make_unique<testing::LoopbackTransport>(
        config_.default_transport_options(), server_->certificate_pem());
    loopback_ = wrapped.get();
    return wrapped;
  }

  // An asynchronous GET completes on the task thread with the stand-in's echo.
  void ExpectAsyncCompletionOnTaskThread() {
    server_->Script({Echo()});
    auto request = NewRequest("/async");
    std::promise<std::pair<std::thread::id, std::string>> done;
    request->ExecuteAsync([&done](HttpRequest* finished) {
      std::string body;
      finished->response()->BodyToString(&body);
      done.set_value({std::this_thread::get_id(), body});
    });
    const auto result = hang_guard::AwaitValue(done.get_future(), "done");
    EXPECT_EQ(result.first, task_id_);
    EXPECT_EQ(result.second, "GET " + server_->HttpsUrl("/async") + " HTTP/1.1");
    EXPECT_EQ(request->state_code(), HttpRequestState::COMPLETED);
  }

  std::unique_ptr<HttpRequest> NewRequest(const std::string& path) {
    auto request = decorator_->NewHttpRequest(kHttpGet);
    request->set_url(server_->HttpsUrl(path));
    return request;
  }

  TempDir dir_;
  std::unique_ptr<testing::StorageStandIn> server_;
  TransportLayerConfig config_;
  ThreadExecutor transport_thread_{"transport", nullptr};
  ThreadExecutor task_thread_{"task", nullptr};
  testing::LoopbackTransport* loopback_ = nullptr;
  std::unique_ptr<CrossThreadTransportDecorator> decorator_;
  std::thread::id transport_id_;
  std::thread::id task_id_;
};

TEST_F(DecoratorTest, WrappedCallsRunOnTheTransportThread) {
  server_->Script({Echo()});
  auto request = NewRequest("/files");
  decorator_->ExtendRequest(request.get());
  ASSERT_TRUE(request->Execute().ok());
  std::string body;
  request->response()->BodyToString(&body);
  EXPECT_EQ(body, "GET " + server_->HttpsUrl("/files") + " HTTP/1.1");
  const auto calls = loopback_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "new");
  EXPECT_EQ(calls[1].first, "extend");
  EXPECT_EQ(calls[2].first, "execute");
  for (const auto& call : calls) EXPECT_EQ(call.second, transport_id_) << call.first;
  EXPECT_NE(transport_id_, std::this_thread::get_id());
}

TEST_F(DecoratorTest, RetriesAndRedirectsGoThroughTheWrappedRequest) {
  ScriptedAnswer moved;
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", "/second"}};
  server_->Script({moved, Echo()});
  auto request = decorator_->NewHttpRequest(kHttpPost);
  request->set_url(server_->HttpsUrl("/first"));
  request->set_content_reader(MakeOwnedStringReader("body"));
  ASSERT_TRUE(request->Execute().ok());
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body, "body");
  EXPECT_EQ(received[1].body, "body");
  EXPECT_EQ(received[1].request_line, "POST " + server_->HttpsUrl("/second") + " HTTP/1.1");
}

// An upload's body is an asynchronous source: it reaches the wrapped request and the
// service (it was left behind, and the wrapped request sent an empty body).
TEST_F(DecoratorTest, AnAsynchronousBodyTravelsToTheWrappedRequest) {
  server_->Script({Echo()});
  auto request = decorator_->NewHttpRequest(kHttpPut);
  request->set_url(server_->HttpsUrl("/upload"));
  request->set_async_content_source(
      std::make_unique<DataReaderAdapter>(MakeOwnedStringReader("the upload's bytes")));
  std::promise<int> done;
  request->ExecuteAsync([&done](HttpRequest* finished) {
    done.set_value(finished->response()->http_code());
  });
  EXPECT_EQ(hang_guard::AwaitValue(done.get_future(), "done"), 200);
  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "the upload's bytes");
}

TEST_F(DecoratorTest, AsyncCompletionRunsOnTheTaskThread) { ExpectAsyncCompletionOnTaskThread(); }

TEST_F(DecoratorTest, ShutdownWakesABlockedCaller) {
  ScriptedAnswer held;
  held.hold = true;
  server_->Script({held});
  auto request = NewRequest("/slow");
  std::future<util::Status> result =
      std::async(std::launch::async, [&request] { return request->Execute(); });
  server_->WaitForRequests(1);
  decorator_->Shutdown();
  const util::Status status = result.get();
  EXPECT_EQ(status.error_code(), util::error::ABORTED);
  EXPECT_EQ(request->state_code(), HttpRequestState::ABORTED);
  server_->Release();
  request.reset();  // waits for the wrapped exchange still running on the transport thread
}

TEST_F(DecoratorTest, RequestsAfterShutdownPerformNoExchange) {
  decorator_->Shutdown();
  auto request = NewRequest("/late");
  EXPECT_EQ(request->Execute().error_code(), util::error::ABORTED);
  auto async = NewRequest("/late-async");
  std::promise<HttpRequestState::StateCode> done;
  async->ExecuteAsync([&done](HttpRequest* r) { done.set_value(r->state_code()); });
  EXPECT_EQ(hang_guard::AwaitValue(done.get_future(), "done"), HttpRequestState::ABORTED);
  EXPECT_TRUE(server_->Requests().empty());
  ThreadOf(&transport_thread_);  // the posted "Shutdown" task has run
  const auto calls = loopback_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "shutdown");
}

TEST_F(DecoratorTest, TwoCallersEachGetTheirOwnAnswer) {
  server_->Script({Echo(), Echo(), Echo(), Echo()});
  auto call = [this](const std::string& path) {
    std::string bodies;
    for (int i = 0; i < 2; ++i) {
      auto request = NewRequest(path);
      EXPECT_TRUE(request->Execute().ok());
      std::string body;
      request->response()->BodyToString(&body);
      bodies += body + "\n";
    }
    return bodies;
  };
  auto first = std::async(std::launch::async, call, "/one");
  auto second = std::async(std::launch::async, call, "/two");
  const std::string one = "GET " + server_->HttpsUrl("/one") + " HTTP/1.1\n";
  const std::string two = "GET " + server_->HttpsUrl("/two") + " HTTP/1.1\n";
  EXPECT_EQ(first.get(), one + one);
  EXPECT_EQ(second.get(), two + two);
}

TEST_F(DecoratorTest, SkippedTasksReleaseTheirCallers) {
  auto request = NewRequest("/never");
  transport_thread_.GetSharedExecutor()->SetShutDown();
  EXPECT_EQ(request->Execute().error_code(), util::error::ABORTED);
  auto late = decorator_->NewHttpRequest(kHttpGet);  // a placeholder: the task was skipped
  late->set_url(server_->HttpsUrl("/never"));
  EXPECT_EQ(late->Execute().error_code(), util::error::ABORTED);
  EXPECT_TRUE(server_->Requests().empty());
  ASSERT_EQ(loopback_->Calls().size(), 1u);  // only the first NewHttpRequest ran
}

// A transport that answers every request with one status code and headers, then writes
// the body piece by piece, as a network transport delivers a download.
struct PiecewiseAnswer {
  int code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;
};

class PiecewiseTransport : public HttpTransport {
 public:
  PiecewiseTransport(const HttpTransportOptions& options, PiecewiseAnswer answer)
      : HttpTransport(options), answer_(std::move(answer)) {}

  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    return std::make_unique<Request>(method, this, answer_);
  }

 private:
  class Request : public HttpRequest {
   public:
    Request(const std::string& method, HttpTransport* transport, const PiecewiseAnswer& answer)
        : HttpRequest(method, transport), answer_(answer) {}
    void DoExecute(HttpResponse* response) override {
      response->state()->set_http_code(answer_.code);
      for (const auto& header : answer_.headers) response->AddHeader(header.first, header.second);
      for (const std::string& piece : answer_.pieces) {
        util::Status status = response->body_writer()->WriteString(piece);
        if (!status.ok()) {
          response->state()->set_transport_status(status);
          return;
        }
      }
    }

   private:
    const PiecewiseAnswer answer_;
  };

  const PiecewiseAnswer answer_;
};

// The decorator over a PiecewiseTransport, with its transport and task threads, which
// stop before the decorator goes.
struct PiecewiseDecorator {
  explicit PiecewiseDecorator(const PiecewiseAnswer& answer)
      : decorator(std::make_unique<PiecewiseTransport>(config.default_transport_options(), answer),
                  transport_thread.GetSharedExecutor(), task_thread.GetSharedExecutor()) {}
  ~PiecewiseDecorator() {
    transport_thread.Shutdown();
    task_thread.Shutdown();
  }

  TransportLayerConfig config;
  ThreadExecutor transport_thread{"transport", nullptr};
  ThreadExecutor task_thread{"task", nullptr};
  CrossThreadTransportDecorator decorator;
};

// What a download's chunk callback saw of the caller's response at each piece.
struct SeenPiece {
  std::string bytes;
  int code = 0;
  std::string content_range;
};

// A download through the decorator: the caller's chunk writer judges each piece by the
// caller's own response, so the status code and headers must be there before the first
// piece (they arrived only at the end, and every byte went to the error body). An answer
// that is not 2xx still lands in the error body.
TEST(DecoratorDownloadTest, TheHeadReachesTheCallerBeforeTheFirstPiece) {
  struct Case {
    const char* name;
    int code;
    bool asynchronous;
  };
  const Case cases[] = {
      {"partial content, synchronous", 206, false},
      {"partial content, asynchronous", 206, true},
      {"not found, synchronous", 404, false},
      {"not found, asynchronous", 404, true},
  };
  const std::vector<std::string> pieces = {"first piece ", std::string(5000, 'x'), " last"};
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    PiecewiseAnswer answer;
    answer.code = test_case.code;
    answer.headers = {{"Content-Range", "bytes 100-5116/90000"},
                      {"X-Trace", "one"},
                      {"x-trace", "two"}};
    answer.pieces = pieces;
    PiecewiseDecorator piecewise(answer);
    auto request = piecewise.decorator.NewHttpRequest(kHttpGet);
    request->set_url("https://127.0.0.1/content");
    std::vector<SeenPiece> seen;
    const HttpRequest* caller = request.get();
    request->response()->set_body_writer(std::make_unique<ChunkWriter>(
        [&seen, caller](ByteBuffer chunk) {
          const std::string* range = caller->response()->LookupHeader("Content-Range");
          seen.push_back({std::string(reinterpret_cast<const char*>(chunk.data()),
                                      static_cast<size_t>(chunk.size())),
                          caller->response()->http_code(), range ? *range : ""});
          return Status::SUCCESS;
        },
        nullptr, caller));
    if (test_case.asynchronous) {
      std::promise<void> done;
      request->ExecuteAsync([&done](HttpRequest*) { done.set_value(); });
      hang_guard::AwaitValue(done.get_future(), "done");
    } else {
      request->Execute();
    }
    auto* writer = dynamic_cast<ChunkWriter*>(request->response()->body_writer());
    ASSERT_NE(writer, nullptr) << "the caller's own writer comes back";
    EXPECT_EQ(request->response()->http_code(), test_case.code);
    if (test_case.code == 206) {
      std::string received;
      for (const SeenPiece& piece : seen) {
        received += piece.bytes;
        EXPECT_EQ(piece.code, 206);
        EXPECT_EQ(piece.content_range, "bytes 100-5116/90000");
      }
      EXPECT_EQ(received, whole);
      EXPECT_EQ(seen.size(), pieces.size());
      EXPECT_TRUE(writer->error_body().empty());
    } else {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(writer->error_body(), whole);
    }
    // Every header arrives once, values of one name in the order reported.
    std::vector<std::string> traces;
    for (const auto& header : request->response()->headers()) {
      if (header.first == "X-Trace" || header.first == "x-trace") traces.push_back(header.second);
    }
    EXPECT_EQ(traces, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(request->response()->headers().count("Content-Range"), 1u);
    request.reset();
  }
}

// The app's looper both writes download bodies and runs the decorator's calls. A body
// written on the transport thread while the task thread waits there in a synchronous call
// cannot wait for the task thread to take its pieces: it would wait out the request's
// time-out and fail the download (TEMPORARILY_UNAVAILABLE). What does not fit in memory
// waits on disk; the call returns, and every piece then reaches the task thread, before
// the completion.
TEST(DecoratorDownloadTest, ABodyWrittenOnTheTransportThreadDoesNotWaitForACallerThere) {
  PiecewiseAnswer answer;
  answer.code = 200;
  // Each piece fills the bound, so the second finds no room while the first waits.
  const std::string piece(static_cast<size_t>(ChunkWriter::kMaxHeldBytes), 'x');
  answer.pieces = {piece, piece, piece};
  PiecewiseDecorator piecewise(answer);
  CrossThreadTransportDecorator& decorator = piecewise.decorator;
  ThreadExecutor& task_thread = piecewise.task_thread;
  std::unique_ptr<HttpRequest> request = decorator.NewHttpRequest(kHttpGet);
  request->set_url("https://127.0.0.1/content");
  // Short, so that a writer that waits fails the download soon; the hang guard bounds
  // the rest.
  request->mutable_options()->timeout_ms = 1000;
  int64_t received = 0;  // on the task thread
  request->response()->set_body_writer(std::make_unique<ChunkWriter>(
      [&received](ByteBuffer chunk) {
        received += chunk.size();
        return Status::SUCCESS;
      },
      task_thread.GetSharedExecutor().get(), request.get()));
  std::promise<int64_t> done;
  std::promise<bool> call_returned;
  task_thread.PostTask(VASKO_TRACE_SITE("DownloadThenCall"), [&] {
    // As the store's downloads do, the end waits for the chunks on the task thread.
    request->ExecuteAsync([&done, &received](HttpRequest* finished) {
      auto* writer = dynamic_cast<ChunkWriter*>(finished->response()->body_writer());
      writer->RunAfterChunks([&done, &received](Status) { done.set_value(received); });
    });
    // Queued on the transport thread behind the exchange, which writes the body there.
    call_returned.set_value(decorator.NewHttpRequest(kHttpGet) != nullptr);
  });
  EXPECT_TRUE(hang_guard::AwaitValue(call_returned.get_future(), "the synchronous call"));
  EXPECT_EQ(hang_guard::AwaitValue(done.get_future(), "the download"),
            3 * ChunkWriter::kMaxHeldBytes);
  auto* writer = dynamic_cast<ChunkWriter*>(request->response()->body_writer());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->write_status(), Status::SUCCESS);
  EXPECT_LE(writer->most_held_bytes(), ChunkWriter::kMaxHeldBytes);
  EXPECT_TRUE(request->response()->state()->transport_status().ok());
  request.reset();
}

// What an asynchronous request's completion saw; filled on whichever thread runs it.
struct Completions {
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, HttpRequestState::StateCode>> seen;

  HttpRequest::DoneCallback Recorder() {
    return [this](HttpRequest* request) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(std::this_thread::get_id(), request->state_code());
    };
  }
  std::vector<std::pair<std::thread::id, HttpRequestState::StateCode>> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

// The decorator over a transport that answers on threads of its own.
class OffThreadDecoratorTest : public DecoratorTest {
 protected:
  std::unique_ptr<HttpTransport> MakeWrapped() override {
    auto wrapped = std::make_unique<testing::OffThreadTransport>(
        config_.default_transport_options(), server_->certificate_pem());
    off_thread_ = wrapped.get();
    return wrapped;
  }

  // Starts an asynchronous GET that owns itself, as the store's requests do.
  void StartOwnedRequest(const std::string& path, Completions* completions) {
    HttpRequest* request = decorator_->NewHttpRequest(kHttpGet).release();
    request->set_url(server_->HttpsUrl(path));
    request->DestroyWhenDone();
    request->ExecuteAsync(completions->Recorder());
  }
  // Stops the task executor as the core's shutdown does.
  void StopTaskExecutor() {
    task_thread_.Shutdown();
    task_thread_.GetSharedExecutor()->SetShutDown();
  }

  testing::OffThreadTransport* off_thread_ = nullptr;
};

// The answer comes on the transport's own threads, the completion on the task thread.
TEST_F(OffThreadDecoratorTest, AnAnswerFromTheTransportsThreadsCompletesOnTheTaskThread) {
  ExpectAsyncCompletionOnTaskThread();
  off_thread_->AwaitDeliveries(1);
}

// An answer that comes once the task executor has stopped: the thread that delivers it
// gets its call back at once (it used to run the completion itself, and then wait for
// itself in the request's destructor, forever), the completion never runs there, and
// the decorator's Shutdown ends the request ABORTED on the thread that shuts down, which
// frees it. Whether the answer comes before or after that Shutdown changes nothing.
class LateAnswerTest : public OffThreadDecoratorTest,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(LateAnswerTest, AnAnswerAfterTheTaskExecutorStoppedReturnsAtOnceAndIsDropped) {
  const bool answer_before_shutdown = GetParam();
  server_->Script({Echo()});
  off_thread_->HoldAnswers();
  Completions completions;
  StartOwnedRequest("/held", &completions);
  off_thread_->AwaitHeld(1);
  StopTaskExecutor();
  if (answer_before_shutdown) {
    off_thread_->ReleaseAnswers();
    off_thread_->AwaitDeliveries(1);
    EXPECT_TRUE(completions.Seen().empty()) << "no completion on the delivering thread";
  }
  decorator_->Shutdown();
  const auto seen = completions.Seen();
  ASSERT_EQ(seen.size(), 1u) << "Shutdown ends the request in flight";
  EXPECT_EQ(seen[0].first, std::this_thread::get_id());
  EXPECT_EQ(seen[0].second, HttpRequestState::ABORTED);
  if (!answer_before_shutdown) {
    off_thread_->ReleaseAnswers();
    off_thread_->AwaitDeliveries(1);
  }
  EXPECT_EQ(completions.Seen().size(), 1u) << "the late answer is dropped";
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterShutdown, LateAnswerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnswerBeforeShutdown" : "AnswerAfterShutdown";
                         });

// The stand-in ends a request its answer has not come for within the time-out on a
// thread of its own; the completion still runs on the task thread, and the answer that
// comes afterwards is dropped.
TEST_F(OffThreadDecoratorTest, ATimeOutEndsTheRequestOnTheTaskThread) {
  ScriptedAnswer held;
  held.hold = true;
  server_->Script({held});
  auto request = NewRequest("/slow");
  request->mutable_options()->timeout_ms = 50;
  std::promise<std::pair<std::thread::id, util::Status>> done;
  request->ExecuteAsync([&done](HttpRequest* finished) {
    done.set_value({std::this_thread::get_id(), finished->response()->transport_status()});
  });
  const auto result = hang_guard::AwaitValue(done.get_future(), "the time-out");
  EXPECT_EQ(result.first, task_id_);
  EXPECT_EQ(result.second.error_code(), util::error::DEADLINE_EXCEEDED);
  server_->Release();
  off_thread_->AwaitDeliveries(1);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// A request destroyed by its owner while its answer is still out: the answer, when it
// comes, touches nothing of it, and no completion runs.
TEST_F(OffThreadDecoratorTest, AnAnswerForADestroyedRequestTouchesNothing) {
  server_->Script({Echo()});
  off_thread_->HoldAnswers();
  Completions completions;
  auto request = decorator_->NewHttpRequest(kHttpGet);
  request->set_url(server_->HttpsUrl("/dropped"));
  request->ExecuteAsync(completions.Recorder());
  off_thread_->AwaitHeld(1);
  request.reset();
  off_thread_->ReleaseAnswers();
  off_thread_->AwaitDeliveries(1);
  ThreadOf(&task_thread_);  // anything posted to the task thread has run
  EXPECT_TRUE(completions.Seen().empty());
}


// ---- Completions handed to the task executor ---------------------------------------------

// A task executor that forwards to a thread until it is told to stop at its next post:
// that post finds it stopped and drops its task, as a stop that lands between a check of
// the executor and the post does.
class StopsAtNextPost : public Executor {
 public:
  explicit StopsAtNextPost(std::shared_ptr<Executor> target)
      : Executor(nullptr), target_(std::move(target)) {}
  void Post(int64_t delay_ms, Task task) override {
    if (stop_at_next_post_.exchange(false)) SetShutDown();
    if (IsShutDown()) return;  // dropped: destroyed on return, unrun
    target_->Post(delay_ms, std::move(task));
  }
  void StopAtNextPost() { stop_at_next_post_.store(true); }

 private:
  const std::shared_ptr<Executor> target_;
  std::atomic<bool> stop_at_next_post_{false};
};

// The decorator over a transport whose exchanges the test answers from its own thread,
// with a task executor that the test can stop at a chosen post.
struct HandOver {
  HandOver() {
    auto transport = std::make_unique<store_testing::HeldExchangeTransport>(
        config.default_transport_options());
    held = transport.get();
    decorator = std::make_unique<CrossThreadTransportDecorator>(
        std::move(transport), transport_thread.GetSharedExecutor(), task_executor);
  }
  ~HandOver() {
    transport_thread.Shutdown();
    task_thread.Shutdown();
  }

  std::unique_ptr<HttpRequest> NewRequest() {
    auto request = decorator->NewHttpRequest(kHttpGet);
    request->set_url("https://127.0.0.1/held");
    return request;
  }
  // Starts an asynchronous GET that owns itself, as the store's requests do: it is freed
  // only by its completion.
  void StartOwnedRequest(Completions* completions) {
    HttpRequest* request = NewRequest().release();
    request->DestroyWhenDone();
    request->ExecuteAsync(completions->Recorder());
  }
  // Answers a held exchange with a 200 and no body, on a thread of the test's own.
  static void AnswerFromAnotherThread(store_testing::HeldExchangeTransport::Exchange exchange) {
    std::thread answering([&exchange] {
      exchange.response->state()->set_http_code(200);
      exchange.done();
    });
    answering.join();
  }

  TransportLayerConfig config;
  ThreadExecutor transport_thread{"transport", nullptr};
  ThreadExecutor task_thread{"task", nullptr};
  const std::shared_ptr<StopsAtNextPost> task_executor =
      std::make_shared<StopsAtNextPost>(task_thread.GetSharedExecutor());
  store_testing::HeldExchangeTransport* held = nullptr;
  std::unique_ptr<CrossThreadTransportDecorator> decorator;
};

// A completion whose post finds the task executor stopped is not lost: the request that
// owns itself, its exchange and what its completion holds were never freed. An answer
// taken just before the stop completes with that answer; a call that Shutdown ends, or
// that starts after it, ends ABORTED. Each ends once, on the thread that shuts down or
// starts it, since the task executor runs nothing any more.
TEST(DecoratorHandOverTest, ACompletionWhosePostFindsTheTaskExecutorStoppedStillRuns) {
  enum class Stop { kAtTheAnswer, kAtShutdown, kAfterShutdown };
  struct Case {
    const char* name;
    Stop stop;
    HttpRequestState::StateCode ends;
  };
  const Case cases[] = {
      {"stopped as the answer is handed over", Stop::kAtTheAnswer, HttpRequestState::COMPLETED},
      {"stopped as Shutdown ends the call", Stop::kAtShutdown, HttpRequestState::ABORTED},
      {"started after Shutdown", Stop::kAfterShutdown, HttpRequestState::ABORTED},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    HandOver world;
    Completions completions;
    if (test_case.stop == Stop::kAfterShutdown) {
      world.decorator->Shutdown();
      world.task_executor->StopAtNextPost();
      world.StartOwnedRequest(&completions);
    } else {
      world.StartOwnedRequest(&completions);
      store_testing::HeldExchangeTransport::Exchange exchange = world.held->Take();
      world.task_executor->StopAtNextPost();
      // The exchange is not answered after Shutdown: the request that its completion
      // freed has freed the held exchange too.
      if (test_case.stop == Stop::kAtTheAnswer) HandOver::AnswerFromAnotherThread(exchange);
      world.decorator->Shutdown();
    }
    const auto seen = completions.Seen();
    EXPECT_EQ(seen.size(), 1u) << "the completion was dropped with the post";
    if (seen.size() != 1) continue;
    EXPECT_EQ(seen[0].first, std::this_thread::get_id());
    EXPECT_EQ(seen[0].second, test_case.ends);
  }
}

// An answer handed to the task executor while the owner destroys its request there: the
// completion, queued behind the owner, must find the request gone and do nothing (it ran
// the request's own completion on freed memory).
TEST(DecoratorHandOverTest, ARequestDestroyedAfterItsAnswerWasHandedOverIsNotCompleted) {
  HandOver world;
  Completions completions;
  std::unique_ptr<HttpRequest> request = world.NewRequest();
  request->ExecuteAsync(completions.Recorder());
  store_testing::HeldExchangeTransport::Exchange exchange = world.held->Take();
  Gate owner_runs;
  Gate owner_done;
  world.task_thread.PostTask(VASKO_TRACE_SITE("Owner"), [&] {
    owner_runs.Wait();
    request.reset();
    owner_done.Open();
  });
  // Queued on the task thread behind the owner, which destroys the request first.
  HandOver::AnswerFromAnotherThread(exchange);
  owner_runs.Open();
  owner_done.Wait();
  ThreadOf(&world.task_thread);  // the handed-over completion has had its turn
  EXPECT_TRUE(completions.Seen().empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
