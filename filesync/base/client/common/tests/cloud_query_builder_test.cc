/*
 * Pins the exact query text that CloudQueryBuilder produces for a request, including term order,
 * quoting, grouping and negation. The small Add helpers fill a request, Build turns it into text,
 * and each test compares that with a literal string, so a change of a single space or parenthesis
 * fails. Table-driven tests start a new request for each case, which keeps terms of one case out
 * of the next. In the expected strings, C++ escaping comes on top of the query language's own.
 */
#include "filesync/base/client/common/cloud_query_builder.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::ActionItemTypeSpec;
using torvy::ds::DateSpec;
using torvy::ds::ItemQueryRequest;
using torvy::ds::MimeTypeSpec;
using torvy::ds::TitleSpec;

// Also checks that query_text() afterwards holds the same text that Build() returned. The root
// restriction is set on the cloud request because it is not a field of the item query.
std::string Build(const ItemQueryRequest& query, bool restrict_to_root = false) {
  CloudItemQueryRequest request(query);
  request.set_restrict_to_root(restrict_to_root);
  CloudQueryBuilder builder(&request);
  const std::string text = builder.Build();
  EXPECT_EQ(builder.query_text(), text);
  return text;
}

// `negate` is set only when true, so other cases leave the field absent; AddMime below writes it
// even when false. Both ways must read as not negated.
void AddTitle(ItemQueryRequest* q, TitleSpec::MatchKind kind, const std::string& title,
              bool negate) {
  TitleSpec* spec = q->add_title_specs();
  spec->set_match_kind(kind);
  spec->set_title(title);
  if (negate) spec->set_negate(true);
}

void AddMime(ItemQueryRequest* q, const std::string& type, bool negate,
             MimeTypeSpec::MatchKind kind = MimeTypeSpec::EXACT) {
  MimeTypeSpec* spec = q->add_mime_type_specs();
  spec->set_mime_type(type);
  spec->set_negate(negate);
  spec->set_match_kind(kind);
}

void AddDate(google::protobuf::RepeatedPtrField<DateSpec>* specs, DateSpec::Comparison comparison,
             int64_t millis) {
  DateSpec* spec = specs->Add();
  spec->set_comparison(comparison);
  spec->set_time_millis(millis);
}

TEST(CloudQueryBuilderTest, ThePartsExampleByteForByte) {
  ItemQueryRequest query;
  AddTitle(&query, TitleSpec::CONTAINS, "q'1", false);
  AddMime(&query, "a/b", false);
  AddMime(&query, "c/", true, MimeTypeSpec::CONTAINS);
  // A field set to false still gives a term: the builder goes by whether it was set, not by its
  // value.
  query.set_trashed(false);
  query.add_parent_specs()->set_id("root");
  query.add_owner_specs()->set_user("me");
  EXPECT_EQ(Build(query),
            "title contains 'q\\'1' and (mimeType = 'a/b') and not (mimeType contains 'c/') "
            "and trashed = false and 'root' in parents and ('me' in owners)");
}

// Every step filled, in reverse order of the translation table: the text follows the
// table, not the order the fields were set in.
TEST(CloudQueryBuilderTest, TermOrderFollowsTheTableNotTheFillOrder) {
  using Step = std::function<void(ItemQueryRequest*)>;
  // Listed in the order of the expected terms. Each step fills a different field, so running the
  // list backward changes only the order of the calls, not the order inside a repeated field.
  const std::vector<Step> steps = {
      [](ItemQueryRequest* q) { AddTitle(q, TitleSpec::EXACT, "t", false); },
      [](ItemQueryRequest* q) { q->add_full_text_specs()->set_text("ft"); },
      [](ItemQueryRequest* q) { AddMime(q, "m/x", false); },
      [](ItemQueryRequest* q) {
        AddDate(q->mutable_modified_date_specs(), DateSpec::GREATER, 1500000000000);
      },
      [](ItemQueryRequest* q) {
        // Time 0 is a real date, the epoch, and must not be taken for a missing value.
        AddDate(q->mutable_last_viewed_by_me_date_specs(), DateSpec::LESS, 0);
      },
      [](ItemQueryRequest* q) { q->set_trashed(true); },
      [](ItemQueryRequest* q) { q->set_explicitly_trashed(false); },
      [](ItemQueryRequest* q) { q->set_starred(true); },
      [](ItemQueryRequest* q) { q->set_hidden(false); },
      [](ItemQueryRequest* q) { q->add_parent_specs()->set_id("p"); },
      [](ItemQueryRequest* q) { q->add_ancestor_specs()->set_id("a"); },
      [](ItemQueryRequest* q) { q->add_owner_specs()->set_user("o"); },
      [](ItemQueryRequest* q) { q->add_writer_specs()->set_user("w"); },
      [](ItemQueryRequest* q) { q->add_reader_specs()->set_user("r"); },
      [](ItemQueryRequest* q) { q->set_shared_with_me(true); },
      [](ItemQueryRequest* q) { q->set_unparented(true); },
      [](ItemQueryRequest* q) { q->add_folder_feature_specs()->set_feature("machineRoot"); },
      [](ItemQueryRequest* q) {
        ActionItemTypeSpec* spec = q->add_action_item_type_specs();
        spec->set_type(ActionItemTypeSpec::TODOS);
      },
  };
  // 'root' in ancestors has no step of its own; it comes from the `true` passed to Build and lands
  // between sharedWithMe and unparented.
  const std::string expected =
      "title = 't' and fullText contains 'ft' and (mimeType = 'm/x') and "
      "modifiedDate > '2017-07-14T02:40:00Z' and lastViewedByMeDate < '1970-01-01T00:00:00Z' "
      "and trashed = true and explicitlyTrashed = false and starred = true and hidden = false "
      "and 'p' in parents and 'a' in ancestors and ('o' in owners) and ('w' in writers) and "
      "('r' in readers) and sharedWithMe and 'root' in ancestors and unparented = true and "
      "'machineRoot' in folderFeatures and 'todos' in actionItems";

  ItemQueryRequest forward;
  for (const Step& step : steps) step(&forward);
  ItemQueryRequest backward;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)(&backward);
  EXPECT_EQ(Build(forward, true), expected);
  EXPECT_EQ(Build(backward, true), expected);
}

