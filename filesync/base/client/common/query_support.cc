/*
 * Two independent checks decide whether a query can be answered, one for local handling and one
 * for Sorvik, and small helpers deal with the special root name and the owner list. Each check
 * logs the first obstacle it meets and stops there. They disagree on purpose-specific fields: full
 * text terms rule a query out in IsQuerySupported but are accepted by IsQuerySupportedBySorvik.
 * QueryReferencesRoot tells whether a root id will be needed before IdOrRoot is called.
 */
#include "filesync/base/client/common/query_support.h"

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

bool IsLocallySupportedFolderFeature(const std::string& feature) {
  return feature == kFolderFeatureMachineRoot || feature == kFolderFeatureArbitrarySyncFolder;
}

// The lists count as soon as they have an entry, the two flags only when true, so a flag
// explicitly set to false does not rule the query out.
bool HasCloudOnlyField(const ItemQueryRequest& query) {
  return query.full_text_specs_size() > 0 || query.search_domain() ||
         query.writer_specs_size() > 0 || query.reader_specs_size() > 0 || query.unparented() ||
         query.action_item_type_specs_size() > 0;
}

}  // namespace

bool IsQuerySupported(const ItemQueryRequest& query) {
  // Presence is counted, not content: a bool value of false together with an int value of 0 makes
  // 2 and is refused.
  const int value_count = (query.has_local_property_bool_value() ? 1 : 0) +
                          (query.has_local_property_int_value() ? 1 : 0) +
                          (query.has_local_property_string_value() ? 1 : 0);
  if (value_count > 1) {
    VASKO_LOG_ERROR("Error: too many local property values set");
    return false;
  }
  // The reverse is allowed: a key without a value passes.
  if (value_count == 1 && query.local_property_key().empty()) {
    VASKO_LOG_ERROR("Error: local property value set without key being set");
    return false;
  }
  // An empty owner list passes; a single owner other than the user is enough to refuse.
  for (const auto& owner : query.owner_specs()) {
    if (owner.user() != kUserMe) {
      VASKO_LOG_INFO("Query not supported due to repeated field: owners");
      return false;
    }
  }
  for (const auto& spec : query.folder_feature_specs()) {
    if (!IsLocallySupportedFolderFeature(spec.feature())) {
      VASKO_LOG_INFO("Query not supported due to unsupported folder feature: %s",
                     spec.feature().c_str());
      return false;
    }
  }
  if (HasCloudOnlyField(query)) {
    // The constant fills the placeholder, so the query's contents do not reach the log.
    VASKO_LOG_INFO("Query not supported due to cloud-only field:\n%s", kNoDebugString);
    return false;
  }
  if (query.source_specs_size() > 0) {
    VASKO_LOG_ERROR("Query not supported due to deprecated sources field.");
    return false;
  }
  if (!query.has_sort_spec()) return true;
  switch (query.sort_spec().sort_order()) {
    case SortSpec::RELEVANCE:
      VASKO_LOG_INFO("Relevance sort order is not supported locally.");
      return false;
    case SortSpec::TRASHED_DATE:
      VASKO_LOG_INFO(
          "Trashed date sort order is not supported locally. Such support can be added in "
          "local store if needed");
      return false;
    // Sort orders are accepted unless listed above, so a new enum value passes until a case is
    // added for it.
    default: return true;
  }
}

bool IsQuerySupportedBySorvik(const ItemQueryRequest& query) {
  if (query.shared_with_me_date_specs_size() > 0) {
    VASKO_LOG_ERROR("Query not supported due to field: shared with me date");
    return false;
  }
  // Absent and true both pass; only an explicit false is refused. The pinned test below works the
  // same way.
  if (query.has_shared_with_me() && !query.shared_with_me()) {
    VASKO_LOG_ERROR("'Not shared with me' queries are not supported.");
    return false;
  }
  if (query.has_pinned() && !query.pinned()) {
    VASKO_LOG_ERROR("'Not pinned' queries are not supported.");
    return false;
  }
  if (query.source_app_ids_size() > 0) {
    VASKO_LOG_ERROR("Query not supported due to field: source app id");
    return false;
  }
  if (query.source_specs_size() > 0) {
    VASKO_LOG_ERROR("Query not supported due to deprecated field: sources");
    return false;
  }
  // False also when there is no sort spec, so an unsorted query passes both branches below.
  const bool relevance_sort =
      query.has_sort_spec() && query.sort_spec().sort_order() == SortSpec::RELEVANCE;
  // Full text goes with no sort spec or with relevance, and any other order is refused. Without
  // full text it is the other way round: relevance alone is refused.
  if (query.full_text_specs_size() > 0) {
    if (query.has_sort_spec() && !relevance_sort) {
      VASKO_LOG_ERROR(
          "Sorting is not supported for queries with full text terms. Results are always in "
          "descending relevance order.");
      return false;
    }
  } else if (relevance_sort) {
    VASKO_LOG_ERROR(
        "Relevance sort order can not be specified for queries that are not full text.");
    return false;
  }
  if (query.team_torvy_ids_size() > 1) {
    VASKO_LOG_ERROR(" Query by multiple team torvy ids not supported");
    return false;
  }
  return true;
}

std::string IdOrRoot(const std::string& id, const std::string* root_id) {
  if (id != kRootSpecialName) return id;
  if (root_id != nullptr) return *root_id;
  // Without a root id the special name is returned unresolved, so callers must supply one whenever
  // the id may be the root name.
  VASKO_LOG_ERROR("Logic error: can't call IdOrRoot when root id is null.");
  return id;
}

bool QueryReferencesRoot(const ItemQueryRequest& query) {
  // Only the item id and the parents are examined; the special name in another field is not
  // noticed.
  if (query.has_item_id() && query.item_id() == kRootSpecialName) return true;
  for (const auto& parent : query.parent_specs()) {
    if (parent.id() == kRootSpecialName) return true;
  }
  return false;
}

// True for a query without owners, since no entry contradicts it. This is the owner test of
// IsQuerySupported without the logging.
bool OwnersAreAllMe(const ItemQueryRequest& query) {
  for (const auto& owner : query.owner_specs()) {
    if (owner.user() != kUserMe) return false;
  }
  return true;
}

}  // namespace vasko
