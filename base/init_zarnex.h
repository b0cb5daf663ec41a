// Process-level hooks of the base library: module-initializer requirements, the
// pure-virtual-call handler, the memory releaser and the signal-handler policy.
//
// Thread-safe unless noted. The policy settings are process-wide; tests change them with
// the setters below and put them back.
#ifndef BASE_INIT_ZARNEX_H_
#define BASE_INIT_ZARNEX_H_

#include <cstdint>
#include <string>

#include "base/commandlineflags.h"

namespace base_init {

// Runs the registered initializer (type "module", `name`) once, if it is registered and
// has not run yet. The flag-parsing modules' bodies are fatal unless the process
// initialization entry is parsing (or has parsed) flags.
void RequireModuleInitialized(const char* name);

// Set by the process initialization entry while and after it parses command-line flags.
void SetCommandLineFlagsParsing(bool doing);
void SetCommandLineFlagsParsed(bool done);

// Where every pure-virtual slot leads: logs FATAL "C++ pure virtual method on class <T>
// invoked in constructor/destructor; ..." and aborts. A null object terminates.
[[noreturn]] void HandlePureVirtualCall(const void* object);

// The body of "malloc_memory_release_thread": starts the detached "MemoryReleaser" thread
// that hands freed memory back to the system at the release rate.
void MemoryReleaser();
// Settings of the memory releaser (thread creation allowed: true; rate: 1 MiB/s).
void SetThreadCreationAllowed(bool allowed);
void SetMemoryReleaseRate(int64_t bytes_per_second);
// For tests: whether a process-wide MemoryReleaser thread was started.
bool MemoryReleaserStarted();

// Signal-handler policy.
bool FailureSignalsEnabled();        // the failure-signal switch (true)
void SetFailureSignalsEnabled(bool on);
bool SignalGroupSwitch();            // the group switch (false)
void SetSignalGroupSwitch(bool on);
// The signal group list flag: comma-separated groups, "-group" removes one.
BASE_DECLARE_string(signal_groups);

// Start-up settings of the process entry, constructed at load with their defaults; no code of
// the library reads them.
BASE_DECLARE_string(init_config_path);    // ""
BASE_DECLARE_string(init_identity);       // "=uid"
BASE_DECLARE_string(init_program_args);   // ""
BASE_DECLARE_string(init_log_tag);        // ""

bool SignalGroupEnabled(const char* group, int signal_number);
bool ShouldInstallSignalHandler(const char* group, int signal_number);
bool IsHandledFailureSignal(int signal_number);

}  // namespace base_init

// Declares that the calling module needs `module`'s initializer to have run.
#define REQUIRE_MODULE_INITIALIZED(module) ::base_init::RequireModuleInitialized(#module)

#endif  // BASE_INIT_ZARNEX_H_
