#include "filesync/base/client/base/safe_callback_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"

namespace vasko {
namespace {

const TraceSite& Site() { return VASKO_TRACE_SITE("GetRootStableId"); }

// Counts its own destructions, so tests see when an owned object is freed.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  ~Tracked() { ++*destroyed; }
  int* destroyed;
};

TEST(SafeCallbackFactoryTest, IdsStartAtZeroPerFactory) {
  SafeCallbackFactory first;
  SafeCallbackFactory second;
  uint64_t id = 99;
  for (uint64_t expected = 0; expected < 3; ++expected) {
    first.MakeSafeCallback<>(Site(), std::function<void()>([] {}), SafeCallbackFactory::kOnce,
                             &id);
    EXPECT_EQ(id, expected);
  }
  second.MakeSafeCallback<int>(Site(), std::function<void(int)>([](int) {}),
                               SafeCallbackFactory::kRepeating, &id);
  EXPECT_EQ(id, 0u);
}

TEST(SafeCallbackFactoryTest, OnceReachesTheCallbackOnceThroughAllCopies) {
  SafeCallbackFactory factory;
  std::vector<int> received;
  uint64_t id = 0;
  auto safe = factory.MakeSafeCallback<int>(
      Site(), std::function<void(int)>([&](int v) { received.push_back(v); }),
      SafeCallbackFactory::kOnce, &id);
  auto copy = safe;
  safe(1);
  safe(2);
  copy(3);
  EXPECT_EQ(received, std::vector<int>({1}));
  EXPECT_EQ(factory.size(), 0u);
}

// A one-shot callback that, while it runs, is reached again through a copy of its safe
// callback (a client that re-enters the API from its own result) still runs only once.
TEST(SafeCallbackFactoryTest, OnceIsNotReachedAgainFromInsideItsOwnCall) {
  SafeCallbackFactory factory;
  std::vector<int> received;
  std::function<void(int)> again;
  uint64_t id = 0;
  auto safe = factory.MakeSafeCallback<int>(Site(), std::function<void(int)>([&](int v) {
                                              received.push_back(v);
                                              if (v == 1) again(2);
                                            }),
                                            SafeCallbackFactory::kOnce, &id);
  again = safe;
  safe(1);
  EXPECT_EQ(received, std::vector<int>({1}));
  EXPECT_EQ(factory.size(), 0u);
}

TEST(SafeCallbackFactoryTest, RepeatingRunsUntilRemoved) {
  SafeCallbackFactory factory;
  int calls = 0;
  uint64_t id = 0;
  auto safe = factory.MakeSafeCallback<>(Site(), std::function<void()>([&] { ++calls; }),
                                         SafeCallbackFactory::kRepeating, &id);
  safe();
  safe();
  safe();
  factory.Remove(id);
  safe();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(factory.size(), 0u);
}

TEST(SafeCallbackFactoryTest, RemoveOfUnknownOrSpentIdsHasNoEffect) {
  SafeCallbackFactory factory;
  int calls = 0;
  uint64_t once_id = 0;
  uint64_t kept_id = 0;
  auto once = factory.MakeSafeCallback<>(Site(), std::function<void()>([&] { ++calls; }),
                                         SafeCallbackFactory::kOnce, &once_id);
  auto kept = factory.MakeSafeCallback<>(Site(), std::function<void()>([&] { ++calls; }),
                                         SafeCallbackFactory::kRepeating, &kept_id);
  once();
  factory.Remove(once_id);  // already run
  factory.Remove(12345);    // never issued
  factory.Remove(kept_id);
  factory.Remove(kept_id);  // already removed
  kept();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(factory.size(), 0u);
}

TEST(SafeCallbackFactoryTest, ShutdownDestroysEntriesUncalledAndSilencesEveryCallback) {
  auto sink = CapturingLogSink::Install();
  SafeCallbackFactory factory;
  int calls = 0;
  int destroyed = 0;
  auto tracked = std::make_shared<Tracked>(&destroyed);
  uint64_t id = 0;
  auto before = factory.MakeSafeCallback<>(
      Site(), std::function<void()>([&calls, tracked] { ++calls; }),
      SafeCallbackFactory::kRepeating, &id);
  tracked.reset();
  factory.Shutdown();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(factory.size(), 0u);

  // Made after Shutdown: stored, never called.
  auto after = factory.MakeSafeCallback<>(Site(), std::function<void()>([&] { ++calls; }),
                                          SafeCallbackFactory::kOnce, &id);
  EXPECT_EQ(factory.size(), 1u);
  // Called from a foreign thread: the flag stops the call before any thread check.
  std::thread([&] {
    before();
    after();
  }).join();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(sink->lines().empty());
  factory.Shutdown();  // a second Shutdown finds nothing
  EXPECT_EQ(factory.size(), 0u);
}

TEST(SafeCallbackFactoryTest, CallbackCalledAfterFactoryDestroyedDoesNothing) {
  int calls = 0;
  std::function<void(int)> safe;
  {
    SafeCallbackFactory factory;
    uint64_t id = 0;
    safe = factory.MakeSafeCallback<int>(Site(), std::function<void(int)>([&](int) { ++calls; }),
                                         SafeCallbackFactory::kOnce, &id);
  }
  safe(7);  // under ASan: touches no freed memory
  EXPECT_EQ(calls, 0);
}

TEST(SafeCallbackFactoryTest, DroppedOwningPointerIsFreedByTheCaller) {
  using Owned = std::unique_ptr<Tracked>;
  int destroyed = 0;
  int calls = 0;
  SafeCallbackFactory factory;
  uint64_t id = 0;
  auto safe = factory.MakeSafeCallback<Owned>(
      Site(), std::function<void(Owned)>([&](Owned) { ++calls; }), SafeCallbackFactory::kOnce,
      &id);
  safe(std::make_unique<Tracked>(&destroyed));  // delivered, freed by the callback
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(destroyed, 1);
  safe(std::make_unique<Tracked>(&destroyed));  // entry gone: freed by the caller
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(destroyed, 2);
}

TEST(SafeCallbackFactoryTest, ForeignThreadCallIsLoggedWithTheOperationsSiteAndGoesOn) {
  auto sink = CapturingLogSink::Install();
  SafeCallbackFactory factory;
  int calls = 0;
  uint64_t id = 0;
  auto safe = factory.MakeSafeCallback<>(Site(), std::function<void()>([&] { ++calls; }),
                                         SafeCallbackFactory::kOnce, &id);
  std::thread([&] { safe(); }).join();
  EXPECT_EQ(calls, 1);
  const auto messages = sink->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Location: " + std::string(Site().file) + ":" +
                                  Site().base_name + ":" + std::to_string(Site().line) +
                                  " - Current thread-ID: ",
                              0),
            0u);

  sink->Clear();
  std::thread([&] {
    factory.Remove(id);
    factory.Shutdown();
  }).join();
  const auto shutdown_messages = sink->Messages();
  ASSERT_EQ(shutdown_messages.size(), 2u);
  for (const std::string& message : shutdown_messages) {
    EXPECT_NE(message.find("safe_callback_factory.cc"), std::string::npos) << message;
  }
}

