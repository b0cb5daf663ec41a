// The groups of a live list as the serialized vasko::ScrollListGroupsResponse that
// Quillbind__ScrollList.native_getGroups returns, from plain records, so that this file
// needs neither the live list nor its group spans. Thread-compatible.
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
