// A scripted stand-in for the swap flow, linked into test binaries in place of the real
// one: `RunSwapFlow` records each call on the installed script and answers its status.
//
// Tests only; install one script per test on the test's thread.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_SWAP_FLOW_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_SWAP_FLOW_H_

#include <cstdint>
#include <vector>

#include "filesync/sync/client/sync/swap_flow.h"

namespace vasko {
namespace testing_support {

class ScriptedSwapFlow {
 public:
  struct Call {
    int64_t stable_id_1;
    int64_t stable_id_2;
    bool full;
  };

  // Installs this script for `RunSwapFlow`; the destructor uninstalls it.
  ScriptedSwapFlow();
  ~ScriptedSwapFlow();
  ScriptedSwapFlow(const ScriptedSwapFlow&) = delete;
  ScriptedSwapFlow& operator=(const ScriptedSwapFlow&) = delete;

  // The installed script, null when none.
  static ScriptedSwapFlow* Installed();

  Status answer = Status::SUCCESS;
  std::vector<Call> calls;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_SWAP_FLOW_H_
