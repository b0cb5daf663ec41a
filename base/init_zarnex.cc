/*
 * Holds process-wide start-up and failure policy: checks that flag parsing has reached the
 * required stage, a fatal report for pure virtual calls, a background thread that returns memory
 * at a set rate, and the rules for which signals may get handlers. The settings are independent
 * atomics, so each can be changed from any thread, but no two change together. Module requirements
 * look up an initializer by name and run it; the two registered here only check state that the
 * process entry must set beforehand. The signal functions only answer questions and install
 * nothing.
 */
#include "base/init_zarnex.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "absl/debugging/internal/demangle.h"
#include "base/logging.h"
#include "base/malloc_extension.h"
#include "base/thread/thread.h"
#include "base/zarnexinit.h"

namespace base_init {

BASE_DEFINE_string(signal_groups, "failure,profiling,timers,stackdump",
                   "Signal groups whose handlers the library may install; -group removes one");
BASE_DEFINE_string(init_config_path, "", "Start-up setting of the process entry");
BASE_DEFINE_string(init_identity, "=uid", "Start-up setting of the process entry");
BASE_DEFINE_string(init_program_args, "", "Start-up setting of the process entry");
BASE_DEFINE_string(init_log_tag, "", "Start-up setting of the process entry");

namespace {

constexpr char kPureVirtualHelp[] = "see https://base.invalid/pure-virtual-call";

std::atomic<bool> doing_command_line_flags_parsing{false};
std::atomic<bool> after_command_line_flags_parsing{false};

std::atomic<bool> failure_signals_enabled{true};
std::atomic<bool> signal_group_switch{false};

std::atomic<bool> thread_creation_allowed{true};
std::atomic<bool> process_started_threads{false};
std::atomic<int64_t> memory_release_rate{1048576};
std::atomic<ClosureThread*> memory_releaser_thread{nullptr};

// Initializes nothing: running it before SetCommandLineFlagsParsing(true) is fatal, which catches
// code that requires the module by hand too early.
void CommandLineFlagsParsingGuard() {
  CHECK(doing_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): InitZarnex does "
         "it for you.";
}

void CommandLineFlagsParsedGuard() {
  CHECK(after_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): InitZarnex does it "
         "for you.";
}

ZarnexInitializer flags_parsing_initializer("module", "command_line_flags_parsing",
                                            &CommandLineFlagsParsingGuard);
ZarnexInitializer flags_parsed_initializer("module", "command_line_flags_parsed",
                                           &CommandLineFlagsParsedGuard);

// Wall-clock time, which can be stepped forwards or backwards; callers must cope with a negative
// difference.
double NowSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

void ReleaseMemoryForever() {
  base_internal::MallocExtensionReleaseFreeMemory();
  // Taken after the first release, so the time that release took earns no further bytes.
  double previous = NowSeconds();
  while (true) {
    struct timespec one_second = {1, 0};
    // On a signal nanosleep stores the unslept time back into the same struct, so the retry sleeps
    // only the remainder.
    while (nanosleep(&one_second, &one_second) != 0 && errno == EINTR) {
    }
    const double now = NowSeconds();
    // At 1048576 bytes per second, 1.5 elapsed seconds give 1572864 bytes. The rate is loaded
    // every round, so a new setting applies without restarting the thread.
    const int64_t bytes =
        static_cast<int64_t>((now - previous) * static_cast<double>(memory_release_rate.load()));
    // A clock stepped back, or a rate set to zero, gives no positive amount; without this test a
    // negative one would become a huge size_t.
    if (bytes > 0) base_internal::MallocExtensionReleaseToSystem(static_cast<size_t>(bytes));
    // Uses the time read before the release, so time spent releasing counts towards the next
    // round.
    previous = now;
  }
}

}  // namespace

void RequireModuleInitialized(const char* name) {
  // An unregistered name is silently ignored.
  ZarnexInitializer* initializer = FindInitializer("module", name);
  if (initializer != nullptr) initializer->Run();
}

void SetCommandLineFlagsParsing(bool doing) { doing_command_line_flags_parsing = doing; }
void SetCommandLineFlagsParsed(bool done) { after_command_line_flags_parsing = done; }

void HandlePureVirtualCall(const void* object) {
  // Without an object there is no table to read a type from.
  if (object == nullptr) std::terminate();
  // The object's type is the one whose constructor or destructor is running: its table's
  // type information sits just before the first slot.
  const void* const* vtable = *static_cast<const void* const* const*>(object);
  const std::type_info* type = static_cast<const std::type_info*>(vtable[-1]);
  // The type slot is null in classes built without RTTI; the general message below then serves.
  if (type != nullptr && type->name() != nullptr) {
    const char* mangled = type->name();
    if (*mangled == '*') ++mangled;
    // A type name demangles as the name it would have as a symbol.
    std::string symbol = std::string("_Z") + mangled;
    // For the type name "3Foo" the symbol is "_Z3Foo" and the result "Foo". If demangling fails,
    // for instance because the text does not fit, the mangled name is logged instead.
    char demangled[128];
    const char* class_name = mangled;
    if (absl::debugging_internal::Demangle(symbol.c_str(), demangled, sizeof(demangled))) {
      class_name = demangled;
    }
    LOG(FATAL) << "C++ pure virtual method on class " << class_name
               << " invoked in constructor/destructor; " << kPureVirtualHelp;
  }
  LOG(FATAL) << "C++ pure virtual method invoked in " << "constructor/destructor; "
             << kPureVirtualHelp;
  __builtin_unreachable();
}

void MemoryReleaser() {
  process_started_threads = true;
  if (!thread_creation_allowed) return;
  // Checked only at start: a rate below 1 starts no thread, and raising it later does not start
  // one.
  if (memory_release_rate.load() < 1) return;
  // Leaves a value that was already set explicitly alone. The result is ignored, so a failure here
  // does not stop the thread from starting.
  base_flags::SetFlagByName("tcmalloc_release_rate", "0.0", base_flags::SET_FLAG_IF_DEFAULT);
  ClosureThread* thread =
      new ClosureThread(ThreadOptions(), "MemoryReleaser", NewCallback(&ReleaseMemoryForever));
  memory_releaser_thread = thread;  // runs until the process ends
  thread->Start();
}

void SetThreadCreationAllowed(bool allowed) { thread_creation_allowed = allowed; }
void SetMemoryReleaseRate(int64_t bytes_per_second) { memory_release_rate = bytes_per_second; }
bool MemoryReleaserStarted() { return memory_releaser_thread.load() != nullptr; }

bool FailureSignalsEnabled() { return failure_signals_enabled; }
void SetFailureSignalsEnabled(bool on) { failure_signals_enabled = on; }
bool SignalGroupSwitch() { return signal_group_switch; }
void SetSignalGroupSwitch(bool on) { signal_group_switch = on; }

bool SignalGroupEnabled(const char* group, int signal_number) {
  // These two groups are on by default; any other group needs the group switch, and while that is
  // off even a listed group is refused.
  bool enabled = strcmp(group, "hup") == 0 || strcmp(group, "pipe") == 0;
  if (!signal_group_switch && !enabled) return false;
  const std::string list = FLAGS_signal_groups.Get();
  const std::string number = std::to_string(signal_number);
  size_t start = 0;
  // The bound includes the list's size so that an empty list or a trailing comma yields one empty
  // entry; after the last entry start is size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    bool disable = false;
    if (!entry.empty() && entry[0] == '-') {
      disable = true;
      entry.erase(0, 1);
    }
    // Entries match by group name or decimal signal number, without trimming spaces, and the last
    // match wins. With the switch on and the list "failure,-11", signal 11 of group "failure" is
    // first enabled, then disabled, while signal 6 stays enabled.
    if (entry == group || entry == number) enabled = !disable;
    start = comma + 1;
  }
  return enabled;
}

bool ShouldInstallSignalHandler(const char* group, int signal_number) {
  if (!SignalGroupEnabled(group, signal_number)) return false;
  struct sigaction current;
  // A null new action only queries the current one; an invalid signal number fails here and is
  // refused.
  if (sigaction(signal_number, nullptr, &current) != 0) return false;
  // Must precede the sa_handler test, since with SA_SIGINFO the handler is held in sa_sigaction
  // instead.
  if (current.sa_flags & SA_SIGINFO) return false;  // someone else's handler
  // An ignored signal counts as free, just like one with the default action.
  return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

// Depends only on the failure-signal switch and this fixed set, not on the group switch or the
// group list.
bool IsHandledFailureSignal(int signal_number) {
  if (!failure_signals_enabled) return false;
  switch (signal_number) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGTERM:
      return true;
    default:
      return false;
  }
}

}  // namespace base_init

// Every pure-virtual slot leads here; the object arrives as the first argument.
extern "C" void __cxa_pure_virtual(void* object) { base_init::HandlePureVirtualCall(object); }
