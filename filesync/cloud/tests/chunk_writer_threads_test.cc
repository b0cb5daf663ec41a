// The download body writer across threads: a write never waits for the engine, whichever
// thread writes (the transport's own, one the engine waits for, the engine's executor
// itself, after the engine stopped), and the bytes held in memory stay within the bound
// while the rest waits on disk.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/transport/http_transport.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace cloud {
namespace {

constexpr int64_t kPiece = 16 * 1024;  // what the Java transport writes at a time

// The writes of a body must end well inside the request's time-out.
constexpr std::chrono::milliseconds kWritesGuard{20000};

std::string Body(int64_t size) { return PatternedBytes(static_cast<size_t>(size)); }

class ChunkWriterThreadsTest : public ::testing::Test {
 protected:
  ChunkWriterThreadsTest() {
    transport_ = std::make_unique<testing::LoopbackTransport>(
        config_.default_transport_options(), "");
    request_ = transport_->NewHttpRequest("GET");
    request_->response()->state()->set_http_code(206);
    // Long enough that a write waiting it out fails the writes' guard first.
    request_->mutable_options()->timeout_ms = 60000;
  }

  // Collects the chunks; `on_chunk` runs first for each.
  ChunkWriter::ChunkCallback Collect(std::function<void()> on_chunk = nullptr) {
    return [this, on_chunk](ByteBuffer chunk) {
      if (on_chunk) on_chunk();
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(reinterpret_cast<const char*>(chunk.data()),
                       static_cast<size_t>(chunk.size()));
      return Status::SUCCESS;
    };
  }

  // Writes `body` in kPiece pieces; the first failure, or OK.
  static util::Status WriteAll(ChunkWriter* writer, const std::string& body) {
    for (size_t at = 0; at < body.size(); at += kPiece) {
      const int64_t count = std::min<int64_t>(kPiece, static_cast<int64_t>(body.size() - at));
      util::Status status = writer->DoWrite(count, body.data() + at);
      if (!status.ok()) return status;
    }
    return util::Status();
  }

  // WriteAll in a task on `thread`, waited for within kWritesGuard.
  static util::Status WriteAllOn(const ThreadExecutor& thread, ChunkWriter* writer,
                                 const std::string& body, const std::string& what) {
    auto written = std::make_shared<std::promise<util::Status>>();
    std::future<util::Status> result = written->get_future();
    PostToExecutor(thread.GetSharedExecutor().get(), VASKO_TRACE_SITE("WriteAllOn"),
                   [writer, &body, written] { written->set_value(WriteAll(writer, body)); });
    return hang_guard::AwaitValue(std::move(result), what, kWritesGuard);
  }

  // Waits for every chunk written so far to reach the callback; the write status.
  static Status Drained(ChunkWriter* writer) {
    auto done = std::make_shared<std::promise<Status>>();
    std::future<Status> ended = done->get_future();
    writer->RunAfterChunks([done](Status status) { done->set_value(status); });
    return hang_guard::AwaitValue(std::move(ended), "the chunks to reach the engine");
  }

  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  base_testing::TempDir spill_dir_;
  TransportLayerConfig config_;
  std::unique_ptr<testing::LoopbackTransport> transport_;
  std::unique_ptr<HttpRequest> request_;
  std::mutex mutex_;
  std::string received_;  // under `mutex_`
};

// The engine asks the platform on every chunk, and the platform answers on the very
// thread that writes the body (the app's looper): the writes must go on while the engine
// waits for that thread.
TEST_F(ChunkWriterThreadsTest, AWriteGoesOnWhileTheEngineWaitsForTheWritingThread) {
  ThreadExecutor engine("engine", nullptr);
  ThreadExecutor looper("looper", nullptr);
  ChunkWriter writer(Collect([&looper] {
                       // The platform question: answered on the looper, waited for here.
                       auto answered = std::make_shared<std::promise<void>>();
                       std::future<void> answer = answered->get_future();
                       PostToExecutor(looper.GetSharedExecutor().get(),
                                      VASKO_TRACE_SITE("Ask"),
                                      [answered] { answered->set_value(); });
                       hang_guard::AwaitReady(answer, "the looper's answer");
                     }),
                     engine.GetSharedExecutor().get(), request_.get(), nullptr, nullptr,
                     spill_dir_.path());
  const std::string body = Body(4 << 20);
  const util::Status status = WriteAllOn(looper, &writer, body, "the body writes on the looper");
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(Drained(&writer), Status::SUCCESS);
  EXPECT_TRUE(received() == body) << "the chunks came out of order or incomplete";
  EXPECT_LE(writer.most_held_bytes(), ChunkWriter::kMaxHeldBytes);
}

// With no transport executor the body is written on the engine's executor, whose drain
// queues behind the running write: the writes must not wait for it.
TEST_F(ChunkWriterThreadsTest, AWriteOnTheEnginesOwnThreadNeverWaitsForItself) {
  ThreadExecutor engine("engine", nullptr);
  ChunkWriter writer(Collect(), engine.GetSharedExecutor().get(), request_.get(), nullptr,
                     nullptr, spill_dir_.path());
  const std::string body = Body(3 << 20);
  const util::Status status = WriteAllOn(engine, &writer, body, "the body writes on the engine");
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(Drained(&writer), Status::SUCCESS);
  EXPECT_TRUE(received() == body) << "the chunks came out of order or incomplete";
}

// The engine's executor stops before the transport does (the core's shutdown order): a
// download still mid-body must not wait for a drain that will never come.
TEST_F(ChunkWriterThreadsTest, AWriteAfterTheEngineStoppedReturnsAtOnce) {
  ThreadExecutor engine("engine", nullptr);
  ChunkWriter writer(Collect(), engine.GetSharedExecutor().get(), request_.get(), nullptr,
                     nullptr, spill_dir_.path());
  engine.Shutdown();
  const std::string body = Body(2 << 20);
  auto written = std::async(std::launch::async, [&] { return WriteAll(&writer, body); });
  hang_guard::AwaitReady(written, "the body writes after the engine stopped", kWritesGuard);
  // The writes are taken (they wait in the spool for a drain that never comes) and none
  // reaches the stopped engine.
  const util::Status status = written.get();
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_TRUE(received().empty());
}

// The engine takes nothing until the whole body was written, while a synchronous call
// waits for the writing thread: memory holds at most the bound, the rest waits on disk,
// and every byte still arrives in order.
TEST_F(ChunkWriterThreadsTest, TheMemoryBoundHoldsWhileTheEngineTakesNothing) {
  ThreadExecutor engine("engine", nullptr);
  Gate body_written;
  ChunkWriter writer(Collect([&body_written] { body_written.Wait(); }),
                     engine.GetSharedExecutor().get(), request_.get(), nullptr, nullptr,
                     spill_dir_.path());
  const std::string body = Body(64 << 20);
  auto written = std::async(std::launch::async, [&] { return WriteAll(&writer, body); });
  hang_guard::AwaitReady(written, "the body writes while the engine is busy", kWritesGuard);
  const util::Status status = written.get();
  EXPECT_TRUE(status.ok()) << status.ToString();
  body_written.Open();
  EXPECT_EQ(Drained(&writer), Status::SUCCESS);
  EXPECT_LE(writer.most_held_bytes(), ChunkWriter::kMaxHeldBytes);
  // The rest waited on disk, at most what the engine had not taken.
  EXPECT_GT(writer.most_spooled_bytes(), 0);
  EXPECT_LE(writer.most_spooled_bytes(), static_cast<int64_t>(body.size()));
  EXPECT_TRUE(received() == body) << "the chunks came out of order or incomplete";
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
