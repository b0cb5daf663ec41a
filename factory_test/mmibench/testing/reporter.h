// What the tests' fake hardware modules and libraries share: their files under the phone's
// root, and the callback thread: reports posted from any thread
// run one after the other on the module's own thread, as a real module calls back. Header
// only, for the modules built as loadable libraries.
#ifndef FACTORY_TEST_MMIBENCH_TESTING_REPORTER_H_
#define FACTORY_TEST_MMIBENCH_TESTING_REPORTER_H_

#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mmibench_testing {

// The fake's directory under the phone's root: $FT_ROOT/<name>, holding its "script" and
// "calls".
inline std::string FakeDir(const char* name) {
  const char* root = getenv("FT_ROOT");
  return std::string(root != nullptr ? root : "") + "/" + name;
}

// Appends one line to the fake's calls file; callable from the fake's threads.
inline void RecordCall(const char* name, const std::string& line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::ofstream(FakeDir(name) + "/calls", std::ios::app) << line << "\n";
}

// Clears a fake module's device record and fills its common part: its module and its close
// entry. (A template, so this header needs no hardware header of its own.)
template <typename Device, typename Module, typename Close>
void InitFakeDevice(Device* device, const Module* module, Close close) {
  *device = {};
  device->common.module = const_cast<Module*>(module);
  device->common.close = close;
}

// Exports a fake module's record HMI, whose open entry is `open_device`.
#define FAKE_HW_MODULE(id, name, open_device)                                               \
  static hw_module_methods_t fake_module_methods = {open_device};                           \
  extern "C" {                                                                              \
  __attribute__((visibility("default"))) hw_module_t HMI = {0x48574d54, 1, 0, id, name, "tests", \
                                                            &fake_module_methods, nullptr}; \
  }

class Reporter {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Post(std::function<void()> report) {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back(std::move(report));
    wake_.notify_one();
  }
  // Runs what is queued, then ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !reports_.empty(); });
      if (reports_.empty()) return;
      std::function<void()> report = std::move(reports_.front());
      reports_.pop_front();
      lock.unlock();
      report();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> reports_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTING_REPORTER_H_
