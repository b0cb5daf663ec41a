#include "filesync/base/client/common/item_matcher.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::DateSpec;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::TitleSpec;

const std::string kRootId = "real-root";

std::unique_ptr<ItemMatcher> MustCreate(const ItemQueryRequest& query,
                                        const std::string* root_id = &kRootId) {
  std::unique_ptr<ItemMatcher> matcher;
  std::string reason;
  EXPECT_EQ(CreateItemMatcher(query, root_id, &matcher, &reason), torvy::ds::SUCCESS) << reason;
  return matcher;
}

// A file in the user's own storage that passes the corpus rule.
Item BaseItem() {
  Item item;
  item.set_id("item-1");
  item.add_parent("p1");
  item.set_subscribed(true);
  return item;
}

struct ConditionCase {
  const char* name;
  std::function<void(ItemQueryRequest*)> query;
  std::function<void(Item*)> matching;      // applied to BaseItem: must match
  std::function<void(Item*)> not_matching;  // applied to BaseItem: must not match
};

void AddDateSpec(google::protobuf::RepeatedPtrField<DateSpec>* specs, DateSpec::Comparison c,
             int64_t millis) {
  DateSpec* spec = specs->Add();
  spec->set_comparison(c);
  spec->set_time_millis(millis);
}

// Each of the conditions alone, with one item it admits and one it refuses.
TEST(ItemMatcherTest, EachConditionAlone) {
  const std::vector<ConditionCase> cases = {
      {"1 item id", [](ItemQueryRequest* q) { q->set_item_id("item-1"); }, [](Item*) {},
       [](Item* i) { i->set_id("item-2"); }},
      {"1 item id root", [](ItemQueryRequest* q) { q->set_item_id("root"); },
       [](Item* i) { i->set_id(kRootId); }, [](Item* i) { i->set_id("root"); }},
      {"2 parent by id", [](ItemQueryRequest* q) { q->add_parent_specs()->set_id("p1"); },
       [](Item*) {}, [](Item* i) { i->set_parent(0, "p2"); }},
      {"2 parent root", [](ItemQueryRequest* q) { q->add_parent_specs()->set_id("root"); },
       [](Item* i) { i->add_parent(kRootId); }, [](Item* i) { i->add_parent("root"); }},
      {"2 negated parent",
       [](ItemQueryRequest* q) {
         auto* spec = q->add_parent_specs();
         spec->set_id("p1");
         spec->set_negate(true);
       },
       [](Item* i) { i->set_parent(0, "p2"); }, [](Item*) {}},
      {"2 parent by stable id",
       [](ItemQueryRequest* q) {
         auto* spec = q->add_parent_specs();
         spec->set_id("p-elsewhere");
         spec->set_stable_id(77);
       },
       [](Item* i) { i->add_parent_stable_id(77); }, [](Item*) {}},  // the id is not used
      // 3 (sources): the local rules refuse source specs, so no matcher sees them.
      {"4 title contains",
       [](ItemQueryRequest* q) {
         auto* spec = q->add_title_specs();
         spec->set_match_kind(TitleSpec::CONTAINS);
         spec->set_title("report_2017");
       },
       [](Item* i) { i->set_title("Annual Report 2017 final"); },
       [](Item* i) { i->set_title("Myreport 2017"); }},
      {"4 title exact",
       [](ItemQueryRequest* q) {
         auto* spec = q->add_title_specs();
         spec->set_match_kind(TitleSpec::EXACT);
         spec->set_title("Plan");
       },
       [](Item* i) { i->set_title("Plan"); }, [](Item* i) { i->set_title("plan"); }},
      {"5 mime types",
       [](ItemQueryRequest* q) {
         q->add_mime_type_specs()->set_mime_type("a/x");
         q->add_mime_type_specs()->set_mime_type("b/y");
         auto* excluded = q->add_mime_type_specs();
         excluded->set_mime_type("b/y");
         excluded->set_negate(true);
       },
       [](Item* i) { i->set_mime_type("a/x"); }, [](Item* i) { i->set_mime_type("b/y"); }},
      {"5 mime contains is exact",
       [](ItemQueryRequest* q) {
         auto* spec = q->add_mime_type_specs();
         spec->set_mime_type("image/");
         spec->set_match_kind(torvy::ds::MimeTypeSpec::CONTAINS);
       },
       [](Item* i) { i->set_mime_type("image/"); }, [](Item* i) { i->set_mime_type("image/png"); }},
      {"6 spaces",
       [](ItemQueryRequest* q) {
         q->add_space_specs()->set_space(torvy::ds::GLIMRA);
         q->add_space_specs()->set_space(torvy::ds::UNKNOWN_SPACE);
       },
       [](Item* i) { i->add_space()->set_space(torvy::ds::GLIMRA); },
       [](Item* i) { i->add_space()->set_space(torvy::ds::TORVY); }},
      {"7 modified date",
       [](ItemQueryRequest* q) {
         AddDateSpec(q->mutable_modified_date_specs(), DateSpec::GREATER_OR_EQUAL, 100);
       },
       [](Item* i) { i->set_modified_date_millis(100); },
       [](Item* i) { i->set_modified_date_millis(99); }},
      {"8 last viewed",
       [](ItemQueryRequest* q) {
         AddDateSpec(q->mutable_last_viewed_by_me_date_specs(), DateSpec::LESS, 100);
       },
       [](Item* i) { i->set_last_viewed_by_me_date_millis(-5); }, [](Item*) {}},  // no date: fails
      {"9 owner me", [](ItemQueryRequest* q) { q->add_owner_specs()->set_user("me"); },
       [](Item* i) { i->set_owned_by_me(true); }, [](Item*) {}},
      // Owners other than "me" are refused by the local rules, so never matched here.
      {"10 trashed", [](ItemQueryRequest* q) { q->set_trashed(true); },
       [](Item* i) {
         i->set_trashed(true);
         i->set_owned_by_me(true);
       },
       [](Item* i) { i->set_trashed(false); }},
      {"11 hidden", [](ItemQueryRequest* q) { q->set_hidden(false); },
       [](Item* i) { i->set_hidden(false); }, [](Item*) {}},  // absent hidden fails
      {"12 starred", [](ItemQueryRequest* q) { q->set_starred(true); },
       [](Item* i) { i->set_starred(true); }, [](Item* i) { i->set_starred(false); }},
      {"13 explicitly trashed", [](ItemQueryRequest* q) { q->set_explicitly_trashed(false); },
       [](Item* i) { i->set_explicitly_trashed(false); },
       [](Item* i) { i->set_explicitly_trashed(true); }},
      {"14 shared with me", [](ItemQueryRequest* q) { q->set_shared_with_me(true); },
       [](Item* i) { i->set_shared_with_me_date_millis(5); },
       [](Item* i) {
         i->set_shared_with_me_date_millis(5);
         i->set_owned_by_me(true);
       }},
      {"15 local property",
       [](ItemQueryRequest* q) {
         q->set_local_property_key("color");
         q->set_local_property_string_value("red");
       },
       [](Item* i) {
         auto* p = i->add_property();
         p->set_key("color");
         p->set_string_value("red");
       },
       [](Item* i) {
         auto* p = i->add_property();
         p->set_key("color");
         p->set_string_value("blue");
       }},
      {"pinned", [](ItemQueryRequest* q) { q->set_pinned(true); },
       [](Item* i) {
         auto* p = i->add_property();
         p->set_key("pinned");
         p->set_bool_value(true);
       },
       [](Item*) {}},
      {"16 shared date",
       [](ItemQueryRequest* q) {
         AddDateSpec(q->mutable_shared_with_me_date_specs(), DateSpec::EQUAL, 42);
       },
       [](Item* i) { i->set_shared_with_me_date_millis(42); },
       [](Item* i) { i->set_shared_with_me_date_millis(43); }},
      {"17 folder features",
       [](ItemQueryRequest* q) { q->add_folder_feature_specs()->set_feature("machineRoot"); },
       [](Item* i) { i->add_folder_feature("machineRoot"); },
       [](Item* i) { i->add_folder_feature("arbitrarySyncFolder"); }},
      {"18 unsubscribed orphan", [](ItemQueryRequest*) {}, [](Item* i) { i->clear_subscribed(); },
       [](Item* i) {
         i->clear_parent();
         i->set_subscribed(false);
       }},
      {"19 parent spec skips the corpus rule",
       [](ItemQueryRequest* q) { q->add_parent_specs()->set_id("p1"); },
       [](Item* i) {
         i->set_team_torvy_id("tt");
         i->set_subscribed(false);
       },
       [](Item* i) { i->clear_parent(); }},
      {"20 corpus without ids", [](ItemQueryRequest*) {},
       [](Item* i) {
         i->set_team_torvy_id("tt");  // subscribed TeamTorvy item
       },
       [](Item* i) {
         i->set_team_torvy_id("tt");
         i->set_subscribed(false);
       }},
      {"20 corpus with ids", [](ItemQueryRequest* q) { q->add_team_torvy_ids("tt"); },
       [](Item* i) { i->set_team_torvy_id("tt"); }, [](Item* i) { i->set_team_torvy_id("other"); }},
  };

  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemQueryRequest query;
    c.query(&query);
    const std::unique_ptr<ItemMatcher> matcher = MustCreate(query);
    ASSERT_NE(matcher, nullptr);
    Item yes = BaseItem();
    c.matching(&yes);
    Item no = BaseItem();
    c.not_matching(&no);
    EXPECT_TRUE(matcher->Matches(yes));
    EXPECT_FALSE(matcher->Matches(no));
  }
}

