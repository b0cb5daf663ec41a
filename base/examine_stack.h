// Writing stacks and the executable memory map as text.
//
// DumpStackTrace captures the calling thread's return addresses and hands one line per
// frame to a writer. It formats into fixed stack buffers and allocates nothing, so the raw
// logger's abort hook may use it after heap corruption. Callable from any thread; the
// frame writers are also safe inside a signal handler when the writer is.
#ifndef BASE_EXAMINE_STACK_H_
#define BASE_EXAMINE_STACK_H_

#include "base/commandlineflags.h"

namespace base_logging {

// Emits one piece of text.
using StackWriter = void (*)(const char* text, void* arg);

// Writes the text to standard error with one write() and leaves errno as it was.
void WriteToStderrPreservingErrno(const char* text, void* arg);

// Where WriteToLog logs: a severity (clamped like every log severity), a file, a line.
struct LogWriterArgs {
  int severity;
  const char* file;
  int line;
};
// Writes the text as one log message at the location in `arg` (a LogWriterArgs*).
void WriteToLog(const char* text, void* arg);

constexpr int kMaxStackFrames = 32;

// Up to kMaxStackFrames return addresses of the caller, skipping `skip_frames` more than
// this function's own frame; one line per frame with the prefix "    ".
void DumpStackTrace(int skip_frames, StackWriter writer, void* arg);

// One frame line: "<prefix>@ <address>  <symbol>\n", the symbol of address - 1 (so a
// return address shows the call), else of the address, else "(unknown)".
void DumpPCAndSymbol(StackWriter writer, void* arg, void* pc, const char* prefix);
// One frame line without the symbol: "<prefix>@ <address>\n".
void DumpPC(StackWriter writer, void* arg, void* pc, const char* prefix);
// A "PC: " line for pc when it is not null, then every frame with the prefix "    ".
// Frames are symbolised when the symbolise-frames switch is on.
void DumpStackFramesWithPC(void* pc, void* const* frames, int count, StackWriter writer,
                           void* arg);

// "--- Memory map: ---" and one line per executable mapping with a file name (every
// mapping when the list-all-mappings flag is on).
void WriteMemoryMap(StackWriter writer, void* arg);

// The list-all-mappings flag: WriteMemoryMap lists every mapping when it is on.
BASE_DECLARE_bool(list_all_mappings);

// Writes the calling thread's stack to standard error, skipping `skip_frames` frames
// beyond this one, and aborts.
[[noreturn]] void DumpStackTraceAndAbort(int skip_frames);

// The symbolise-frames switch (true by default).
bool SymbolizeStackFrames();
void SetSymbolizeStackFrames(bool on);

}  // namespace base_logging

#endif  // BASE_EXAMINE_STACK_H_
