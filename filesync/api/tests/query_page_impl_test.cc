/*
 * Checks the page object a client receives in place of the engine's own page.
 * MakeFirstPageCallback takes an inner page made on vasko_thread and delivers a wrapper on the
 * client thread, which here is the test thread running the LooperPlatform's queue. Later calls on
 * the wrapper travel to the inner page on vasko_thread, and a new response travels back to the
 * client before it becomes visible. FakeInnerPage writes its calls and its destruction into a
 * shared PageLog, from which the tests read order and threads.
 */
#include "filesync/api/common/query_page_impl.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/common/client_executor.h"
#include "filesync/api/testing/client_looper.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/thread_executor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using api_testing::CurrentThreadName;
using api_testing::LooperPlatform;
using ::testing::ElementsAre;

// Calls seen by the inner page, with their threads; shared so the page's destruction
// can be recorded too.
struct PageLog {
  // Lines are added on vasko_thread and read on the test thread; inner_gone takes this lock itself
  // to look at the last line.
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line + " on " + CurrentThreadName());
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

// Builds a response with a single item whose id is the token, which PageOf reads back to tell
// pages apart.
std::unique_ptr<torvy::ds::ItemQueryResponse> Response(const std::string& token) {
  auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
  response->add_item()->set_id(token);
  return response;
}

// Which page a response is (the id of its one item).
std::string PageOf(const torvy::ds::ItemQueryResponse* response) {
  // A null response and an empty one both give "", so tests that care about the difference check
  // for null first.
  return response == nullptr || response->item_size() == 0 ? "" : response->item(0).id();
}

// The client API's page as the wrapper sees it: answers GetNextQueryPage at once with
// itself holding the next page (from the cloud).
class FakeInnerPage : public QueryPage, public std::enable_shared_from_this<FakeInnerPage> {
 public:
  explicit FakeInnerPage(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  ~FakeInnerPage() override { log_->Add("destroyed"); }
  void GetNextQueryPage(PageCallback callback) override {
    log_->Add("GetNextQueryPage");
    // The count is raised before use: the page starts with "page 0", so the first request yields
    // "page 1".
    response_ = Response("page " + std::to_string(++pages_));
    // Differs from the initial LOCAL, so a wrapper that kept the old source would be noticed.
    source_ = QuerySource::CLOUD;
    // Calls back inside the request and on the same thread. shared_from_this needs the page to be
    // owned by a shared_ptr, which FirstPage arranges with make_shared.
    callback(shared_from_this());
  }
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    // Leaves `response_` null, so a second release returns null.
    return std::move(response_);
  }
  void SetPageSize(int32_t size) override { log_->Add("SetPageSize " + std::to_string(size)); }
  void SetFields(const std::vector<int32_t>& fields) override {
    log_->Add("SetFields " + std::to_string(fields.size()));
  }
  QuerySource GetQuerySource() const override { return source_; }
  void Cleanup() override { log_->Add("Cleanup"); }

  std::unique_ptr<torvy::ds::ItemQueryResponse> response_ = Response("page 0");
  QuerySource source_ = QuerySource::LOCAL;
  int pages_ = 0;

 private:
  std::shared_ptr<PageLog> log_;
};

class QueryPageImplTest : public ::testing::Test {
 protected:
  // Whatever is still with the platform runs with the stop flag set, doing nothing.
  ~QueryPageImplTest() override {
    // Stopping vasko_thread first lets its tasks post their last work to the client executor,
    // which then passes it to the platform. This runs in the destructor body, while the members
    // are still alive.
    vasko_thread_->Shutdown();
    client_executor_->Shutdown();
    client_executor_->SetShutDown();
    platform_->RunPending();
  }