TEST(ItemMatcherTest, CreationRefusals) {
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  struct Case {
    const char* name;
    std::function<void(ItemQueryRequest*)> query;
    const std::string* root_id;
    torvy::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"refused locally", [](ItemQueryRequest* q) { q->set_search_domain(true); }, &kRootId,
       torvy::ds::UNSUPPORTED},
      {"root without root id", [](ItemQueryRequest* q) { q->set_item_id("root"); }, nullptr,
       torvy::ds::INVALID_ARGUMENT},
      {"root parent without root id",
       [](ItemQueryRequest* q) { q->add_parent_specs()->set_id("root"); }, nullptr,
       torvy::ds::INVALID_ARGUMENT},
      {"owner other than me",
       [](ItemQueryRequest* q) { q->add_owner_specs()->set_user("a@example.com"); }, &kRootId,
       torvy::ds::UNSUPPORTED},
      {"sources (deprecated)", [](ItemQueryRequest* q) { q->add_source_specs()->set_source("s"); },
       &kRootId, torvy::ds::UNSUPPORTED},
      {"ancestors", [](ItemQueryRequest* q) { q->add_ancestor_specs()->set_id("a"); }, &kRootId,
       torvy::ds::UNSUPPORTED},
      {"stable id only", [](ItemQueryRequest* q) { q->set_stable_id(5); }, &kRootId,
       torvy::ds::UNSUPPORTED},
      {"team torvy stable ids only", [](ItemQueryRequest* q) { q->add_team_torvy_stable_ids(3); },
       &kRootId, torvy::ds::UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemQueryRequest query;
    c.query(&query);
    std::unique_ptr<ItemMatcher> result;
    std::string reason;
    EXPECT_EQ(CreateItemMatcher(query, c.root_id, &result, &reason), c.status);
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(reason.empty());
  }
  // Without a root alias no root id is needed; with one it is kept and reported.
  ItemQueryRequest plain;
  EXPECT_EQ(MustCreate(plain, nullptr)->root_id(), nullptr);
  EXPECT_EQ(*MustCreate(plain)->root_id(), kRootId);
  // An item id next to its stable id is matched by the id.
  ItemQueryRequest both;
  both.set_item_id("item-1");
  both.set_stable_id(5);
  EXPECT_TRUE(MustCreate(both)->Matches(BaseItem()));
}

