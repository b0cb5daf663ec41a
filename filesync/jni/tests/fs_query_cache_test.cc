/*
 * Checks a cache of query answers by storing an answer under a query and asking with the same or a
 * related query. Three kinds of query run through the cases: by stable id, listing of a parent,
 * and child of a parent by title. A child query can be answered from an earlier listing of its
 * parent, so many cases store one kind and ask with another. Answers carry the generation under
 * which they were asked, which ties storing to clearing. The fake platform decides which titles
 * are equal, and the fake metrics count reported assertions.
 */
#include "filesync/store/client/common/fs_query_cache.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"

namespace vasko {
namespace {

using Outcome = FSQueryCache::Outcome;

// Hashes and matches titles without regard to case, and can act as the Java-backed
// platform (every hash 0).
class TitlePlatform : public PlatformDelegate {
 public:
  explicit TitlePlatform(bool java_hash = false) : java_hash_(java_hash) {}
  void Initialize(const options::InitializeOptions&) override {}
  uint64_t HashLocalTitle(const std::string& title) override {
    // Hashing the lowered text keeps the hash in step with MatchLocalTitle: "Notes" and "notes"
    // match, so they must also hash alike. With `java_hash_` every title collides on 0, and only
    // MatchLocalTitle can tell them apart.
    return java_hash_ ? 0 : std::hash<std::string>()(Lower(title));
  }
  bool MatchLocalTitle(const std::string& stored, const std::string& given) override {
    return Lower(stored) == Lower(given);
  }

 private:
  static std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so a char that may be signed
    // goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  const bool java_hash_;
};

class CountingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite& location) override {
    ++assertions;
    last_site = location.function;
  }
  int assertions = 0;
  std::string last_site;
};

torvy::ds::TorvyFSQuery ById(int64_t stable_id) {
  torvy::ds::TorvyFSQuery query;
  query.set_stable_id(stable_id);
  return query;
}

torvy::ds::TorvyFSQuery Listing(int64_t parent) {
  torvy::ds::TorvyFSQuery query;
  query.set_parent_stable_id(parent);
  return query;
}

torvy::ds::TorvyFSQuery Child(int64_t parent, const std::string& title) {
  torvy::ds::TorvyFSQuery query = Listing(parent);
  query.set_child_local_title(title);
  return query;
}

// The title travels as a local-only property, not as a field of the item. An item built without
// this helper has no title, which the untitled-item case relies on.
torvy::ds::Item Titled(int64_t stable_id, const std::string& title) {
  torvy::ds::Item item;
  item.set_stable_id(stable_id);
  torvy::ds::LocalOnlyProperty* property = item.add_property();
  property->set_key("local-title");
  property->set_string_value(title);
  return item;
}

std::shared_ptr<ItemList> Items(std::initializer_list<torvy::ds::Item> items) {
  return std::make_shared<ItemList>(items);
}

class FSQueryCacheTest : public ::testing::Test {
 protected:
  // Stores under the current generation, so the answer is never stale. A case that needs an older
  // generation or another cache calls Store on the cache itself.
  void Store(const torvy::ds::TorvyFSQuery& query, Status status,
             std::shared_ptr<ItemList> items) {
    cache_.Store(query, status, std::move(items), cache_.generation());
  }

  TitlePlatform platform_;
  CountingMetrics metrics_;
  // Declared last because it holds pointers to the two fakes: members are built in declaration
  // order and destroyed in reverse, so the fakes outlive the cache.
  FSQueryCache cache_{&platform_, &metrics_};
};

TEST_F(FSQueryCacheTest, PointAnswersAreServedAgainAndUnavailableIsRemembered) {
  auto items = Items({Titled(5, "a")});
  Store(ById(5), Status::SUCCESS, items);
  FSQueryCache::Answer answer = cache_.Get(ById(5));
  EXPECT_EQ(answer.outcome, Outcome::kFound);
  EXPECT_EQ(answer.items, items);  // shared, not copied

  Store(ById(6), Status::UNAVAILABLE_RESOURCE, nullptr);
  EXPECT_EQ(cache_.Get(ById(6)).outcome, Outcome::kUnavailable);
  // Unlike an unavailable resource, a database error is not remembered: the next Get is a miss.
  Store(ById(7), Status::DATABASE_ERROR, nullptr);
  EXPECT_EQ(cache_.Get(ById(7)).outcome, Outcome::kMiss);
}

