// Every default that is not zero, false or empty: it reads correctly while the field is
// absent (a fresh message, the default instance and a message parsed from zero bytes),
// none of it is written out, and Clear brings it back.

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace filesync_proto_test {
namespace {

namespace ds = ::torvy::ds;
namespace options = ::vasko::options;
using ::vasko::torvy_api::TorvyOptions;

// Type-erased table row. The defaults belong to different message types and have different value
// types, so Default() hides both behind a std::function<void()> and the rows can share one vector.
struct DefaultCase {
  // Goes into SCOPED_TRACE. The assertions for every row sit in the same few lines of Default(),
  // so the label is what tells which field failed.
  std::string label;
  // Runs the checks on a fresh message, the default instance and a message parsed from
  // zero bytes.
  std::function<void()> check;
};

// One field with a declared default: `get` must read `expected` and `has` report absent.
template <typename M, typename R, typename E>
DefaultCase Default(std::string label, R (M::*get)() const, bool (M::*has)() const,
                    E expected) {
  // The member pointers and the expected value are captured by copy because the check runs long
  // after Default() has returned; reference captures would dangle. R and E are deduced separately,
  // so an accessor that returns a const std::string& can be paired with a std::string, and one
  // that returns an enum with a plain int.
  return {label, [=] {
            // Capturing by reference is fine here, since this lambda is called only while the
            // enclosing check is running. Taking a const M& lets the immutable default instance go
            // through the same assertions as the two local messages.
            auto expect_default = [&](const M& m, const char* how) {
              // Floats are compared exactly, so a float default needs a float literal in the
              // table: 0.1f matches a stored float 0.1, while the double 0.1 would not.
              EXPECT_EQ((m.*get)(), expected) << how;
              // A default must stay distinguishable from a value somebody set, so reading it just
              // above must not have marked the field present.
              EXPECT_FALSE((m.*has)()) << how;
              // Covers the whole message, not just this field: any other field that wrongly
              // counted as present would add bytes too. In proto2 a field explicitly set to its
              // default value is still written, so a size of zero means nothing is set.
              EXPECT_EQ(m.ByteSizeLong(), 0u) << how;
            };
            M fresh;
            expect_default(fresh, "fresh");
            // This is the shared immutable object that getters hand out for absent sub-messages,
            // so a wrong default here would also surface through every parent message.
            expect_default(M::default_instance(), "default instance");
            M parsed;
            // Empty input is a valid message with no fields. The partial variant does not fail
            // over missing required fields, so the template fits any message type. If the
            // assertion fails it returns from this lambda only, and the remaining rows still run.
            ASSERT_TRUE(parsed.ParsePartialFromString(""));
            expect_default(parsed, "parsed from zero bytes");
          }};
}

// The test below walks only this list, so a newly declared default needs its own row. The URL
// defaults of TorvyOptions are left to TorvyOptionsUrlPaths, which compares parts of them instead
// of full values.
std::vector<DefaultCase> Cases() {
  // The expected values are written out by hand, so a changed default in a schema shows up as a
  // mismatch. Both accessors of a row must belong to the same message or M cannot be deduced, but
  // a presence accessor of a neighbouring field would compile, so check the pair when copying a
  // row. A field named has_more gets the presence accessor has_has_more. Some larger numbers are
  // easier to check as products: 104857600 is 100 * 1024 * 1024, 204800 is 200 * 1024, and 3600000
  // ms is one hour.
  return {
      // Operations and mutation requests.
      Default("Operation.failed_status", &vasko::Operation::failed_status,
              &vasko::Operation::has_failed_status, ds::GENERIC_ERROR),
      Default("Operation.state", &vasko::Operation::state, &vasko::Operation::has_state,
              vasko::Operation::QUEUED),
      Default("MutateItemRequest.type", &vasko::MutateItemRequest::type,
              &vasko::MutateItemRequest::has_type, vasko::MutateItemRequest::COPY),
      Default("TraceEvent.type", &vasko::TraceEvent::type, &vasko::TraceEvent::has_type,
              vasko::TraceEvent::THREAD),
      // Activity state.
      Default("SyncEngineActivityState.4", &vasko::SyncEngineActivityState::field_4,
              &vasko::SyncEngineActivityState::has_field_4, -1),
      Default("SyncEngineActivityState.6", &vasko::SyncEngineActivityState::field_6,
              &vasko::SyncEngineActivityState::has_field_6, -1),
      Default("ItemEvent.type", &vasko::ItemEvent::type, &vasko::ItemEvent::has_type,
              vasko::ItemEvent::EVENT_1),
      Default("ItemEvent.status", &vasko::ItemEvent::status, &vasko::ItemEvent::has_status,
              ds::SUCCESS),
      Default("OperationModificationEvent.failed_status",
              &vasko::OperationModificationEvent::failed_status,
              &vasko::OperationModificationEvent::has_failed_status, ds::SUCCESS),
      Default("OperationModificationEvent.operation_type",
              &vasko::OperationModificationEvent::operation_type,
              &vasko::OperationModificationEvent::has_operation_type, 1),
      Default("OperationModificationEvent.modification_type",
              &vasko::OperationModificationEvent::modification_type,
              &vasko::OperationModificationEvent::has_modification_type, 1),
      // Initialization options.
      Default("InitializeOptions.log_level", &options::InitializeOptions::log_level,
              &options::InitializeOptions::has_log_level, 2),
      Default("InitializeOptions.schema_group", &options::InitializeOptions::schema_group,
              &options::InitializeOptions::has_schema_group, options::IOS),
      Default("InitializeOptions.23", &options::InitializeOptions::max_change_id_gap,
              &options::InitializeOptions::has_max_change_id_gap, 2000),
      Default("InitializeOptions.28", &options::InitializeOptions::field_28,
              &options::InitializeOptions::has_field_28, true),
      Default("InitializeOptions.36", &options::InitializeOptions::max_team_torvy_change_id_gap,
              &options::InitializeOptions::has_max_team_torvy_change_id_gap, 1000),
      Default("InitializeOptions.45", &options::InitializeOptions::field_45,
              &options::InitializeOptions::has_field_45, 10),
      Default("InitializeOptions.46", &options::InitializeOptions::field_46,
              &options::InitializeOptions::has_field_46, 30),
      Default("InitializeOptions.50", &options::InitializeOptions::min_resumable_upload_size,
              &options::InitializeOptions::has_min_resumable_upload_size, 104857600),
      Default("InitializeOptions.53", &options::InitializeOptions::max_push_batch_size,
              &options::InitializeOptions::has_max_push_batch_size, 64),
      Default("InitializeOptions.54", &options::InitializeOptions::max_change_page_size,
              &options::InitializeOptions::has_max_change_page_size, 1000),
      Default("InitializeOptions.61", &options::InitializeOptions::push_batch_content_budget_kb,
              &options::InitializeOptions::has_push_batch_content_budget_kb, 204800),
      Default("InitializeOptions.65", &options::InitializeOptions::max_cloud_query_page_size,
              &options::InitializeOptions::has_max_cloud_query_page_size, 1000),
      Default("InitializeOptions.75",
              &options::InitializeOptions::retry_commit_on_unavailable_resource,
              &options::InitializeOptions::has_retry_commit_on_unavailable_resource, true),
      Default("TokenBucketOptions.min_qps", &options::TokenBucketOptions::min_qps,
              &options::TokenBucketOptions::has_min_qps, 0.1f),
      Default("TokenBucketOptions.max_qps", &options::TokenBucketOptions::max_qps,
              &options::TokenBucketOptions::has_max_qps, 30.0f),
      Default("TokenBucketOptions.full_windows_before_increase",
              &options::TokenBucketOptions::full_windows_before_increase,
              &options::TokenBucketOptions::has_full_windows_before_increase, 10),
      Default("TokenBucketOptions.increase_interval_ms",
              &options::TokenBucketOptions::increase_interval_ms,
              &options::TokenBucketOptions::has_increase_interval_ms, 60000),
      Default("TokenBucketOptions.decrease_interval_ms",
              &options::TokenBucketOptions::decrease_interval_ms,
              &options::TokenBucketOptions::has_decrease_interval_ms, 5000),
      Default("ExponentialBackoffOptions.initial_delay_ms",
              &options::ExponentialBackoffOptions::initial_delay_ms,
              &options::ExponentialBackoffOptions::has_initial_delay_ms, 200),
      Default("ExponentialBackoffOptions.max_delay_ms",
              &options::ExponentialBackoffOptions::max_delay_ms,
              &options::ExponentialBackoffOptions::has_max_delay_ms, 3600000),
      Default("ExponentialBackoffOptions.multiplier",
              &options::ExponentialBackoffOptions::multiplier,
              &options::ExponentialBackoffOptions::has_multiplier, 2),
      Default("ContentCacheOptions.2", &options::ContentCacheOptions::field_2,
              &options::ContentCacheOptions::has_field_2, 1048576),
      Default("ContentCacheOptions.3", &options::ContentCacheOptions::field_3,
              &options::ContentCacheOptions::has_field_3, 1000),
      Default("ContentCacheOptions.4", &options::ContentCacheOptions::field_4,
              &options::ContentCacheOptions::has_field_4, 11),
      Default("ContentCacheOptions.5", &options::ContentCacheOptions::field_5,
              &options::ContentCacheOptions::has_field_5, 17),
      Default("ContentCacheOptions.7", &options::ContentCacheOptions::field_7,
              &options::ContentCacheOptions::has_field_7, 500),
      Default("ContentCacheOptions.8", &options::ContentCacheOptions::field_8,
              &options::ContentCacheOptions::has_field_8, 512000),
      Default("ContentCacheOptions.9", &options::ContentCacheOptions::field_9,
              &options::ContentCacheOptions::has_field_9, 120000),
      Default("ContentCacheOptions.10", &options::ContentCacheOptions::field_10,
              &options::ContentCacheOptions::has_field_10, 51200),
      Default("BackfillOptions.5", &options::BackfillOptions::field_5,
              &options::BackfillOptions::has_field_5, 10000),
      Default("BackfillOptions.7", &options::BackfillOptions::backfill_enabled,
              &options::BackfillOptions::has_backfill_enabled, true),
      // Cloud options.
      Default("TorvyOptions.redirect_uri", &TorvyOptions::redirect_uri,
              &TorvyOptions::has_redirect_uri, std::string("urn:ietf:wg:oauth:2.0:oob")),
      Default("TorvyOptions.19", &TorvyOptions::request_timeout_ms,
              &TorvyOptions::has_request_timeout_ms, 60000),
      Default("TorvyOptions.24", &TorvyOptions::generate_ids_batch_size,
              &TorvyOptions::has_generate_ids_batch_size, 1000),
      Default("TorvyOptions.backend_instance", &TorvyOptions::backend_instance,
              &TorvyOptions::has_backend_instance, TorvyOptions::PROD),
      // Core messages.
      Default("Item.readable", &ds::Item::readable, &ds::Item::has_readable, true),
      Default("Item.user_role", &ds::Item::user_role, &ds::Item::has_user_role, ds::OWNER),
      Default("Item.52", &ds::Item::field_52, &ds::Item::has_field_52, 1),
      Default("Permission.type", &ds::Permission::type, &ds::Permission::has_type,
              ds::Permission::USER),
      Default("Permission.role", &ds::Permission::role, &ds::Permission::has_role, ds::OWNER),
      Default("UserPref.Key.settings_namespace", &ds::UserPref::Key::settings_namespace,
              &ds::UserPref::Key::has_settings_namespace, 1),
      Default("ExtendedStatus.status", &ds::ExtendedStatus::status,
              &ds::ExtendedStatus::has_status, ds::GENERIC_ERROR),
      Default("ListRevisionsRequest.3", &ds::ListRevisionsRequest::field_3,
              &ds::ListRevisionsRequest::has_field_3, 1000),
      Default("ListRevisionsResponse.status", &ds::ListRevisionsResponse::status,
              &ds::ListRevisionsResponse::has_status, ds::SUCCESS),
      Default("ItemQueryRequest.max_results", &ds::ItemQueryRequest::max_results,
              &ds::ItemQueryRequest::has_max_results, 50),
      Default("SortSpec.sort_order", &ds::SortSpec::sort_order, &ds::SortSpec::has_sort_order,
              ds::SortSpec::TITLE),
      Default("SortSpec.direction", &ds::SortSpec::direction, &ds::SortSpec::has_direction,
              ds::SortSpec::ASCENDING),
      Default("TitleSpec.match_kind", &ds::TitleSpec::match_kind, &ds::TitleSpec::has_match_kind,
              ds::TitleSpec::CONTAINS),
      Default("DateSpec.comparison", &ds::DateSpec::comparison, &ds::DateSpec::has_comparison,
              ds::DateSpec::LESS_OR_EQUAL),
      Default("QueryOptions.page_size", &ds::QueryOptions::page_size,
              &ds::QueryOptions::has_page_size, 1000),
      Default("QueryOptions.2", &ds::QueryOptions::field_2, &ds::QueryOptions::has_field_2, true),
      Default("QueryOptions.generate_urls", &ds::QueryOptions::generate_urls,
              &ds::QueryOptions::has_generate_urls, true),
      Default("QueryOptions.compute_downloadable", &ds::QueryOptions::compute_downloadable,
              &ds::QueryOptions::has_compute_downloadable, true),
      Default("TeamTorvyQueryRequest.3", &ds::TeamTorvyQueryRequest::field_3,
              &ds::TeamTorvyQueryRequest::has_field_3, 20),
      Default("ItemQueryResponse.status", &ds::ItemQueryResponse::status,
              &ds::ItemQueryResponse::has_status, ds::SUCCESS),
      Default("ItemQueryResponse.has_more", &ds::ItemQueryResponse::has_more,
              &ds::ItemQueryResponse::has_has_more, true),
      Default("SpellFragment.status", &ds::SpellFragment::status, &ds::SpellFragment::has_status,
              ds::SpellFragment::CORRECT),
      Default("DeltaItem.type", &ds::DeltaItem::type, &ds::DeltaItem::has_type,
              ds::DeltaItem::INSERT),
      Default("ItemQueryDeltaResponse.status", &ds::ItemQueryDeltaResponse::status,
              &ds::ItemQueryDeltaResponse::has_status, ds::SUCCESS),
      Default("MutateItemResponse.status", &ds::MutateItemResponse::status,
              &ds::MutateItemResponse::has_status, ds::SUCCESS),
      Default("WorkspaceQueryResponse.status", &ds::WorkspaceQueryResponse::status,
              &ds::WorkspaceQueryResponse::has_status, ds::SUCCESS),
      Default("MutateWorkspaceResponse.status", &ds::MutateWorkspaceResponse::status,
              &ds::MutateWorkspaceResponse::has_status, ds::SUCCESS),
      Default("ListChangesRequest.max_results", &ds::ListChangesRequest::max_results,
              &ds::ListChangesRequest::has_max_results, 100),
      Default("ListChangesRequest.include_deleted", &ds::ListChangesRequest::include_deleted,
              &ds::ListChangesRequest::has_include_deleted, true),
      Default("ListChangesRequest.include_subscribed",
              &ds::ListChangesRequest::include_subscribed,
              &ds::ListChangesRequest::has_include_subscribed, true),
      Default("ListChangesResponse.status", &ds::ListChangesResponse::status,
              &ds::ListChangesResponse::has_status, ds::SUCCESS),
      Default("ListChangesResponse.8", &ds::ListChangesResponse::from_local_operations,
              &ds::ListChangesResponse::has_from_local_operations, true),
      Default("PollForChangesOptions.change_id", &ds::PollForChangesOptions::change_id,
              &ds::PollForChangesOptions::has_change_id, -1),
      Default("Quota.quota_type", &ds::UserMetadata::Quota::quota_type,
              &ds::UserMetadata::Quota::has_quota_type, ds::UserMetadata::Quota::LIMITED),
      Default("AppSettingsResponse.status", &ds::AppSettingsResponse::status,
              &ds::AppSettingsResponse::has_status, ds::SUCCESS),
      Default("AppliedCategoriesResponse.status", &ds::AppliedCategoriesResponse::status,
              &ds::AppliedCategoriesResponse::has_status, ds::SUCCESS),
  };
}

// One test runs all rows. The expectations inside a check do not abort, so a single run reports
// every wrong default rather than just the first.
TEST(DeclaredDefaults, ReadWhileAbsentAndAfterClear) {
  for (const DefaultCase& c : Cases()) {
    // Must come before the check: the trace is attached only to failures raised while it is in
    // scope, which is until the end of this iteration.
    SCOPED_TRACE(c.label);
    c.check();
  }
}

// The URL defaults are placeholders, but their paths are fixed.
TEST(DeclaredDefaults, TorvyOptionsUrlPaths) {
  // Nothing is set on this object, so each getter below returns the default declared in the
  // schema.
  const TorvyOptions& options = TorvyOptions::default_instance();
  // Suffix match, so the host in front of the path can change without breaking the test.
  auto ends_with = [](const std::string& text, const std::string& tail) {
    // The size test has to come first. The subtraction is unsigned, so a text shorter than the
    // tail would wrap to a huge position and compare() would throw. With a text of 24 characters
    // and a tail of 15, the comparison starts at index 9 and covers the last 15 characters.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(),
                                                      tail) == 0;
  };
  // The URL is streamed because EXPECT_TRUE on its own would report only that the condition was
  // false, not which text failed to match.
  EXPECT_TRUE(ends_with(options.token_url(), "/o/oauth2/token")) << options.token_url();
  EXPECT_TRUE(ends_with(options.auth_url(), "/o/oauth2/cl")) << options.auth_url();
  EXPECT_TRUE(ends_with(options.authorization_url(), "/o/oauth2/auth"))
      << options.authorization_url();
  EXPECT_TRUE(ends_with(options.sharing_url(), "/sharing/share")) << options.sharing_url();
  // Prefix test: with a start position of 0, rfind can match only at index 0, so it returns 0 when
  // the text begins with the scheme and npos otherwise.
  EXPECT_EQ(options.api_root_url().rfind("https://", 0), 0u) << options.api_root_url();
  // No OAuth client is built in.
  EXPECT_EQ(options.client_id(), "");
  EXPECT_EQ(options.client_secret(), "");
  // An empty string alone could also be a field explicitly set to empty; this shows that it is
  // really absent.
  EXPECT_FALSE(options.has_client_secret());
}

// Clear has to restore declared defaults, not zeros. The fields are therefore first moved away
// from their defaults, otherwise a Clear that did nothing would pass.
TEST(DeclaredDefaults, ClearRestoresDefaultsAfterSet) {
  ds::Item item;
  // The id is not read back below; it is there so that the empty-output check also proves that
  // Clear dropped a string field.
  item.set_id("a");
  // False is the zero value of a bool while the default is true, so an implementation that merely
  // zeroed the field would be caught.
  item.set_readable(false);
  item.set_user_role(ds::READER);
  item.set_field_52(ds::Item::FIELD_52_VALUE_3);
  item.Clear();
  EXPECT_TRUE(item.readable());
  EXPECT_EQ(item.user_role(), ds::OWNER);
  EXPECT_EQ(item.field_52(), ds::Item::FIELD_52_VALUE_1);
  // Reading the right values is not enough: a field holding its default but still marked present
  // would be written. Empty output shows that the presence state was reset as well.
  EXPECT_EQ(item.SerializePartialAsString(), "");

  // Same check on a message that also holds a sub-message, whose contents have to be reset along
  // with the parent's own fields.
  options::InitializeOptions init;
  init.set_log_level(options::InitializeOptions::LOG_LEVEL_ERROR);
  init.set_retry_commit_on_unavailable_resource(false);
  // The mutable accessor creates the sub-message and marks it present, so Clear has something
  // nested to undo.
  init.mutable_read_token_bucket()->set_max_qps(1.0f);
  init.Clear();
  // The table states this default as the number 2; here it is pinned to its enumerator.
  EXPECT_EQ(init.log_level(), options::InitializeOptions::LOG_LEVEL_INFO);
  EXPECT_TRUE(init.retry_commit_on_unavailable_resource());
  // Clear may keep the allocated sub-message for reuse. Whether this getter now reads that object
  // or the shared default instance, the earlier 1.0 must be gone and 30.0 back.
  EXPECT_EQ(init.read_token_bucket().max_qps(), 30.0f);
}

// An absent sub-message reads as its type's default instance, defaults included, and
// reading it does not make it present.
TEST(DeclaredDefaults, AbsentSubMessagesReadTheirDefaults) {
  // Left untouched throughout: every access below goes through a const getter, which is what the
  // presence checks afterwards rely on.
  options::InitializeOptions init;
  EXPECT_EQ(init.write_token_bucket().min_qps(), 0.1f);
  EXPECT_EQ(init.retry_backoff().max_delay_ms(), 3600000);
  // The same value as the TorvyOptions.19 row of the table, here reached through a parent in which
  // the sub-message was never set.
  EXPECT_EQ(init.torvy_options().request_timeout_ms(), 60000);
  EXPECT_EQ(init.base_query().max_results(), 50);
  // Placed after the reads on purpose: checked earlier, it could not show that a read leaves
  // presence alone.
  EXPECT_FALSE(init.has_write_token_bucket());
  EXPECT_FALSE(init.has_torvy_options());
  // Compares addresses, not contents: an absent sub-message is served by the one shared instance,
  // and reading it allocates nothing in the parent.
  EXPECT_EQ(&init.write_token_bucket(), &options::TokenBucketOptions::default_instance());
  // A sub-message that became present would cost at least a tag and a length byte even when empty,
  // so zero confirms that none of the reads above left a trace.
  EXPECT_EQ(init.ByteSizeLong(), 0u);

  vasko::Operation operation;
  // Has to run before the mutable call below, after which the getter returns the operation's own
  // item instead of the shared one.
  EXPECT_EQ(&operation.final_item(), &ds::Item::default_instance());
  EXPECT_TRUE(operation.final_item().readable());
  EXPECT_FALSE(operation.has_final_item());
  // The returned pointer is ignored deliberately. Asking for mutable access is already enough to
  // make the sub-message present, with no field set in it, so code that only wants to read must
  // use the const getter.
  operation.mutable_final_item();
  EXPECT_TRUE(operation.has_final_item());
}

// CopyFrom is a Clear followed by a merge from the source. When source and target are the same
// object, that order would wipe the data before it is read, so self-copy has to be a no-op.
TEST(DeclaredDefaults, CopyFromSelfKeepsMessage) {
  vasko::Operation operation;
  operation.set_id(3);
  // A scalar, a repeated field and a nested message are all filled, because a faulty self-copy
  // would damage them differently: a self-merge without the Clear, for instance, would turn the
  // predecessor list {1} into {1, 1}.
  operation.add_predecessor(1);
  operation.mutable_final_item()->set_id("x");
  // Taken as separate bytes before the copy, since afterwards there is no untouched object left to
  // compare with.
  const std::string before = operation.SerializePartialAsString();
  operation.CopyFrom(operation);
  EXPECT_EQ(operation.SerializePartialAsString(), before);
}

// The names are the full proto names, with dots and the package in front, whatever the C++
// spelling or alias is. Code that looks messages up by type name would break if a package or
// message were renamed.
TEST(DeclaredDefaults, TypeNames) {
  EXPECT_EQ(vasko::Operation().GetTypeName(), "vasko.Operation");
  EXPECT_EQ(options::InitializeOptions().GetTypeName(), "vasko.options.InitializeOptions");
  EXPECT_EQ(TorvyOptions().GetTypeName(), "vasko.torvy_api.TorvyOptions");
  EXPECT_EQ(vasko::NullableCachedCorpusType().GetTypeName(), "vasko.NullableCachedCorpusType");
  // For a nested message the enclosing message is part of the name, so a Key nested in another
  // message would get a different one.
  EXPECT_EQ(ds::UserPref::Key().GetTypeName(), "torvy.ds.UserPref.Key");
  // Two levels of nesting: each enclosing message adds its own component.
  EXPECT_EQ(ds::FormattedText::TextSegment::Link().GetTypeName(),
            "torvy.ds.FormattedText.TextSegment.Link");
  EXPECT_EQ(ds::EmailViewAction::EmailViewSubAction().GetTypeName(),
            "torvy.ds.EmailViewAction.EmailViewSubAction");
  EXPECT_EQ(ds::UserMetadata::AdditionalRoleInfoSet().GetTypeName(),
            "torvy.ds.UserMetadata.AdditionalRoleInfoSet");
}

}  // namespace
}  // namespace filesync_proto_test
