// The program counter of the code that a signal interrupted, from the user context that
// the kernel hands to an SA_SIGINFO handler. Async-signal-safe.
#ifndef PLATFORM_SIGNAL_CONTEXT_H_
#define PLATFORM_SIGNAL_CONTEXT_H_

#include <ucontext.h>

namespace platform {

// Null when the context is null or the architecture is unknown.
void* SignalContextProgramCounter(const ucontext_t* context);

}  // namespace platform

#endif  // PLATFORM_SIGNAL_CONTEXT_H_
