/*
 * Merges, rewrites and builds item queries by editing protobuf messages in memory. CombineQueries
 * is the involved part: it splits off the negated MIME specs of both sides, intersects what is
 * left by MIME type, checks that something can still match, and only then lets a message merge
 * handle the other fields. The builders layer on one another: SpaceQuery and MakeTeamTorvyQuery
 * give base requests to which others add a root restriction or a folder type.
 */
#include "filesync/base/client/common/query_util.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::MimeTypeSpec;
using MimeSpecs = google::protobuf::RepeatedPtrField<MimeTypeSpec>;

// Negated specs keyed by (negate, MIME type); the first one seen wins.
using NegatedSpecs = std::map<std::pair<bool, std::string>, MimeTypeSpec>;

// Moves the negated specs of `specs` into `negated` and keeps only the others, in order.
void TakeNegatedSpecs(MimeSpecs* specs, NegatedSpecs* negated) {
  MimeSpecs kept;
  for (MimeTypeSpec& spec : *specs) {
    if (spec.negate()) {
      // The spec is copied, and emplace leaves an existing entry alone. CombineQueries passes the
      // other query first, so its spec is kept when both sides exclude one type.
      negated->emplace(std::make_pair(spec.negate(), spec.mime_type()), spec);
    } else {
      kept.Add()->Swap(&spec);
    }
  }
  specs->Swap(&kept);
}

bool ByMimeType(const MimeTypeSpec& a, const MimeTypeSpec& b) {
  return a.mime_type() < b.mime_type();
}

CloudItemQueryRequest SpaceQuery(int include_glimra, bool subscribed_only) {
  CloudItemQueryRequest cloud_request;
  ItemQueryRequest* request = cloud_request.mutable_request();
  request->add_space_specs()->set_space(torvy::ds::TORVY);
  // Only the value 1 adds this space; any other number, not just 0, leaves it out.
  if (include_glimra == 1) request->add_space_specs()->set_space(torvy::ds::GLIMRA);
  if (!subscribed_only) request->set_include_unsubscribed(true);
  return cloud_request;
}

}  // namespace

bool CombineQueries(const ItemQueryRequest& other, ItemQueryRequest* target) {
  MimeSpecs other_specs = other.mime_type_specs();
  MimeSpecs* target_specs = target->mutable_mime_type_specs();
  MimeSpecs result;

  if (!other_specs.empty() || !target_specs->empty()) {
    NegatedSpecs negated;
    TakeNegatedSpecs(&other_specs, &negated);
    TakeNegatedSpecs(target_specs, &negated);

    bool fails = false;
    // A side without permitted types sets no limit, so the lists are intersected only when both
    // have some. For example, other {a, b} and target {b, not c} give b, and the excluded c is
    // added back at the end.
    if (!other_specs.empty() && !target_specs->empty()) {
      std::vector<MimeTypeSpec> a(other_specs.begin(), other_specs.end());
      std::vector<MimeTypeSpec> t(target_specs->begin(), target_specs->end());
      // Stable, so specs sharing a MIME type keep the other query's order in the result.
      std::stable_sort(a.begin(), a.end(), ByMimeType);
      std::sort(t.begin(), t.end(), ByMimeType);
      // The other query's specs whose MIME type the target permits too.
      for (const MimeTypeSpec& spec : a) {
        if (std::binary_search(t.begin(), t.end(), spec, ByMimeType)) *result.Add() = spec;
      }
      fails = result.empty();
    } else {
      for (const MimeTypeSpec& spec : other_specs) *result.Add() = spec;
      for (const MimeTypeSpec& spec : *target_specs) *result.Add() = spec;
    }

    // An empty result at this point means neither side named a permitted type, only exclusions;
    // all_of is true for an empty range and would report a failure.
    if (!fails && !result.empty()) {
      // Every permitted type excluded: nothing can match.
      fails = std::all_of(result.begin(), result.end(), [&](const MimeTypeSpec& spec) {
        return negated.count(std::make_pair(true, spec.mime_type())) > 0;
      });
    }
    if (fails) {
      VASKO_LOG_ERROR("Combined query would return no results. [%s] [%s]", kNoDebugString,
                      kNoDebugString);
      return false;
    }
    for (auto& entry : negated) *result.Add() = std::move(entry.second);
  }

  // MergeFrom appends repeated fields, so the target's MIME list briefly holds the other query's
  // raw specs too. The swap must come afterwards to replace that list with the combined one.
  target->MergeFrom(other);
  target->mutable_mime_type_specs()->Swap(&result);
  return true;
}

