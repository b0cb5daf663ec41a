// Stacks of other live threads.
//
// The calling thread captures its own stack directly; any other registered thread is asked
// through a dedicated signal (30) to capture its stack in its signal handler and hand it
// back within a timeout. The handler is installed only when the signal policy enables the
// "stackdump" group (off by default), so by default every request fails at once.
// Requests are serialised; any thread may dump.
#ifndef BASE_THREAD_THREAD_DUMP_H_
#define BASE_THREAD_THREAD_DUMP_H_

#include <ucontext.h>

#include "base/thread/thread.h"

namespace base_internal {

constexpr int kStackDumpSignal = 30;
constexpr int kSnapshotFrames = 32;
constexpr int kSnapshotLabelSize = 1000;

// A thread's stack, filled on the thread it describes.
struct ThreadStackSnapshot {
  void* frames[kSnapshotFrames];
  int frame_count = 0;
  ucontext_t context;    // zero when captured outside a signal handler
  bool has_context = false;
  char label[kSnapshotLabelSize];  // the thread context's label, or empty
};

// Builds the request object once and installs the signal handler when the policy allows
// and it is not installed yet. The first Thread::Start calls it.
void InitThreadStackDumps();
bool ThreadStackDumpHandlerInstalled();

// Fills `snapshot` on the calling thread; `context` may be null.
void CaptureThreadStackSnapshot(const ucontext_t* context, int skip_frames,
                                ThreadStackSnapshot* snapshot);

// Asks `record`'s thread for its snapshot; false when the handler is not installed, the
// thread is gone, the wait timed out, or (with `wait` false) another request is running or
// the thread list is busy. The caller keeps the record alive until its thread is sent the
// request (the record is read under the thread list's mutex, so that reading is ordered
// before the record's removal).
bool RequestThreadStackSnapshot(LiveThread* record, int timeout_ms, bool wait,
                                ThreadStackSnapshot* snapshot);

// The interrupted program counter (when there is one) followed by the frames; at most
// `max` addresses. Returns the count.
int ThreadStackSnapshotAddresses(const ThreadStackSnapshot& snapshot, void** addresses, int max);

struct ThreadDumpOptions {
  bool (*filter)(LiveThread* record, void* arg) = nullptr;
  void* filter_arg = nullptr;
  // Called for every visited thread; the snapshot is null when none could be had.
  void (*printer)(LiveThread* record, const ThreadStackSnapshot* snapshot, void* arg) = nullptr;
  void* printer_arg = nullptr;
  void (*summary)(LiveThread* record, const ThreadStackSnapshot* snapshot,
                  void* const* creator_frames, int creator_frame_count, void* arg) = nullptr;
  void* summary_arg = nullptr;
  int timeout_ms = 1000;
  bool wait = true;  // false: give up when the thread list or the request is busy
};

// Dumps every live thread that passes the filter. Returns the number of threads without a
// stack, or -1 when told not to wait and the thread list was busy.
int DumpThreadStacks(const ThreadDumpOptions& options);

// Writes to file descriptor 2.
class StderrThreadStackWriter {
 public:
  virtual ~StderrThreadStackWriter() = default;
  virtual void Write(const char* text, size_t length);
};

}  // namespace base_internal

#endif  // BASE_THREAD_THREAD_DUMP_H_
