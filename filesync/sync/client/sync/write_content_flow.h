// The write path of an open content context.
//
// WriteContentTask ("WriteContentTask"): one engine write, truncate or flush call. It
// buffers small sequential writes in the context's `write_buffer` (up to 128 KiB) and
// hands the buffer to the write content flow when it must reach the content cache: at the
// first write of the context, when the buffer is full, before a non-contiguous write, and
// for every flush and truncate. A failure fixes the context's `write_status`: every later
// write, truncate, flush or read of that context answers it, and once bytes may have
// reached the entry the item is marked "lost-write" (RecordLostWrite).
//
// The write content flow completes the cached copy of the cloud revision before the first
// change, opens the entry for writing, records "dirty-handle" in the item in its own
// committed transaction before any byte reaches the cache, writes or truncates the entry,
// and for a flush or truncate records the local size and times in the item and queues (or
// refreshes) a content upload, unless the item is never uploaded (then its entry is
// pinned). The read, fetch and close tasks run it in flush mode.
//
// Engine thread only, inside execution contexts of the pool (a write that only joins the
// buffer runs on the engine thread directly: it never waits).
#ifndef FILESYNC_SYNC_CLIENT_SYNC_WRITE_CONTENT_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_WRITE_CONTENT_FLOW_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {

class ExecutionContext;
class TaskContext;

// Bytes buffered before a write is handed to the cache.
inline constexpr int64_t kWriteBufferLimit = 131072;

class ItemChangeBatch;

enum class WriteContentMode : int32_t { kFlush = 0, kWrite = 1, kTruncate = 2 };

// Runs the write content flow once for `context` in its own task context: a flush or
// truncate ends by committing the metadata transaction (rolled back on failure).
// `truncate_offset` is the new size in truncate mode, else 0.
Status RunWriteContentFlow(WriteContentMode mode, int64_t truncate_offset,
                           const std::shared_ptr<ContentContextImpl>& context,
                           const TaskReferences& environment,
                           ExecutionContext* execution, const Clock* clock = Clock::Real());

// Called when a write of `context`'s handle failed after the "dirty-handle" marker was
// written, so that bytes of it may have reached the entry over its last version: marks
// the item's entry as holding no whole version ("lost-write") in a transaction of its
// own, so that neither the last close nor the next start takes it for content. A
// failure to is logged and answered.
Status RecordLostWrite(const ContentContextImpl& context, const TaskReferences& environment,
                       ExecutionContext* execution);

// Whether a write task that answered `status` may have left its entry without a whole
// version: every failure of the write content flow may; the write step's own refusals
// (a bad offset, a closed context, an item that may not be written) touch nothing.
bool WriteFailureMayTearTheEntry(Status status);

// Removes from `item` the marks of a lost write: "dirty-handle", "lost-write" and the local
// content size, so that the item is read as its cloud revision again.
void ForgetLostWrite(torvy::ds::Item* item);

// Inside the caller's open transaction in `task_context`: erases the queued uploads of the
// item `stable_id` that carry the entry `entry_id` of a lost write. The entry's dirty marks
// go once that transaction commits; the caller then removes the entry from the cache.
Status EraseUploadsOfLostEntry(int64_t stable_id, int64_t entry_id,
                               const TaskReferences& environment, TaskContext* task_context,
                               ExecutionContext* execution);

// Runs the write content flow once in the caller's `task_context`. A flush or truncate
// leaves its metadata transaction open there, so that the caller's own writes join it;
// the caller commits or rolls it back, and clears the context's `has_unflushed_writes`
// only once that commit succeeded. The item changes of the flow's transactions go to
// `transaction` (the caller's), whose observers hear of them after the commit.
Status RunWriteContentFlowInTaskContext(WriteContentMode mode, int64_t truncate_offset,
                                        TaskContext* task_context, ItemChangeBatch* transaction,
                                        const std::shared_ptr<ContentContextImpl>& context,
                                        const TaskReferences& environment,
                                        ExecutionContext* execution, const Clock* clock);

class WriteContentTask : public SyncEngineTask {
 public:
  // `value` is the offset of a write, the new size of a truncate, 0 for a flush.
  WriteContentTask(TaskKey key, WriteContentMode mode, int64_t value, ByteBuffer data,
                   std::shared_ptr<ContentContextImpl> context,
                   const TaskReferences& environment, const Clock* clock = Clock::Real());
  WriteContentTask(const WriteContentTask&) = delete;
  WriteContentTask& operator=(const WriteContentTask&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  bool CanRunAlongside(const SyncEngineTask& other) const override;
  std::shared_ptr<ContentContextImpl> GetContentContext() const override { return context_; }

 private:
  // The write only joins the context's buffer, which stays under the limit: `WriteStep`
  // then answers SUCCESS without reaching the cache or waiting, and without `execution`.
  bool OnlyGathers() const;
  Status WriteStep(ExecutionContext* execution);
  // Appends the data at the offset to the empty or contiguous buffer.
  void Buffer();

  const TaskKey key_;
  const WriteContentMode mode_;
  const int64_t value_;
  ByteBuffer data_;
  const std::shared_ptr<ContentContextImpl> context_;
  // The engine's references without its start-up options, which no write reads: copying
  // them for every write would cost more than buffering the write.
  const TaskReferences environment_;
  const Clock* const clock_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_WRITE_CONTENT_FLOW_H_