  // Delivers a first page made on "vasko_thread" through MakeFirstPageCallback and
  // returns what the client received (null when nothing arrived).
  std::shared_ptr<QueryPage> FirstPage() {
    std::shared_ptr<QueryPage> received;
    bool called = false;
    QueryPage::PageCallback first = MakeFirstPageCallback(
        owner_, vasko_thread_->GetSharedExecutor(), client_executor_,
        [&](std::shared_ptr<QueryPage> page) {
          received = std::move(page);
          called = true;
          client_threads_.push_back(CurrentThreadName());
        });
    // The inner page is made inside the task, so the test keeps no strong reference and the page's
    // lifetime depends on the wrapper alone.
    vasko_thread_->PostTask(VASKO_TRACE_SITE("FirstPage"), [this, first] {
      auto inner = std::make_shared<FakeInnerPage>(log_);
      inner_ = inner;
      first(inner);
    });
    // With a living owner only the client's callback ends the wait. With the owner gone no
    // callback comes, so the wait ends once the platform's queue is empty and the inner page has
    // logged its destruction.
    platform_->RunUntil([&] { return called || (owner_.expired() && platform_->queued() == 0 &&
                                                 inner_gone()); });
    return received;
  }

  bool inner_gone() {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // The destruction has to be the last line logged, and the emptiness check must come first
    // because back() needs an element.
    return !log_->lines.empty() && log_->lines.back().rfind("destroyed", 0) == 0;
  }

  // Waits until every task queued on "vasko_thread" so far has run.
  void DrainVaskoThread() {
    // Needs no lock: it is set by a task that RunUntil runs on this same thread. The marker goes
    // through vasko_thread and then the client executor, so it arrives after the work queued
    // before it on vasko_thread.
    bool drained = false;
    vasko_thread_->PostTask(VASKO_TRACE_SITE("Drain"),
                            [&] { PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("Drain"),
                                                 [&] { drained = true; }); });
    platform_->RunUntil([&] { return drained; });
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  std::shared_ptr<LooperPlatform> platform_ = std::make_shared<LooperPlatform>();
  std::unique_ptr<ThreadExecutor> vasko_thread_ = MakeThreadExecutor("vasko_thread", nullptr);
  std::shared_ptr<ClientExecutor> client_executor_ =
      std::make_shared<ClientExecutor>(nullptr, platform_);
  std::shared_ptr<int> adapter_ = std::make_shared<int>(0);  // stands for the adapter
  // Only tells whether the owner is still alive. Resetting `adapter_` expires it, as that is the
  // one strong reference.
  std::weak_ptr<const void> owner_ = adapter_;
  std::shared_ptr<PageLog> log_ = std::make_shared<PageLog>();
  // Weak, so tests can see when the inner page dies without keeping it alive.
  std::weak_ptr<FakeInnerPage> inner_;
  // One entry for each delivery to the client, so it shows the number of callbacks as well as
  // their thread.
  std::vector<std::string> client_threads_;
  const std::string client_ = CurrentThreadName();
};

TEST_F(QueryPageImplTest, FirstPageArrivesOnTheClientWithItsResponseAndSource) {
  std::shared_ptr<QueryPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  EXPECT_THAT(client_threads_, ElementsAre(client_));
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(PageOf(page->QueryResponse()), "page 0");
  EXPECT_EQ(page->GetQuerySource(), QuerySource::LOCAL);

  // Ownership moves to the caller: afterwards both a second release and QueryResponse give null.
  std::unique_ptr<torvy::ds::ItemQueryResponse> first = page->ReleaseResponsePtr();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PageOf(first.get()), "page 0");
  EXPECT_EQ(page->ReleaseResponsePtr(), nullptr);
  EXPECT_EQ(page->QueryResponse(), nullptr);
}

