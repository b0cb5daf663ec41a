// The groups of a live list as the serialized vasko::ScrollListGroupsResponse that
// Quillbind__ScrollList.native_getGroups returns. The message's ScrollListGroup and the live
// list's group record share one name, so the two never meet in one file: the list side
// hands over plain records. Thread-compatible.
#ifndef FILESYNC_JNI_CLIENT_JNI_SCROLL_LIST_GROUPS_H_
#define FILESYNC_JNI_CLIENT_JNI_SCROLL_LIST_GROUPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

struct ScrollListGroupRecord {
  int32_t start = 0;
  int32_t count = 0;
  const torvy::ds::Item* item = nullptr;  // copied into the message
  int32_t kind = 0;
};

// Fields 1 start, 2 count, 3 the item, 4 kind, one group per record in order.
std::string SerializeScrollListGroups(const std::vector<ScrollListGroupRecord>& groups);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_SCROLL_LIST_GROUPS_H_
