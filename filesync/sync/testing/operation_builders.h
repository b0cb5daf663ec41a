// Builders of queue operations for tests: items with a stable id, a title and parent stable
// ids, and the operation kinds (create, copy, update, move, trash, delete, upload) as the
// commit flow hands them to the queue (no cloud ids). Also a counting id source.
#ifndef FILESYNC_SYNC_TESTING_OPERATION_BUILDERS_H_
#define FILESYNC_SYNC_TESTING_OPERATION_BUILDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {
namespace testing_support {

// Builds the operations that queue tests feed in, and numbers them from a plain counter. An
// operation's kind shows in which items it holds: only a final one for a create or copy, only an
// initial one for a delete, and both for an update, move, rename, trash or upload. The helpers are
// layered: QueueItem makes the items, UpdateOp pairs a before with an after, and the other
// two-item helpers go through UpdateOp.
class CountingIdSource : public OperationIdSource {
 public:
  // `last` counts as already used: a source made with 5 hands out 6 next, and last() then returns
  // 6.
  explicit CountingIdSource(int64_t last = 0) : last_(last) {}
  int64_t NextOperationId() override { return ++last_; }
  int64_t last() const { return last_; }

 private:
  int64_t last_;
};

inline torvy::ds::Item QueueItem(int64_t stable_id, const std::vector<int64_t>& parents = {},
                                 const std::string& title = "", bool folder = false) {
  torvy::ds::Item item;
  item.set_id("");
  item.set_stable_id(stable_id);
  // An empty title is replaced by one derived from the stable id, so QueueItem(7) is titled
  // "item-7". Two items of the same id therefore agree on the title unless a test passes one.
  item.set_title(title.empty() ? "item-" + std::to_string(stable_id) : title);
  item.set_mime_type(folder ? kFolderMimeType : "text/plain");
  for (int64_t parent : parents) item.add_parent_stable_id(parent);
  return item;
}

inline Operation CreateOp(int64_t stable_id, const std::vector<int64_t>& parents = {},
                          bool folder = false) {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_final_item() = QueueItem(stable_id, parents, "", folder);
  return operation;
}

inline Operation CopyOp(int64_t stable_id, int64_t source, const std::vector<int64_t>& parents) {
  Operation operation = CreateOp(stable_id, parents);
  operation.set_source_stable_id(source);
  return operation;
}

// An update from `before` to `after` (items of the same stable id).
inline Operation UpdateOp(const torvy::ds::Item& before, const torvy::ds::Item& after) {
  Operation operation;
  operation.set_stable_id(after.stable_id());
  *operation.mutable_initial_item() = before;
  *operation.mutable_final_item() = after;
  return operation;
}

inline Operation MoveOp(int64_t stable_id, const std::vector<int64_t>& from,
                        const std::vector<int64_t>& to, bool folder = false) {
  // Both sides get the same default title, so only the parents differ.
  return UpdateOp(QueueItem(stable_id, from, "", folder), QueueItem(stable_id, to, "", folder));
}

inline Operation RenameOp(int64_t stable_id, const std::vector<int64_t>& parents,
                          const std::string& from, const std::string& to) {
  return UpdateOp(QueueItem(stable_id, parents, from), QueueItem(stable_id, parents, to));
}

inline Operation TrashOp(int64_t stable_id, const std::vector<int64_t>& parents) {
  // The parents stay the same on both sides; the trashed flag is the only change.
  torvy::ds::Item trashed = QueueItem(stable_id, parents);
  trashed.set_trashed(true);
  return UpdateOp(QueueItem(stable_id, parents), trashed);
}

inline Operation DeleteOp(int64_t stable_id, const std::vector<int64_t>& parents = {}) {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_initial_item() = QueueItem(stable_id, parents);
  return operation;
}

inline Operation UploadOp(int64_t stable_id, int64_t content_entry,
                          const std::vector<int64_t>& parents = {}) {
  // The two items are equal, so only the content entry set below sets this apart from an update
  // that changes nothing.
  Operation operation = UpdateOp(QueueItem(stable_id, parents), QueueItem(stable_id, parents));
  operation.mutable_content_upload()->mutable_content_entry()->set_id(content_entry);
  return operation;
}

inline std::vector<int64_t> Ids(const ::google::protobuf::RepeatedField<int64_t>& values) {
  return std::vector<int64_t>(values.begin(), values.end());
}

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_OPERATION_BUILDERS_H_