TEST(ItemMatcherTest, TitleWords) {
  struct Case {
    const char* spec;
    const char* title;
    bool matches;
  };
  const Case kCases[] = {
      {"report_2017", "Annual Report 2017 final", true},
      {"report_2017", "Myreport 2017", false},
      {"REP", "annual report", true},    // ASCII case folded on both sides
      {"port", "annual report", false},  // words start at the title's blanks only
      {"2017", "report_2017", false},    // underscores split only the spec's words
      {"  __ ", "anything", true},       // no words: all (none) occur
      {"a b", "b a", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},  // non-ASCII is not folded
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.spec) + " / " + c.title);
    ItemQueryRequest query;
    auto* spec = query.add_title_specs();
    spec->set_match_kind(TitleSpec::CONTAINS);
    spec->set_title(c.spec);
    Item item = BaseItem();
    item.set_title(c.title);
    EXPECT_EQ(MustCreate(query)->Matches(item), c.matches);
  }
}

TEST(ItemMatcherTest, AnItemWithoutTitleFailsEvenNegatedTitleSpecs) {
  ItemQueryRequest query;
  auto* spec = query.add_title_specs();
  spec->set_match_kind(TitleSpec::CONTAINS);
  spec->set_title("x");
  spec->set_negate(true);
  const auto matcher = MustCreate(query);
  EXPECT_FALSE(matcher->Matches(BaseItem()));
  Item titled = BaseItem();
  titled.set_title("y");
  EXPECT_TRUE(matcher->Matches(titled));
}

TEST(ItemMatcherTest, MimeWithoutTypeFailsPermittedAndPassesExcluded) {
  ItemQueryRequest permitted;
  permitted.add_mime_type_specs()->set_mime_type("a/x");
  EXPECT_FALSE(MustCreate(permitted)->Matches(BaseItem()));
  ItemQueryRequest excluded;
  auto* spec = excluded.add_mime_type_specs();
  spec->set_mime_type("");
  spec->set_negate(true);
  EXPECT_TRUE(MustCreate(excluded)->Matches(BaseItem()));
}

