#include "factory_test/mmibench/key_queue.h"

#include "android_platform/clock.h"

bool KeyQueue::Push(int32_t code) { return queue_.Push(code); }

void KeyQueue::Wake() { queue_.Push(kWakeUp); }

int32_t KeyQueue::Wait(std::chrono::nanoseconds timeout) {
  const std::chrono::nanoseconds step = android_platform::Scaled(timeout);
  auto deadline = android_platform::MonotonicNow() + step;
  for (;;) {
    int32_t code = queue_.WaitUntil(deadline);
    if (code == factory_common::KeyQueue::kNoKey) return kTimedOut;
    if (code != kWakeUp) return code;
    deadline += step;
  }
}

void KeyQueue::Clear() { queue_.Clear(); }

int KeyQueue::Size() { return queue_.Size(); }