TEST_F(FSQueryCacheTest, ListingsConsultOnlyTheListingTable) {
  // The same status that is remembered for a point query leaves no trace for a listing.
  Store(Listing(1), Status::UNAVAILABLE_RESOURCE, nullptr);
  EXPECT_EQ(cache_.Get(Listing(1)).outcome, Outcome::kMiss);
  auto first = Items({Titled(10, "x")});
  Store(Listing(1), Status::SUCCESS, first);
  EXPECT_EQ(cache_.Get(Listing(1)).items, first);
  Store(Listing(2), Status::SUCCESS, Items({Titled(20, "y")}));
  EXPECT_EQ(cache_.Get(Listing(1)).outcome, Outcome::kMiss);  // one listing only
  // ... but the title index keeps both folders.
  EXPECT_EQ(cache_.Get(Child(1, "X")).outcome, Outcome::kFound);
  EXPECT_EQ(cache_.Get(Child(2, "y")).outcome, Outcome::kFound);
}

TEST_F(FSQueryCacheTest, TitleIndexAnswersAChildOfAListedFolder) {
  Store(Listing(1), Status::SUCCESS, Items({Titled(10, "Report"), Titled(11, "Notes")}));
  FSQueryCache::Answer hit = cache_.Get(Child(1, "notes"));
  ASSERT_EQ(hit.outcome, Outcome::kFound);
  ASSERT_EQ(hit.items->size(), 1u);
  EXPECT_EQ((*hit.items)[0].stable_id(), 11);
  // A title absent from a listed folder is a miss, not kUnavailable: the index gives no negative
  // answers. Only the answer stored for that very child query below turns it into kUnavailable.
  EXPECT_EQ(cache_.Get(Child(1, "missing")).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(Child(3, "notes")).outcome, Outcome::kMiss);
  Store(Child(1, "missing"), Status::UNAVAILABLE_RESOURCE, nullptr);
  EXPECT_EQ(cache_.Get(Child(1, "missing")).outcome, Outcome::kUnavailable);
}

TEST_F(FSQueryCacheTest, TitleIndexServesAndIsBuiltOnlyForPlainQueries) {
  Store(Listing(1), Status::SUCCESS, Items({Titled(10, "a")}));
  torvy::ds::TorvyFSQuery filtered = Child(1, "a");
  // Parent and title still match the indexed item 10, so a hit here would mean that the extra
  // condition was ignored.
  filtered.mutable_local_property()->set_key("pinned");
  EXPECT_EQ(cache_.Get(filtered).outcome, Outcome::kMiss);
  torvy::ds::TorvyFSQuery trashed = Child(1, "a");
  trashed.set_include_trashed(true);
  EXPECT_EQ(cache_.Get(trashed).outcome, Outcome::kMiss);

  torvy::ds::TorvyFSQuery trashed_listing = Listing(2);
  trashed_listing.set_include_trashed(true);
  Store(trashed_listing, Status::SUCCESS, Items({Titled(20, "b")}));
  EXPECT_EQ(cache_.Get(trashed_listing).outcome, Outcome::kFound);
  EXPECT_EQ(cache_.Get(Child(2, "b")).outcome, Outcome::kMiss);  // no index from it
}

TEST_F(FSQueryCacheTest, JavaHashStillMatchesExactlyTheWantedTitle) {
  TitlePlatform java(/*java_hash=*/true);
  // A separate cache is needed because the fixture's one is bound to the case-folding hash.
  FSQueryCache cache(&java, &metrics_);
  cache.Store(Listing(1), Status::SUCCESS, Items({Titled(10, "a"), Titled(11, "b")}),
              cache.generation());
  FSQueryCache::Answer hit = cache.Get(Child(1, "b"));
  ASSERT_EQ(hit.outcome, Outcome::kFound);
  // "a" and "b" both hash to 0. Getting 11 rather than 10 shows that an equal hash alone does not
  // decide the match.
  EXPECT_EQ((*hit.items)[0].stable_id(), 11);
}

