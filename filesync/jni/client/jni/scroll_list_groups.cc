/*
 * Copies plain group records one by one into a protobuf message and returns its wire bytes,
 * keeping no state between calls.
 */
#include "filesync/jni/client/jni/scroll_list_groups.h"

#include "vasko/client/android/vasko_proto_portable.pb.h"

namespace vasko {

std::string SerializeScrollListGroups(const std::vector<ScrollListGroupRecord>& groups) {
  ScrollListGroupsResponse response;
  for (const ScrollListGroupRecord& record : groups) {
    ScrollListGroup* group = response.add_groups();
    group->set_start(record.start);
    group->set_count(record.count);
    if (record.item != nullptr) *group->mutable_item() = *record.item;
    // A kind number the enum doesn't define leaves the field unset, yet the group still goes out
    // with its start and count.
    if (ScrollListGroup_Kind_IsValid(record.kind)) {
      group->set_kind(static_cast<ScrollListGroup_Kind>(record.kind));
    }
  }
  return response.SerializeAsString();
}

}  // namespace vasko
