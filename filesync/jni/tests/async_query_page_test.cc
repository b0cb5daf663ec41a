/*
 * Exercises paging through stored query results, from the first page the adapter hands out to what
 * happens once the adapter is shut down or destroyed. Calls on a page go through OnOwner, while
 * answers come back through callbacks that either fulfil a promise or set a flag. The waiting
 * helpers turn those callbacks into plain return values, so a test reads as a sequence. Tests that
 * expect silence drain the pending work first and then check that the flag is still false.
 */
#include "filesync/store/client/common/async_query_page.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "filesync/jni/testing/adapter_fixture.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {
namespace {

using PagePtr = std::shared_ptr<InternalQueryPage>;

class AsyncQueryPageTest : public AdapterFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
    // Seven does not divide evenly by the page size of 3, so paging yields 3, 3 and 1 and the last
    // page is a partial one.
    SeedChildren(7);
    // A complete stored query vouches for every local result, so pages are not fenced.
    OnOwner([this] { adapter_->StoreQuery(RootChildren(), true, 7, [](Status) {}); });
    Drain();
  }

  static torvy::ds::ItemQueryRequest RootChildren() {
    torvy::ds::ItemQueryRequest request;
    request.add_parent_specs()->set_id(kRootId);
    return request;
  }

  // The first page of the root's children, `page_size` at a time.
  PagePtr FirstPage(int32_t page_size) {
    // The callback holds this local by reference, so the function has to wait for the answer
    // before returning. The callback may run only once, since a second set_value throws.
    std::promise<PagePtr> page;
    OnOwner([&] {
      torvy::ds::ItemQueryRequest request = RootChildren();
      adapter_->Query(page_size, &request, [&page](PagePtr result) { page.set_value(result); });
    });
    return hang_guard::AwaitValue(page.get_future(), "page");
  }

  // Asks `page` for its next page and waits for it.
  PagePtr Next(const PagePtr& page) {
    std::promise<PagePtr> next;
    OnOwner([&] { page->GetNextInternalQueryPage([&next](PagePtr result) { next.set_value(result); }); });
    return hang_guard::AwaitValue(next.get_future(), "next");
  }

  int ItemCount(const PagePtr& page) {
    return OnOwner([&] {
      const torvy::ds::ItemQueryResponse* response = page->QueryResponse();
      // -1 tells a page with no response apart from a page with zero items.
      return response == nullptr ? -1 : response->item_size();
    });
  }

  // Releases the test's page on the owner thread (where pages live).
  void Release(PagePtr* page) {
    OnOwner([page] { page->reset(); });
  }
};

TEST_F(AsyncQueryPageTest, PagesThroughAllResults) {
  PagePtr page = FirstPage(3);
  ASSERT_NE(dynamic_cast<AsyncQueryPage*>(page.get()), nullptr);
  EXPECT_EQ(ItemCount(page), 3);
  PagePtr second = Next(page);
  EXPECT_EQ(ItemCount(second), 3);
  // Asked of the second page, not the first: each page continues from where it ended.
  PagePtr third = Next(second);
  EXPECT_EQ(ItemCount(third), 1);
  EXPECT_EQ(ItemCount(page), 3);  // fetching changes no existing page
  EXPECT_EQ(OnOwner([&] { return page->Query().parent_specs(0).id(); }), kRootId);
  Release(&page);
  Release(&second);
  Release(&third);
}

TEST_F(AsyncQueryPageTest, TwoFetchesInARowEachGetTheirOwnPageInOrder) {
  PagePtr page = FirstPage(3);
  std::promise<PagePtr> first;
  std::promise<PagePtr> second;
  // Both fetches start before either answer is awaited. They still advance: the first page took 3
  // of 7, so the answers carry the next 3 and the last 1.
  OnOwner([&] {
    page->GetNextInternalQueryPage([&first](PagePtr result) { first.set_value(result); });
    page->GetNextInternalQueryPage([&second](PagePtr result) { second.set_value(result); });
  });
  PagePtr a = hang_guard::AwaitValue(first.get_future(), "first");
  PagePtr b = hang_guard::AwaitValue(second.get_future(), "second");
  EXPECT_NE(a, b);
  EXPECT_EQ(ItemCount(a), 3);  // neither answer is lost to the other
  EXPECT_EQ(ItemCount(b), 1);
  Release(&page);
  Release(&a);
  Release(&b);
}

