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
#include "filesync/sync/testing/scripted_file_dance.h"

namespace vasko {
namespace testing_support {

// The answers of every task of one key.
struct ResultScript {
  // Builders of the results that successive runs answer at once; when empty, runs wait.
  std::deque<std::function<CloudResult()>> immediate;
  // When set, answers the runs that find `immediate` empty instead of letting them wait.
  std::function<CloudResult()> otherwise;
  // Holds runs that found no answer ready, oldest first; Complete releases them one by one.
  std::deque<TaskCompletion> waiting;
  // Fetch-content tasks only: statuses handed to successive runs' unblock callbacks
  // before they answer.
  std::deque<Status> unblock;
  // Counts the runs of all tasks that share this script, clones included, whether or not they have
  // been answered.
  int runs = 0;

  void AnswerNext(Status status) {
    // Queues a builder, so the result is made only when a run takes it.
    immediate.push_back([status] { return CloudResult(status); });
  }
  // Completes the oldest waiting run; false when none waits.
  bool Complete(CloudResult result) {
    if (waiting.empty()) return false;
    // Taken off the queue before it is called, because the completion may lead to another run of
    // the same key, which can append to `waiting` or call Complete again.
    TaskCompletion done = std::move(waiting.front());
    waiting.pop_front();
    done(std::move(result));
    return true;
  }
  bool Complete(Status status) { return Complete(CloudResult(status)); }
};

// A task that does no work of its own: each run takes its outcome from the shared script, trying a
// queued result first, then `otherwise`, and failing both it waits for Complete. With one queued
// result and no `otherwise`, the first run answers at once and the second waits.
class ResultTask : public SyncEngineTask {
 public:
  ResultTask(TaskKey key, std::shared_ptr<ResultScript> script)
      : key_(std::move(key)), script_(std::move(script)) {}
  std::unique_ptr<SyncEngineTask> Clone() const override {
    // The clone shares the script rather than copying it, so its runs draw from the same queue of
    // answers and add to the same count.
    return std::make_unique<ResultTask>(key_, script_);
  }
  void Run(TaskCompletion done) override {
    // Counted before any answer, so a completion that looks at `runs` already sees this run.
    ++script_->runs;
    if (!script_->immediate.empty()) {
      // The builder is moved out and popped before `done` is called. A completion that runs the
      // same key again then finds the next answer, not this one.
      std::function<CloudResult()> make = std::move(script_->immediate.front());
      script_->immediate.pop_front();
      done(make());  // may destroy this task: nothing after
      return;
    }
    if (script_->otherwise) {
      // Unlike a queued result, this builder stays in place and serves every later run that finds
      // the queue empty. As above, nothing of the task is touched once `done` has been called.
      done(script_->otherwise());
      return;
    }
    // The run stays open until the test calls Complete on the script; nothing here times it out.
    script_->waiting.push_back(std::move(done));
  }
  const TaskKey& GetTaskKey() const override { return key_; }

 private:
  const TaskKey key_;
  const std::shared_ptr<ResultScript> script_;
};

// A fetch-content task that answers as a ResultTask does, after telling its unblock
// callback the script's next unblock status; it records cancellations of its flow.
class RecordingFetchContentTask : public FetchContentTask {
 public:
  RecordingFetchContentTask(TaskKey key, std::shared_ptr<ResultScript> script,
                            std::shared_ptr<ContentContextImpl> context,
                            std::function<void(Status)> unblock, std::shared_ptr<int> cancels)
      : key_(std::move(key)),
        script_(std::move(script)),
        context_(std::move(context)),
        unblock_(std::move(unblock)),
        cancels_(std::move(cancels)) {}
  void Run(TaskCompletion done) override {
    std::shared_ptr<ResultScript> script = script_;
    // Each run uses up at most one unblock status, and does so even when no callback was given.
    // With the queue empty, the run goes straight to its answer.
    if (!script->unblock.empty()) {
      const Status status = script->unblock.front();
      script->unblock.pop_front();
      // Runs before the result is delivered. The task must survive this callback, since key_ is
      // still read below.
      if (unblock_) unblock_(status);
    }
    // The temporary holds its own copies of the key and the script pointer, so it can finish even
    // if the completion destroys this task. It also applies the same order of answers and counts
    // the run.
    ResultTask(key_, script).Run(std::move(done));  // may destroy this task: nothing after
  }
  const TaskKey& GetTaskKey() const override { return key_; }
  std::shared_ptr<ContentContextImpl> GetContentContext() const override { return context_; }
  // The counter is shared with the Built record, so a test can read it after the task is gone. It
  // only counts; a waiting run stays waiting.
  void CancelFlow() override { ++*cancels_; }

