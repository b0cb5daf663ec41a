#include "filesync/base/client/common/item_matcher.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/query_support.h"

namespace vasko {
namespace {

using torvy::ds::DateSpec;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::TitleSpec;

char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// True when `word` (already lower case) occurs in `title` at `pos`, ignoring ASCII case.
bool WordAt(const std::string& title, size_t pos, const std::string& word) {
  if (title.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (ToLowerAscii(title[pos + i]) != word[i]) return false;
  }
  return true;
}

// True when `word` starts the title or follows one of its blanks.
bool TitleHasWordStart(const std::string& title, const std::string& word) {
  if (WordAt(title, 0, word)) return true;
  for (size_t pos = title.find(' '); pos != std::string::npos; pos = title.find(' ', pos + 1)) {
    if (WordAt(title, pos + 1, word)) return true;
  }
  return false;
}

// The lower-case words of a contains-title spec: cut at blanks and underscores.
std::vector<std::string> TitleWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '_') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(ToLowerAscii(c));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool DateHolds(int64_t value, const DateSpec& spec) {
  switch (spec.comparison()) {
    case DateSpec::LESS_OR_EQUAL: return value <= spec.time_millis();
    case DateSpec::LESS: return value < spec.time_millis();
    case DateSpec::EQUAL: return value == spec.time_millis();
    case DateSpec::GREATER: return value > spec.time_millis();
    case DateSpec::GREATER_OR_EQUAL: return value >= spec.time_millis();
  }
  return false;
}

bool DatesHold(bool has_value, int64_t value,
               const google::protobuf::RepeatedPtrField<DateSpec>& specs) {
  if (specs.empty()) return true;
  if (!has_value) return false;
  return std::all_of(specs.begin(), specs.end(),
                     [value](const DateSpec& spec) { return DateHolds(value, spec); });
}

template <typename Container, typename Value>
bool Contains(const Container& container, const Value& value) {
  return std::find(container.begin(), container.end(), value) != container.end();
}

bool IsInTeamTorvy(const Item& item) {
  return item.team_torvy_stable_id() > 0 || !item.team_torvy_id().empty();
}

// The flag test of the trashed and explicitly-trashed conditions: the item has the flag
// with the query's value, and an item trashed by someone else only counts inside a
// TeamTorvy, and never as that TeamTorvy's root.
bool TrashFlagHolds(bool query_value, bool item_has, bool item_value, const Item& item) {
  if (!item_has || item_value != query_value) return false;
  if (query_value && !item.owned_by_me()) {
    return IsInTeamTorvy(item) && !IsTeamTorvyRoot(item);
  }
  return true;
}

class QueryItemMatcher final : public ItemMatcher {
 public:
  QueryItemMatcher(const ItemQueryRequest& query, const std::string* root_id)
      : query_(query), has_root_id_(root_id != nullptr) {
    if (has_root_id_) root_id_ = *root_id;
    const std::string* root = has_root_id_ ? &root_id_ : nullptr;
    if (query_.has_item_id()) resolved_item_id_ = IdOrRoot(query_.item_id(), root);
    for (const auto& parent : query_.parent_specs()) {
      resolved_parent_ids_.push_back(IdOrRoot(parent.id(), root));
    }
    for (const TitleSpec& spec : query_.title_specs())
      title_words_.push_back(TitleWords(spec.title()));
  }

  const std::string* root_id() const override { return has_root_id_ ? &root_id_ : nullptr; }

  bool Matches(const Item& item) const override {
    if (query_.has_item_id() && item.id() != resolved_item_id_) return false;
    if (!ParentsHold(item)) return false;
    for (const auto& spec : query_.source_specs()) {
      if (!Contains(item.source(), spec.source())) return false;
    }
    if (!TitlesHold(item)) return false;
    if (!MimeTypesHold(item)) return false;
    if (!SpacesHold(item)) return false;
    if (!DatesHold(item.has_modified_date_millis(), item.modified_date_millis(),
                   query_.modified_date_specs())) {
      return false;
    }
    if (!DatesHold(item.has_last_viewed_by_me_date_millis(), item.last_viewed_by_me_date_millis(),
                   query_.last_viewed_by_me_date_specs())) {
      return false;
    }
    if (!OwnersHold(item)) return false;
    if (query_.has_trashed() &&
        !TrashFlagHolds(query_.trashed(), item.has_trashed(), item.trashed(), item)) {
      return false;
    }
    if (query_.has_hidden() && (!item.has_hidden() || item.hidden() != query_.hidden())) {
      return false;
    }
    if (query_.has_starred() && (!item.has_starred() || item.starred() != query_.starred())) {
      return false;
    }
    if (query_.has_explicitly_trashed() &&
        !TrashFlagHolds(query_.explicitly_trashed(), item.has_explicitly_trashed(),
                        item.explicitly_trashed(), item)) {
      return false;
    }
    if (query_.has_shared_with_me()) {
      if (!item.has_shared_with_me_date_millis()) return false;
      const bool shared = !item.owned_by_me() && item.shared_with_me_date_millis() > 0;
      if (shared != query_.shared_with_me()) return false;
    }
    if (!LocalPropertyHolds(item)) return false;
    // The local store reads "pinned" from the local property of that name.
    if (query_.has_pinned() && IsPinned(item) != query_.pinned()) return false;
    if (!DatesHold(item.has_shared_with_me_date_millis(), item.shared_with_me_date_millis(),
                   query_.shared_with_me_date_specs())) {
      return false;
    }
    for (const auto& spec : query_.folder_feature_specs()) {
      if (!Contains(item.folder_feature(), spec.feature())) return false;
    }
    if (!query_.has_item_id() && item.parent_size() == 0 && item.has_subscribed() &&
        !item.subscribed()) {
      return false;  // an unsubscribed orphan
    }
    if (query_.parent_specs_size() > 0) return true;
    return CorpusHolds(item);
  }

