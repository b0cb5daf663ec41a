// RefusedItemList: the cloud ids of the items whose cloud version the local store refused
// in a merge (no local title, a title that exists or is invalid), each with the number of
// fetches by id made for it since the change feed last brought it. The merge that refuses
// an item stores the list in its own commit (as the corpus property "refused-item-ids"),
// so a kill before the fetch, a fetch that fails offline or a second refusal leaves the
// item on record instead of on its stale copy unseen; every merge that moves a change id
// fetches the items on record again, until one lands or the feed brings a new version, at
// most `kMaxFetches` times each: a refusal that lasts is given up and reported, never
// fetched in a loop.
//
// A plain value; the merge task builds one per run on the engine thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_REFUSED_ITEM_LIST_H_
#define FILESYNC_SYNC_CLIENT_SYNC_REFUSED_ITEM_LIST_H_

#include <map>
#include <string>
#include <vector>

namespace vasko {

// The corpus local property that holds the list.
inline constexpr char kRefusedItemIdsProperty[] = "refused-item-ids";

class RefusedItemList {
 public:
  // Fetches by id made for one refused change before it is given up.
  static constexpr int kMaxFetches = 5;

  // The list a stored value holds; lines that cannot be read are dropped. The stored form
  // is one line per item: its fetch count, a space, its cloud id.
  static RefusedItemList Parse(const std::string& stored);
  std::string Serialize() const;

  // The item's cloud version landed (or its deletion did): it leaves the list.
  void Landed(const std::string& item_id);
  // The store refused the item's cloud version. A version that came by the change feed is
  // new: the item is on the list with its fetches counted from 0. One that came by a fetch
  // by id changes nothing: an item on the list keeps its count, and one that is not (given
  // up, or fetched for another reason) is not put on it.
  void Refused(const std::string& item_id, bool from_change_feed);
  // The items to fetch now, each counted as fetched once more. Items already fetched
  // `kMaxFetches` times leave the list instead and are appended to `given_up`.
  std::vector<std::string> TakeFetches(std::vector<std::string>* given_up);

  bool empty() const { return fetches_.empty(); }
  // The fetch count of `item_id`; -1 when it is not on the list.
  int fetches(const std::string& item_id) const;

 private:
  std::map<std::string, int> fetches_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_REFUSED_ITEM_LIST_H_
