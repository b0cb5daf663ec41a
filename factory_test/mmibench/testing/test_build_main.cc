// mmibench as the process tests run it: the real start-up and root menu, beside a fake init
// when FT_FAKE_INIT names services, "<service>=<delay ms>[,<service>=<delay ms>...]" (each
// becomes "running" that long after its ctl.start, on the platform's scaled time), so the
// items that start a service see it come up inside their own process.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "android_platform/fake_init.h"
#include "factory_test/mmibench/main_loop.h"

int main() {
  std::unique_ptr<android_platform_testing::FakeInit> init;
  if (const char* services = std::getenv("FT_FAKE_INIT")) {
    init = std::make_unique<android_platform_testing::FakeInit>();
    std::istringstream list(services);
    for (std::string entry; std::getline(list, entry, ',');) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      init->SetDelay(entry.substr(0, equals),
                     std::chrono::milliseconds(std::atoi(entry.c_str() + equals + 1)));
    }
  }
  return mmibench_main();
}
