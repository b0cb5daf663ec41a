// ItemMatcher: answers in memory, without the database, whether one item satisfies an
// item query. The live list tests changed items with it, the change-fetch task fetched
// ones.
//
// A matcher is immutable once created; Matches only reads the matcher and the item and
// allocates nothing, so one matcher may serve several threads at once.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_MATCHER_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_MATCHER_H_

#include <memory>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ItemMatcher {
 public:
  virtual ~ItemMatcher() = default;

  // The real id of the user's root folder, or null when it is not known.
  virtual const std::string* root_id() const = 0;

  // True when `item` satisfies the query.
  virtual bool Matches(const torvy::ds::Item& item) const = 0;
};

// Makes a matcher for `query`; `root_id` (may be null) resolves the alias "root".
// Returns SUCCESS with `*matcher` set, or, with `*matcher` null and the reason in
// `*reason` (when given):
//   UNSUPPORTED      the local store's rules refuse the query (IsQuerySupported), or it
//                    has conditions the matcher cannot evaluate (ancestor specs, an item
//                    or TeamTorvys named only by stable id);
//   INVALID_ARGUMENT the query references "root" and no root id is given.
// The matcher never admits an item that the query excludes.
torvy::ds::Status CreateItemMatcher(const torvy::ds::ItemQueryRequest& query,
                                    const std::string* root_id,
                                    std::unique_ptr<ItemMatcher>* matcher,
                                    std::string* reason = nullptr);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_MATCHER_H_
