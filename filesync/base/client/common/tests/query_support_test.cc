/*
 * Checks the rules that decide whether an item query can be answered locally (IsQuerySupported) or
 * by the cloud (IsQuerySupportedBySorvik). One table drives both: each row builds a request, hands
 * it to the two functions in turn and states both verdicts with the log line that explains a
 * refusal. The log sink is emptied before each call so that a line can be assigned to the function
 * that wrote it. Separate tests show which rule wins when a request breaks several, and cover the
 * "root" alias and the owner check.
 */
#include "filesync/base/client/common/query_support.h"

#include <functional>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

constexpr int kInfo = kLogInfo;
constexpr int kError = kLogError;

// The direction is the same in all cases; the rules tested here depend on the sort order.
void SetSort(ItemQueryRequest* query, SortSpec::SortType order) {
  query->mutable_sort_spec()->set_sort_order(order);
  query->mutable_sort_spec()->set_direction(SortSpec::ASCENDING);
}

// A row holds the expected outcome of both functions for one request. There is no severity for the
// cloud side because its refusals are all expected as errors. Where local_message is null,
// local_severity is 0 and isn't looked at.
struct RuleCase {
  const char* name;
  std::function<void(ItemQueryRequest*)> build;
  bool local_supported;
  const char* local_message;  // the one refusal line, or null when supported
  int local_severity;
  bool cloud_supported;
  const char* cloud_message;
};

class QuerySupportTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
};

