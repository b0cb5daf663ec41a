// SyncScenarioDriver: seeded random sync scenarios end to end. The real engine with its
// real start-up, commit, fetch, push and merge tasks runs over loopback TLS against the
// storage stand-in serving files of its own; the engine's clock (its retry back-offs and
// timers) is a FakeClock, so no step ever waits for time.
//
// A scenario is a seeded sequence of steps: local creates, renames, trashes, restores and
// deletions through the mutation road; another client's creates, renames, trashes and
// deletions on the stand-in; polls; engine restarts over the same files; a local mutation
// meeting a full disk (SQLITE_FULL from FaultInjectingVfs) followed by a restart; and faults
// scripted into the stand-in's next answer (500, 503, 401, 403, a cut connection). Once
// the steps are done the faults are gone, and the driver moves the clock on, pushes and
// polls until the engine holds no operation; then it checks the invariant:
//   - every file of the stand-in has a live local row with the same id, title, parents,
//     trashed flag and mime type, and every live local row (the root aside) is a file of
//     the stand-in;
//   - every local create answered "SUCCESS" whose file the scenario did not delete is on
//     the stand-in under the id its row holds;
//   - no operation is left, none PROCESSING;
//   - "PRAGMA quick_check" answers "ok".
// Each step is logged; a failure prints the seed and the steps, and rerunning the seed
// (SYNC_SCENARIO_SEED) replays the same steps.
//
// Tests only; the test thread.
#ifndef FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_
#define FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/testing/round_trip_fixture.h"

namespace vasko {
namespace testing_support {

class SyncScenarioDriver : public RoundTripFixture {
 protected:
  SyncScenarioDriver() {
    engine_clock_ = &clock_;
    between_idle_looks_ = [this] {
      clock_.AdvanceMillis(kLookStepMs);
      OnEngineThread([] {});
    };
  }

  // The kinds of fault a step may meet; each is the stand-in's answer to whatever request
  // the engine sends next.
  enum class Fault { kNone, k500, k503, k401, k403RateLimit, k403Quota, kCutConnection };

  // Runs `steps` seeded steps, drives the engine to idle and checks the invariant.
  void RunScenario(uint64_t seed, int steps) {
    rng_.seed(seed);
    Start();
    for (int step = 0; step < steps && !HasFatalFailure(); ++step) RunStep(step);
    if (HasFatalFailure()) return;
    DriveToIdle();
    CheckInvariant();
  }

  // The steps run so far, one a line, for the failure message.
  const std::string& steps_log() const { return log_; }

 protected:
  static constexpr int64_t kClockStepMs = 60 * 1000;
  // What the clock moves on between two looks for an idle engine: past the fetch's retry
  // delay and well within the longest back-off, so a retry never waits long.
  static constexpr int64_t kLookStepMs = 500;

  void Start() {
    server_->ServeFiles(/*largest_change_id=*/500);
    tasks_.real_fetch = true;
    extra_options_.set_fetch_task_throttle_time_ms(0);
    extra_options_.mutable_engine_token_bucket()->set_min_qps(1000000);
    extra_options_.mutable_engine_token_bucket()->set_max_qps(1000000);
    extra_options_.set_push_timer_interval_ms(int64_t{10} * 24 * 3600 * 1000);
    options::ExponentialBackoffOptions* backoff = extra_options_.mutable_retry_backoff();
    backoff->set_initial_delay_ms(1000);
    backoff->set_max_delay_ms(8000);
    backoff->set_multiplier(2);
    StartWithRealPushAndMerge(/*push_delay_ms=*/0);
  }

  uint64_t Pick(uint64_t bound) { return rng_() % bound; }

  void Log(const std::string& line) { log_ += line + "\n"; }

  void RunStep(int step) {
    const std::string prefix = "step " + std::to_string(step) + ": ";
    const Fault fault = Pick(4) == 0 ? static_cast<Fault>(1 + Pick(6)) : Fault::kNone;
    const uint64_t kind = Pick(13);
    const size_t requests_before = server_->Requests().size();
    if (fault != Fault::kNone) {
      Log(prefix + "fault " + FaultName(fault) + " next");
      server_->Script({FaultAnswer(fault)});
    }
    switch (kind) {
      case 0:
      case 1:
        LocalCreate(prefix);
        break;
      case 2:
        LocalRename(prefix);
        break;
      case 3:
        LocalTrash(prefix, /*trashed=*/true);
        break;
      case 4:
        LocalTrash(prefix, /*trashed=*/false);
        break;
      case 5:
        LocalDelete(prefix);
        break;
      case 6:
        RemoteCreate(prefix);
        break;
      case 7:
        RemoteRename(prefix);
        break;
      case 8:
        RemoteTrash(prefix);
        break;
      case 9:
        RemoteDelete(prefix);
        break;
      case 10:
        Log(prefix + "poll");
        Poll();
        break;
      case 11:
        Log(prefix + "restart");
        StopEngine();
        ASSERT_EQ(StartEngine(), Status::SUCCESS) << "restart failed";
        break;
      default:
        DiskFullMutation(prefix);
        break;
    }
    // A fault the step's requests did not meet is met by a poll, so none is left over for
    // the end of the scenario.
    if (fault != Fault::kNone && server_->Requests().size() == requests_before) Poll();
  }

