#include "filesync/sync/testing/scripted_swap_flow.h"

namespace vasko {
namespace testing_support {
namespace {

ScriptedSwapFlow* installed = nullptr;

}  // namespace

ScriptedSwapFlow::ScriptedSwapFlow() { installed = this; }
ScriptedSwapFlow::~ScriptedSwapFlow() {
  if (installed == this) installed = nullptr;
}
ScriptedSwapFlow* ScriptedSwapFlow::Installed() { return installed; }

}  // namespace testing_support

// Without an installed script the swap is unsupported.
Status RunSwapFlow(int64_t stable_id_1, int64_t stable_id_2, const AppendOrMergeOptions&,
                   TaskContext*, MetricsDelegate*, SyncLocalStore*, ContentCache*,
                   ContentCache*, ContentContextCache*, OperationQueue*, SwapResult*, bool full,
                   ExecutionContext*) {
  testing_support::ScriptedSwapFlow* script = testing_support::ScriptedSwapFlow::Installed();
  if (script == nullptr) return Status::UNSUPPORTED;
  script->calls.push_back({stable_id_1, stable_id_2, full});
  return script->answer;
}

}  // namespace vasko
