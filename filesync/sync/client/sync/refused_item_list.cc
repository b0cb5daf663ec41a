#include "filesync/sync/client/sync/refused_item_list.h"

#include <string_view>

namespace vasko {
namespace {

// A cloud id on a line of its own: neither empty nor holding a line break or a space.
bool StorableId(std::string_view id) {
  return !id.empty() && id.find_first_of(" \n") == std::string_view::npos;
}

}  // namespace

RefusedItemList RefusedItemList::Parse(const std::string& stored) {
  RefusedItemList list;
  size_t start = 0;
  while (start < stored.size()) {
    size_t end = stored.find('\n', start);
    if (end == std::string::npos) end = stored.size();
    const std::string_view line(stored.data() + start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 4) continue;
    int count = 0;
    bool digits = true;
    for (char c : line.substr(0, space)) {
      if (c < '0' || c > '9') digits = false;
      count = count * 10 + (c - '0');
    }
    const std::string_view id = line.substr(space + 1);
    if (!digits || !StorableId(id)) continue;
    list.fetches_[std::string(id)] = count;
  }
  return list;
}

std::string RefusedItemList::Serialize() const {
  std::string out;
  for (const auto& [id, count] : fetches_) {
    out += std::to_string(count) + " " + id + "\n";
  }
  return out;
}

void RefusedItemList::Landed(const std::string& item_id) { fetches_.erase(item_id); }

void RefusedItemList::Refused(const std::string& item_id, bool from_change_feed) {
  if (from_change_feed) {
    if (StorableId(item_id)) fetches_[item_id] = 0;
  }
  // Refused by a fetch by id: an item on the list keeps its count; one that is not (given
  // up, or fetched for another reason) is not put back, so no fetch by id starts another.
}

std::vector<std::string> RefusedItemList::TakeFetches(std::vector<std::string>* given_up) {
  std::vector<std::string> to_fetch;
  for (auto it = fetches_.begin(); it != fetches_.end();) {
    if (it->second >= kMaxFetches) {
      given_up->push_back(it->first);
      it = fetches_.erase(it);
      continue;
    }
    ++it->second;
    to_fetch.push_back(it->first);
    ++it;
  }
  return to_fetch;
}

int RefusedItemList::fetches(const std::string& item_id) const {
  auto found = fetches_.find(item_id);
  return found == fetches_.end() ? -1 : found->second;
}

}  // namespace vasko