// Every check of both rule lists, with the exact refusal lines.
TEST_F(QuerySupportTest, RulesRefuseWithTheirExactLines) {
  // Locally, malformed property values and the deprecated sources field are logged as errors,
  // while queries that merely need the cloud are logged as info. Some flags are judged by value
  // and not by presence: search_domain and unparented are refused locally only when true. For
  // shared_with_me and pinned it is the cloud that objects, and only to an explicit false; true
  // and unset both pass.
  const std::vector<RuleCase> cases = {
      {"empty request", [](ItemQueryRequest*) {}, true, nullptr, 0, true, nullptr},
      {"two local property values",
       [](ItemQueryRequest* q) {
         // The key is present, so the only fault is the second value.
         q->set_local_property_key("k");
         q->set_local_property_int_value(1);
         q->set_local_property_string_value("s");
       },
       false, "Error: too many local property values set", kError, true, nullptr},
      {"three local property values",
       [](ItemQueryRequest* q) {
         // The values are false, 0 and "", so what counts is that a field is set and not what it
         // holds. The key is missing as well, yet the message is about the number of values: that
         // check comes before the key check.
         q->set_local_property_bool_value(false);
         q->set_local_property_int_value(0);
         q->set_local_property_string_value("");
       },
       false, "Error: too many local property values set", kError, true, nullptr},
      {"value without key", [](ItemQueryRequest* q) { q->set_local_property_bool_value(true); },
       false, "Error: local property value set without key being set", kError, true, nullptr},
      {"value with empty key",
       [](ItemQueryRequest* q) {
         // An empty key is treated like a missing one.
         q->set_local_property_key("");
         q->set_local_property_string_value("x");
       },
       false, "Error: local property value set without key being set", kError, true, nullptr},
      {"value with key",
       [](ItemQueryRequest* q) {
         // One value with a non-empty key is the form that both sides accept.
         q->set_local_property_key("pinned");
         q->set_local_property_bool_value(true);
       },
       true, nullptr, 0, true, nullptr},
      {"owners me and me",
       [](ItemQueryRequest* q) {
         // Repeating the owner does no harm as long as each entry is "me".
         q->add_owner_specs()->set_user("me");
         q->add_owner_specs()->set_user("me");
       },
       true, nullptr, 0, true, nullptr},
      {"negated owner me",
       [](ItemQueryRequest* q) {
         // Negation plays no part in this check; only the user name is looked at.
         auto* owner = q->add_owner_specs();
         owner->set_user("me");
         owner->set_negate(true);
       },
       true, nullptr, 0, true, nullptr},
      {"owner other than me",
       [](ItemQueryRequest* q) {
         // A single other owner is enough to refuse, even next to "me". The following row shows
         // that the name is compared with its case.
         q->add_owner_specs()->set_user("me");
         q->add_owner_specs()->set_user("someone@example.com");
       },
       false, "Query not supported due to repeated field: owners", kInfo, true, nullptr},
      {"owner Me (bytes)", [](ItemQueryRequest* q) { q->add_owner_specs()->set_user("Me"); }, false,
       "Query not supported due to repeated field: owners", kInfo, true, nullptr},
      {"folder feature machineRoot",
       [](ItemQueryRequest* q) { q->add_folder_feature_specs()->set_feature("machineRoot"); }, true,
       nullptr, 0, true, nullptr},
      {"folder feature arbitrarySyncFolder",
       [](ItemQueryRequest* q) {
         // Feature names are matched with their case: "machineRoot" above passes and "MachineRoot"
         // below is refused, with the offending name in the message.
         q->add_folder_feature_specs()->set_feature("arbitrarySyncFolder");
       },
       true, nullptr, 0, true, nullptr},
      {"folder feature MachineRoot",
       [](ItemQueryRequest* q) { q->add_folder_feature_specs()->set_feature("MachineRoot"); },
       false, "Query not supported due to unsupported folder feature: MachineRoot", kInfo, true,
       nullptr},
      {"full text without sort",
       [](ItemQueryRequest* q) { q->add_full_text_specs()->set_text("x"); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"full text with relevance",
       [](ItemQueryRequest* q) {
         // The local message is the one for cloud-only fields although relevance sorting is
         // refused locally too, so the cloud-only check comes first. For the cloud, relevance is
         // the sort order that goes with full text.
         q->add_full_text_specs()->set_text("x");
         SetSort(q, SortSpec::RELEVANCE);
       },
       false, "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo,
       true, nullptr},
      {"full text with modified sort",
       [](ItemQueryRequest* q) {
         // The cloud refuses this order because full text results come sorted by relevance.
         // Without any sort spec, as in the first full text row, the cloud accepts the query.
         q->add_full_text_specs()->set_text("x");
         SetSort(q, SortSpec::MODIFIED_DATE);
       },
       false, "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo,
       false,
       "Sorting is not supported for queries with full text terms. Results are always in "
       "descending relevance order."},
      {"search domain", [](ItemQueryRequest* q) { q->set_search_domain(true); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"search domain false", [](ItemQueryRequest* q) { q->set_search_domain(false); }, true,
       nullptr, 0, true, nullptr},
      {"writers", [](ItemQueryRequest* q) { q->add_writer_specs()->set_user("a"); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"readers", [](ItemQueryRequest* q) { q->add_reader_specs()->set_user("a"); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"unparented true", [](ItemQueryRequest* q) { q->set_unparented(true); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"unparented false", [](ItemQueryRequest* q) { q->set_unparented(false); }, true, nullptr, 0,
       true, nullptr},
      {"action items", [](ItemQueryRequest* q) { q->add_action_item_type_specs(); }, false,
       "Query not supported due to cloud-only field:\n<DebugString unimplemented>", kInfo, true,
       nullptr},
      {"source specs", [](ItemQueryRequest* q) { q->add_source_specs()->set_source("s"); }, false,
       "Query not supported due to deprecated sources field.", kError, false,
       "Query not supported due to deprecated field: sources"},
      {"relevance without full text", [](ItemQueryRequest* q) { SetSort(q, SortSpec::RELEVANCE); },
       false, "Relevance sort order is not supported locally.", kInfo, false,
       "Relevance sort order can not be specified for queries that are not full text."},
      {"trashed date sort", [](ItemQueryRequest* q) { SetSort(q, SortSpec::TRASHED_DATE); }, false,
       "Trashed date sort order is not supported locally. Such support can be added in local "
       "store if needed",
       kInfo, true, nullptr},
      {"title sort", [](ItemQueryRequest* q) { SetSort(q, SortSpec::TITLE); }, true, nullptr, 0,
       true, nullptr},
      {"shared with me date",
       [](ItemQueryRequest* q) { q->add_shared_with_me_date_specs()->set_time_millis(1); }, true,
       nullptr, 0, false, "Query not supported due to field: shared with me date"},
      {"shared with me false", [](ItemQueryRequest* q) { q->set_shared_with_me(false); }, true,
       nullptr, 0, false, "'Not shared with me' queries are not supported."},
      {"shared with me true", [](ItemQueryRequest* q) { q->set_shared_with_me(true); }, true,
       nullptr, 0, true, nullptr},
      {"pinned false", [](ItemQueryRequest* q) { q->set_pinned(false); }, true, nullptr, 0, false,
       "'Not pinned' queries are not supported."},
      {"pinned true", [](ItemQueryRequest* q) { q->set_pinned(true); }, true, nullptr, 0, true,
       nullptr},
      {"source app ids", [](ItemQueryRequest* q) { q->add_source_app_ids("app"); }, true, nullptr,
       0, false, "Query not supported due to field: source app id"},
      {"one team torvy", [](ItemQueryRequest* q) { q->add_team_torvy_ids("t1"); }, true, nullptr, 0,
       true, nullptr},
      {"two team torvys",
       [](ItemQueryRequest* q) {
         // The second id is what the cloud refuses; the row above passes with one. The space at
         // the start of the expected message belongs to the text and must match.
         q->add_team_torvy_ids("t1");
         q->add_team_torvy_ids("t2");
       },
       true, nullptr, 0, false, " Query by multiple team torvy ids not supported"},
  };

  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemQueryRequest query;
    c.build(&query);

    sink_->Clear();
    EXPECT_EQ(IsQuerySupported(query), c.local_supported);
    auto lines = sink_->lines();
    if (c.local_message == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      // The size is asserted, not just expected, because the next lines read element 0.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(MessageOf(lines[0].text), c.local_message);
      EXPECT_EQ(lines[0].severity, c.local_severity);
      // The full line holds more than the message, including the name of the function that logged
      // it. This proves that the line is reported under IsQuerySupported and not under a helper.
      EXPECT_NE(lines[0].text.find(":IsQuerySupported "), std::string::npos) << lines[0].text;
    }

    // Without this second clearing, a local refusal would be counted as a line from the cloud
    // check.
    sink_->Clear();
    EXPECT_EQ(IsQuerySupportedBySorvik(query), c.cloud_supported);
    lines = sink_->lines();
    if (c.cloud_message == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(MessageOf(lines[0].text), c.cloud_message);
      // Cloud refusals have a fixed severity, even for rows where the local one is info.
      EXPECT_EQ(lines[0].severity, kError);
    }
  }
}

TEST_F(QuerySupportTest, LocalChecksRunInOrder) {
  // Too many values wins over an unsupported owner and a cloud-only field.
  ItemQueryRequest query;
  // Two values and no key: the request breaks the key rule as well, which must not be reported
  // either.
  query.set_local_property_bool_value(true);
  query.set_local_property_int_value(2);
  query.add_owner_specs()->set_user("x");
  query.set_search_domain(true);
  EXPECT_FALSE(IsQuerySupported(query));
  // Exactly one message means that checking ends at the first broken rule instead of collecting
  // them all.
  ASSERT_EQ(sink_->Messages().size(), 1u);
  EXPECT_EQ(sink_->Messages()[0], "Error: too many local property values set");
}

TEST_F(QuerySupportTest, CloudChecksRunInOrder) {
  ItemQueryRequest query;
  // The fields are set with pinned first, yet the refusal names shared-with-me. The order is that
  // of the rules and doesn't depend on how the request was filled. The deprecated source spec
  // comes later in that order too.
  query.set_pinned(false);
  query.set_shared_with_me(false);
  query.add_source_specs()->set_source("s");
  EXPECT_FALSE(IsQuerySupportedBySorvik(query));
  ASSERT_EQ(sink_->Messages().size(), 1u);
  EXPECT_EQ(sink_->Messages()[0], "'Not shared with me' queries are not supported.");
}

TEST_F(QuerySupportTest, IdOrRootResolvesOnlyTheAlias) {
  const std::string root = "0AAbcRootId";
  // Only the exact lower-case alias is replaced; other ids, "Root" among them, come back as they
  // are, and nothing is logged.
  EXPECT_EQ(IdOrRoot("root", &root), root);
  EXPECT_EQ(IdOrRoot("other", &root), "other");
  EXPECT_EQ(IdOrRoot("Root", &root), "Root");
  EXPECT_TRUE(sink_->lines().empty());

  // A null root id is allowed as long as the id isn't the alias, since the root is then not
  // needed.
  EXPECT_EQ(IdOrRoot("other", nullptr), "other");
  EXPECT_TRUE(sink_->lines().empty());
  // With the alias and no root id there is nothing to resolve to: the alias itself is returned and
  // an error is logged. A caller can therefore get "root" back and must not take it for a real id.
  EXPECT_EQ(IdOrRoot("root", nullptr), "root");
  ASSERT_EQ(sink_->lines().size(), 1u);
  EXPECT_EQ(sink_->Messages()[0], "Logic error: can't call IdOrRoot when root id is null.");
  EXPECT_EQ(sink_->lines()[0].severity, kError);
}

TEST_F(QuerySupportTest, QueryReferencesRoot) {
  ItemQueryRequest query;
  // An unset item id doesn't count as a reference to the root.
  EXPECT_FALSE(QueryReferencesRoot(query));
  query.set_item_id("abc");
  EXPECT_FALSE(QueryReferencesRoot(query));
  query.set_item_id("root");
  EXPECT_TRUE(QueryReferencesRoot(query));

  ItemQueryRequest by_parent;
  by_parent.add_parent_specs()->set_id("p1");
  EXPECT_FALSE(QueryReferencesRoot(by_parent));
  // The alias is in the second parent spec, so all of them must be searched and not just the
  // first.
  auto* root_parent = by_parent.add_parent_specs();
  root_parent->set_id("root");
  root_parent->set_negate(true);  // negation does not matter
  EXPECT_TRUE(QueryReferencesRoot(by_parent));
}

TEST_F(QuerySupportTest, OwnersAreAllMe) {
  ItemQueryRequest query;
  // With no owners at all the answer is true, so a query that doesn't mention owners isn't refused
  // by the owner rule.
  EXPECT_TRUE(OwnersAreAllMe(query));
  query.add_owner_specs()->set_user("me");
  EXPECT_TRUE(OwnersAreAllMe(query));
  // A trailing space is enough to make it another user; the name isn't trimmed.
  query.add_owner_specs()->set_user("me ");
  EXPECT_FALSE(OwnersAreAllMe(query));
}

}  // namespace
}  // namespace vasko
