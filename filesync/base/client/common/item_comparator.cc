#include "filesync/base/client/common/item_comparator.h"

#include <algorithm>
#include <cstring>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::SortSpec;

template <typename T>
int ThreeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Bytewise over the shorter length; then the shorter id first.
int CompareIds(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  const int bytes = common == 0 ? 0 : memcmp(a.data(), b.data(), common);
  if (bytes != 0) return Sign(bytes);
  return ThreeWay(a.size(), b.size());
}

}  // namespace

int CompareFoldersFirst(const Item& a, const Item& b) {
  const bool a_folder = IsFolder(a);
  const bool b_folder = IsFolder(b);
  if (a_folder == b_folder) return 0;
  return a_folder ? -1 : 1;
}

ItemComparator::ItemComparator(const SortSpec* sort_spec, bool tie_break_by_id,
                               CollatorCompareFunction collate)
    : sort_spec_(sort_spec), tie_break_by_id_(tie_break_by_id), collate_(collate) {
  if (sort_spec_->sort_order() == SortSpec::RELEVANCE) {
    // Once per comparator, not once per comparison: a sort makes millions of these.
    VASKO_LOG_ERROR("Unsupported sort order: RELEVANCE");
  }
}

// What cmp reads of one item, extracted once.
struct ItemComparator::SortKey {
  const Item* item;
  const std::string* id;
  const std::string* title;  // for TITLE
  int64_t value;             // the sort order's numeric field (0 for TITLE and the rest)
  // Local-property matches first (0, 1), then the rest (2, 3); within each, folders
  // first when the sort asks for it (the even value).
  int32_t group;
};

// The parts of the sort spec a comparison reads, read once per cmp or Sort.
struct ItemComparator::Order {
  bool by_title;
  bool descending;
};

ItemComparator::Order ItemComparator::CurrentOrder() const {
  return Order{sort_spec_->sort_order() == SortSpec::TITLE,
               sort_spec_->direction() == SortSpec::DESCENDING};
}

ItemComparator::SortKey ItemComparator::MakeSortKey(const Item* item) const {
  const bool matches_local_property =
      sort_spec_->has_local_property() && LocalPropertyMatches(sort_spec_->local_property(), *item);
  const bool folder_first = sort_spec_->folders_first() && IsFolder(*item);
  SortKey key{item, &item->id(), &item->title(), 0,
              (matches_local_property ? 0 : 2) + (folder_first ? 0 : 1)};
  switch (sort_spec_->sort_order()) {
    case SortSpec::MODIFIED_DATE: key.value = item->modified_date_millis(); break;
    case SortSpec::MODIFIED_BY_ME_DATE: key.value = item->modified_by_me_date_millis(); break;
    case SortSpec::QUOTA_BYTES_USED: key.value = item->quota_bytes_used(); break;
    case SortSpec::LAST_VIEWED_BY_ME_DATE: key.value = item->last_viewed_by_me_date_millis(); break;
    case SortSpec::SHARED_WITH_ME_DATE: key.value = item->shared_with_me_date_millis(); break;
    case SortSpec::STARRED: key.value = item->starred() ? 1 : 0; break;
    case SortSpec::CREATED_DATE: key.value = item->create_date_millis(); break;
    case SortSpec::RECENCY_DATE: key.value = item->recency_date_millis(); break;
    case SortSpec::TRASHED_DATE: key.value = item->trashed_date_millis(); break;
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE:
      key.value = item->last_viewed_or_created_date_millis();
      break;
    default: break;  // TITLE (compared by text), RELEVANCE (logged at construction), unknown orders
  }
  return key;
}

int ItemComparator::CompareKeys(const Order& order, const SortKey& a, const SortKey& b) const {
  // A local-property match comes first whatever the direction; so do folders, which the
  // direction only reorders among themselves.
  if (a.group != b.group) return a.group < b.group ? -1 : 1;
  int result =
      order.by_title
          ? Sign(collate_(a.title->data(), a.title->size(), b.title->data(), b.title->size()))
          : ThreeWay(a.value, b.value);
  if (order.descending) result = -result;
  if (result != 0 || !tie_break_by_id_) return result;
  return CompareIds(*a.id, *b.id);
}

int ItemComparator::cmp(const Item& a, const Item& b) const {
  return CompareKeys(CurrentOrder(), MakeSortKey(&a), MakeSortKey(&b));
}

void ItemComparator::Sort(std::vector<const Item*>* items) const {
  std::vector<SortKey> keys;
  keys.reserve(items->size());
  for (const Item* item : *items) keys.push_back(MakeSortKey(item));
  const Order order = CurrentOrder();
  std::stable_sort(keys.begin(), keys.end(), [this, order](const SortKey& a, const SortKey& b) {
    return CompareKeys(order, a, b) < 0;
  });
  for (size_t i = 0; i < keys.size(); ++i) (*items)[i] = keys[i].item;
}

}  // namespace vasko
