// The content contracts: content contexts and their cache, and the content cache's side of
// pinning. The throttled item queue and the pinned-content downloader are tested in
// throttled_downloads_test.cc.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/content_pinning.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingContentCache;
using testing_support::RecordingMetrics;

// The defaults pass all the construction checks, so a test that expects no assertion can name just
// a stable id. The parameter order differs from the constructor's, where the cache id comes before
// the revision.
std::shared_ptr<ContentContextImpl> MakeContext(MetricsDelegate* hooks, int64_t stable_id,
                                                const std::string& item_id = "cloud-1",
                                                const std::string& revision = "rev-1",
                                                int64_t revision_size = 100,
                                                int64_t cache_id = 7, int64_t entry_size = 0) {
  return std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, stable_id, item_id, cache_id, revision, revision_size, entry_size,
      /*writable=*/true, /*has_local_content=*/false, /*downloadable=*/true,
      /*has_swap_stable_id=*/false, "txt", /*in_team_torvy=*/false, "a.txt", hooks);
}

// --- ContentContextImpl ------------------------------------------------------------------

TEST(ContentContextTest, ConstructionChecksAreReportedButNeverRefuse) {
  struct Case {
    const char* name;
    std::string item_id;
    std::string revision;
    int64_t revision_size;
    int64_t cache_id;
    int64_t entry_size;
    std::vector<std::string> failed;  // the checks' texts, in order
  };
  // Each row breaks only the checks it lists. For "no revision but a size", the cloud id and the
  // revision are both empty, so the first check holds, but an empty revision with size 10 fails
  // the second. A "local-" id counts as no cloud id, which is why "local-5" with "rev" fails the
  // first.
  const std::vector<Case> cases = {
      {"cloud item with a revision", "cloud-1", "rev", 10, 3, 0, {}},
      {"local item without a revision", "local-5", "", -1, 3, 0, {}},
      {"revision without a cloud id", "local-5", "rev", 10, 3, 0,
       {"this->revision_id.empty() == cloud_item_id_.empty()"}},
      {"no revision but a size", "", "", 10, 3, 0,
       {"this->revision_id.empty() == (revision_cloud_content_size < 0)"}},
      {"bad cache id and size", "cloud-1", "rev", 10, 0, -1,
       {"content_cache_id > 0", "content_cache_entry_size >= 0"}},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so that a message from an earlier case cannot satisfy a later one.
    auto sink = CapturingLogSink::Install();
    RecordingMetrics hooks;
    auto context = MakeContext(&hooks, 4, c.item_id, c.revision, c.revision_size, c.cache_id,
                               c.entry_size);
    ASSERT_NE(context, nullptr) << c.name;
    EXPECT_EQ(hooks.events, std::vector<std::string>{"ContentContextImpl"}) << c.name;
    // The loop below only finds expected texts; this count is what catches an assertion too many.
    EXPECT_EQ(hooks.assertion_sites.size(), c.failed.size()) << c.name;
    for (const std::string& text : c.failed) {
      EXPECT_TRUE(sink->Contains("Assertion failed: (" + text + ")")) << c.name << ": " << text;
    }
    EXPECT_EQ(context->cloud_read_only_item_id(),
              c.item_id.rfind("local-", 0) == 0 ? "" : c.item_id)
        << c.name;
    EXPECT_EQ(context->write_buffer_start_offset, -1);
    EXPECT_EQ(context->write_status, Status::SUCCESS);
    EXPECT_EQ(context->pending_download_state, ContentContextImpl::NONE);
  }
}

// --- ContentContextCache -----------------------------------------------------------------

class ContentContextCacheTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last, which means the sink is still there when cache_ logs
  // from its destructor.
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  RecordingMetrics hooks_;
  ContentContextCache cache_{&hooks_};
};

TEST_F(ContentContextCacheTest, ASecondOpenSharesTheContextAndTheLastCloseRemovesIt) {
  auto context = MakeContext(&hooks_, 11);
  cache_.Insert(context);
  std::shared_ptr<ContentContextImpl> second = cache_.Acquire(11);
  EXPECT_EQ(second, context);
  // Insert counts as the first reference and Acquire adds the second, so it takes two Release
  // calls to remove the entry, and only the last one returns true.
  EXPECT_EQ(cache_.GetReferenceCount(11), 2);
  EXPECT_EQ(cache_.Lookup(11), context.get());
  EXPECT_FALSE(cache_.Release(11));
  EXPECT_TRUE(cache_.Contains(11));
  EXPECT_TRUE(cache_.Release(11));
  EXPECT_FALSE(cache_.Contains(11));
  EXPECT_EQ(cache_.Lookup(11), nullptr);
  // Asking for an id that was never inserted, or is already released, is an ordinary miss: null
  // and no assertion. The next test shows the case that is reported.
  EXPECT_EQ(cache_.Acquire(11), nullptr);
  EXPECT_TRUE(hooks_.assertion_sites.empty());
}

