// The Android log interface as the deliverables call it: priorities and the three writers.
//
// This host has no log daemon. The stand-in keeps every line in memory (see log_testing.h)
// and, when the environment variable PLATFORM_LOG_FILE names a file, also appends it there
// as "P/tag: text", so a test can read what a process logged before it died. It never writes
// to standard error. All functions are thread-safe.
#ifndef PLATFORM_ANDROID_LOG_H_
#define PLATFORM_ANDROID_LOG_H_

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
} android_LogPriority;

// Writes one line. The formatting writers cut the formatted text at 1023 bytes, as the
// phone does; __android_log_write keeps it whole. A null tag is logged as the empty tag, a null text as "(null)".
// Returns the number of text bytes written, or a negative errno value.
int __android_log_write(int prio, const char* tag, const char* text);

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_ANDROID_LOG_H_
