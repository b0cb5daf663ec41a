// The query page against a model of its rules: random sequences of local and cloud pages
// (statuses, repeated ids, unfenced tails, empty pages, more-results flags, the three
// switches of the query options) are paged through a real VaskoQueryPage and through
// the model; the delivered items, sources, statuses and flags, and what the delegate is
// asked to store, must agree.
//
// A failing seed is printed; QUERY_PAGE_ORACLE_SEED=<n> runs that seed alone.

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesync/api/testing/query_page_fixture.h"

namespace vasko {
namespace testing {
namespace {

// Seeds run from 1 to 400. std::mt19937 is fully specified, but std::uniform_int_distribution is
// not, so a printed seed repeats its case only with the same standard library.
constexpr int kSeeds = 400;
// All eight requests are made whatever has_more says, so short sequences run past their end and
// the exhausted answer is compared too.
constexpr int kRequestsPerSequence = 8;

struct OracleCase {
  bool field_2 = true;
  bool cloud_only = false;
  bool local_only = false;
  bool root_query = false;  // the query names the alias "root"
  std::vector<PageScript> local;
  std::vector<PageScript> cloud;
};

struct ModelDelivery {
  QuerySource source;
  Status status;
  std::vector<std::string> ids;
  bool has_more;
};

// One expected call to the delegate; items_seen is 0 on the last page, whatever was seen before.
struct ModelStore {
  bool is_last_page;
  int32_t items_seen;
  std::vector<std::string> ids;
};

// The rules of the page, written from the caller's side: one request takes pages from
// the chosen leg until one is delivered.
class PageModel {
 public:
  explicit PageModel(const OracleCase& c) : c_(c) {}

  // Picks the leg first, then takes pages until one is deliverable. A single request may therefore
  // consume an unsupported local page and several empty cloud pages.
  ModelDelivery Request() {
    // Past the end the source stays that of the last leg, and no further page is taken.
    if (AtEnd()) {
      finished_ = true;
      last_ = QUERY_PAGE_ERROR;
      return {source_, QUERY_PAGE_ERROR, {}, false};
    }
    // A local leg is left for good once it has no more pages or answered anything but SUCCESS.
    // GENERIC_ERROR with more=1, for example, is delivered, and the next request goes to the
    // cloud. local_only does not prevent this switch.
    if (c_.cloud_only || (source_ == QuerySource::LOCAL && (exhausted_ || last_ != SUCCESS))) {
      source_ = QuerySource::CLOUD;
    } else if (source_ == QuerySource::kNone) {
      source_ = QuerySource::LOCAL;
    }
    int skipped = 0;
    for (;;) {
      PageScript page = Take();
      last_ = page.status;
      exhausted_ = !page.has_more;
      // The unsupported page is dropped with its ids, which never enter seen_, and the cloud
      // answers the same request. With local_only the page is delivered instead.
      if (source_ == QuerySource::LOCAL && last_ == UNSUPPORTED && !c_.local_only) {
        source_ = QuerySource::CLOUD;
        continue;
      }
      const bool good = last_ == SUCCESS || last_ == PARTIAL_RESULTS;
      // A cloud error goes out as it came: its ids are neither deduplicated, remembered nor
      // stored. Local errors do not return here and are deduplicated like any other page.
      if (source_ == QuerySource::CLOUD && !good) {
        return {source_, last_, page.ids, !AtEnd()};
      }
      std::vector<std::string> kept = page.ids;
      // When the first page is also the last there is nothing to compare with, so {"a", "a"} stays
      // as it is. A PARTIAL_RESULTS page never takes this shortcut, since AtEnd() is false for it.
      if (!(AtEnd() && seen_.empty())) {
        int counted = static_cast<int>(page.ids.size());
        // With field_2 off, the unfenced tail is delivered but not remembered. For a, b, c with
        // unfenced=1, counted is 2, so c may be delivered again by a later page.
        if (last_ == PARTIAL_RESULTS && !c_.field_2) counted -= page.unfenced;
        kept.clear();
        for (int i = 0; i < static_cast<int>(page.ids.size()); ++i) {
          if (i >= counted) {
            kept.push_back(page.ids[i]);
          } else if (seen_.insert(page.ids[i]).second) {
            kept.push_back(page.ids[i]);
          }
        }
      }
      // Tested on kept, not on the page's own ids, so a page made up entirely of repeats is
      // skipped like an empty one. The count starts anew with each request.
      if (source_ == QuerySource::CLOUD && last_ == SUCCESS && kept.empty() && !exhausted_ &&
          skipped < VaskoQueryPage::kMaxSkippedEmptyPages) {
        ++skipped;
        continue;
      }
      if (source_ == QuerySource::CLOUD) {
        const bool last_page = AtEnd();
        // seen_ spans both legs, so items_seen includes local items. What is stored is the list
        // after deduplication, and it may be empty.
        stores.push_back({last_page, last_page ? 0 : static_cast<int32_t>(seen_.size()), kept});
        // Decided after deduplication: a page of two ids of which one was seen before still yields
        // a root id.
        if (c_.root_query && kept.size() == 1) root_ids.push_back(kept[0]);
      }
      return {source_, last_, kept, !AtEnd()};
    }
  }

