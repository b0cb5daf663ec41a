// The REST store through the cross-thread decorator over a transport that answers on
// threads of its own, as the phone's does: the engine's thread (here "task") makes every
// call and gets every callback, chunk and content read; the client thread ("transport")
// runs the wrapped transport calls; shutdown with an answer still out returns at once.
// Run under ThreadSanitizer too.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/cloud/testing/off_thread_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace cloud {
namespace {

using testing::ScriptedAnswer;

ScriptedAnswer Json(const std::string& body) {
  ScriptedAnswer answer;
  answer.status = 200;
  answer.reason = "OK";
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = body;
  return answer;
}

class BackgroundSyncing : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return true; }
};

class OffThreadStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    task_id_ = OnTask([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    if (store_ != nullptr && !store_->is_shut_down()) store_->Shutdown();
    transport_thread_.Shutdown();
    task_thread_.Shutdown();
  }

  void MakeStore(testing::OffThreadTransport::Options stand_in_options = {}) {
    torvy_api::TorvyOptions torvy_options;
    torvy_options.set_backend_instance(torvy_api::TorvyOptions::STAGING);
    ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
    endpoints.staging_api_host = server_->HttpsUrl("/");
    endpoints.thumbnail_host = server_->HttpsUrl("");
    auto config = std::make_unique<TransportLayerConfig>();
    auto transport = std::make_unique<testing::OffThreadTransport>(
        config->default_transport_options(), server_->certificate_pem(), stand_in_options);
    off_thread_ = transport.get();
    auto credential = std::make_unique<OAuth2Credential>();
    credential->set_flow(&flow_);
    credential->set_access_token("tok");
    store_ = TorvyV2CloudStore::Create(torvy_options, std::move(config), std::move(transport),
                                       std::move(credential), &holder_, nullptr, endpoints);
    options::InitializeOptions init_options;
    for (auto* bucket : {init_options.mutable_read_token_bucket(),
                         init_options.mutable_write_token_bucket(),
                         init_options.mutable_thumbnail_token_bucket()}) {
      bucket->set_min_qps(1);
      bucket->set_max_qps(100);
    }
    Status status = Status::UNKNOWN_STATUS;
    store_->Initialize(init_options, {}, false, &platform_, task_thread_.GetSharedExecutor(),
                       transport_thread_.GetSharedExecutor(), [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }

  // Runs `function` on the task thread and answers its result.
  template <typename Function>
  auto OnTask(Function function) -> decltype(function()) {
    std::promise<decltype(function())> result;
    task_thread_.PostTask(VASKO_TRACE_SITE("OnTask"),
                          [&result, &function] { result.set_value(function()); });
    return hang_guard::AwaitValue(result.get_future(), "a task on the task thread");
  }

  // Whether the calling thread is the task thread; recorded by callbacks.
  struct ThreadLog {
    std::mutex mutex;
    std::vector<std::string> wrong;  // what ran off the task thread

    void Check(const std::string& what, std::thread::id task) {
      if (std::this_thread::get_id() == task) return;
      std::lock_guard<std::mutex> lock(mutex);
      wrong.push_back(what);
    }
    std::vector<std::string> Wrong() {
      std::lock_guard<std::mutex> lock(mutex);
      return wrong;
    }
  };

  TempDir dir_;
  std::unique_ptr<testing::StorageStandIn> server_;
  ThreadExecutor transport_thread_{"transport", nullptr};
  ThreadExecutor task_thread_{"task", nullptr};
  std::thread::id task_id_;
  TestRefreshFlow flow_;
  TorvyOptionsHolder holder_;
  BackgroundSyncing platform_;
  testing::OffThreadTransport* off_thread_ = nullptr;
  std::shared_ptr<TorvyV2CloudStore> store_;
};

TEST_F(OffThreadStoreTest, JsonCallsAnswerOnTheTaskThread) {
  MakeStore();
  // One answer fits both calls, which may reach the stand-in in either order.
  const ScriptedAnswer about = Json(R"({"rootFolderId":"root-1","user":{"displayName":"Ann"}})");
  server_->Script({about, about});
  ThreadLog threads;
  std::promise<Status> account;
  std::promise<std::string> root;
  OnTask([&] {
    store_->GetAccount([&](Status status, const torvy::ds::Account&) {
      threads.Check("GetAccount", task_id_);
      account.set_value(status);
    });
    store_->GetRootId([&](const std::string& id) {
      threads.Check("GetRootId", task_id_);
      root.set_value(id);
    });
    return true;
  });
  EXPECT_EQ(hang_guard::AwaitValue(account.get_future(), "the account"), Status::SUCCESS);
  EXPECT_EQ(hang_guard::AwaitValue(root.get_future(), "the root id"), "root-1");
  EXPECT_TRUE(threads.Wrong().empty()) << threads.Wrong().front();
  off_thread_->AwaitDeliveries(2);
}

// The core's shutdown with an answer still out: the task executor stops, then the store
// shuts down on the client's thread. The answer that comes later never reaches the
// caller, and the thread that delivers it returns at once.
TEST_F(OffThreadStoreTest, ShutdownWithAnAnswerInFlightReturnsAndTheAnswerIsDropped) {
  MakeStore();
  server_->Script({Json(R"({"kind":"account"})")});
  off_thread_->HoldAnswers();
  std::atomic<int> answered{0};
  OnTask([&] {
    store_->GetAccount([&](Status, const torvy::ds::Account&) { ++answered; });
    return true;
  });
  off_thread_->AwaitHeld(1);
  task_thread_.Shutdown();
  task_thread_.GetSharedExecutor()->SetShutDown();
  store_->Shutdown();
  off_thread_->ReleaseAnswers();
  off_thread_->AwaitDeliveries(1);
  EXPECT_EQ(answered.load(), 0);
  store_ = nullptr;
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
