#include "platform/signal_context.h"

namespace platform {

void* SignalContextProgramCounter(const ucontext_t* context) {
  if (context == nullptr) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(context->uc_mcontext.pc);
#elif defined(__arm__)
  return reinterpret_cast<void*>(context->uc_mcontext.arm_pc);
#else
  return nullptr;
#endif
}

}  // namespace platform