  std::vector<ModelStore> stores;
  std::vector<std::string> root_ids;

 private:
  // Partial results never end the sequence, nor does an unsupported local page; any other status
  // ends it when the page has no more. Before the first request source_ is kNone, so the initial
  // last_ is not consulted.
  bool AtEnd() const {
    return finished_ ||
           (source_ != QuerySource::kNone && last_ != PARTIAL_RESULTS &&
            !(source_ == QuerySource::LOCAL && last_ == UNSUPPORTED) && exhausted_);
  }
  // The next page of the current leg; past its script a leg answers an empty last page.
  PageScript Take() {
    const bool local = source_ == QuerySource::LOCAL;
    const std::vector<PageScript>& leg = local ? c_.local : c_.cloud;
    // A reference to the leg's own cursor, so next++ advances that leg and leaves the other alone.
    size_t& next = local ? local_next_ : cloud_next_;
    if (next < leg.size()) return leg[next++];
    return PageScript{SUCCESS, {}, false, 0};
  }

  // Held by reference: the case must outlive the model.
  const OracleCase& c_;
  QuerySource source_ = QuerySource::kNone;
  Status last_ = QUERY_PAGE_ERROR;
  bool exhausted_ = false;
  bool finished_ = false;
  // Ids remembered across both legs; this is what keeps the cloud from repeating local items.
  std::set<std::string> seen_;
  size_t local_next_ = 0;
  size_t cloud_next_ = 0;
};

OracleCase RandomCase(uint32_t seed) {
  std::mt19937 random(seed);
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto page = [&](const std::vector<std::pair<Status, int>>& statuses) {
    PageScript script;
    int roll = pick(0, 99);
    for (const auto& status : statuses) {
      script.status = status.first;
      // Weighted choice: with weights 50, 25, 10, 15 a roll of 60 becomes 10, then -15, and picks
      // the second status. The weights of each list add up to 100, so some entry always matches.
      if ((roll -= status.second) < 0) break;
    }
    const int count = chance(25) ? 0 : pick(1, 5);
    // Only ten distinct ids exist, which makes repeats within and across pages frequent.
    for (int i = 0; i < count; ++i) script.ids.push_back("i" + std::to_string(pick(0, 9)));
    script.has_more = chance(55);
    // Never more than count, so the model's counted cannot go below zero.
    script.unfenced = chance(50) ? pick(0, count) : 0;
    return script;
  };
  OracleCase c;
  // The order of the draws defines the case: adding or moving one changes what every seed stands
  // for.
  c.field_2 = chance(50);
  c.cloud_only = chance(20);
  c.local_only = chance(20);
  c.root_query = chance(20);
  const int local_pages = pick(1, 4);
  for (int i = 0; i < local_pages; ++i) {
    c.local.push_back(page({{SUCCESS, 50}, {PARTIAL_RESULTS, 25}, {GENERIC_ERROR, 10},
                            {UNSUPPORTED, 15}}));
  }
  const int cloud_pages = pick(0, 6);
  for (int i = 0; i < cloud_pages; ++i) {
    c.cloud.push_back(page({{SUCCESS, 60}, {PARTIAL_RESULTS, 20}, {TEMPORARILY_UNAVAILABLE, 20}}));
  }
  return c;
}

std::string Describe(const OracleCase& c) {
  std::ostringstream out;
  out << "field_2=" << c.field_2 << " cloud_only=" << c.cloud_only
      << " local_only=" << c.local_only << " root_query=" << c.root_query;
  auto leg = [&out](const char* name, const std::vector<PageScript>& pages) {
    out << "\n" << name << ":";
    for (const PageScript& page : pages) {
      out << " [" << vasko::Status_Name(page.status) << " more=" << page.has_more
          << " unfenced=" << page.unfenced << " ids=";
      for (const std::string& id : page.ids) out << id << ",";
      out << "]";
    }
  };
  leg("local", c.local);
  leg("cloud", c.cloud);
  return out.str();
}

class QueryPageOracleTest : public QueryPageFixture {
 protected:
  // Runs one sequence through the page and the model; false on the first difference.
  void RunSeed(uint32_t seed) {
    const OracleCase c = RandomCase(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QUERY_PAGE_ORACLE_SEED=" +
                 std::to_string(seed) + ")\n" + Describe(c));
    // All seeds share one fixture, so the fakes, the deliveries and the log start fresh for each.
    local_ = std::make_shared<ScriptedLocalStore>(sqlite_);
    cloud_ = std::make_shared<ScriptedPageCloudStore>();
    delegate_ = std::make_shared<RecordingPageDelegate>();
    deliveries_.clear();
    log_->Clear();
    local_->forward_root_ids = false;
    local_->pages.Add(c.local);
    cloud_->pages.Add(c.cloud);
    torvy::ds::QueryOptions options;
    options.set_field_2(c.field_2);
    options.set_cloud_only(c.cloud_only);
    options.set_local_only(c.local_only);
    torvy::ds::ItemQueryRequest query;
    if (c.root_query) query.set_item_id("root");
    std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
    PageModel model(c);
    for (int request = 0; request < kRequestsPerSequence; ++request) {
      SCOPED_TRACE("request " + std::to_string(request));
      const ModelDelivery want = model.Request();
      // Exactly one callback per request. ASSERT returns from RunSeed(), so the first difference
      // ends the seed.
      ASSERT_EQ(Next(page.get()), 1u);
      const Delivery& got = deliveries_.back();
      ASSERT_EQ(got.source, want.source);
      ASSERT_EQ(vasko::Status_Name(got.status), vasko::Status_Name(want.status));
      ASSERT_EQ(got.ids, want.ids);
      ASSERT_EQ(got.has_more, want.has_more);
    }
    ASSERT_EQ(delegate_->calls.size(), model.stores.size());
    for (size_t i = 0; i < model.stores.size(); ++i) {
      SCOPED_TRACE("store call " + std::to_string(i));
      ASSERT_EQ(delegate_->calls[i].is_last_page, model.stores[i].is_last_page);
      ASSERT_EQ(delegate_->calls[i].items_seen, model.stores[i].items_seen);
      ASSERT_EQ(delegate_->calls[i].ids, model.stores[i].ids);
    }
    ASSERT_EQ(local_->root_ids, model.root_ids);
    // Later pages come from the page already obtained, not from a new query. The bound is not an
    // equality because a case may never reach one of the legs.
    ASSERT_LE(cloud_->pages.requests.size(), 1u);
    ASSERT_LE(local_->queries, 1);
  }
};

TEST_F(QueryPageOracleTest, PagesAgreeWithTheModel) {
  if (const char* only = std::getenv("QUERY_PAGE_ORACLE_SEED")) {
    // Text that is not a number becomes seed 0, which the loop below does not use.
    RunSeed(static_cast<uint32_t>(std::strtoul(only, nullptr, 10)));
    return;
  }
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    RunSeed(seed);
    // Stops at the first failing seed, since every failure carries the whole case in its trace.
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// The generator reaches the situations the rules tell apart (so that the agreement above
// means something).
TEST(QueryPageOracleCoverageTest, RandomCasesCoverEveryRule) {
  int partial_local = 0, unsupported_local = 0, empty_cloud_with_more = 0, cloud_error = 0,
      repeats = 0, unfenced_off = 0, cloud_only = 0, local_only = 0, root_single = 0;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    const OracleCase c = RandomCase(seed);
    cloud_only += c.cloud_only;
    local_only += c.local_only;
    std::set<std::string> ids;
    for (const PageScript& page : c.local) {
      partial_local += page.status == PARTIAL_RESULTS;
      unsupported_local += page.status == UNSUPPORTED;
      // Counts only pages where field_2 makes a difference, that is, a partial page with a tail
      // while the option is off.
      unfenced_off += page.status == PARTIAL_RESULTS && page.unfenced > 0 && !c.field_2;
      for (const std::string& id : page.ids) repeats += !ids.insert(id).second;
    }
    for (const PageScript& page : c.cloud) {
      empty_cloud_with_more += page.status == SUCCESS && page.ids.empty() && page.has_more;
      cloud_error += page.status == TEMPORARILY_UNAVAILABLE;
      root_single += c.root_query && page.ids.size() == 1;
      for (const std::string& id : page.ids) repeats += !ids.insert(id).second;
    }
  }
  for (int count : {partial_local, unsupported_local, empty_cloud_with_more, cloud_error, repeats,
                    unfenced_off, cloud_only, local_only, root_single}) {
    // Guards the generator: changing a weight in RandomCase() may make a situation rare without
    // any disagreement in the test above. cloud_only, at 20 percent of 400 cases, is expected
    // about 80 times.
    EXPECT_GE(count, 20);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vasko
