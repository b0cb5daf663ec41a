// Test support: an EngineTaskFactory that records every task it builds, with the
// arguments the engine handed it, and builds ResultTasks whose answers the test scripts
// per task key: at once with a queued result, or later through Complete. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_RECORDING_TASK_FACTORY_H_
#define FILESYNC_SYNC_TESTING_RECORDING_TASK_FACTORY_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/client/sync/engine_task_factory.h"

namespace vasko {
namespace testing_support {

// The answers of every task of one key.
struct ResultScript {
  // Builders of the results that successive runs answer at once; when empty, runs wait.
  std::deque<std::function<CloudResult()>> immediate;
  // When set, answers the runs that find `immediate` empty instead of letting them wait.
  std::function<CloudResult()> otherwise;
  std::deque<TaskCompletion> waiting;
  int runs = 0;

  void AnswerNext(Status status) {
    immediate.push_back([status] { return CloudResult(status); });
  }
  // Completes the oldest waiting run; false when none waits.
  bool Complete(CloudResult result) {
    if (waiting.empty()) return false;
    TaskCompletion done = std::move(waiting.front());
    waiting.pop_front();
    done(std::move(result));
    return true;
  }
  bool Complete(Status status) { return Complete(CloudResult(status)); }
};

class ResultTask : public SyncEngineTask {
 public:
  ResultTask(TaskKey key, std::shared_ptr<ResultScript> script)
      : key_(std::move(key)), script_(std::move(script)) {}
  std::unique_ptr<SyncEngineTask> Clone() const override {
    return std::make_unique<ResultTask>(key_, script_);
  }
  void Run(TaskCompletion done) override {
    ++script_->runs;
    if (!script_->immediate.empty()) {
      std::function<CloudResult()> make = std::move(script_->immediate.front());
      script_->immediate.pop_front();
      done(make());  // may destroy this task: nothing after
      return;
    }
    if (script_->otherwise) {
      done(script_->otherwise());
      return;
    }
    script_->waiting.push_back(std::move(done));
  }
  const TaskKey& GetTaskKey() const override { return key_; }

 private:
  const TaskKey key_;
  const std::shared_ptr<ResultScript> script_;
};

class RecordingTaskFactory : public EngineTaskFactory {
 public:
  // One built task and what it was handed (fields unused by its kind stay at defaults).
  struct Built {
    std::string kind;
    std::string key;
    std::string second_key;
    bool is_startup = false;
    std::vector<std::string> item_ids;
    torvy::ds::PollForChangesOptions poll_options;
    const TaskEnvironment* environment = nullptr;
    SyncEngineDelegate* listener = nullptr;  // the environment's, as it was handed
    const Stopwatch* uptime = nullptr;
    TokenBucket* token_bucket = nullptr;
    CloudResultMerger* merger = nullptr;
    DivergentItemFetcher* divergent_items = nullptr;
    size_t merged_changes = 0;
    bool reset = false;  // the merged fetch result's reset flag
    int64_t values[3] = {0, 0, 0};
    const void* file_dance = nullptr;
    MutateItemRequest request;
    PushTaskOptions push_options;
    int64_t stable_id = 0;
    int32_t flag = -1;
  };

  ResultScript& Script(const std::string& key) {
    std::shared_ptr<ResultScript>& script = scripts_[key];
    if (!script) script = std::make_shared<ResultScript>();
    return *script;
  }
  // The names of the built tasks' keys, in order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const Built& b : built) keys.push_back(b.key);
    return keys;
  }
  int Count(const std::string& key) const {
    int count = 0;
    for (const Built& b : built) count += b.key == key ? 1 : 0;
    return count;
  }

  std::unique_ptr<SyncEngineTask> MakeInitTask(TaskKey key, const TaskEnvironment& environment,
                                               const options::InitializeOptions&) override {
    Built b = Start("InitTaskImpl", key);
    b.environment = &environment;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeFetchTask(
      TaskKey key, const torvy::ds::PollForChangesOptions& poll_options,
      const options::InitializeOptions&, bool is_startup, std::vector<std::string> item_ids,
      const TaskEnvironment& environment, const Stopwatch* uptime, TokenBucket* token_bucket,
      CloudResultMerger* merger) override {
    Built b = Start("FetchTaskImpl", key);
    b.poll_options = poll_options;
    b.is_startup = is_startup;
    b.item_ids = std::move(item_ids);
    b.environment = &environment;
    b.uptime = uptime;
    b.token_bucket = token_bucket;
    b.merger = merger;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeMergeTask(TaskKey key, TaskKey second_key,
                                                const TaskEnvironment& environment,
                                                DivergentItemFetcher* divergent_items,
                                                CloudFetchResult fetch_result) override {
    Built b = Start("MergeTaskImpl", key);
    b.second_key = second_key.name();
    b.environment = &environment;
    b.listener = environment.listener;
    b.divergent_items = divergent_items;
    b.merged_changes = fetch_result.changes.size();
    b.reset = fetch_result.main_corpus_reset;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeCommitTask(TaskKey key, int64_t first, int64_t second,
                                                 int64_t third, const TaskEnvironment& environment,
                                                 FileDanceCommitSide* file_dance,
                                                 std::unique_ptr<MutateItemRequest> request) override {
    Built b = Start("CommitTaskImpl", key);
    b.values[0] = first;
    b.values[1] = second;
    b.values[2] = third;
    b.environment = &environment;
    b.file_dance = file_dance;
    if (request) b.request = *request;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakePushTask(TaskKey key, const PushTaskOptions& push_options,
                                               const options::InitializeOptions&,
                                               FileDancePushSide* file_dance,
                                               const TaskEnvironment& environment) override {
    Built b = Start("PushTaskImpl", key);
    b.push_options = push_options;
    b.file_dance = file_dance;
    b.environment = &environment;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeThumbnailTask(TaskKey key, int64_t stable_id, int32_t flag,
                                                    const TaskEnvironment& environment) override {
    Built b = Start("FetchThumbnailTask", key);
    b.stable_id = stable_id;
    b.flag = flag;
    b.environment = &environment;
    return Finish(std::move(b), key);
  }

  std::vector<Built> built;

 private:
  static Built Start(const char* kind, const TaskKey& key) {
    Built b;
    b.kind = kind;
    b.key = key.name();
    return b;
  }
  std::unique_ptr<SyncEngineTask> Finish(Built b, const TaskKey& key) {
    built.push_back(std::move(b));
    Script(key.name());
    return std::make_unique<ResultTask>(key, scripts_[key.name()]);
  }

  std::map<std::string, std::shared_ptr<ResultScript>> scripts_;
};

// A file-dance manager that records its start-up value and hands out two faces.
class RecordingFileDanceManager : public FileDanceManager {
 public:
  void SetOptions(int64_t value) override { options_values.push_back(value); }
  FileDanceCommitSide* commit_side() override { return &commit; }
  FileDancePushSide* push_side() override { return &push; }
  std::vector<int64_t> options_values;
  FileDanceCommitSide commit;
  FileDancePushSide push;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_TASK_FACTORY_H_
