// A fake init for tests: while it lives, setting "ctl.start" or "ctl.stop" to a service name
// sets "init.svc.<name>" to "running" or "stopped" after that service's scripted delay (on
// the platform's scaled time), from a thread of its own. A service scripted to fail to start
// reports "stopped" instead. Destroying it waits for its pending changes.
#ifndef PLATFORM_ANDROID_FAKE_INIT_H_
#define PLATFORM_ANDROID_FAKE_INIT_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace android_platform_testing {

class FakeInit {
 public:
  FakeInit();
  ~FakeInit();
  FakeInit(const FakeInit&) = delete;
  FakeInit& operator=(const FakeInit&) = delete;

  void SetDelay(const std::string& service, std::chrono::milliseconds delay);
  void FailStart(const std::string& service);
  // The ctl requests seen, as "start <name>" or "stop <name>".
  std::vector<std::string> Requests();

 private:
  void OnProperty(const std::string& name, const std::string& value);

  std::mutex mu_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, bool> fail_start_;
  std::vector<std::string> requests_;
  std::vector<std::thread> pending_;
};

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_FAKE_INIT_H_