 private:
  const TaskKey key_;
  const std::shared_ptr<ResultScript> script_;
  const std::shared_ptr<ContentContextImpl> context_;
  const std::function<void(Status)> unblock_;
  const std::shared_ptr<int> cancels_;
};

// Gives the engine scripted tasks in place of working ones. Each Make method opens a Built record
// with Start, copies in the arguments worth checking, and stores it in `built`; the task it
// returns is tied to the script for its key's name. Tasks with equal key names share one script,
// and a test can fill that script before the engine asks for the task.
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
    // The address of the caller's object, not a copy: fit for identity checks at any time, but to
    // be dereferenced only while that environment exists.
    const TaskEnvironment* environment = nullptr;
    // Filled for merge tasks only.
    SyncEngineDelegate* listener = nullptr;  // the environment's, as it was handed
    Stopwatch* uptime = nullptr;
    TokenBucket* token_bucket = nullptr;
    CloudResultMerger* merger = nullptr;
    DivergentItemFetcher* divergent_items = nullptr;
    size_t merged_changes = 0;
    bool reset = false;  // the merged fetch result's reset flag
    bool roots_refreshed = false;
    std::deque<BackfillQuery> queued_queries;
    // The three numbers handed to a commit task, in argument order.
    int64_t values[3] = {0, 0, 0};
    // Holds either the commit side or the push side, depending on the kind, so it is useful only
    // for comparing addresses.
    const void* file_dance = nullptr;
    MutateItemRequest request;
    PushTaskOptions push_options;
    int64_t stable_id = 0;
    // Set for thumbnail tasks only; -1 means no flag was handed over.
    int32_t flag = -1;
    // Content tasks.
    OpenMode open_mode = OpenMode::OPEN_FOR_READ;
    int64_t reserved = -1;
    LocalContentEntry entry;
    std::shared_ptr<ContentContextImpl> context;
    int64_t offset = -1;
    int64_t size = -1;
    FetchContentParameters fetch;
    WriteKind write_kind = WriteKind::kFlush;
    int64_t value = -1;
    std::string data;
    std::shared_ptr<int> cancels;  // fetch-content tasks: cancellations of the flow
  };