TEST(CloudQueryBuilderTest, EmptyRequestGivesEmptyText) {
  EXPECT_EQ(Build(ItemQueryRequest()), "");
}

TEST(CloudQueryBuilderTest, TitleForms) {
  struct Case {
    TitleSpec::MatchKind kind;
    bool negate;
    const char* text;
  };
  // Negated EXACT changes the operator to !=, while negated CONTAINS keeps its operator and gets a
  // leading "not".
  const Case kCases[] = {
      {TitleSpec::CONTAINS, false, "title contains 'x'"},
      {TitleSpec::CONTAINS, true, "not title contains 'x'"},
      {TitleSpec::EXACT, false, "title = 'x'"},
      {TitleSpec::EXACT, true, "title != 'x'"},
  };
  for (const Case& c : kCases) {
    ItemQueryRequest query;
    AddTitle(&query, c.kind, "x", c.negate);
    EXPECT_EQ(Build(query), c.text);
  }
}

TEST(CloudQueryBuilderTest, QuotingEscapesQuoteAndBackslash) {
  EXPECT_EQ(QuoteQueryValue(""), "''");
  EXPECT_EQ(QuoteQueryValue("it's"), "'it\\'s'");
  EXPECT_EQ(QuoteQueryValue("a\\b"), "'a\\\\b'");
  // Double quotes and UTF-8 bytes pass through unchanged; only the single quote and the backslash
  // are escaped.
  EXPECT_EQ(QuoteQueryValue("\"\xc3\xa9\""), "'\"\xc3\xa9\"'");
  // A value ending in a backslash cannot escape the closing quote and add terms.
  ItemQueryRequest query;
  // The title is x\' or title contains '. Its backslash is doubled and each quote gets a backslash
  // of its own, so x\' becomes x\\\' and the whole text stays one value.
  AddTitle(&query, TitleSpec::CONTAINS, "x\\' or title contains '", false);
  EXPECT_EQ(Build(query), "title contains 'x\\\\\\' or title contains \\''");
}

// Specs of one polarity are joined by "or" inside one pair of parentheses, and the negated group
// gets a single "not" in front, so matching any of its types excludes an item. The last case adds
// the negated spec first to show that the permitted group still leads.
TEST(CloudQueryBuilderTest, MimeGroups) {
  ItemQueryRequest only_negated;
  AddMime(&only_negated, "a/x", true);
  AddMime(&only_negated, "b/", true, MimeTypeSpec::CONTAINS);
  EXPECT_EQ(Build(only_negated), "not (mimeType = 'a/x' or mimeType contains 'b/')");

  ItemQueryRequest only_positive;
  AddMime(&only_positive, "a/x", false);
  AddMime(&only_positive, "b/y", false);
  EXPECT_EQ(Build(only_positive), "(mimeType = 'a/x' or mimeType = 'b/y')");

  ItemQueryRequest mixed_order;
  AddMime(&mixed_order, "n/1", true);
  AddMime(&mixed_order, "p/1", false);
  EXPECT_EQ(Build(mixed_order), "(mimeType = 'p/1') and not (mimeType = 'n/1')");
}