TEST_F(QueryPageImplTest, NextPageComesBackInTheSameWrapperAfterEarlierSettings) {
  std::shared_ptr<QueryPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  // These three calls are made before the request and must reach the inner page in that order,
  // ahead of GetNextQueryPage.
  page->SetPageSize(25);
  page->SetFields({1, 2, 3});
  page->Cleanup();
  std::shared_ptr<QueryPage> next;
  page->GetNextQueryPage([&](std::shared_ptr<QueryPage> delivered) {
    next = std::move(delivered);
    client_threads_.push_back(CurrentThreadName());
  });
  platform_->RunUntil([&] { return next != nullptr; });
  // The delivered pointer is the page the client already holds, now with the new response and
  // source.
  EXPECT_EQ(next, page);
  // The first entry comes from FirstPage and the second from this request.
  EXPECT_THAT(client_threads_, ElementsAre(client_, client_));
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(PageOf(page->QueryResponse()), "page 1");
  EXPECT_EQ(page->GetQuerySource(), QuerySource::CLOUD);
  EXPECT_THAT(log_->Get(), ElementsAre("SetPageSize 25 on vasko_thread", "SetFields 3 on vasko_thread",
                                       "Cleanup on vasko_thread", "GetNextQueryPage on vasko_thread"));
  EXPECT_FALSE(sink_->Contains("Current thread-ID"));
}

TEST_F(QueryPageImplTest, DroppedMidRequestStillCallsBackThenCleansUpOnVaskoThread) {
  std::shared_ptr<QueryPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  // Lets the test follow the wrapper's lifetime after its own reference is gone.
  std::weak_ptr<QueryPage> weak = page;
  bool called = false;
  page->GetNextQueryPage([&](std::shared_ptr<QueryPage> delivered) {
    called = true;
    EXPECT_EQ(PageOf(delivered->QueryResponse()), "page 1");
  });
  // Drops the client's reference while the request is still under way.
  page.reset();
  EXPECT_FALSE(weak.expired());  // the request holds it
  platform_->RunUntil([&] { return called; });
  platform_->RunUntil([&] { return weak.expired(); });
  // Shutdown runs what is queued on vasko_thread, so the cleanup and the destruction are in the
  // log before it is read.
  vasko_thread_->Shutdown();
  EXPECT_THAT(log_->Get(), ElementsAre("GetNextQueryPage on vasko_thread", "Cleanup on vasko_thread",
                                       "destroyed on vasko_thread"));
  platform_->RunPending();  // the factory's shutdown on the client side
}

TEST_F(QueryPageImplTest, DroppedIdleCleansUpAndDestroysTheInnerPageOnVaskoThread) {
  std::shared_ptr<QueryPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  page.reset();
  // Dropping the wrapper only starts the cleanup, which happens on vasko_thread; without this wait
  // the checks could run too early.
  DrainVaskoThread();
  EXPECT_TRUE(inner_.expired());
  EXPECT_THAT(log_->Get(), ElementsAre("Cleanup on vasko_thread", "destroyed on vasko_thread"));
}

TEST_F(QueryPageImplTest, OwnerGoneAtTheFirstPageNeverCallsTheClient) {
  // Done before FirstPage, so the owner has already expired when the inner page is delivered.
  adapter_.reset();
  EXPECT_EQ(FirstPage(), nullptr);
  EXPECT_TRUE(client_threads_.empty());
  EXPECT_TRUE(inner_.expired());  // the page and its response were released
}

TEST_F(QueryPageImplTest, CompletionAfterTheStopFlagIsDropped) {
  std::shared_ptr<QueryPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  bool called = false;
  page->GetNextQueryPage([&](std::shared_ptr<QueryPage>) { called = true; });
  vasko_thread_->Shutdown();  // the inner page has answered; the completion is queued
  client_executor_->Shutdown();
  client_executor_->SetShutDown();
  platform_->RunPending();
  EXPECT_FALSE(called);
  // The response is swapped in by the completion on the client thread, not when the inner page
  // answers. The inner page is at "page 1" by now, but the dropped completion leaves the client
  // with "page 0".
  EXPECT_EQ(PageOf(page->QueryResponse()), "page 0") << "the first response is never replaced";
}

}  // namespace
}  // namespace vasko
