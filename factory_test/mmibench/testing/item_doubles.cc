// One double per item of items.h whose code is not built yet.
#include "factory_test/mmibench/testing/item_doubles.h"

#include <map>
#include <mutex>

#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"

namespace mmibench_testing {
namespace {

struct Doubles {
  std::mutex mu;
  std::vector<std::string> calls;
  std::map<std::string, int> verdicts;
};

Doubles& State() {
  static Doubles* doubles = new Doubles;
  return *doubles;
}

}  // namespace

int RunDouble(const char* function, int case_id);

// Records the call and saves the scripted verdict under `case_id` (none for -1).
int RunDouble(const char* function, int case_id) {
  Doubles& d = State();
  int verdict = 1;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.calls.push_back(function);
    auto it = d.verdicts.find(function);
    if (it != d.verdicts.end()) verdict = it->second;
  }
  if (case_id >= 0) save_result(static_cast<uint8_t>(case_id), static_cast<uint8_t>(verdict));
  return verdict;
}

std::vector<std::string> ItemCalls() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().calls;
}

void SetItemVerdict(const std::string& function, int verdict) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().verdicts[function] = verdict;
}

void ResetItemDoubles() {
  std::lock_guard<std::mutex> lock(State().mu);
  State().calls.clear();
  State().verdicts.clear();
}

}  // namespace mmibench_testing

// The items not built yet; each saves under its case id (the information screens under none).

int test_gps_start() { return mmibench_testing::RunDouble("test_gps_start", 23); }
int test_gps_pretest() { return mmibench_testing::RunDouble("test_gps_pretest", 23); }

int gpsOpen() {
  mmibench_testing::RunDouble("gpsOpen", -1);
  return 0;
}
int gpsClose() {
  mmibench_testing::RunDouble("gpsClose", -1);
  return 0;
}