TEST(CloudQueryBuilderTest, DateOperatorsAndTruncation) {
  struct Case {
    DateSpec::Comparison comparison;
    int64_t millis;
    const char* text;
  };
  // The text has whole seconds only, so 1500000000999 loses its 999 ms and reads the same as
  // 1500000000000. The value -1000 is exactly one second before the epoch, hence the last second
  // of 1969.
  const Case kCases[] = {
      {DateSpec::LESS_OR_EQUAL, 1500000000999, "modifiedDate <= '2017-07-14T02:40:00Z'"},
      {DateSpec::LESS, 1500000000000, "modifiedDate < '2017-07-14T02:40:00Z'"},
      {DateSpec::EQUAL, 1500000000000, "modifiedDate = '2017-07-14T02:40:00Z'"},
      {DateSpec::GREATER, 1500000000000, "modifiedDate > '2017-07-14T02:40:00Z'"},
      {DateSpec::GREATER_OR_EQUAL, 1500000000000, "modifiedDate >= '2017-07-14T02:40:00Z'"},
      // Division truncates toward zero: one millisecond before the epoch is the epoch.
      {DateSpec::GREATER, -1, "modifiedDate > '1970-01-01T00:00:00Z'"},
      {DateSpec::GREATER, -1000, "modifiedDate > '1969-12-31T23:59:59Z'"},
  };
  for (const Case& c : kCases) {
    ItemQueryRequest query;
    AddDate(query.mutable_modified_date_specs(), c.comparison, c.millis);
    EXPECT_EQ(Build(query), c.text);
  }
}

// The two flags treat false differently: shared_with_me is a bare word that appears only when
// true, whereas unparented is written with its value and so gives a term for false as well.
TEST(CloudQueryBuilderTest, SharedWithMeAndBoolTerms) {
  ItemQueryRequest not_shared;
  not_shared.set_shared_with_me(false);
  EXPECT_EQ(Build(not_shared), "");
  ItemQueryRequest shared;
  shared.set_shared_with_me(true);
  EXPECT_EQ(Build(shared), "sharedWithMe");
  ItemQueryRequest parented;
  parented.set_unparented(false);
  EXPECT_EQ(Build(parented), "unparented = false");
}

// Owners a and c share one group although the negated b was added between them. Parents are not
// grouped: the negated spec carries its own "not", without parentheses, and comes before the
// owners even though it was added last.
TEST(CloudQueryBuilderTest, UserGroupsAndNegation) {
  ItemQueryRequest query;
  query.add_owner_specs()->set_user("a");
  auto* negated = query.add_owner_specs();
  negated->set_user("b");
  negated->set_negate(true);
  query.add_owner_specs()->set_user("c");
  auto* parent = query.add_parent_specs();
  parent->set_id("p");
  parent->set_negate(true);
  parent->set_stable_id(7);  // the stable id is not used
  EXPECT_EQ(Build(query),
            "not 'p' in parents and ('a' in owners or 'c' in owners) and not ('b' in owners)");
}

// The fields are set in the opposite order to the expected text, so the position of the root term
// cannot come from the order of the calls.
TEST(CloudQueryBuilderTest, RestrictToRootComesAfterUsersAndBeforeUnparented) {
  ItemQueryRequest query;
  query.set_unparented(true);
  query.add_reader_specs()->set_user("r");
  EXPECT_EQ(Build(query, true), "('r' in readers) and 'root' in ancestors and unparented = true");
}

TEST(CloudQueryBuilderTest, ActionItems) {
  struct Case {
    ActionItemTypeSpec::Type type;
    bool any;
    bool negate;
    const char* text;
  };
  const Case kCases[] = {
      {ActionItemTypeSpec::MENTIONS, false, false, "'mentions' in actionItems"},
      {ActionItemTypeSpec::SUGGESTIONS, false, true, "not 'suggestions' in actionItems"},
      {ActionItemTypeSpec::TODOS, false, false, "'todos' in actionItems"},
      {ActionItemTypeSpec::TODOS, true, false, "'any' in actionItems"},
  };
  for (const Case& c : kCases) {
    ItemQueryRequest query;
    ActionItemTypeSpec* spec = query.add_action_item_type_specs();
    spec->set_type(c.type);
    spec->set_any(c.any);
    spec->set_negate(c.negate);
    EXPECT_EQ(Build(query), c.text);
  }
}

// All these fields are set in one request, so a term from any one of them would make the text
// non-empty. The result equals that of an empty request, which means the text alone does not tell
// a caller that conditions were left out.
TEST(CloudQueryBuilderTest, FieldsTheLanguageCannotExpressAreLeftOut) {
  ItemQueryRequest query;
  query.set_item_id("x");
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  query.set_search_domain(true);
  query.set_pinned(true);
  query.set_local_property_key("k");
  query.add_shared_with_me_date_specs()->set_time_millis(5);
  query.add_source_specs()->set_source("s");
  query.add_space_specs()->set_space(torvy::ds::TORVY);
  query.add_source_app_ids("app");
  query.add_team_torvy_ids("tt");
  query.set_include_unsubscribed(true);
  query.set_stable_id(4);
  EXPECT_EQ(Build(query), "");
}

}  // namespace
}  // namespace vasko
