// The fixed-response page through its client API face (`FailedQueryPage`) and its store
// face: the same object answers both.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "filesync/store/client/common/fixed_response_query_page.h"

namespace vasko {
namespace {

TEST(FailedQueryPageTest, AnswersEveryRequestAtOnceWithItsFixedResponse) {
  auto page = std::make_shared<FailedQueryPage>(
      INVALID_ARGUMENT, false, "Combined queries give empty results.");
  // Raw pointers are enough to compare identity, because `page` keeps the object alive until the
  // test ends.
  std::vector<QueryPage*> delivered;
  // Two rounds show that answering does not use the response up: the second request must get the
  // same status and message as the first.
  for (int i = 0; i < 2; ++i) {
    page->GetNextQueryPage([&](std::shared_ptr<QueryPage> answered) {
      delivered.push_back(answered.get());
      const torvy::ds::ItemQueryResponse* response = answered->QueryResponse();
      // A failed ASSERT returns from this lambda only, so the pointer is recorded before it and
      // the count below still holds.
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->status(), INVALID_ARGUMENT);
      EXPECT_FALSE(response->has_more());
      EXPECT_EQ(response->status_message(), "Combined queries give empty results.");
      EXPECT_EQ(response->item_size(), 0);
      EXPECT_EQ(answered->GetQuerySource(), QuerySource::kNone);
    });
  }
  // Nothing waits between the loop and this check, so both callbacks must have run inside
  // GetNextQueryPage. It also guards the two index reads below.
  ASSERT_EQ(delivered.size(), 2u);
  // The page hands out itself, not a copy made for each request.
  EXPECT_EQ(delivered[0], static_cast<QueryPage*>(page.get()));
  EXPECT_EQ(delivered[1], static_cast<QueryPage*>(page.get()));
}

TEST(FailedQueryPageTest, ReleaseHandsTheResponseOverAndLeavesNoneUntilTheNextPage) {
  auto page = std::make_shared<FailedQueryPage>(QUERY_PAGE_ERROR, true, "gone");
  QueryPage* face = page.get();
  // The response is there from construction, before any page has been asked for.
  ASSERT_NE(face->QueryResponse(), nullptr);
  std::unique_ptr<torvy::ds::ItemQueryResponse> released = face->ReleaseResponsePtr();
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->status(), QUERY_PAGE_ERROR);
  EXPECT_TRUE(released->has_more());
  // Ownership has moved to `released`, so the page now holds null and a second release yields null
  // too.
  EXPECT_EQ(face->QueryResponse(), nullptr);
  EXPECT_EQ(face->ReleaseResponsePtr(), nullptr);
  // Setters change nothing; the next page is the fixed response again.
  face->SetPageSize(3);
  face->SetFields({1, 2});
  face->Cleanup();
  // The release above emptied the page, so a response here means that this call put it back.
  face->GetNextQueryPage([](std::shared_ptr<QueryPage> answered) {
    ASSERT_NE(answered->QueryResponse(), nullptr);
    EXPECT_EQ(answered->QueryResponse()->status_message(), "gone");
  });
}

TEST(FailedQueryPageTest, DeliverQueryPageHandsAFreshPageToTheCallback) {
  std::shared_ptr<QueryPage> received;
  FailedQueryPage::DeliverQueryPage(
      INVALID_ARGUMENT, false,
      "Mixed use of both stable ID and item ID is not supported for Query.",
      [&](std::shared_ptr<QueryPage> page) { received = std::move(page); });
  // The caller never holds the page itself; the share moved into `received` keeps it alive after
  // the callback returns.
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->QueryResponse()->status_message(),
            "Mixed use of both stable ID and item ID is not supported for Query.");
}

TEST(FailedQueryPageTest, StoreFaceAnswersWithTheSameResponseAndNoCaching) {
  std::shared_ptr<InternalQueryPage> received;
  FixedResponseQueryPage::Deliver(UNSUPPORTED, false, "fields not in items table",
                                  [&](std::shared_ptr<InternalQueryPage> page) {
                                    received = std::move(page);
                                  });
  ASSERT_NE(received, nullptr);
  ASSERT_NE(received->QueryResponse(), nullptr);
  EXPECT_EQ(received->QueryResponse()->status(), UNSUPPORTED);
  bool answered = false;
  received->GetCachingInfo([&](CachingInfo info) {
    answered = true;
    EXPECT_FALSE(info.persist_query);
    EXPECT_FALSE(info.persist_items);
  });
  // The expectations inside the callback would pass unnoticed if it never ran; the flag rules that
  // out.
  EXPECT_TRUE(answered);
  // An empty message leaves the field unset.
  FixedResponseQueryPage::Deliver(GENERIC_ERROR, true, "",
                                  [&](std::shared_ptr<InternalQueryPage> page) {
                                    // The getter returns an empty string for an unset field as
                                    // well, so only the has_ check can tell unset from set to
                                    // empty.
                                    EXPECT_FALSE(page->QueryResponse()->has_status_message());
                                  });
}

}  // namespace
}  // namespace vasko
