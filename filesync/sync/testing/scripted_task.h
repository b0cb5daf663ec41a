// Test support: scripted fakes of the sync engine's task contracts.
//
//   ScriptedTask      a SyncEngineTask of a chosen key whose runs are recorded in a shared
//                     TaskScript; it answers at once with the next scripted status or
//                     waits until the test completes it, and can be told what to answer
//                     to Covers, MergeFrom, CanRunAlongside and SharesStatusWithAbsorbed.
//                     Clones share the script.
//   ScriptedMerger    a CloudResultMerger that records merges and answers at once or later.
//   ScriptedPlatform  a PlatformDelegate with a background-syncing switch that keeps the
//                     closures handed to NotifyWhenBackgroundSyncingEnabled.
//   RecordingMetrics  a MetricsDelegate that counts failed-assertion reports.
//
// Test thread only.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_TASK_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_TASK_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/sync_engine_task.h"

namespace vasko {
namespace testing_support {

struct TaskScript {
  // Statuses answered by successive runs at once; when empty, runs wait for Complete.
  std::deque<Status> immediate;
  int runs = 0;
  int clones = 0;
  int destroyed = 0;
  // Completions of runs that wait, oldest first.
  std::deque<TaskCompletion> waiting;
  // Unblock callbacks handed to the tasks, latest last.
  std::vector<std::function<void()>> unblocks;

  // Completes the oldest waiting run with `status`; false when none waits.
  bool Complete(Status status) {
    if (waiting.empty()) return false;
    TaskCompletion done = std::move(waiting.front());
    waiting.pop_front();
    done(CloudResult(status));
    return true;
  }
};

class ScriptedTask : public SyncEngineTask {
 public:
  ScriptedTask(const std::string& name, std::shared_ptr<TaskScript> script, int tag = 0)
      : key_(name), script_(std::move(script)), tag_(tag) {}
  ~ScriptedTask() override { ++script_->destroyed; }

  std::unique_ptr<SyncEngineTask> Clone() const override {
    if (!cloneable) return nullptr;
    ++script_->clones;
    auto copy = std::make_unique<ScriptedTask>(key_.name(), script_, tag_);
    copy->cloneable = cloneable;
    return copy;
  }
  void SetUnblockCallback(std::function<void()> unblock) override {
    script_->unblocks.push_back(std::move(unblock));
  }
  void Run(TaskCompletion done) override {
    ++script_->runs;
    if (!script_->immediate.empty()) {
      const Status status = script_->immediate.front();
      script_->immediate.pop_front();
      CloudResult result(status);
      result.follow_up_request = follow_up;
      done(std::move(result));  // may destroy this task: nothing after
      return;
    }
    script_->waiting.push_back(std::move(done));
  }
  const TaskKey& GetTaskKey() const override { return key_; }
  bool MergeFrom(SyncEngineTask* other) override {
    if (!merges || other->GetTaskKey() != key_) return false;
    ++merged;
    return true;
  }
  bool Covers(const SyncEngineTask& other) const override {
    return covers && other.GetTaskKey() == key_;
  }
  bool CanRunAlongside(const SyncEngineTask& other) const override {
    for (const std::string& name : alongside) {
      if (other.GetTaskKey().name() == name) return true;
    }
    return false;
  }
  bool SharesStatusWithAbsorbed() const override { return shares_status; }
  void AddTraceAttributes(TaskAttributes* attributes) const override {
    attributes->emplace_back("tag", std::to_string(tag_));
  }

  int tag() const { return tag_; }

  bool cloneable = true;
  bool merges = false;
  bool covers = false;
  bool shares_status = false;
  int merged = 0;
  int32_t follow_up = CloudResult::kNoFollowUp;
  std::vector<std::string> alongside;

 private:
  const TaskKey key_;
  const std::shared_ptr<TaskScript> script_;
  const int tag_;
};

class ScriptedMerger : public CloudResultMerger {
 public:
  void MergeCloudFetchResult(CloudFetchResult result,
                             std::function<void(Status)> done) override {
    merged_change_counts.push_back(result.changes.size());
    if (answer_later) {
      pending.push_back(std::move(done));
      return;
    }
    done(answer);
  }
  Status answer = Status::SUCCESS;
  bool answer_later = false;
  std::vector<size_t> merged_change_counts;
  std::vector<std::function<void(Status)>> pending;
};

class ScriptedPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return background_syncing; }
  void NotifyWhenBackgroundSyncingEnabled(std::function<void()> closure) override {
    waiting_for_background.push_back(std::move(closure));
  }
  bool background_syncing = true;
  std::vector<std::function<void()>> waiting_for_background;
};

class RecordingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite& location) override {
    assertion_sites.push_back(location.function);
    site_files.push_back(location.file);
  }
  void ReportComponentCreated(const TraceSite& location) override {
    created_components.push_back(location.function);
    site_files.push_back(location.file);
  }
  void ReportCreateToTrashTime(int64_t millis) override { create_to_trash_ms.push_back(millis); }
  void RecordLocation(const TraceSite& location) override { events.push_back(location.function); }
  void OnCommitTaskFailed(Status status) override { failed_commits.push_back(status); }
  void RecordUploadedBytes(int64_t bytes) override { uploaded_bytes.push_back(bytes); }
  void ReportContentReadFailure(Status status) override { read_failures.push_back(status); }
  void ReportLostContentEntry(int32_t state) override { lost_entry_states.push_back(state); }
  void OnMergeTaskFailed(Status status) override { failed_merges.push_back(status); }
  void OnMergeTaskWithPushResultsFailed(Status status) override {
    failed_merges_with_push_results.push_back(status);
  }
  void OnRevertFlowFailed(Status status) override { failed_reverts.push_back(status); }
  void OnMergeFlowFailed(Status status) override { failed_merge_flows.push_back(status); }
  std::vector<Status> failed_merges;
  std::vector<Status> failed_merges_with_push_results;
  std::vector<Status> failed_reverts;
  std::vector<Status> failed_merge_flows;
  void ReportLostAndFoundCopyFailure(Status status) override {
    lost_and_found_failures.push_back(status);
  }
  std::vector<Status> lost_and_found_failures;
  std::vector<int64_t> uploaded_bytes;
  std::vector<Status> read_failures;
  std::vector<int32_t> lost_entry_states;
  std::vector<std::string> assertion_sites;
  std::vector<Status> failed_commits;
  std::vector<std::string> events;
  std::vector<std::string> created_components;
  // The file of every location reported to the two above, in order.
  std::vector<std::string> site_files;
  std::vector<int64_t> create_to_trash_ms;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_TASK_H_