TEST(ItemMatcherTest, NegatedOwnerMeMatchesItemsNotOwned) {
  ItemQueryRequest query;
  auto* owner = query.add_owner_specs();
  owner->set_user("me");
  owner->set_negate(true);
  const auto matcher = MustCreate(query);
  Item mine = BaseItem();
  mine.set_owned_by_me(true);
  EXPECT_FALSE(matcher->Matches(mine));
  EXPECT_TRUE(matcher->Matches(BaseItem()));
}

TEST(ItemMatcherTest, TrashedByOthersCountsOnlyInsideATeamTorvy) {
  ItemQueryRequest query;
  query.set_trashed(true);
  query.add_team_torvy_ids("ALL");
  const auto matcher = MustCreate(query);
  Item others = BaseItem();
  others.set_trashed(true);
  EXPECT_FALSE(matcher->Matches(others));  // outside any TeamTorvy
  Item in_tt = others;
  in_tt.set_team_torvy_id("tt");
  EXPECT_TRUE(matcher->Matches(in_tt));
  Item by_stable_id = others;
  by_stable_id.set_team_torvy_stable_id(9);
  by_stable_id.set_stable_id(10);
  EXPECT_TRUE(matcher->Matches(by_stable_id));
  Item root = in_tt;
  root.set_id("tt");
  EXPECT_FALSE(matcher->Matches(root));  // the TeamTorvy's root item itself
  Item root_by_stable_id = by_stable_id;
  root_by_stable_id.set_stable_id(9);
  EXPECT_FALSE(matcher->Matches(root_by_stable_id));
}

TEST(ItemMatcherTest, SharedWithMeFalseNeedsTheDate) {
  ItemQueryRequest query;
  query.set_shared_with_me(false);
  const auto matcher = MustCreate(query);
  EXPECT_FALSE(matcher->Matches(BaseItem()));
  Item mine = BaseItem();
  mine.set_owned_by_me(true);
  mine.set_shared_with_me_date_millis(0);
  EXPECT_TRUE(matcher->Matches(mine));
}

TEST(ItemMatcherTest, SpacesZeroAloneRestrictsNothing) {
  ItemQueryRequest query;
  query.add_space_specs()->set_space(torvy::ds::UNKNOWN_SPACE);
  query.add_space_specs();  // without a value: ignored
  EXPECT_TRUE(MustCreate(query)->Matches(BaseItem()));
}

TEST(ItemMatcherTest, CorpusRule) {
  Item own = BaseItem();
  Item unsubscribed_tt = BaseItem();
  unsubscribed_tt.set_team_torvy_id("tt");
  unsubscribed_tt.set_subscribed(false);
  Item tt_root = unsubscribed_tt;
  tt_root.set_id("tt");

  ItemQueryRequest none;
  const auto default_corpus = MustCreate(none);
  EXPECT_TRUE(default_corpus->Matches(own));
  EXPECT_FALSE(default_corpus->Matches(unsubscribed_tt));
  EXPECT_TRUE(default_corpus->Matches(tt_root));

  ItemQueryRequest all;
  all.add_team_torvy_ids("ALL");
  all.add_team_torvy_ids("ignored");
  EXPECT_TRUE(MustCreate(all)->Matches(unsubscribed_tt));

  ItemQueryRequest other;
  other.add_team_torvy_ids("other");
  EXPECT_FALSE(MustCreate(other)->Matches(unsubscribed_tt));
  EXPECT_FALSE(MustCreate(other)->Matches(own));
}

TEST(ItemMatcherTest, DateComparisons) {
  struct Case {
    DateSpec::Comparison comparison;
    bool below, equal, above;
  };
  const Case kCases[] = {
      {DateSpec::LESS_OR_EQUAL, true, true, false},    {DateSpec::LESS, true, false, false},
      {DateSpec::EQUAL, false, true, false},           {DateSpec::GREATER, false, false, true},
      {DateSpec::GREATER_OR_EQUAL, false, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.comparison);
    ItemQueryRequest query;
    AddDateSpec(query.mutable_modified_date_specs(), c.comparison, -10);
    const auto matcher = MustCreate(query);
    Item item = BaseItem();
    item.set_modified_date_millis(-11);
    EXPECT_EQ(matcher->Matches(item), c.below);
    item.set_modified_date_millis(-10);
    EXPECT_EQ(matcher->Matches(item), c.equal);
    item.set_modified_date_millis(-9);
    EXPECT_EQ(matcher->Matches(item), c.above);
  }
}

}  // namespace
}  // namespace vasko
