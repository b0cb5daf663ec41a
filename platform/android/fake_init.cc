/*
 * Stands in for init in tests: a write to ctl.start or ctl.stop is logged, then a thread of its
 * own sets the service's init.svc property after a delay. Delays and failures affect only requests
 * that come after they are set. One mutex guards the log, settings and thread list.
 */
#include "android_platform/fake_init.h"

#include "android_platform/clock.h"
#include "cutils/properties.h"
#include "sys/system_properties_testing.h"

namespace android_platform_testing {

FakeInit::FakeInit() {
  platform_testing::SetPropertyWatcher(
      [this](const std::string& name, const std::string& value) { OnProperty(name, value); });
}

FakeInit::~FakeInit() {
  // Unhooked before the threads are collected; the joins then wait out any remaining delays.
  platform_testing::SetPropertyWatcher(nullptr);
  std::vector<std::thread> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending.swap(pending_);
  }
  for (std::thread& t : pending) t.join();
}

void FakeInit::SetDelay(const std::string& service, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  delays_[service] = delay;
}

void FakeInit::FailStart(const std::string& service) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_start_[service] = true;
}

std::vector<std::string> FakeInit::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeInit::OnProperty(const std::string& name, const std::string& value) {
  if (name != "ctl.start" && name != "ctl.stop") return;
  bool start = name == "ctl.start";
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back((start ? "start " : "stop ") + value);
  std::chrono::milliseconds delay = delays_.count(value) ? delays_[value] : std::chrono::milliseconds(0);
  // With FailStart("foo"), ctl.start=foo still logs "start foo" but ends with
  // init.svc.foo=stopped.
  std::string state = start && !fail_start_[value] ? "running" : "stopped";
  std::string property = "init.svc." + value;
  // Captures copies, so the thread needs neither the lock nor this object.
  pending_.emplace_back([delay, property, state] {
    android_platform::Sleep(delay);
    property_set(property.c_str(), state.c_str());
  });
}

}  // namespace android_platform_testing