TEST_F(ContentContextCacheTest, LookupOfADestroyedContextIsNullAndAcquireReportsIt) {
  cache_.Insert(MakeContext(&hooks_, 12));  // the only share dies here
  // Contains looks at the entry only, while Lookup also needs a living context. The cache does not
  // keep contexts alive, so the two can disagree.
  EXPECT_TRUE(cache_.Contains(12));
  EXPECT_EQ(cache_.Lookup(12), nullptr);
  EXPECT_EQ(cache_.Acquire(12), nullptr);
  EXPECT_EQ(hooks_.assertion_sites, std::vector<std::string>{"Acquire"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (shared_context)"));
  // The dead entry is gone, so the open that follows registers its new context.
  EXPECT_FALSE(cache_.Contains(12));
  auto reopened = MakeContext(&hooks_, 12);
  cache_.Insert(reopened);
  EXPECT_EQ(cache_.Lookup(12), reopened.get());
  EXPECT_EQ(cache_.GetReferenceCount(12), 1);
  EXPECT_EQ(cache_.Acquire(12), reopened);
  // Still the single report from the dead entry; registering and acquiring the new context added
  // none.
  EXPECT_EQ(hooks_.assertion_sites, std::vector<std::string>{"Acquire"});
}

TEST_F(ContentContextCacheTest, InsertReplacesAnEntryWhoseContextIsGone) {
  cache_.Insert(MakeContext(&hooks_, 14));  // dies at once; its entry waits for a Release
  auto replacement = MakeContext(&hooks_, 14);
  cache_.Insert(replacement);
  EXPECT_EQ(cache_.Lookup(14), replacement.get());
  // The count starts over at 1. The reference left by the dead context is not carried along, so
  // one Release is enough below.
  EXPECT_EQ(cache_.GetReferenceCount(14), 1);
  EXPECT_TRUE(hooks_.assertion_sites.empty());
  EXPECT_TRUE(cache_.Release(14));
  EXPECT_FALSE(cache_.Contains(14));
}

TEST_F(ContentContextCacheTest, MisuseIsReportedAndChangesNothing) {
  auto first = MakeContext(&hooks_, 13);
  auto other = MakeContext(&hooks_, 13);
  cache_.Insert(first);
  // The first context is still alive, so the second Insert is reported and ignored. Replacing it
  // would leave its users with a context the cache no longer knows.
  cache_.Insert(other);
  EXPECT_EQ(cache_.Lookup(13), first.get());
  EXPECT_EQ(cache_.GetReferenceCount(13), 1);
  EXPECT_FALSE(cache_.Release(99));
  EXPECT_EQ(cache_.GetReferenceCount(99), 0);
  // Release and GetReferenceCount report an unknown id, unlike Lookup and Contains, and answer
  // false and 0.
  EXPECT_EQ(hooks_.assertion_sites,
            (std::vector<std::string>{"Insert", "Release", "GetReferenceCount"}));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (context_map_.count(context->stable_id()) == 0)"));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (it != context_map_.end())"));
  // Gives back the one reference, so that the cache is empty when the fixture destroys it.
  cache_.Release(13);
}

TEST_F(ContentContextCacheTest, SwapStableIdsMovesEntriesWithTheirItems) {
  struct Case {
    const char* name;
    bool open_a;
    bool open_b;
  };
  for (const Case& c : {Case{"neither", false, false}, Case{"only a", true, false},
                        Case{"only b", false, true}, Case{"both", true, true}}) {
    ContentContextCache cache(&hooks_);
    auto a = MakeContext(&hooks_, 1);
    auto b = MakeContext(&hooks_, 2);
    if (c.open_a) cache.Insert(a);
    if (c.open_b) {
      cache.Insert(b);
      // The counts 1 for a and 2 for b make it visible whether each count moved together with its
      // context.
      cache.Acquire(2);  // b has two references
    }
    cache.SwapStableIds(1, 2);
    // a's entry now sits under 2 and b's under 1.
    EXPECT_EQ(cache.Lookup(2), c.open_a ? a.get() : nullptr) << c.name;
    EXPECT_EQ(cache.Lookup(1), c.open_b ? b.get() : nullptr) << c.name;
    // The count is asked for only where an entry exists, because an unknown id would be reported
    // and break the check after the loop.
    if (c.open_a) {
      // The swap changes the id inside the context too, so the key and the context's own
      // stable_id() stay equal.
      EXPECT_EQ(a->stable_id(), 2) << c.name;
      EXPECT_EQ(cache.GetReferenceCount(2), 1) << c.name;
    }
    if (c.open_b) {
      EXPECT_EQ(b->stable_id(), 1) << c.name;
      EXPECT_EQ(cache.GetReferenceCount(1), 2) << c.name;
    }
    // The size shows that swapping with an absent side leaves no empty entry behind.
    EXPECT_EQ(cache.size(), (c.open_a ? 1u : 0u) + (c.open_b ? 1u : 0u)) << c.name;
    while (cache.Contains(1)) cache.Release(1);
    while (cache.Contains(2)) cache.Release(2);
  }
  EXPECT_TRUE(hooks_.assertion_sites.empty());
}

