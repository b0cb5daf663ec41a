// Log lines of remotebench: every message goes to the Android log under one of the program's
// tags and, while the PC has switched it on, to the debug file /data/remotebench.log with a
// one-letter priority prefix ("D ", "E ", "W ", none for info).
//
// The debug file is shared by the main loop, the key thread and the tests' worker threads:
// every function here is callable from any thread (one lock serialises the file).
#ifndef FACTORY_TEST_REMOTEBENCH_RB_LOG_H_
#define FACTORY_TEST_REMOTEBENCH_RB_LOG_H_

#include "android/log.h"

namespace remotebench {

// Tags of the program's parts.
inline constexpr char kLoopTag[] = "RemoteBench";
inline constexpr char kHandlerTag[] = "REMOTEBENCH";
inline constexpr char kPluginTag[] = "remotebench";

// The debug file's phone path and the size above which it is emptied when opened.
inline constexpr char kDebugFileDir[] = "/data";
inline constexpr char kDebugFileName[] = "remotebench.log";
inline constexpr long kDebugFileMaxBytes = 0x80000;

// Writes one printf-style line to the Android log (`prio`, `tag`) and to the debug file.
// ANDROID_LOG_WARN goes to the Android log at the error priority, as the program always did.
void rb_log(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// `dbgMsg2FileEnable`: switches writing to the debug file on or off (off at start).
void dbgMsg2FileEnable(bool enable);
bool dbgMsg2FileEnabled();
// `dbgMsg2File`: one line to the debug file when enabled; opens it on first use. Lines are
// cut to 4095 bytes. When the file cannot be opened the line is dropped.
void dbgMsg2File(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the debug file; the next enabled line opens it again (and empties it when it has
// grown past 512 KiB).
void dbgMsg2FileClose();

// The debug file's descriptor while it is open and enabled, else -1. Lock-free, so a signal
// handler may read it and write(2) a line of its own.
int dbgMsg2FileDescriptor();

// The failed-consistency-check line: "!!!!!!!! <func>(), line: <line> Asserted !!!!!!!!".
void rb_assert_failed(const char* tag, const char* func, int line);

}  // namespace remotebench

#define RB_ASSERT(tag, cond)                                   \
  do {                                                         \
    if (!(cond)) remotebench::rb_assert_failed(tag, __func__, __LINE__); \
  } while (0)

#endif  // FACTORY_TEST_REMOTEBENCH_RB_LOG_H_
