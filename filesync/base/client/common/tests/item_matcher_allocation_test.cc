// Matching must not allocate per call (the live list tests every changed item): this
// binary counts the calling thread's heap allocations around Matches.
#include <memory>
#include <string>

#include "filesync/base/client/common/item_matcher.h"
#include "gtest/gtest.h"
#include "testing/allocation_observer.h"

namespace {
thread_local long allocations = 0;

void CountAllocation(size_t) { ++allocations; }
}  // namespace

namespace vasko {
namespace {

TEST(ItemMatcherAllocationTest, MatchesAllocatesNothing) {
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id("root");
  query.set_trashed(false);
  auto* title = query.add_title_specs();
  title->set_match_kind(torvy::ds::TitleSpec::CONTAINS);
  title->set_title("annual_REPORT 2017");
  auto* exact = query.add_title_specs();
  exact->set_match_kind(torvy::ds::TitleSpec::EXACT);
  exact->set_title("Annual Report 2017");
  query.add_mime_type_specs()->set_mime_type("application/pdf");
  query.set_local_property_key("color");
  query.set_pinned(false);
  const std::string root = "root-id";
  std::unique_ptr<ItemMatcher> matcher;
  ASSERT_EQ(CreateItemMatcher(query, &root, &matcher), torvy::ds::SUCCESS);

  torvy::ds::Item item;
  item.set_id("a");
  item.add_parent("root-id");
  item.set_trashed(false);
  item.set_title("Annual Report 2017");
  item.set_mime_type("application/pdf");
  auto* property = item.add_property();
  property->set_key("color");
  property->set_string_value("a long value that does not fit a short string buffer");

  base_testing::ObserveAllocations(CountAllocation);
  // One allocation of the test's own in the same window: a count of none below means
  // nothing only where this one is counted.
  const long before_known = allocations;
  void* known = ::operator new(64);
  const long known_made = allocations - before_known;
  ::operator delete(known);
  const long before = allocations;
  bool matched = false;
  for (int i = 0; i < 100; ++i) matched = matcher->Matches(item);
  const long made = allocations - before;
  base_testing::ObserveAllocations(nullptr);
  EXPECT_EQ(known_made, 1) << "the observer does not see the program's allocations";
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(matched);
}

}  // namespace
}  // namespace vasko
