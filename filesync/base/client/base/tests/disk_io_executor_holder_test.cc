/*
 * Checks which executor the holder hands out for blocking work. Before Initialize there is none;
 * afterwards it is the engine's own or, if the options ask for it, a separate named thread.
 * Initializing again or calling Reset stops the thread started before, and tasks posted to a
 * stopped executor do not run.
 */
#include "filesync/base/client/base/disk_io_executor_holder.h"

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

class RecordingDelegate : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions& options) override {
    ++initialize_calls;
    last_use_thread = options.use_blocking_disk_io_thread();
  }
  int initialize_calls = 0;
  bool last_use_thread = false;
};

TEST(DiskIoExecutorHolderTest, UsesTheEngineExecutorByDefault) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto engine = std::make_shared<ManualExecutor>();
  DiskIoExecutorHolder holder(delegate, nullptr);
  EXPECT_EQ(holder.blocking_work_executor(), nullptr);
  holder.Initialize(options::InitializeOptions(), engine);
  EXPECT_EQ(holder.blocking_work_executor(), engine);
  EXPECT_EQ(delegate->initialize_calls, 1);
  EXPECT_EQ(holder.platform_delegate(), delegate);
}

TEST(DiskIoExecutorHolderTest, StartsItsOwnThreadWhenAsked) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto engine = std::make_shared<ManualExecutor>();
  DiskIoExecutorHolder holder(delegate, nullptr);
  options::InitializeOptions options;
  options.set_use_blocking_disk_io_thread(true);
  holder.Initialize(options, engine);
  std::shared_ptr<Executor> first = holder.blocking_work_executor();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, engine);
  std::promise<std::string> name;
  first->Post(0, [&] { name.set_value(CurrentExecutor()->name()); });
  // Waiting here also keeps `name` alive until the task, which captured it by reference, has set
  // it.
  EXPECT_EQ(hang_guard::AwaitValue(name.get_future(), "name"), "Blocking Disk IO");
  EXPECT_TRUE(delegate->last_use_thread);

  holder.Initialize(options, engine);  // replaces the first thread
  // `first` still owns the old executor, so the new one cannot have the same address by chance.
  EXPECT_NE(holder.blocking_work_executor(), first);
  bool ran = false;
  first->Post(0, [&] { ran = true; });  // the old executor has stopped
  holder.Reset();
  EXPECT_FALSE(ran);
  // Reset leaves a non-null executor in the holder, so a late Post is still a valid call.
  holder.blocking_work_executor()->Post(0, [&] { ran = true; });  // stopped by Reset
  EXPECT_FALSE(ran);
  EXPECT_EQ(delegate->initialize_calls, 2);
}

}  // namespace
}  // namespace vasko
