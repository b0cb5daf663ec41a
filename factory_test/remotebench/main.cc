// remotebench: the PC-driven factory test program. Prepares the phone, then serves the PC
// side's requests over the local socket for as long as it runs.
#include <atomic>

#include "factory_test/common/phone_root.h"
#include "factory_test/remotebench/program.h"
#include "factory_test/remotebench/rb_log.h"

namespace {

// `remotebench_main`: prepares the phone, turns the display backlight on and serves the PC
// side for ever.
int remotebench_main(remotebench::Program& program) {
  remotebench::rb_log(ANDROID_LOG_DEBUG, remotebench::kLoopTag, "%s(): ........ remotebench_main enter ........\n",
                      __func__);
  program.test_Init();
  program.StartDisplay();
  static std::atomic<bool> never{false};  // the program never leaves its loop on its own
  program.RunLoop(never);
  return 0;
}

}  // namespace

int main() {
  if (!factory_common::CheckPhoneRoot("remotebench")) return 2;
  remotebench::Program program;
  program.dbgLogcat2File(remotebench::kLogcatFile);
  return remotebench_main(program);
}
