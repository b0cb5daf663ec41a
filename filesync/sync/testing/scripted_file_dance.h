// ScriptedFileDanceCommitSide: the commit-facing file dance hook for tests. It records
// every call and answers each with the test's script: a status, and whether it "swapped",
// handing over the scripted item changes and partner stable id.
//
// Single-threaded: use it on the engine thread of the test.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_FILE_DANCE_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_FILE_DANCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/client/sync/file_dance_manager.h"

namespace vasko {
namespace testing_support {

class ScriptedFileDanceCommitSide : public FileDanceCommitSide {
 public:
  struct Script {
    Status status = Status::SUCCESS;
    bool executed = false;
    int64_t partner_stable_id = 0;
    std::vector<torvy::ds::ItemChange> item_changes;
  };

  void ForgetItem(int64_t stable_id) override { forgotten.push_back(stable_id); }
  Status ProcessPendingRequest(const torvy::ds::Item& item, MutateItemRequest*,
                               OperationQueue*, TaskContext*, bool* executed, SwapResult* result,
                               ExecutionContext*) override {
    calls.push_back("ProcessPendingRequest:" + std::to_string(item.stable_id()));
    return Answer(pending, executed, result);
  }
  Status ProcessCreatedItem(const torvy::ds::Item& item, const MutateItemRequest&,
                            OperationQueue*, TaskContext*, bool* executed, SwapResult* result,
                            ExecutionContext*) override {
    calls.push_back("ProcessCreatedItem:" + std::to_string(item.stable_id()));
    return Answer(created, executed, result);
  }

  Script pending;  // the answer of ProcessPendingRequest
  Script created;  // the answer of ProcessCreatedItem
  std::vector<std::string> calls;
  std::vector<int64_t> forgotten;

 private:
  static Status Answer(const Script& script, bool* executed, SwapResult* result) {
    if (script.executed) {
      *executed = true;
      result->partner_stable_id = script.partner_stable_id;
      for (const torvy::ds::ItemChange& change : script.item_changes) {
        result->item_changes.push_back(std::make_unique<torvy::ds::ItemChange>(change));
      }
    }
    return script.status;
  }
};

// ScriptedFileDancePushSide: the push-facing face for tests; answers with the test's
// script and records the lookups and the finished uploads.
class ScriptedFileDancePushSide : public FileDancePushSide {
 public:
  bool CanUploadContent(const torvy::ds::Item&, const LocalContentEntry&) override {
    return can_upload;
  }
  Status ProcessFailedContentCacheLookup(const torvy::ds::Item& item, const LocalContentEntry&,
                                         bool* handled, ExecutionContext*) override {
    lookups.push_back(item.stable_id());
    *handled = lookup_handles;
    return lookup_status;
  }
  void ForgetFinishedDownload(const torvy::ds::Item& item, const LocalContentEntry&) override {
    forgotten.push_back(item.stable_id());
  }
  bool can_upload = true;
  bool lookup_handles = false;
  Status lookup_status = Status::SUCCESS;
  std::vector<int64_t> lookups;
  std::vector<int64_t> forgotten;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_FILE_DANCE_H_