// `old_id` must not refer to a string inside `query`: the first replacement would change it, and
// later comparisons would use the new id.
void ReplaceIdInQuery(const std::string& old_id, const std::string& new_id,
                      ItemQueryRequest* query) {
  for (auto& parent : *query->mutable_parent_specs()) {
    if (parent.id() == old_id) parent.set_id(new_id);
  }
  if (query->item_id() == old_id) query->set_item_id(new_id);
}

bool HasFullTextTerms(const ItemQueryRequest& query) { return query.full_text_specs_size() > 0; }

ItemQueryRequest MakeLocalFullTextFallback(const ItemQueryRequest& query) {
  ItemQueryRequest fallback = query;
  // Existing title specs win, and the full-text terms are then simply dropped. Otherwise a negated
  // term "foo" becomes a negated title-contains "foo".
  if (fallback.title_specs_size() == 0) {
    for (auto& full_text : *fallback.mutable_full_text_specs()) {
      torvy::ds::TitleSpec* title = fallback.add_title_specs();
      title->set_match_kind(torvy::ds::TitleSpec::CONTAINS);
      title->set_title(std::move(*full_text.mutable_text()));
      title->set_negate(full_text.negate());
    }
  }
  torvy::ds::SortSpec* sort = fallback.mutable_sort_spec();
  sort->set_sort_order(torvy::ds::SortSpec::TITLE);
  sort->set_direction(torvy::ds::SortSpec::ASCENDING);
  fallback.clear_full_text_specs();
  return fallback;
}

CloudItemQueryRequest MakeSpacesQuery(int include_glimra, bool subscribed_only) {
  return SpaceQuery(include_glimra, subscribed_only);
}

CloudItemQueryRequest MakeRootSpacesQuery(int include_glimra, bool subscribed_only) {
  CloudItemQueryRequest cloud_request = SpaceQuery(include_glimra, subscribed_only);
  cloud_request.set_restrict_to_root(true);
  return cloud_request;
}

CloudItemQueryRequest MakeRootFolderQuery(bool subscribed_only) {
  // The 0 keeps this query to the TORVY space alone.
  CloudItemQueryRequest cloud_request = SpaceQuery(0, subscribed_only);
  cloud_request.set_restrict_to_root(true);
  cloud_request.mutable_request()->add_mime_type_specs()->set_mime_type(kFolderMimeType);
  return cloud_request;
}

CloudItemQueryRequest MakeRootItemQuery() {
  CloudItemQueryRequest cloud_request;
  cloud_request.mutable_request()->set_item_id(kRootSpecialName);
  return cloud_request;
}

CloudItemQueryRequest MakeTeamTorvyQuery(const std::string& team_torvy_id) {
  CloudItemQueryRequest cloud_request;
  cloud_request.mutable_request()->add_team_torvy_ids(team_torvy_id);
  return cloud_request;
}

CloudItemQueryRequest MakeTeamTorvyFolderQuery(const std::string& team_torvy_id) {
  CloudItemQueryRequest cloud_request = MakeTeamTorvyQuery(team_torvy_id);
  cloud_request.mutable_request()->add_mime_type_specs()->set_mime_type(kFolderMimeType);
  return cloud_request;
}

}  // namespace vasko