 private:
  bool ParentsHold(const Item& item) const {
    for (int i = 0; i < query_.parent_specs_size(); ++i) {
      const auto& spec = query_.parent_specs(i);
      const bool found = spec.has_stable_id() ? Contains(item.parent_stable_id(), spec.stable_id())
                                              : Contains(item.parent(), resolved_parent_ids_[i]);
      if (found == spec.negate()) return false;
    }
    return true;
  }

  bool TitlesHold(const Item& item) const {
    if (query_.title_specs_size() == 0) return true;
    if (!item.has_title()) return false;
    for (int i = 0; i < query_.title_specs_size(); ++i) {
      const TitleSpec& spec = query_.title_specs(i);
      bool found;
      switch (spec.match_kind()) {
        case TitleSpec::CONTAINS:
          found = std::all_of(
              title_words_[i].begin(), title_words_[i].end(),
              [&](const std::string& word) { return TitleHasWordStart(item.title(), word); });
          break;
        case TitleSpec::EXACT: found = item.title() == spec.title(); break;
        default: found = false; break;
      }
      if (found == spec.negate()) return false;
    }
    return true;
  }

  bool MimeTypesHold(const Item& item) const {
    bool has_permitted = false;
    bool permitted = false;
    for (const auto& spec : query_.mime_type_specs()) {
      const bool equal = item.has_mime_type() && item.mime_type() == spec.mime_type();
      if (spec.negate()) {
        if (equal) return false;
      } else {
        has_permitted = true;
        permitted = permitted || equal;
      }
    }
    return !has_permitted || permitted;
  }

  bool SpacesHold(const Item& item) const {
    bool all_zero = true;
    for (const auto& spec : query_.space_specs()) {
      if (!spec.has_space()) continue;
      if (spec.space() == torvy::ds::UNKNOWN_SPACE) continue;
      all_zero = false;
      for (const auto& space : item.space()) {
        if (space.space() == spec.space()) return true;
      }
    }
    return all_zero;
  }

  bool OwnersHold(const Item& item) const {
    for (const auto& spec : query_.owner_specs()) {
      bool found;
      if (spec.user() == kUserMe) {
        found = item.owned_by_me();
      } else {
        found = std::any_of(item.owner().begin(), item.owner().end(), [&](const auto& owner) {
          return owner.id() == spec.user() || owner.email_address() == spec.user();
        });
      }
      if (found == spec.negate()) return false;
    }
    return true;
  }

  bool LocalPropertyHolds(const Item& item) const {
    if (!query_.has_local_property_key()) return true;
    const auto* property = FindLocalProperty(query_.local_property_key(), item);
    if (property == nullptr) return false;
    if (query_.has_local_property_bool_value()) {
      return property->bool_value() == query_.local_property_bool_value();
    }
    if (query_.has_local_property_int_value()) {
      return property->int_value() == query_.local_property_int_value();
    }
    if (query_.has_local_property_string_value()) {
      return property->string_value() == query_.local_property_string_value();
    }
    return true;
  }

  bool CorpusHolds(const Item& item) const {
    if (query_.team_torvy_ids_size() == 0) {
      return item.team_torvy_id().empty() || item.subscribed() || IsTeamTorvyRoot(item);
    }
    if (query_.team_torvy_ids(0) == kAllTeamTorvys) return true;
    return Contains(query_.team_torvy_ids(), item.team_torvy_id());
  }

  const ItemQueryRequest query_;
  bool has_root_id_;
  std::string root_id_;
  std::string resolved_item_id_;
  std::vector<std::string> resolved_parent_ids_;
  std::vector<std::vector<std::string>> title_words_;  // per title spec
};

torvy::ds::Status Refuse(torvy::ds::Status status, const char* text, std::string* reason) {
  VASKO_LOG_INFO("Item matcher not created: %s", text);
  if (reason != nullptr) *reason = text;
  return status;
}

}  // namespace

torvy::ds::Status CreateItemMatcher(const ItemQueryRequest& query, const std::string* root_id,
                                    std::unique_ptr<ItemMatcher>* matcher, std::string* reason) {
  matcher->reset();
  if (!IsQuerySupported(query)) {
    return Refuse(torvy::ds::UNSUPPORTED, "the query is not supported locally", reason);
  }
  if (QueryReferencesRoot(query) && root_id == nullptr) {
    return Refuse(torvy::ds::INVALID_ARGUMENT,
                  "the query references the root folder and its id is not known", reason);
  }
  if (query.ancestor_specs_size() > 0) {
    return Refuse(torvy::ds::UNSUPPORTED, "ancestor specs cannot be evaluated in memory", reason);
  }
  if (query.stable_id() > 0 && !query.has_item_id()) {
    return Refuse(torvy::ds::UNSUPPORTED, "an item named only by stable id cannot be matched",
                  reason);
  }
  if (query.team_torvy_stable_ids_size() > 0 && query.team_torvy_ids_size() == 0) {
    return Refuse(torvy::ds::UNSUPPORTED, "TeamTorvys named only by stable id cannot be matched",
                  reason);
  }
  *matcher = std::make_unique<QueryItemMatcher>(query, root_id);
  return torvy::ds::SUCCESS;
}

}  // namespace vasko
