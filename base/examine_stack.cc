/*
 * Turns program counters and the process's memory map into text lines and hands each line to a
 * caller-supplied writer, passing the writer's argument through untouched. A stack dump captures
 * addresses into a local array, then sends every frame through one formatter that consults the
 * symbolise switch. The abort path uses that same dump with a writer to standard error. The frame
 * path formats in fixed local arrays, while the memory map path uses heap buffers and strings, so
 * it needs a working heap.
 */
#include "base/examine_stack.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "absl/debugging/stacktrace.h"
#include "absl/debugging/symbolize.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "base/sysinfo.h"

namespace base_logging {
namespace {

std::atomic<bool> symbolize_stack_frames{true};

constexpr size_t kMemoryMapBufferSize = 4346;

}  // namespace

BASE_DEFINE_bool(list_all_mappings, false,
                 "List every mapping in the memory map, not only the executable ones");

// Relaxed order is enough because the switch publishes no other data.
bool SymbolizeStackFrames() { return symbolize_stack_frames.load(std::memory_order_relaxed); }
void SetSymbolizeStackFrames(bool on) {
  symbolize_stack_frames.store(on, std::memory_order_relaxed);
}

void WriteToStderrPreservingErrno(const char* text, void* /*arg*/) {
  // write() may change errno; restoring it lets a dump run between a failed call and the code that
  // inspects its errno.
  const int saved_errno = errno;
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
  errno = saved_errno;
}

void WriteToLog(const char* text, void* arg) {
  // The argument is dereferenced unchecked, so it must point to a live LogWriterArgs.
  const LogWriterArgs* where = static_cast<const LogWriterArgs*>(arg);
  LogMessage(where->file, where->line, where->severity).stream() << text;
}

void DumpPCAndSymbol(StackWriter writer, void* arg, void* pc, const char* prefix) {
  char symbol[1024];
  // Points at the symbol buffer only after a lookup succeeds, so an unfilled buffer is never
  // printed.
  const char* name = "(unknown)";
  // A return address points behind the call; address - 1 lies inside it.
  if (absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol)) ||
      absl::Symbolize(pc, symbol, sizeof(symbol))) {
    name = symbol;
  }
  char line[1024];
  snprintf(line, sizeof(line), "%s@ %*p  %s\n", prefix, 10, pc, name);
  writer(line, arg);
}

void DumpPC(StackWriter writer, void* arg, void* pc, const char* prefix) {
  char line[100];
  snprintf(line, sizeof(line), "%s@ %*p\n", prefix, 10, pc);
  writer(line, arg);
}

// Reads the switch for each frame, so a change during a dump affects the frames still to come.
static void DumpFrame(StackWriter writer, void* arg, void* pc, const char* prefix) {
  if (SymbolizeStackFrames()) {
    DumpPCAndSymbol(writer, arg, pc, prefix);
  } else {
    DumpPC(writer, arg, pc, prefix);
  }
}

void DumpStackFramesWithPC(void* pc, void* const* frames, int count, StackWriter writer,
                           void* arg) {
  if (pc != nullptr) DumpFrame(writer, arg, pc, "PC: ");
  for (int i = 0; i < count; ++i) DumpFrame(writer, arg, frames[i], "    ");
}

__attribute__((noinline)) void DumpStackTrace(int skip_frames, StackWriter writer, void* arg) {
  void* frames[kMaxStackFrames];
  // The extra 1 drops this function's own frame, which noinline keeps real; inlined, the count
  // would skip a caller instead.
  const int depth = absl::GetStackTrace(frames, kMaxStackFrames, skip_frames + 1);
  DumpStackFramesWithPC(nullptr, frames, depth, writer, arg);
}

void WriteMemoryMap(StackWriter writer, void* arg) {
  std::unique_ptr<char[]> iterator_buffer(new char[kMemoryMapBufferSize]);
  std::unique_ptr<char[]> line(new char[kMemoryMapBufferSize]);
  ProcMapsIterator maps(0, iterator_buffer.get(), kMemoryMapBufferSize);
  if (!maps.Valid()) return;
  writer("--- Memory map: ---\n", arg);
  const bool list_all = FLAGS_list_all_mappings.Get();
  std::string build_dir;
  uint64_t start, end, offset, inode, device;
  const char* permissions;
  const char* filename;
  while (maps.Next(&start, &end, &permissions, &offset, &inode, &filename, &device)) {
    // Permissions read like "r-xp", so index 2 is the execute bit; the length test guards that
    // access.
    const bool executable = strlen(permissions) >= 3 && permissions[2] == 'x';
    if (!list_all && !(executable && filename[0] != '\0')) continue;
    std::string shown = filename;
    // For "/b/k8-opt/bin/x" the marker is at offset 5, so dir_len is 9, the directory "/b/k8-opt"
    // and the shown name "$build/bin/x".
    const char* marker = strstr(filename, "-dbg/");
    if (marker == nullptr) marker = strstr(filename, "-opt/");
    if (marker != nullptr) {
      // The build directory is the name up to the marker, without the marker's '/'.
      const size_t dir_len = static_cast<size_t>(marker - filename) + 4;
      std::string dir(filename, dir_len);
      // The build line appears only when the directory differs from the last one announced, so
      // each "$build" refers to the nearest build line above it.
      if (dir != build_dir) {
        build_dir = dir;
        snprintf(line.get(), kMemoryMapBufferSize, "  build=%s\n", build_dir.c_str());
        writer(line.get(), arg);
      }
      shown = "$build" + std::string(filename + dir_len);
    }
    if (offset != 0) {
      snprintf(line.get(), kMemoryMapBufferSize, "  %08llx-%08llx: %s (@%llx)\n",
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
               shown.c_str(), static_cast<unsigned long long>(offset));
    } else {
      snprintf(line.get(), kMemoryMapBufferSize, "  %08llx-%08llx: %s\n",
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
               shown.c_str());
    }
    writer(line.get(), arg);
  }
}

__attribute__((noinline)) void DumpStackTraceAndAbort(int skip_frames) {
  // With skip_frames 0 this passes 1 and the capture skips 2 frames: DumpStackTrace and this
  // function.
  DumpStackTrace(skip_frames + 1, &WriteToStderrPreservingErrno, nullptr);
  abort();
}

}  // namespace base_logging