  static std::string FaultName(Fault fault) {
    switch (fault) {
      case Fault::k500: return "500";
      case Fault::k503: return "503";
      case Fault::k401: return "401";
      case Fault::k403RateLimit: return "403 userRateLimitExceeded";
      case Fault::k403Quota: return "403 quotaExceeded";
      case Fault::kCutConnection: return "cut connection";
      case Fault::kNone: break;
    }
    return "none";
  }
  static cloud::testing::ScriptedAnswer Error(int status, const std::string& reason) {
    cloud::testing::ScriptedAnswer answer = cloud::store_testing::Json(
        R"({"error":{"code":)" + std::to_string(status) + R"(,"errors":[{"reason":")" + reason +
            R"("}]}})",
        status);
    answer.reason = "Error";
    return answer;
  }
  static cloud::testing::ScriptedAnswer FaultAnswer(Fault fault) {
    switch (fault) {
      case Fault::k500: return Error(500, "backendError");
      case Fault::k503: return Error(503, "backendError");
      case Fault::k401: return Error(401, "authError");
      case Fault::k403RateLimit: return Error(403, "userRateLimitExceeded");
      case Fault::k403Quota: return Error(403, "quotaExceeded");
      case Fault::kCutConnection:
      case Fault::kNone: break;
    }
    cloud::testing::ScriptedAnswer cut = cloud::store_testing::Json(R"({"items":[]})");
    cut.close_mid_body = true;
    return cut;
  }

  // Live local items other than the root: id by stable id, read from the SQLite file.
  std::map<int64_t, std::string> LiveItems() {
    std::map<int64_t, std::string> items;
    for (const std::string& row : Rows("SELECT stable_id, id FROM items WHERE is_tombstone = 0 "
                                       "AND is_folder = 0 ORDER BY stable_id")) {
      const size_t bar = row.find('|');
      items[std::stoll(row.substr(0, bar))] = row.substr(bar + 1);
    }
    return items;
  }
  // A live local file picked by the seed; false when there is none.
  bool PickLocal(int64_t* stable_id, std::string* id) {
    const std::map<int64_t, std::string> items = LiveItems();
    if (items.empty()) return false;
    auto it = items.begin();
    std::advance(it, static_cast<long>(Pick(items.size())));
    *stable_id = it->first;
    *id = it->second;
    return true;
  }
  // A stand-in file picked by the seed; empty when there is none.
  std::string PickRemote() {
    const auto files = server_->Files();
    if (files.empty()) return std::string();
    auto it = files.begin();
    std::advance(it, static_cast<long>(Pick(files.size())));
    return it->first;
  }
  // What the local mutations answered "SUCCESS" left an item with, for items that another
  // client never touched (whose outcome therefore does not depend on who wrote last).
  struct Intent {
    std::string title;
    bool trashed = false;
  };
  // The intent of `stable_id`, started from its stored title and trashed flag.
  Intent& Intend(int64_t stable_id) {
    auto found = intended_.find(stable_id);
    if (found != intended_.end()) return found->second;
    const std::vector<std::string> rows = Rows(
        "SELECT title, trashed FROM items WHERE stable_id = " + std::to_string(stable_id));
    Intent intent;
    if (!rows.empty()) {
      const size_t bar = rows[0].rfind('|');
      intent.title = rows[0].substr(0, bar);
      intent.trashed = rows[0].substr(bar + 1) == "1";
    }
    return intended_[stable_id] = intent;
  }
  // Marks the local item holding cloud id `id` (when there is one) as touched remotely.
  void TouchedRemotely(const std::string& id) {
    for (const auto& [stable_id, local_id] : LiveItems()) {
      if (local_id == id) remotely_touched_.insert(stable_id);
    }
    remotely_touched_ids_.insert(id);
  }

  std::string NewTitle() { return "t" + std::to_string(++titles_) + ".txt"; }

  void LocalCreate(const std::string& prefix) {
    const std::string title = NewTitle();
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents(kRootId);
    const torvy::ds::MutateItemResponse response = Mutate(request);
    Log(prefix + "local create " + title + " -> " + StatusName(response.status()) +
        " stable id " + std::to_string(response.stable_id()));
    if (response.status() == Status::SUCCESS) {
      created_.insert(response.stable_id());
      intended_[response.stable_id()] = {title, false};
    }
  }
  void LocalRename(const std::string& prefix) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "local rename: no file");
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.set_title(NewTitle());
    const Status status = Mutate(request).status();
    Log(prefix + "local rename " + id + " to " + request.title() + " -> " + StatusName(status));
    if (status == Status::SUCCESS) Intend(stable_id).title = request.title();
  }
  void LocalTrash(const std::string& prefix, bool trashed) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "local trash: no file");
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.set_trashed(trashed);
    const Status status = Mutate(request).status();
    Log(prefix + (trashed ? "local trash " : "local restore ") + id + " -> " +
        StatusName(status));
    if (status == Status::SUCCESS) Intend(stable_id).trashed = trashed;
  }
  void LocalDelete(const std::string& prefix) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "local delete: no file");
    MutateItemRequest request;
    request.set_type(MutateItemRequest::DELETE);
    request.set_id(id);
    const Status status = Mutate(request).status();
    Log(prefix + "local delete " + id + " -> " + StatusName(status));
    if (status == Status::SUCCESS) deleted_.insert(stable_id);
  }
  void RemoteCreate(const std::string& prefix) {
    const std::string id = "rem-" + std::to_string(++remote_files_);
    const std::string title = NewTitle();
    server_->EditFile(id, cloud::testing::StorageStandIn::TextFileFields(title, kRootId));
    Log(prefix + "remote create " + id + " " + title);
  }
  void RemoteRename(const std::string& prefix) {
    const std::string id = PickRemote();
    if (id.empty()) return Log(prefix + "remote rename: no file");
    Json::Value fields(Json::objectValue);
    fields["title"] = NewTitle();
    TouchedRemotely(id);
    server_->EditFile(id, fields);
    Log(prefix + "remote rename " + id + " to " + fields["title"].asString());
  }
  void RemoteTrash(const std::string& prefix) {
    const std::string id = PickRemote();
    if (id.empty()) return Log(prefix + "remote trash: no file");
    Json::Value labels(Json::objectValue);
    labels["trashed"] = Pick(2) == 0;
    Json::Value fields(Json::objectValue);
    fields["labels"] = labels;
    TouchedRemotely(id);
    server_->EditFile(id, fields);
    Log(prefix + "remote trashed=" + (labels["trashed"].asBool() ? "1 " : "0 ") + id);
  }
  void RemoteDelete(const std::string& prefix) {
    const std::string id = PickRemote();
    if (id.empty()) return Log(prefix + "remote delete: no file");
    for (const auto& [stable_id, local_id] : LiveItems()) {
      if (local_id == id) deleted_.insert(stable_id);
    }
    TouchedRemotely(id);
    server_->DeleteFile(id);
    Log(prefix + "remote delete " + id);
  }

  // A local mutation that meets a full disk (SQLITE_FULL on every write-ahead-log write
  // from its first one on); the disk then has room again and the engine restarts over the
  // same files, since the store closes its database on a full disk. What the mutation
  // answered "SUCCESS" is held to as any other.
  void DiskFullMutation(const std::string& prefix) {
    Log(prefix + "disk full during the next mutation");
    vfs_.FailAt(testing::FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true,
                "-wal");
    if (Pick(2) == 0) {
      LocalCreate(prefix);
    } else {
      LocalRename(prefix);
    }
    vfs_.Clear();
    Log(prefix + "room again, restart");
    StopEngine();
    ASSERT_EQ(StartEngine(), Status::SUCCESS) << "restart after a full disk failed";
  }

  Status Poll() {
    auto polled = std::make_shared<std::promise<Status>>();
    OnEngineThread([this, polled] {
      engine_->PollForChangesWithOptions(
          torvy::ds::PollForChangesOptions(),
          [polled](Status status, PollSummary) { polled->set_value(status); });
    });
    std::future<Status> result = polled->get_future();
    // The poll may retry after a fault: the clock moves on until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      between_idle_looks_();
    }
    const Status status = Wait(std::move(result));
    WaitForIdle();
    return status;
  }

  // Moves the clock past every back-off, pushes and polls until the engine holds no
  // operation and two polls in a row found it so.
  void DriveToIdle() {
    int quiet = 0;
    for (int round = 0; round < 40 && quiet < 2; ++round) {
      clock_.AdvanceMillis(kClockStepMs);
      OnEngineThread([] {});
      OnEngineThread([] {});
      WaitForIdle();
      OnEngineThread([this] { engine_->RunPushTask(); });
      WaitForIdle();
      const Status polled = Poll();
      quiet = polled == Status::SUCCESS && HeldOperations().empty() ? quiet + 1 : 0;
    }
    Log("driven to idle: " + std::string(quiet >= 2 ? "yes" : "no"));
  }

  void CheckInvariant() {
    std::vector<Operation> held = HeldOperations();
    for (const Operation& operation : held) {
      EXPECT_NE(operation.state(), Operation::PROCESSING) << operation.ShortDebugString();
    }
    EXPECT_TRUE(held.empty()) << held.size() << " operations left, the first "
                              << (held.empty() ? std::string() : held[0].ShortDebugString());
    StopEngine();

    // id -> title|trashed|mime type|parents (sorted, comma-separated).
    std::map<std::string, std::string> cloud;
    for (const auto& [id, file] : server_->Files()) {
      const Json::Value& meta = file.metadata;
      std::set<std::string> parents;
      for (const Json::Value& parent : meta["parents"]) parents.insert(parent["id"].asString());
      std::string joined;
      for (const std::string& parent : parents) joined += (joined.empty() ? "" : ",") + parent;
      cloud[id] = meta["title"].asString() + "|" +
                  (meta["labels"]["trashed"].asBool() ? "1" : "0") + "|" +
                  meta["mimeType"].asString() + "|" + joined;
    }
    std::map<std::string, std::string> local;
    for (const std::string& row : Rows(
             "SELECT i.id, i.title, i.trashed, i.mime_type, (SELECT group_concat(cloud_id, ',') "
             "FROM (SELECT p.cloud_id FROM stable_parents s JOIN stable_ids p ON p.stable_id = "
             "s.parent_stable_id WHERE s.item_stable_id = i.stable_id ORDER BY p.cloud_id)) "
             "FROM items i WHERE i.is_tombstone = 0 AND i.id != '" +
             std::string(kRootId) + "'")) {
      const size_t bar = row.find('|');
      local[row.substr(0, bar)] = row.substr(bar + 1);
    }
    EXPECT_EQ(local, cloud);

    for (int64_t stable_id : created_) {
      if (deleted_.count(stable_id) != 0) continue;
      const std::vector<std::string> ids =
          Rows("SELECT id FROM items WHERE is_tombstone = 0 AND stable_id = " +
               std::to_string(stable_id));
      ASSERT_EQ(ids.size(), 1u) << "created stable id " << stable_id << " has no live row";
      EXPECT_EQ(server_->Files().count(ids[0]), 1u)
          << "created stable id " << stable_id << " (" << ids[0] << ") is not on the stand-in";
    }
    // Items only this device edited end as its last successful mutations left them, on
    // the stand-in and locally.
    for (const auto& [stable_id, intent] : intended_) {
      if (deleted_.count(stable_id) != 0 || remotely_touched_.count(stable_id) != 0) continue;
      const std::vector<std::string> ids = Rows(
          "SELECT id FROM items WHERE is_tombstone = 0 AND stable_id = " +
          std::to_string(stable_id));
      if (ids.empty() || remotely_touched_ids_.count(ids[0]) != 0) continue;
      const std::string expected = intent.title + "|" + (intent.trashed ? "1" : "0");
      const std::string cloud_state = cloud.count(ids[0]) != 0 ? cloud.at(ids[0]) : "";
      EXPECT_EQ(cloud_state.substr(0, expected.size() + 1), expected + "|")
          << "stable id " << stable_id << " (" << ids[0] << ") lost a local mutation";
    }
    EXPECT_EQ(Rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
  }

  static std::string StatusName(Status status) { return vasko::Status_Name(status); }

 private:
  FakeClock clock_;
  // The process's SQLite VFS while the scenario runs, so that a step can fill the disk.
  testing::FaultInjectingVfs vfs_;
  std::mt19937_64 rng_;
  std::string log_;
  int titles_ = 0;
  int remote_files_ = 0;
  std::set<int64_t> created_;
  std::set<int64_t> deleted_;
  std::map<int64_t, Intent> intended_;
  std::set<int64_t> remotely_touched_;
  std::set<std::string> remotely_touched_ids_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_