  ResultScript& Script(const std::string& key) {
    // Created on first use and never erased here, so the returned reference stays good as long as
    // the factory does.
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
    // Matches the whole key name. Each build counts, so a task built twice under one name gives 2,
    // whether or not either has run.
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
      const TaskEnvironment& environment, Stopwatch* uptime, TokenBucket* token_bucket,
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
    // Only the name of the second key is kept, which is enough to compare it with other tasks'
    // keys.
    b.second_key = second_key.name();
    b.environment = &environment;
    // Read at once, so the record keeps the listener of this moment even if the environment is
    // given another one later.
    b.listener = environment.listener;
    b.divergent_items = divergent_items;
    // Only the number of changes is recorded; the changes themselves are dropped with fetch_result
    // when this method returns.
    b.merged_changes = fetch_result.changes.size();
    b.reset = fetch_result.main_corpus_reset;
    b.roots_refreshed = fetch_result.team_torvy_roots_refreshed;
    b.queued_queries = fetch_result.queued_item_queries;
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
    // The request is optional: a null one leaves the record's default-constructed request in
    // place. Otherwise it is copied, as the original is freed on return.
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

  std::unique_ptr<SyncEngineTask> MakeOpenTask(TaskKey key, OpenMode mode, int64_t reserved,
                                               int64_t stable_id, const LocalContentEntry& entry,
                                               const TaskEnvironment& environment) override {
    Built b = Start("OpenTaskImpl", key);
    b.open_mode = mode;
    b.reserved = reserved;
    b.stable_id = stable_id;
    b.entry = entry;
    b.environment = &environment;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeCloseTask(std::shared_ptr<ContentContextImpl> context,
                                                const TaskEnvironment& environment) override {
    // Close tasks arrive without a key, so they all get this fixed one and share a single script:
    // a test scripts them with Script("CloseTask"). The kind differs from the key, being
    // "CloseTaskImpl".
    const TaskKey key("CloseTask");
    Built b = Start("CloseTaskImpl", key);
    b.context = std::move(context);
    b.environment = &environment;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<SyncEngineTask> MakeReadContentTask(TaskKey key, TaskKey fetch_key,
                                                      std::shared_ptr<ContentContextImpl> context,
                                                      int64_t offset, int64_t size,
                                                      const TaskEnvironment& environment) override {
    Built b = Start("ReadContentTask", key);
    b.second_key = fetch_key.name();
    b.context = std::move(context);
    b.offset = offset;
    b.size = size;
    b.environment = &environment;
    return Finish(std::move(b), key);
  }
  std::unique_ptr<FetchContentTask> MakeFetchContentTask(
      TaskKey key, std::shared_ptr<ContentContextImpl> context,
      const FetchContentParameters& parameters, const TaskEnvironment& environment,
      std::function<void(Status)> unblock) override {
    Built b = Start("FetchContentTask", key);
    // Copied rather than moved, because the task created below needs the context too.
    b.context = context;
    b.fetch = parameters;
    b.environment = &environment;
    // Each built task gets a counter of its own, even when several share a key and so a script.
    b.cancels = std::make_shared<int>(0);
    // A second reference is taken before the record is moved into `built`; the task gets this one,
    // and both see the same count.
    std::shared_ptr<int> cancels = b.cancels;
    built.push_back(std::move(b));
    // Called for its side effect: it makes sure the map entry holds a script. Without it, the
    // lookup below could insert a null pointer, which the task would dereference when run.
    Script(key.name());
    return std::make_unique<RecordingFetchContentTask>(key, scripts_[key.name()],
                                                       std::move(context), std::move(unblock),
                                                       std::move(cancels));
  }
  std::unique_ptr<SyncEngineTask> MakeWriteContentTask(
      TaskKey key, WriteKind kind, int64_t value, ByteBuffer data,
      std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment) override {
    Built b = Start("WriteContentTask", key);
    b.write_kind = kind;
    b.value = value;
    // Copies the bytes with an explicit length, so zero bytes inside the data are kept and the
    // record doesn't depend on the buffer's lifetime.
    b.data.assign(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
    b.context = std::move(context);
    b.environment = &environment;
    return Finish(std::move(b), key);
  }

  // The built tasks of one key, in order.
  std::vector<const Built*> Of(const std::string& key) const {
    std::vector<const Built*> found;
    for (const Built& b : built) {
      // These pointers go into the `built` vector, which may reallocate when it grows. Use them
      // before the next task is built, or call Of again.
      if (b.key == key) found.push_back(&b);
    }
    return found;
  }

  // One record per Make call, in build order. Building isn't running: whether a task ran shows in
  // its script's `runs`.
  std::vector<Built> built;

 private:
  static Built Start(const char* kind, const TaskKey& key) {
    Built b;
    b.kind = kind;
    b.key = key.name();
    return b;
  }
  std::unique_ptr<SyncEngineTask> Finish(Built b, const TaskKey& key) {
    // The record is stored before the task exists, so a test sees it even if the engine never runs
    // the task.
    built.push_back(std::move(b));
    // Ensures a script exists before its pointer is handed to the task, as a bare map lookup could
    // yield null.
    Script(key.name());
    return std::make_unique<ResultTask>(key, scripts_[key.name()]);
  }

  // Keyed by key name. Tasks share ownership of their script, so one that outlives the factory can
  // still run.
  std::map<std::string, std::shared_ptr<ResultScript>> scripts_;
};

// A file-dance manager that records its start-up value and hands out two faces.
class RecordingFileDanceManager : public FileDanceManager {
 public:
  void SetOptions(int64_t value) override { options_values.push_back(value); }
  // Points to a member, so the side is the same on every call and must not be used after the
  // manager is gone.
  FileDanceCommitSide* commit_side() override { return &commit; }
  FileDancePushSide* push_side() override { return &push; }
  std::vector<int64_t> options_values;
  ScriptedFileDanceCommitSide commit;
  ScriptedFileDancePushSide push;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_TASK_FACTORY_H_