TEST_F(ContentContextCacheTest, DestructionWithOpenContextsLogsTheirNumber) {
  auto a = MakeContext(&hooks_, 1);
  auto b = MakeContext(&hooks_, 2);
  {
    ContentContextCache cache(&hooks_);
    // a and b stay alive outside the block, so what the destructor counts here are entries nobody
    // released.
    cache.Insert(a);
    cache.Insert(b);
  }
  EXPECT_TRUE(sink_->Contains("2 content contexts are open"));
  // Without clearing, the message from the first cache would still be found by the check on the
  // empty one.
  sink_->Clear();
  { ContentContextCache empty(&hooks_); }
  EXPECT_FALSE(sink_->Contains("content contexts are open"));
}

// --- Pinning the content ----------------------------------------------------------------

torvy::ds::Item PinnableItem(bool pinned, bool do_not_upload = false) {
  torvy::ds::Item item;
  item.set_head_revision_id("rev-2");
  auto* pin = item.add_property();
  pin->set_key("pinned");
  pin->set_bool_value(pinned);
  if (do_not_upload) {
    auto* flag = item.add_property();
    flag->set_key("do-not-upload");
    flag->set_bool_value(true);
  }
  // The active entry 5 carries no revision id. Of the inactive ones, 8 has an older revision and 9
  // has the head revision "rev-2", so each test can tell by the id which rule chose the entry.
  LocalContentEntry active;
  active.set_id(5);
  StoreContentEntry(active, &item);
  std::vector<LocalContentEntry> inactive(2);
  inactive[0].set_id(8);
  inactive[0].set_revision_id("rev-1");
  inactive[1].set_id(9);
  inactive[1].set_revision_id("rev-2");
  SetInactiveContentEntries(inactive, &item);
  return item;
}

TEST(ContentPinningTest, APinnedItemLocksItsHeadRevisionEntry) {
  RecordingContentCache cache;
  CheckPinnedState(PinnableItem(true), &cache);
  // Head "rev-2" matches inactive entry 9, which is pinned in preference to active entry 5.
  EXPECT_EQ(cache.pinned, std::set<int64_t>{9});
  torvy::ds::Item other_head = PinnableItem(true);
  other_head.set_head_revision_id("rev-3");
  RecordingContentCache second;
  CheckPinnedState(other_head, &second);
  // No entry has "rev-3", so the active entry 5 is pinned instead.
  EXPECT_EQ(second.pinned, std::set<int64_t>{5});
  RecordingContentCache third;
  CheckPinnedState(PinnableItem(false), &third);
  EXPECT_TRUE(third.pinned.empty());
}

TEST(ContentPinningTest, AnUnpinnedItemReleasesItsEntriesInOrder) {
  RecordingContentCache cache;
  ReleasePinnedContent(PinnableItem(false), &cache);
  // The active entry comes first, then the inactive ones in their stored order.
  EXPECT_EQ(cache.unpinned, (std::vector<int64_t>{5, 8, 9}));
  RecordingContentCache kept;
  ReleasePinnedContent(PinnableItem(false, /*do_not_upload=*/true), &kept);
  // The do-not-upload flag keeps the active entry 5 from being released; the inactive entries are
  // released as before.
  EXPECT_EQ(kept.unpinned, (std::vector<int64_t>{8, 9}));
  RecordingContentCache pinned;
  ReleasePinnedContent(PinnableItem(true), &pinned);
  // While the item is still marked as pinned, the call releases nothing.
  EXPECT_TRUE(pinned.unpinned.empty());
}

}  // namespace
}  // namespace vasko