TEST_F(AsyncQueryPageTest, ReleasedRightAfterAFetchNeverCallsBack) {
  PagePtr page = FirstPage(3);
  bool called = false;
  OnOwner([&] {
    page->GetNextInternalQueryPage([&called](PagePtr) { called = true; });
    // Dropping the page in the same owner task as the fetch leaves no gap in which an answer could
    // be delivered on that thread.
    page.reset();
  });
  Drain();
  DrainOwner();
  EXPECT_FALSE(called);
}

TEST_F(AsyncQueryPageTest, ReleaseResponsePtrHandsTheResponseOverOnce) {
  PagePtr page = FirstPage(3);
  OnOwner([&] {
    // Ownership of the response moves to the caller, so afterwards the page reports null from both
    // accessors.
    std::unique_ptr<torvy::ds::ItemQueryResponse> response = page->ReleaseResponsePtr();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->item_size(), 3);
    EXPECT_EQ(page->ReleaseResponsePtr(), nullptr);
    EXPECT_EQ(page->QueryResponse(), nullptr);
    page.reset();
  });
}

TEST_F(AsyncQueryPageTest, SetPageSizeReachesTheFetchButNotTheStoredRequest) {
  PagePtr page = FirstPage(2);
  // Serialized to a string so the later comparison is against a snapshot, not the live request.
  const std::string before = OnOwner([&] { return page->Query().SerializeAsString(); });
  OnOwner([&] { page->SetPageSize(5); });
  PagePtr next = Next(page);
  // Two of seven items are on the first page, so the new size of 5 fetches all the rest; the old
  // size would give 2.
  EXPECT_EQ(ItemCount(next), 5);
  EXPECT_EQ(OnOwner([&] { return page->Query().SerializeAsString(); }), before);
  Release(&page);
  Release(&next);
}

TEST_F(AsyncQueryPageTest, CachingInfoComesBackOnTheOwnerThread) {
  PagePtr page = FirstPage(3);
  std::promise<std::pair<CachingInfo, int64_t>> answer;
  OnOwner([&] {
    page->GetCachingInfo([&answer](CachingInfo info) {
      // The thread id is taken inside the callback, because the test body runs on a different
      // thread.
      answer.set_value({info, CurrentKernelThreadId()});
    });
  });
  const auto [info, thread] = hang_guard::AwaitValue(answer.get_future(), "answer");
  EXPECT_FALSE(info.persist_query);
  EXPECT_FALSE(info.persist_items);
  EXPECT_EQ(thread, owner_thread_);
  Release(&page);
}

TEST_F(AsyncQueryPageTest, AfterTheStoreExecutorStopsNothingIsForwarded) {
  PagePtr page = FirstPage(3);
  OnOwner([this] { adapter_->Shutdown(); });
  bool called = false;
  OnOwner([&] {
    page->SetPageSize(1);
    page->GetNextInternalQueryPage([&called](PagePtr) { called = true; });
    page->GetCachingInfo([&called](CachingInfo) { called = true; });
  });
  DrainOwner();
  EXPECT_FALSE(called);
  Release(&page);
}

TEST_F(AsyncQueryPageTest, AdapterDestroyedBeforeTheFirstPageCreatesNone) {
  std::shared_ptr<RecordingStore::Log> log = log_;
  {
    // The lock covers just the change of reply mode and is released before the query starts.
    std::lock_guard<std::mutex> lock(log->mutex);
    log->reply = RecordingStore::Reply::kLater;
  }
  bool called = false;
  OnOwner([&] {
    torvy::ds::ItemQueryRequest request;
    adapter_->Query(3, &request, [&called](PagePtr) { called = true; });
  });
  Drain();
  OnOwner([this] { adapter_.reset(); });
  // The held reply is let go only after the adapter is gone; releasing it earlier could let the
  // first page be created.
  log->ReleaseLater();
  DrainOwner();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace testing
}  // namespace vasko