TEST(SafeCallbackFactoryTest, CallbackMayRemoveItsOwnEntryOrDestroyTheFactory) {
  auto factory = std::make_unique<SafeCallbackFactory>();
  uint64_t id = 0;
  std::string seen;
  auto removing = factory->MakeSafeCallback<std::string>(
      Site(), std::function<void(std::string)>([&](std::string text) {
        factory->Remove(id);
        seen = text;  // the running callback is still alive
      }),
      SafeCallbackFactory::kRepeating, &id);
  removing("first");
  removing("second");
  EXPECT_EQ(seen, "first");

  uint64_t other = 0;
  auto destroying = factory->MakeSafeCallback<>(
      Site(), std::function<void()>([&] { factory.reset(); }), SafeCallbackFactory::kRepeating,
      &other);
  destroying();
  EXPECT_EQ(factory, nullptr);
  destroying();
}

class BindToClientExecutorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
};

TEST_F(BindToClientExecutorTest, DeliversLaterWithCopiedReferencesAndMovedValues) {
  std::vector<std::string> texts;
  int destroyed = 0;
  auto bound = BindToClientExecutor<const std::string&, std::unique_ptr<Tracked>>(
      Site(), executor_,
      std::function<void(const std::string&, std::unique_ptr<Tracked>)>(
          [&](const std::string& text, std::unique_ptr<Tracked> owned) {
            texts.push_back(text);
            EXPECT_NE(owned, nullptr);
          }));
  {
    std::string text = "response";
    bound(text, std::make_unique<Tracked>(&destroyed));
    text = "changed";  // the task holds its own copy
  }
  bound("again", std::make_unique<Tracked>(&destroyed));
  EXPECT_TRUE(texts.empty());
  executor_->RunUntilIdle();
  EXPECT_EQ(texts, std::vector<std::string>({"response", "again"}));
  EXPECT_EQ(destroyed, 2);
}

TEST_F(BindToClientExecutorTest, StoppedExecutorDropsTheTaskAndFreesWhatItHeld) {
  int destroyed = 0;
  int calls = 0;
  auto bound = BindToClientExecutor<std::unique_ptr<Tracked>>(
      Site(), executor_,
      std::function<void(std::unique_ptr<Tracked>)>([&](std::unique_ptr<Tracked>) { ++calls; }));
  bound(std::make_unique<Tracked>(&destroyed));
  executor_->SetShutDown();
  executor_->RunUntilIdle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(BindToClientExecutorTest, SafeCallbackBehindTheWrapperIsDroppedAfterShutdown) {
  SafeCallbackFactory factory;
  int calls = 0;
  uint64_t id = 0;
  auto bound = BindToClientExecutor<int>(
      Site(), executor_,
      factory.MakeSafeCallback<int>(Site(), std::function<void(int)>([&](int) { ++calls; }),
                                    SafeCallbackFactory::kRepeating, &id));
  std::thread([&] { bound(1); }).join();  // delivered from the engine's thread
  executor_->RunUntilIdle();
  bound(2);
  factory.Shutdown();
  executor_->RunUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vasko