TEST_F(FSQueryCacheTest, SeventeenPointQueriesEvictTheFirst) {
  // Ids 1 to 17 go in order and 2 and 17 survive, so room is made by dropping the oldest entry.
  // The empty lists also show that a successful answer without items counts as found.
  for (int64_t id = 1; id <= 17; ++id) Store(ById(id), Status::SUCCESS, Items({}));
  EXPECT_EQ(cache_.Get(ById(1)).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(ById(2)).outcome, Outcome::kFound);
  EXPECT_EQ(cache_.Get(ById(17)).outcome, Outcome::kFound);
}

TEST_F(FSQueryCacheTest, UntitledItemDropsTheFoldersIndexAndIsReported) {
  auto sink = CapturingLogSink::Install();
  // This valid listing gives folder 1 an index first. Without it, the miss for "a" below could not
  // show that the second listing removes an existing index.
  Store(Listing(1), Status::SUCCESS, Items({Titled(10, "a")}));
  torvy::ds::Item untitled;
  untitled.set_stable_id(11);
  auto listing = Items({Titled(10, "a"), untitled});
  Store(Listing(1), Status::SUCCESS, listing);
  EXPECT_EQ(cache_.Get(Child(1, "a")).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(Listing(1)).items, listing);  // the listing itself is kept
  // Exactly one report: the fully titled listing stored first adds none.
  EXPECT_EQ(metrics_.assertions, 1);
  EXPECT_EQ(metrics_.last_site, "Store");
  EXPECT_TRUE(sink->Contains("Assertion failed: (false)"));
}

TEST_F(FSQueryCacheTest, ClearEmptiesEverythingAndStaleAnswersAreNotKept) {
  Store(ById(1), Status::SUCCESS, Items({}));
  Store(Listing(1), Status::SUCCESS, Items({Titled(10, "a")}));
  Store(ById(2), Status::UNAVAILABLE_RESOURCE, nullptr);
  // Must be read before Clear, which moves the cache to another generation; the last Store passes
  // this old value and is ignored.
  const uint64_t asked_under = cache_.generation();
  cache_.Clear();
  EXPECT_EQ(cache_.Get(ById(1)).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(Listing(1)).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(Child(1, "a")).outcome, Outcome::kMiss);
  EXPECT_EQ(cache_.Get(ById(2)).outcome, Outcome::kMiss);
  // An answer to a question asked before the Clear is dropped.
  cache_.Store(Listing(1), Status::SUCCESS, Items({}), asked_under);
  EXPECT_EQ(cache_.Get(Listing(1)).outcome, Outcome::kMiss);
}

TEST_F(FSQueryCacheTest, KeysAreTheSerializedQueries) {
  Store(ById(1), Status::SUCCESS, Items({}));
  torvy::ds::TorvyFSQuery same = ById(1);
  same.clear_parent_stable_id();  // an unset field changes nothing
  EXPECT_EQ(cache_.Get(same).outcome, Outcome::kFound);
  torvy::ds::TorvyFSQuery other = ById(1);
  other.set_parent_stable_id(0);  // a set field does, even to its default
  EXPECT_EQ(cache_.Get(other).outcome, Outcome::kMiss);
}

TEST_F(FSQueryCacheTest, UseOffTheConstructionThreadIsLoggedAndWorks) {
  auto sink = CapturingLogSink::Install();
  // Joining at once means the two threads never use the cache at the same time, so the case covers
  // use from another thread, not concurrent use.
  std::thread([&] { Store(ById(1), Status::SUCCESS, Items({})); }).join();
  EXPECT_TRUE(sink->Contains(" vs construction thread-ID: "));
  EXPECT_EQ(cache_.Get(ById(1)).outcome, Outcome::kFound);
}

}  // namespace
}  // namespace vasko
