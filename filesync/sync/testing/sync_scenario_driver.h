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
// A content scenario (RunContentScenario) mixes in steps on file content and folders:
// local writes (written, truncated, flushed and closed through the engine's content road;
// uploads above 64 KiB are resumable), a write whose upload PUT is cut after a seeded
// number of bytes, a write whose upload the service refuses by domain policy, a write
// meeting a full disk (the file cache's write budget), another client's file with
// content, reads of whole files (downloads by range from the stand-in), a read meeting a
// full disk and then one with room again, folders created and files moved between them,
// folders pinned and unpinned, a rename the service refuses for good (403), which the
// revert flow undoes, and another client writing a file while this device's upload of it
// waits. At idle it also checks:
//   - every file whose bytes the scenario knows (its last write answered "SUCCESS" at
//     every call, or another client's content) is on the stand-in with that size and
//     SHA-256, and its local row has the stand-in's head revision;
//   - the bytes of a refused upload are in the lost-and-found directory, and a refusal
//     the service used was settled by an operation modification event for its file;
//   - every file in a pinned folder carries the pin, and reads whole with the stand-in
//     offline; files in unpinned folders carry none;
//   - no entry of the file cache keeps a dirty count (no upload is left, no context open);
//   - a file another client wrote while this device's upload waited: the device's bytes
//     are the service's head, a revision before the other client's, or in the
//     lost-and-found directory (always, when the upload was refused after the other
//     client's revision merged; the head then is the other client's bytes), the other
//     client's stay a revision, and the file reads the head's bytes.
// With SYNC_SCENARIO_EDITOR_SAVES set the file dance is on, creates and renames carry the
// local title the file system layer gives, and editor saves join the content steps (a
// temporary file written, the file renamed away, the temporary file renamed onto its name,
// the backup deleted). At idle a save leaves the file with its cloud id, its revisions and
// the saved bytes, and no file under the temporary or backup name on either side.
//
// Tests only; the test thread.
#ifndef FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_
#define FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/client/sync/write_content_flow.h"
#include "filesync/sync/testing/round_trip_fixture.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing_support {

class SyncScenarioDriver : public RoundTripFixture {
 protected:
  SyncScenarioDriver() {
    engine_clock_ = &clock_;
    while_settled_ = [this] { clock_.AdvanceMillis(kLookStepMs); };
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
  // The same with the content and folder steps mixed in, and their invariant.
  void RunContentScenario(uint64_t seed, int steps) {
    content_ = true;
    RunScenario(seed, steps);
  }
  // Starts as a content scenario does, for a case replayed step by step.
  void StartContent() {
    content_ = true;
    Start();
  }

  // Starts as a content scenario does, with one file another client made and a poll
  // brought in: its stable id and cloud id here. False when the poll or the pick failed.
  bool StartWithAnotherClientsFile(int64_t* stable_id, std::string* id) {
    StartContent();
    RemoteCreateWithContent("remote: ");
    return Poll() == Status::SUCCESS && PickLocal(stable_id, id);
  }

  // The steps run so far, one a line, for the failure message.
  const std::string& steps_log() const { return log_; }

 protected:
  static constexpr int64_t kClockStepMs = 60 * 1000;
  // What the clock moves on between two looks for an idle engine: past the fetch's retry
  // delay and well within the longest back-off, so a retry never waits long.
  static constexpr int64_t kLookStepMs = 500;

  // Uploads of at least this many bytes go through a resumable session.
  static constexpr int64_t kResumableFrom = 65536;
  static constexpr int kMetadataKinds = 13;
  static constexpr int kContentKinds = 12;
  // The content kinds a seed picks from: editor saves (the last, with the file dance on)
  // join only with SYNC_SCENARIO_EDITOR_SAVES set, as another kind changes every content
  // seed's steps.
  int ContentKinds() const { return kContentKinds + (EditorSaves() ? 1 : 0); }
  bool EditorSaves() const { return with_editor_saves_; }
  // For a case: the file dance on and files named as the file system layer names them.
  void TurnOnEditorSaves() { with_editor_saves_ = true; }

  void Start() {
    server_->ServeFiles(/*largest_change_id=*/500, kRootId);
    if (ThumbnailStepsOn()) file_thumbnails_ = true;
    if (content_) {
      ASSERT_EQ(::mkdir(dir_.File("lost").c_str(), 0700), 0);
      extra_options_.set_lost_and_found_dir(dir_.File("lost"));
      extra_options_.set_min_resumable_upload_size(kResumableFrom);
    }
    tasks_.real_fetch = true;
    if (EditorSaves()) extra_options_.set_use_file_dance_manager(true);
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

  // Steps are also printed as they run with SYNC_SCENARIO_TRACE set, for a seed that hangs.
  void Log(const std::string& line) {
    log_ += line + "\n";
    if (std::getenv("SYNC_SCENARIO_TRACE") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
  }

  void RunStep(int step) {
    const std::string prefix = "step " + std::to_string(step) + ": ";
    const Fault fault = Pick(4) == 0 ? static_cast<Fault>(1 + Pick(6)) : Fault::kNone;
    const uint64_t kind = Pick((content_ ? kMetadataKinds + ContentKinds() : kMetadataKinds) +
                               ThumbnailKinds() + RewriteKinds());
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
      case 12:
        DiskFullMutation(prefix);
        break;
      default:
        if (static_cast<int>(kind) == ThumbnailKind()) {
          ThumbnailStep(prefix);
          break;
        }
        if (static_cast<int>(kind) == RewriteKind()) {
          WriteAgainWhileTheUploadResumes(prefix);
          break;
        }
        RunContentStep(prefix, static_cast<int>(kind) - kMetadataKinds);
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
    // A read cut mid-body delivers a prefix of the real answer (a download: of the
    // file's bytes), never a foreign body the engine would take for content.
    cut.cut_own_answer = true;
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
    NameAsTheFileSystemDoes(&request);
    // In a content scenario a file may start in a folder.
    const std::map<int64_t, std::string> folders = content_ ? LiveFolders()
                                                            : std::map<int64_t, std::string>();
    std::string parent = kRootId;
    if (!folders.empty() && Pick(2) == 0) {
      auto it = folders.begin();
      std::advance(it, static_cast<long>(Pick(folders.size())));
      parent = it->second;
    }
    request.add_parents(parent);
    const torvy::ds::MutateItemResponse response = Mutate(request);
    Log(prefix + "local create " + title + " in " + parent + " -> " +
        StatusName(response.status()) + " stable id " + std::to_string(response.stable_id()));
    if (response.status() == Status::SUCCESS) {
      created_.insert(response.stable_id());
      intended_[response.stable_id()] = {title, false};
      if (content_) expected_content_[response.stable_id()] = std::string();
    }
  }
  // Renames the file `id` (`stable_id`), or one picked by the seed when `id` is empty.
  void LocalRename(const std::string& prefix, int64_t stable_id = 0, std::string id = "") {
    if (id.empty() && !PickLocal(&stable_id, &id)) return Log(prefix + "local rename: no file");
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.set_title(NewTitle());
    NameAsTheFileSystemDoes(&request);
    const Status status = Mutate(request).status();
    Log(prefix + "local rename " + id + " to " + request.title() + " -> " + StatusName(status));
    if (status == Status::SUCCESS) Intend(stable_id).title = request.title();
  }
  void LocalTrash(const std::string& prefix, bool trashed, int64_t stable_id = 0,
                  std::string id = "") {
    if (id.empty() && !PickLocal(&stable_id, &id)) return Log(prefix + "local trash: no file");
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
    DeleteItem(prefix, stable_id, id);
  }
  // Deletes item `id` here; one answered "SUCCESS" must be gone from the service.
  Status DeleteItem(const std::string& prefix, int64_t stable_id, const std::string& id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::DELETE);
    request.set_id(id);
    const Status status = Mutate(request).status();
    Log(prefix + "local delete " + id + " -> " + StatusName(status));
    if (status == Status::SUCCESS) deleted_.insert(stable_id);
    if (status == Status::SUCCESS && id.rfind("local-", 0) != 0) deleted_ids_.insert(id);
    return status;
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
    RemoteSetTrashed(prefix, id, Pick(2) == 0);
  }
  // Another client trashes (or restores) the stand-in's file `id`.
  void RemoteSetTrashed(const std::string& prefix, const std::string& id, bool trashed) {
    Json::Value labels(Json::objectValue);
    labels["trashed"] = trashed;
    Json::Value fields(Json::objectValue);
    fields["labels"] = labels;
    TouchedRemotely(id);
    server_->EditFile(id, fields);
    Log(prefix + "remote trashed=" + (trashed ? "1 " : "0 ") + id);
  }
  // A local create of the text file `title` in `parent`, outside the seeded steps.
  torvy::ds::MutateItemResponse CreateFileIn(const std::string& title,
                                             const std::string& parent) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents(parent);
    const torvy::ds::MutateItemResponse response = Mutate(request);
    Log("create " + title + " in " + parent + " -> " + StatusName(response.status()));
    return response;
  }
  void RemoteDelete(const std::string& prefix) {
    const std::string id = PickRemote();
    if (id.empty()) return Log(prefix + "remote delete: no file");
    for (const auto& [stable_id, local_id] : LiveItems()) {
      if (local_id == id) deleted_.insert(stable_id);
    }
    TouchedRemotely(id);
    // The stand-in forgets a deleted file's revisions, while the local row may name one
    // as its head until a poll brings the deletion in (see HeadDrawings).
    deleted_revisions_[id] = server_->Revisions(id);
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
    AwaitLooking(result);
    const Status status = Wait(std::move(result));
    WaitForIdle();
    return status;
  }

  // Moves the clock on by `ms` and waits until the engine is idle again: a back-off that
  // came due has run, and so has the merge after it.
  void MoveClockOn(int64_t ms) {
    clock_.AdvanceMillis(ms);
    OnEngineThread([] {});
    OnEngineThread([] {});
    WaitForIdle();
  }

  // Moves the clock past every back-off, pushes and polls until the engine holds no
  // operation and two polls in a row found it so.
  void DriveToIdle() {
    int quiet = 0;
    for (int round = 0; round < 40 && quiet < 2; ++round) {
      MoveClockOn(kClockStepMs);
      OnEngineThread([this] { engine_->RunPushTask(); });
      WaitForIdle();
      const Status polled = Poll();
      quiet = polled == Status::SUCCESS && HeldOperations().empty() ? quiet + 1 : 0;
    }
    Log("driven to idle: " + std::string(quiet >= 2 ? "yes" : "no"));
  }

  // Whether the revert flow settled a trash, restore or rename of the file `id` that
  // `intent` still holds with an operation modification event: a change queued behind one
  // the service refused for good (an upload refused by domain policy, say) depends on it
  // and is undone with it. A restore's event names neither an undone title nor an undone
  // trash: it tells a reverted metadata change of the file under the title it kept.
  bool UndoneByTheRevertFlow(const std::string& id, const Intent& intent) const {
    for (const auto& published : tracker_.published_events) {
      for (const OperationModificationEvent& event : published) {
        if (event.item_id() != id) continue;
        if ((intent.trashed && event.undone_trash()) ||
            (event.has_undone_title() && event.undone_title() == intent.title)) {
          return true;
        }
        if (!intent.trashed && !event.undone_trash() && !event.has_undone_title() &&
            event.operation_type() == OperationModificationEvent::OPERATION_TYPE_4 &&
            event.modification_type() == OperationModificationEvent::MODIFICATION_TYPE_2 &&
            event.title() == intent.title) {
          return true;
        }
      }
    }
    return false;
  }

  void CheckInvariant() {
    std::vector<Operation> held = HeldOperations();
    for (const Operation& operation : held) {
      EXPECT_NE(operation.state(), Operation::PROCESSING) << operation.ShortDebugString();
    }
    EXPECT_TRUE(held.empty()) << held.size() << " operations left, the first "
                              << (held.empty() ? std::string() : held[0].ShortDebugString());
    if (content_) CheckPinnedContent();
    if (ThumbnailStepsOn()) CheckThumbnailsAtIdle();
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
    // A file of the service deleted here is gone from it, unless the service was told to
    // refuse the file's next change (the deletion is then restored with an event).
    for (const std::string& id : deleted_ids_) {
      if (refused_ids_.count(id) != 0) continue;
      EXPECT_EQ(cloud.count(id), 0u) << "the deletion of " << id
                                     << " answered SUCCESS never reached the stand-in";
    }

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
      if (ids.empty() || remotely_touched_ids_.count(ids[0]) != 0 ||
          refused_ids_.count(ids[0]) != 0) {
        continue;
      }
      const std::string expected = intent.title + "|" + (intent.trashed ? "1" : "0");
      const std::string cloud_state = cloud.count(ids[0]) != 0 ? cloud.at(ids[0]) : "";
      if (cloud_state.substr(0, expected.size() + 1) != expected + "|" &&
          UndoneByTheRevertFlow(ids[0], intent)) {
        continue;
      }
      EXPECT_EQ(cloud_state.substr(0, expected.size() + 1), expected + "|")
          << "stable id " << stable_id << " (" << ids[0] << ") lost a local mutation";
    }
    if (content_) CheckContentOnTheStandIn();
    if (content_) CheckEditorSaves();
    EXPECT_EQ(Rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
  }


  // ---- Content and folders -----------------------------------------------------------

  enum class WriteKind { kPlain, kCutUpload, kRefusedUpload, kDiskFull };

  void RunContentStep(const std::string& prefix, int kind) {
    if (EditorSaves() && kind == ContentKinds() - 1) return EditorSave(prefix);
    switch (kind) {
      case 0:
      case 1:
        return LocalWrite(prefix, WriteKind::kPlain);
      case 2:
        return LocalWrite(prefix, WriteKind::kCutUpload);
      case 3:
        return LocalWrite(prefix, WriteKind::kRefusedUpload);
      case 4:
        return LocalWrite(prefix, WriteKind::kDiskFull);
      case 5:
        return RemoteCreateWithContent(prefix);
      case 6:
        return LocalRead(prefix, /*disk_full_first=*/false);
      case 7:
        return LocalRead(prefix, /*disk_full_first=*/true);
      case 8:
        return FolderStep(prefix);
      case 9:
        return PinStep(prefix);
      case 10:
        return RefusedRename(prefix);
      default:
        return RemoteEditWhileTheUploadWaits(
            prefix, Pick(4) == 0 ? RaceRoad::kUploadRefused : RaceRoad::kUploadWaits);
    }
  }

  static std::string Sha256Hex(const std::string& bytes) {
    return cloud::testing::Sha256Hex(bytes);
  }

  // `size` seeded bytes.
  std::string SeededBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = static_cast<uint32_t>(Pick(1u << 31)) | 1u;
    for (char& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 23);
    }
    return bytes;
  }

  // Waits for `result` while the clock moves on, as a poll does: a call that meets a fault
  // may wait for a retry.
  template <typename T>
  T AwaitMovingTheClock(std::future<T> result) {
    AwaitLooking(result);
    return Wait(std::move(result));
  }
  template <typename Call>
  Status ContentCall(Call call) {
    auto answer = std::make_shared<std::promise<Status>>();
    OnEngineThread([call, answer] { call([answer](Status status) { answer->set_value(status); }); });
    return AwaitMovingTheClock(answer->get_future());
  }
  using Context = std::shared_ptr<ContentContextImpl>;
  Status OpenContent(int64_t stable_id, Context* context) {
    using Answer = std::pair<Status, Context>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnEngineThread([this, stable_id, answer] {
      engine_->Open(stable_id, [answer](Status status, Context made) {
        answer->set_value({status, std::move(made)});
      });
    });
    Answer opened = AwaitMovingTheClock(answer->get_future());
    *context = std::move(opened.second);
    return opened.first;
  }
  Status CloseContent(const Context& context) {
    const Status status = ContentCall([this, context](std::function<void(Status)> done) {
      engine_->Close(context, std::move(done));
    });
    WaitForIdle();
    return status;
  }
  // Truncates the file to nothing, writes `bytes` in 64 KiB chunks and flushes; the first
  // failure.
  Status WriteWhole(const Context& context, const std::string& bytes) {
    Status status = ContentCall([this, context](std::function<void(Status)> done) {
      engine_->Truncate(context, 0, std::move(done));
    });
    for (size_t offset = 0; status == Status::SUCCESS && offset < bytes.size(); offset += 65536) {
      const std::string chunk = bytes.substr(offset, 65536);
      status = ContentCall([this, context, offset, chunk](std::function<void(Status)> done) {
        engine_->Write(context, static_cast<int64_t>(offset),
                       ByteBuffer(chunk.data(), static_cast<int64_t>(chunk.size())),
                       std::move(done));
      });
    }
    if (status != Status::SUCCESS) return status;
    return ContentCall([this, context](std::function<void(Status)> done) {
      engine_->Flush(context, std::move(done));
    });
  }
  std::pair<Status, std::string> ReadWhole(const Context& context, int64_t size) {
    using Answer = std::pair<Status, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnEngineThread([this, context, size, answer] {
      engine_->Read(context, 0, size, [answer](Status status, ByteBuffer data) {
        answer->set_value({status, std::string(reinterpret_cast<const char*>(data.data()),
                                               static_cast<size_t>(data.size()))});
      });
    });
    return AwaitMovingTheClock(answer->get_future());
  }
  void SetWriteBudget(int64_t budget) {
    OnEngineThread([this, budget] { content_cache_->write_budget = budget; });
  }

  // Live local folders other than the root: cloud id by stable id.
  std::map<int64_t, std::string> LiveFolders() {
    std::map<int64_t, std::string> folders;
    for (const std::string& row :
         Rows("SELECT stable_id, id FROM items WHERE is_tombstone = 0 AND is_folder = 1 AND id "
              "!= '" + std::string(kRootId) + "' ORDER BY stable_id")) {
      const size_t bar = row.find('|');
      folders[std::stoll(row.substr(0, bar))] = row.substr(bar + 1);
    }
    return folders;
  }
  // The stored item of `stable_id`, parsed from its row; false when there is none.
  bool StoredItem(int64_t stable_id, torvy::ds::Item* item) {
    const std::string proto = DatabaseFileReader(dir_.File("db")).Blob(
        "SELECT proto FROM items WHERE stable_id = " + std::to_string(stable_id));
    return !proto.empty() && item->ParseFromString(proto);
  }
  // The bytes the scenario knows for the file `stable_id` (its cloud id `id`): its last
  // successful write, else another client's content; false when unknown.
  bool KnownContent(int64_t stable_id, const std::string& id, std::string* bytes) {
    // A change the service refused for good is reverted with the uploads queued after it,
    // whose bytes go to the lost-and-found directory (checked apart).
    if (unknown_content_.count(stable_id) != 0 || refused_ids_.count(id) != 0) return false;
    auto written = expected_content_.find(stable_id);
    if (written != expected_content_.end()) {
      *bytes = written->second;
      return true;
    }
    auto remote = remote_content_.find(id);
    if (remote == remote_content_.end()) return false;
    *bytes = remote->second;
    return true;
  }

  void LocalWrite(const std::string& prefix, WriteKind kind) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "local write: no file");
    LocalWriteTo(prefix, kind, stable_id, id);
  }
  // The same write to the file `stable_id` (its cloud id `id`), for a case that names it:
  // the bytes written.
  std::string LocalWriteTo(const std::string& prefix, WriteKind kind, int64_t stable_id,
                           const std::string& id) {
    const size_t size = kind == WriteKind::kCutUpload
                            ? static_cast<size_t>(kResumableFrom + 1 + Pick(90000))
                            : (Pick(3) == 0 ? static_cast<size_t>(Pick(2000))
                                            : static_cast<size_t>(1000 + Pick(150000)));
    const std::string bytes = SeededBytes(size);
    std::string note;
    if (kind == WriteKind::kCutUpload) {
      const int64_t cut = 1 + static_cast<int64_t>(Pick(size - 1));
      server_->CutNextUpload(cut);
      note = ", the next upload PUT cut after " + std::to_string(cut) + " bytes";
    } else if (kind == WriteKind::kRefusedUpload) {
      server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
      refused_uploads_.push_back({id, stable_id, {}});
      // The refusal may meet an upload of bytes written before.
      std::string earlier;
      if (KnownContent(stable_id, id, &earlier)) {
        refused_uploads_.back().sha256s.insert(Sha256Hex(earlier));
      }
      note = ", its upload refused by domain policy";
    } else if (kind == WriteKind::kDiskFull) {
      const int64_t budget = static_cast<int64_t>(Pick(size + 1));
      SetWriteBudget(budget);
      note = ", the disk full after " + std::to_string(budget) + " bytes";
    }
    Context context;
    Status status = OpenContent(stable_id, &context);
    if (status == Status::SUCCESS) {
      status = WriteWhole(context, bytes);
      const Status closed = CloseContent(context);
      if (status == Status::SUCCESS) status = closed;
    }
    if (kind == WriteKind::kDiskFull) SetWriteBudget(-1);
    Log(prefix + "local write " + std::to_string(size) + " bytes to " + id + note + " -> " +
        StatusName(status));
    // Every refusal still waiting for this file's upload may meet these bytes, or the file
    // truncated to nothing: the write truncates first and waits moving the clock, so a
    // push may upload the empty file on its own (content seed 30 with thumbnail steps).
    // A failed write's bytes may be anything.
    for (RefusedUpload& refused : refused_uploads_) {
      if (refused.stable_id != stable_id) continue;
      if (status == Status::SUCCESS) {
        refused.sha256s.insert(Sha256Hex(bytes));
        refused.sha256s.insert(Sha256Hex(std::string()));
      } else {
        refused.sha256s.clear();
        refused.unknown = true;
      }
    }
    const bool refused = std::any_of(refused_uploads_.begin(), refused_uploads_.end(),
                                     [stable_id](const RefusedUpload& r) {
                                       return r.stable_id == stable_id;
                                     });
    races_.erase(stable_id);  // what this write leaves decides now
    if (status == Status::SUCCESS && !refused) {
      expected_content_[stable_id] = bytes;
      unknown_content_.erase(stable_id);
    } else {
      // A failed write leaves bytes the scenario cannot name; a refused upload's content
      // is reverted to the service's.
      unknown_content_.insert(stable_id);
    }
    return bytes;
  }

  // Another client makes (or overwrites) the stand-in's editable binary file `id` titled
  // `title` in the root, holding `bytes`.
  void PutRemoteFileInRoot(const std::string& id, const std::string& title,
                           const std::string& bytes) {
    Json::Value fields(Json::objectValue);
    fields["title"] = title;
    fields["mimeType"] = "application/octet-stream";
    fields["editable"] = true;
    Json::Value parent(Json::objectValue);
    parent["id"] = kRootId;
    fields["parents"].append(parent);
    server_->EditFile(id, fields, &bytes);
  }
  void RemoteCreateWithContent(const std::string& prefix) {
    const std::string id = "rem-" + std::to_string(++remote_files_);
    const std::string title = NewTitle();
    const std::string bytes = SeededBytes(static_cast<size_t>(Pick(3) == 0 ? Pick(100)
                                                                           : 1 + Pick(200000)));
    PutRemoteFileInRoot(id, title, bytes);
    remote_content_[id] = bytes;
    Log(prefix + "remote create " + id + " " + title + " with " + std::to_string(bytes.size()) +
        " bytes");
  }

  // Reads a file whose bytes are known; with `disk_full_first`, a first read meets a full
  // disk (it may fail, never answer wrong bytes) and a second one has room again.
  void LocalRead(const std::string& prefix, bool disk_full_first) {
    std::vector<std::pair<int64_t, std::string>> known;
    std::string bytes;
    for (const auto& [stable_id, id] : LiveItems()) {
      if (KnownContent(stable_id, id, &bytes)) known.emplace_back(stable_id, id);
    }
    if (known.empty()) return Log(prefix + "local read: no file with known bytes");
    const auto [stable_id, id] = known[Pick(known.size())];
    KnownContent(stable_id, id, &bytes);
    for (int attempt = disk_full_first ? 0 : 1; attempt < 2; ++attempt) {
      if (attempt == 0) SetWriteBudget(static_cast<int64_t>(Pick(bytes.size() + 1)));
      Context context;
      Status status = OpenContent(stable_id, &context);
      std::string read;
      if (status == Status::SUCCESS) {
        std::tie(status, read) = ReadWhole(context, static_cast<int64_t>(bytes.size()) + 10);
        CloseContent(context);
      }
      if (attempt == 0) SetWriteBudget(-1);
      Log(prefix + (attempt == 0 ? "local read on a full disk of " : "local read of ") + id +
          " -> " + StatusName(status));
      if (status == Status::SUCCESS) {
        EXPECT_EQ(read.size(), bytes.size()) << "read of " << id;
        EXPECT_TRUE(read == bytes) << "read of " << id << " answered other bytes";
      }
    }
  }

  void FolderStep(const std::string& prefix) {
    const std::map<int64_t, std::string> folders = LiveFolders();
    if (folders.empty() || Pick(3) == 0) {
      MutateItemRequest request;
      request.set_type(MutateItemRequest::CREATE);
      request.set_title("folder" + std::to_string(++titles_));
      request.set_mime_type(kFolderMimeType);
      request.add_parents(kRootId);
      const torvy::ds::MutateItemResponse response = Mutate(request);
      Log(prefix + "local folder " + request.title() + " -> " + StatusName(response.status()));
      return;
    }
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "local move: no file");
    torvy::ds::Item item;
    if (!StoredItem(stable_id, &item) || item.parent_size() == 0) {
      return Log(prefix + "local move: no parent");
    }
    auto it = folders.begin();
    std::advance(it, static_cast<long>(Pick(folders.size() + 1) % folders.size()));
    const std::string target = Pick(4) == 0 ? std::string(kRootId) : it->second;
    if (target == item.parent(0)) return Log(prefix + "local move: already there");
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.add_add_parents(target);
    request.add_remove_parents(item.parent(0));
    const Status status = Mutate(request).status();
    Log(prefix + "local move " + id + " from " + item.parent(0) + " to " + target + " -> " +
        StatusName(status));
    if (status == Status::SUCCESS) NoteMoved(stable_id, item);
  }
  // A file keeps the pin it holds when it moves (only a pin asked of it or of a folder
  // above it takes the pin away), so where such a file lies says nothing of its pin.
  void NoteMoved(int64_t stable_id, const torvy::ds::Item& before) {
    if (IsPinned(before)) moved_with_a_pin_.insert(stable_id);
  }

  void PinStep(const std::string& prefix) {
    const std::map<int64_t, std::string> folders = LiveFolders();
    if (folders.empty()) return Log(prefix + "pin: no folder");
    auto it = folders.begin();
    std::advance(it, static_cast<long>(Pick(folders.size())));
    const bool pin = pinned_folders_.count(it->first) == 0 || !pinned_folders_[it->first];
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(it->second);
    torvy::ds::LocalOnlyProperty* property = request.add_local_properties();
    property->set_key("pinned");
    property->set_bool_value(pin);
    const Status status = Mutate(request).status();
    Log(prefix + (pin ? "pin " : "unpin ") + it->second + " -> " + StatusName(status));
    if (status != Status::SUCCESS) return;
    // A trashed folder is never pinned (another client may have trashed it): the pin
    // answers "SUCCESS" and leaves the folder and the files below it as they were.
    torvy::ds::Item folder;
    if (pin && StoredItem(it->first, &folder) && folder.trashed() && !IsPinned(folder)) {
      return Log(prefix + "the folder is trashed: the pin passed it by");
    }
    pinned_folders_[it->first] = pin;
  }

  // The service refuses the next metadata change of file `id` for good.
  void RefuseNextChange(const std::string& prefix, const std::string& id) {
    server_->Refuse(id, /*upload=*/false, 403, "forbidden");
    refused_ids_.insert(id);
    Log(prefix + "the next change of " + id + " refused for good");
  }
  // A rename that the service refuses for good: the revert flow restores the title.
  void RefusedRename(const std::string& prefix) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickLocal(&stable_id, &id)) return Log(prefix + "refused rename: no file");
    RefuseNextChange(prefix, id);
    const std::string before = Intend(stable_id).title;
    LocalRename(prefix, stable_id, id);
    if (Intend(stable_id).title != before) refused_titles_[id].insert(Intend(stable_id).title);
  }
  // Whether a rename of `id` the service was to refuse reached it after all: a restart
  // right after the refusal came back drops the push's result before the revert runs,
  // and the queued rename is sent again, which the stand-in (refusing once) applies, so
  // nothing is reverted (content seed 76 with thumbnail steps).
  bool RefusedRenameAppliedAfterAll(const std::string& id) {
    auto titles = refused_titles_.find(id);
    if (titles == refused_titles_.end()) return false;
    Json::Value command(Json::objectValue);
    command["cmd"] = "changes";
    for (const Json::Value& change : server_->Command(command)["changes"]) {
      if (change["fileId"].asString() == id &&
          titles->second.count(change["file"]["title"].asString()) != 0) {
        return true;
      }
    }
    return false;
  }

  // A live file that is on the stand-in, picked by the seed; false when there is none.
  bool PickOnTheStandIn(int64_t* stable_id, std::string* id, torvy::ds::Item* item) {
    const auto files = server_->Files();
    std::vector<std::pair<int64_t, std::string>> candidates;
    for (const auto& [sid, cloud_id] : LiveItems()) {
      torvy::ds::Item stored;
      if (files.count(cloud_id) != 0 && StoredItem(sid, &stored) && !stored.trashed()) {
        candidates.emplace_back(sid, cloud_id);
      }
    }
    if (candidates.empty()) return false;
    std::tie(*stable_id, *id) = candidates[Pick(candidates.size())];
    return StoredItem(*stable_id, item);
  }
  // Opens the file `stable_id`, reads up to `size` bytes from its start and closes it.
  std::pair<Status, std::string> ReadFile(int64_t stable_id, int64_t size) {
    Context context;
    Status status = OpenContent(stable_id, &context);
    std::string read;
    if (status == Status::SUCCESS) {
      std::tie(status, read) = ReadWhole(context, size);
      CloseContent(context);
    }
    return {status, read};
  }
  // Opens the file `stable_id`, writes `bytes` whole, flushes and closes it.
  Status WriteFile(int64_t stable_id, const std::string& bytes) {
    Context context;
    Status status = OpenContent(stable_id, &context);
    if (status != Status::SUCCESS) return status;
    status = WriteWhole(context, bytes);
    const Status closed = CloseContent(context);
    return status == Status::SUCCESS ? closed : status;
  }

  // ---- Thumbnails ------------------------------------------------------------------

  // Asks the engine for the thumbnail of `stable_id` and waits for the answer (moving the
  // clock) and for the engine to go idle: its status and bytes.
  std::pair<Status, std::string> AskThumbnail(int64_t stable_id) {
    std::pair<Status, std::string> answered = AwaitMovingTheClock(StartThumbnail(stable_id));
    WaitForIdle();
    return answered;
  }
  // The stand-in's drawing of `content`, as its thumbnail host answers it.
  static std::string Drawing(const std::string& content) {
    return DrawingOfSha256(Sha256Hex(content));
  }
  static std::string DrawingOfSha256(const std::string& sha256) {
    return "thumbnail:" + sha256;
  }

  // The thumbnail step kind, picked with SYNC_SCENARIO_THUMBNAILS set or with
  // `thumbnail_steps_` (a suite of its own): turning it on changes every seed's steps.
  bool ThumbnailStepsOn() const {
    return thumbnail_steps_ || std::getenv("SYNC_SCENARIO_THUMBNAILS") != nullptr;
  }
  int ThumbnailKinds() const { return ThumbnailStepsOn() ? 1 : 0; }
  // The thumbnail step's kind, the last one; -1 while it is off.
  int ThumbnailKind() const {
    if (!ThumbnailStepsOn()) return -1;
    return content_ ? kMetadataKinds + ContentKinds() : kMetadataKinds;
  }

  // Asks for the thumbnail of a live file picked by the seed until it answers one, three
  // times at most (an ask of a file not in the thumbnails cache queues its download and
  // answers UNAVAILABLE_RESOURCE at once), the first download meeting a fault picked by
  // the seed: 500, a cut connection mid-body or 404. Each answer is checked as it comes (CheckThumbnail); the
  // invariant at idle shows the fault disturbed no sync.
  void ThumbnailStep(const std::string& prefix) {
    int64_t stable_id = 0;
    std::string id;
    if (!PickThumbnailFile(&stable_id, &id)) return Log(prefix + "thumbnail: no file");
    const uint64_t fault = Pick(4);
    static const char* const kFaultNotes[] = {"", ", its download meeting 500",
                                              ", its download cut mid-body",
                                              ", its download meeting 404"};
    if (fault == 1) server_->FaultNextThumbnail(500, "backendError", /*cut=*/false);
    if (fault == 2) server_->FaultNextThumbnail(200, "OK", /*cut=*/true);
    if (fault == 3) server_->FaultNextThumbnail(404, "notFound", /*cut=*/false);
    for (int ask = 0; ask < 3; ++ask) {
      const Status status = AskAndCheckThumbnail(stable_id, id);
      Log(prefix + "thumbnail of " + id + (ask == 0 ? kFaultNotes[fault] : "") + " -> " +
          StatusName(status));
      if (status == Status::SUCCESS) break;
    }
    // A file that needs no download (cached, local only, without a drawing) leaves the
    // fault unused: it goes, so no later ask meets it unlogged.
    if (server_->DropThumbnailFaults() != 0) Log(prefix + "the thumbnail fault met no download");
  }

  // A live file for a thumbnail step: three times in four one that has a drawing (the
  // stand-in holds content of it, and it is no plain text) when there is one, else any;
  // false when there is none.
  bool PickThumbnailFile(int64_t* stable_id, std::string* id) {
    const auto files = server_->Files();
    std::vector<std::pair<int64_t, std::string>> drawn;
    for (const auto& [sid, cloud_id] : LiveItems()) {
      auto file = files.find(cloud_id);
      torvy::ds::Item item;
      if (file != files.end() && file->second.size > 0 && StoredItem(sid, &item) &&
          item.mime_type() != "text/plain") {
        drawn.emplace_back(sid, cloud_id);
      }
    }
    if (drawn.empty() || Pick(4) == 0) return PickLocal(stable_id, id);
    std::tie(*stable_id, *id) = drawn[Pick(drawn.size())];
    return true;
  }

  // The drawings a thumbnail of file `id` may answer now: the stand-in's head's, and the
  // one of the revision the local row names as its head (a poll may not have brought a
  // newer one, or the file's deletion by another client, yet). None for a file without
  // content.
  std::set<std::string> HeadDrawings(int64_t stable_id, const std::string& id) {
    std::set<std::string> drawings;
    const auto files = server_->Files();
    auto file = files.find(id);
    if (file != files.end() && file->second.size > 0) {
      drawings.insert(DrawingOfSha256(file->second.sha256));
    }
    torvy::ds::Item item;
    if (StoredItem(stable_id, &item) && !item.head_revision_id().empty()) {
      std::vector<cloud::testing::StorageStandIn::Revision> revisions = server_->Revisions(id);
      auto deleted = deleted_revisions_.find(id);
      if (file == files.end() && deleted != deleted_revisions_.end()) revisions = deleted->second;
      for (const auto& revision : revisions) {
        if (revision.id == item.head_revision_id() && revision.size > 0) {
          drawings.insert(DrawingOfSha256(revision.sha256));
        }
      }
    }
    return drawings;
  }
  // Asks for the thumbnail of `stable_id` (cloud id `id`) and checks the answer: a
  // success is the stand-in's drawing of the head revision at the time of the ask (or,
  // when this device's own upload landed while the ask waited, of the head at the
  // answer); anything else is a clear error without bytes, never the error of an item
  // that lacks the has-thumbnail field.
  Status AskAndCheckThumbnail(int64_t stable_id, const std::string& id) {
    std::set<std::string> drawings = HeadDrawings(stable_id, id);
    const auto [status, bytes] = AskThumbnail(stable_id);
    for (const std::string& drawing : HeadDrawings(stable_id, id)) drawings.insert(drawing);
    CheckThumbnail(id, status, bytes, drawings);
    return status;
  }
  void CheckThumbnail(const std::string& id, Status status, const std::string& bytes,
                      const std::set<std::string>& drawings) {
    if (status == Status::SUCCESS) {
      EXPECT_EQ(drawings.count(bytes), 1u)
          << "the thumbnail of " << id << " answered \"" << bytes.substr(0, 80)
          << "\", no drawing of its head revision";
      return;
    }
    EXPECT_TRUE(bytes.empty()) << "a failed thumbnail of " << id << " answered bytes";
    EXPECT_NE(status, Status::FETCH_THUMBNAIL_TASK_ERROR)
        << "the thumbnail of " << id << " met an item without its has-thumbnail field";
  }
  // At idle, with every fault gone: each live file with content (other than plain text)
  // answers the drawing of its head revision, at the latest on the ask after the one that
  // queued the download; any other file answers a clear error.
  void CheckThumbnailsAtIdle() {
    const auto files = server_->Files();
    for (const auto& [stable_id, id] : LiveItems()) {
      torvy::ds::Item item;
      auto file = files.find(id);
      if (file == files.end() || !StoredItem(stable_id, &item)) continue;
      std::pair<Status, std::string> answer = AskThumbnail(stable_id);
      if (answer.first == Status::UNAVAILABLE_RESOURCE) answer = AskThumbnail(stable_id);
      const bool drawn = file->second.size > 0 && item.mime_type() != "text/plain";
      Log("at idle, thumbnail of " + id + " -> " + StatusName(answer.first));
      if (drawn) {
        EXPECT_EQ(answer.first, Status::SUCCESS) << "the thumbnail of " << id << " at idle";
        EXPECT_TRUE(answer.second == DrawingOfSha256(file->second.sha256))
            << "the thumbnail of " << id << " at idle is no drawing of its head revision";
      } else {
        CheckThumbnail(id, answer.first, answer.second, {});
        EXPECT_NE(answer.first, Status::SUCCESS) << id << " has no drawing, yet answered one";
      }
    }
  }

  // The bytes this device wrote in a race with another client, or null.
  const std::string* RacedBytes(int64_t stable_id) const {
    auto found = races_.find(stable_id);
    return found == races_.end() ? nullptr : &found->second.local;
  }
  // How a write racing another client's edit of the same file goes on: its upload waits
  // for a retry (its first request meets 503) and goes after the edit; it lands before
  // the edit (the step drives to idle first); or its retry is refused by domain policy
  // after the poll merged the other client's newer revision, so the device's bytes go to
  // the lost-and-found directory and the file keeps the other client's.
  enum class RaceRoad { kUploadWaits, kUploadLandsFirst, kUploadRefused };

  // This device writes a file on the stand-in and, on `road`, another client writes other
  // bytes to it meanwhile; a poll follows. What each side ends with is checked at idle
  // (CheckRaces). A file with a refusal still waiting takes the waiting road instead of
  // the refused one.
  void RemoteEditWhileTheUploadWaits(const std::string& prefix,
                                     RaceRoad road = RaceRoad::kUploadWaits) {
    int64_t stable_id = 0;
    std::string id;
    torvy::ds::Item item;
    if (!PickOnTheStandIn(&stable_id, &id, &item)) {
      return Log(prefix + "remote edit while an upload waits: no file");
    }
    const std::string local = SeededBytes(static_cast<size_t>(1 + Pick(120000)));
    const std::string remote = SeededBytes(static_cast<size_t>(1 + Pick(120000)));
    const std::vector<std::string> pending = server_->PendingRefusals();
    if (road == RaceRoad::kUploadRefused &&
        (std::count(pending.begin(), pending.end(), id) != 0 || refused_ids_.count(id) != 0)) {
      road = RaceRoad::kUploadWaits;
    }
    // Bytes written under an upload refusal of an earlier step may meet that refusal.
    bool refused_before = false;
    for (const RefusedUpload& waiting : refused_uploads_) {
      refused_before = refused_before || waiting.stable_id == stable_id;
    }
    const bool refused = road == RaceRoad::kUploadRefused;
    Log(prefix + "a write to " + id + " whose upload meets 503" +
        (refused ? " and then a refusal" : "") + ", while another client edits it");
    if (refused) server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
    if (road != RaceRoad::kUploadLandsFirst) server_->Script({Error(503, "backendError")});
    const Status status = WriteFile(stable_id, local);
    if (road == RaceRoad::kUploadLandsFirst) DriveToIdle();
    races_.erase(stable_id);
    expected_content_.erase(stable_id);
    unknown_content_.insert(stable_id);
    Log(prefix + "local write " + std::to_string(local.size()) + " bytes to " + id + " -> " +
        StatusName(status));
    server_->EditFile(id, Json::Value(Json::objectValue), &remote);
    Log(prefix + "remote edit of " + id + " with " + std::to_string(remote.size()) +
        " bytes while the upload waits");
    remote_content_[id] = remote;
    Poll();
    for (RefusedUpload& waiting : refused_uploads_) {
      if (waiting.stable_id != stable_id) continue;
      waiting.sha256s.insert(Sha256Hex(local));  // the refusal may meet these bytes
      waiting.sha256s.insert(Sha256Hex(std::string()));  // truncated first, as above
    }
    if (refused) {
      refused_uploads_.push_back({id, stable_id, {Sha256Hex(local), Sha256Hex(std::string())}});
      refused_uploads_.back().unknown = status != Status::SUCCESS;
    }
    if (status == Status::SUCCESS && !refused_before && refused_ids_.count(id) == 0) {
      races_[stable_id] = {id, local, remote, refused};
    }
  }

  // ---- A write while the upload of the one before resumes ------------------------------

  // The step that writes a file again while the upload of its bytes before resumes, with
  // `rewrite_steps_` (a suite of its own: turning it on changes every seed's steps); the
  // last kind, after the thumbnail step; -1 while it is off.
  int RewriteKinds() const { return rewrite_steps_ && content_ ? 1 : 0; }
  int RewriteKind() const {
    if (RewriteKinds() == 0) return -1;
    return kMetadataKinds + ContentKinds() + ThumbnailKinds();
  }

  // A file on the stand-in is written whole through a content handle kept open; its upload
  // (a resumable session) is cut after a seeded number of bytes and waits for a retry. The
  // retry's push opens the file's content and asks the session how far it got; the
  // stand-in holds that answer, and meanwhile the app writes the file again through the
  // same handle: other bytes of the same length, in one write that reaches the content at
  // once. The write runs beside the push (a write never waits for one): once the answer
  // goes, it lands before the push sends the rest of the session. Every revision the
  // stand-in makes of the file is then bytes the device held: a beginning of the first or
  // of the second bytes, never the first bytes' beginning joined to the second's rest.
  // Answers whether the second write met the resumed upload (a session waited).
  bool WriteAgainWhileTheUploadResumes(const std::string& prefix) {
    int64_t stable_id = 0;
    std::string id;
    torvy::ds::Item item;
    if (!PickOnTheStandIn(&stable_id, &id, &item)) {
      Log(prefix + "a write while the upload resumes: no file");
      return false;
    }
    for (const RefusedUpload& refused : refused_uploads_) {
      if (refused.stable_id == stable_id) {
        Log(prefix + "a write while the upload resumes: " + id + " has a refusal waiting");
        return false;
      }
    }
    // At least the write buffer's limit: the second write reaches the content at once.
    const size_t size = static_cast<size_t>(kWriteBufferLimit + Pick(60000));
    const std::string first = SeededBytes(size);
    const std::string second = SeededBytes(size);
    const int64_t cut = 1 + static_cast<int64_t>(Pick(size - 1));
    std::set<std::string> revisions_before;
    for (const auto& revision : server_->Revisions(id)) revisions_before.insert(revision.id);
    races_.erase(stable_id);
    expected_content_.erase(stable_id);
    unknown_content_.insert(stable_id);  // until the step knows better

    server_->CutNextUpload(cut);
    Context context;
    Status status = OpenContent(stable_id, &context);
    if (status == Status::SUCCESS) status = WriteWhole(context, first);
    if (status != Status::SUCCESS) {
      if (context != nullptr) CloseContent(context);
      Log(prefix + "a write while the upload resumes: writing " + id + " -> " +
          StatusName(status));
      return false;
    }
    // The push of the first bytes meets the cut.
    MoveClockOn(kClockStepMs);
    OnEngineThread([this] { engine_->RunPushTask(); });
    WaitForIdle();
    Log(prefix + "local write " + std::to_string(size) + " bytes to " + id +
        " through a handle kept open, the upload PUT cut after " + std::to_string(cut) +
        " bytes");
    bool session_waits = false;
    for (const Operation& operation : HeldOperations()) {
      session_waits = session_waits ||
                      (operation.stable_id() == stable_id &&
                       operation.state() == Operation::QUEUED &&
                       operation.content_upload().has_content_entry() &&
                       !operation.content_upload().resumable_upload_url().empty());
    }
    std::string written = first;
    if (session_waits) {
      // The retry's push asks the session how far it got; the stand-in holds that answer,
      // which holds the engine's thread (the stand-in's exchanges run there). A helper posts
      // the write then and lets the answer go: the write runs as soon as the push next
      // waits for the local store, before the push's next exchange.
      server_->HoldNext(1);
      auto answer = std::make_shared<std::promise<Status>>();
      auto helper = std::async(std::launch::async, [this, context, second, answer] {
        server_->WaitForHeld(1);
        thread_->PostTask(VASKO_TRACE_SITE("WriteAgainWhileTheUploadResumes"),
                          [this, context, second, answer] {
                            engine_->Write(context, 0,
                                           ByteBuffer(second.data(),
                                                      static_cast<int64_t>(second.size())),
                                           [answer](Status written) { answer->set_value(written); });
                          });
        server_->Release();
      });
      status = AwaitMovingTheClock(answer->get_future());
      helper.get();
      if (status == Status::SUCCESS) {
        status = ContentCall([this, context](std::function<void(Status)> done) {
          engine_->Flush(context, std::move(done));
        });
      }
      written = second;
      Log(prefix + "the same " + std::to_string(size) + " bytes long written again while the "
                   "upload resumes -> " + StatusName(status));
    } else {
      Log(prefix + "no upload session waits");
    }
    const Status closed = CloseContent(context);
    if (status == Status::SUCCESS) status = closed;
    DriveToIdle();
    if (status == Status::SUCCESS) {
      expected_content_[stable_id] = written;
      unknown_content_.erase(stable_id);
    }
    for (const auto& revision : server_->Revisions(id)) {
      if (revisions_before.count(revision.id) != 0) continue;
      const size_t length = static_cast<size_t>(revision.size);
      const bool whole = length <= size && (Sha256Hex(first.substr(0, length)) == revision.sha256 ||
                                            Sha256Hex(second.substr(0, length)) == revision.sha256);
      EXPECT_TRUE(whole) << "revision " << revision.id << " of " << id << " (" << revision.size
                         << " bytes) holds bytes the device never held\n"
                         << steps_log();
    }
    return session_waits;
  }

  // The checks of a content scenario that need the engine: pins reach the files of pinned
  // folders, and their bytes read whole with the stand-in offline.
  void CheckPinnedContent() {
    // At idle no cache entry is dirty: a dirty count belongs to a queued upload or an open
    // context, and there are none.
    std::vector<int64_t> keys;
    if (DIR* cache = ::opendir(dir_.File("content").c_str())) {
      while (const dirent* entry = ::readdir(cache)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
          keys.push_back(std::stoll(name));
        }
      }
      ::closedir(cache);
    }
    for (int64_t key : keys) {
      EXPECT_FALSE(OnEngineThread([this, key] { return content_cache_->HasDirtyCount(key); }))
          << "cache entry " << key << " keeps a dirty count at idle";
    }
    CheckRaces();
    server_->SetOffline(true);
    for (const auto& [stable_id, id] : LiveItems()) {
      torvy::ds::Item item;
      if (!StoredItem(stable_id, &item)) continue;
      // A pin never reaches a trashed item (a pin of its folder passes it by), while a pin
      // it took before it was trashed stays: its pin follows no folder, so it is not checked.
      if (item.trashed()) continue;
      bool in_pinned = false;
      bool in_unpinned = false;
      for (const auto& [folder, pinned] : pinned_folders_) {
        torvy::ds::Item parent;
        if (!StoredItem(folder, &parent)) continue;
        for (const std::string& parent_id : item.parent()) {
          if (parent_id != parent.id()) continue;
          (pinned ? in_pinned : in_unpinned) = true;
        }
      }
      if (in_pinned) {
        EXPECT_TRUE(IsPinned(item)) << id << " lies in a pinned folder but is not pinned";
        std::string bytes;
        if (!KnownContent(stable_id, id, &bytes) || bytes.empty()) continue;
        const auto [status, read] = ReadFile(stable_id, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(status, Status::SUCCESS) << "pinned " << id << " does not read offline";
        EXPECT_TRUE(read == bytes) << "pinned " << id << " reads other bytes offline";
      } else if (in_unpinned && moved_with_a_pin_.count(stable_id) == 0) {
        EXPECT_FALSE(IsPinned(item)) << id << " lies only in unpinned folders but is pinned";
      }
    }
    server_->SetOffline(false);
  }

  // A file another client wrote while this device's upload of it waited. The device's
  // bytes, answered "SUCCESS", are never lost: they are the service's head (the upload
  // went after the other client's edit), a revision before the other client's (the
  // upload landed first and the later edit superseded it) or, settled as a conflict, in
  // the lost-and-found directory. The other client's bytes stay a revision of the file;
  // the local row holds the head revision and the file reads the head's bytes.
  void CheckRaces() {
    const auto files = server_->Files();
    std::set<std::string> saved;
    for (const auto& [name, sha256] : LostAndFoundFiles()) saved.insert(sha256);
    for (const auto& [stable_id, race] : races_) {
      torvy::ds::Item item;
      auto file = files.find(race.id);
      if (deleted_.count(stable_id) != 0 || file == files.end() ||
          !StoredItem(stable_id, &item) || item.id() != race.id) {
        continue;  // deleted or settled by a later step; the metadata check holds
      }
      const std::string local = Sha256Hex(race.local);
      const std::string remote = Sha256Hex(race.remote);
      const bool device_wins = file->second.sha256 == local;
      bool kept = false;
      bool landed_first = false;  // the device's bytes are a revision before the other's
      for (const auto& revision : server_->Revisions(race.id)) {
        landed_first = landed_first || (!kept && revision.sha256 == local);
        kept = kept || revision.sha256 == remote;
      }
      EXPECT_TRUE(device_wins || landed_first || saved.count(local) != 0)
          << race.id << ": the device's bytes are neither the head, nor a revision before "
          << "the other client's, nor saved (the head is "
          << (file->second.sha256 == remote ? "the other client's bytes" : "other bytes") << ")";
      EXPECT_TRUE(kept) << race.id << ": the other client's bytes are no revision any more";
      if (race.refused) {
        // The refusal settled the upload: the device's bytes are saved, the file keeps
        // the other client's.
        EXPECT_EQ(saved.count(local), 1u)
            << race.id << ": the refused upload's bytes are not in the lost-and-found directory";
        EXPECT_EQ(file->second.sha256, remote)
            << race.id << ": after the refused upload the head is not the other client's bytes";
      }
      EXPECT_EQ(item.head_revision_id(), file->second.metadata["headRevisionId"].asString())
          << race.id;
      const std::string& head = device_wins ? race.local : race.remote;
      if (!device_wins && file->second.sha256 != remote) continue;
      const auto [status, read_bytes] =
          ReadFile(stable_id, static_cast<int64_t>(head.size()) + 10);
      EXPECT_EQ(status, Status::SUCCESS) << race.id;
      const std::string& read = read_bytes;
      const auto starts_with = [&read](const std::string& bytes) {
        return read.compare(0, std::min(read.size(), bytes.size()), bytes, 0,
                            std::min(read.size(), bytes.size())) == 0;
      };
      EXPECT_TRUE(read == head) << race.id << " reads other bytes than the head (" << read.size()
                                << " bytes, starting as "
                                << (starts_with(race.local)    ? "the device's"
                                    : starts_with(race.remote) ? "the other client's"
                                                               : "neither side's")
                                << ")";
    }
  }

  // ---- Editor saves ------------------------------------------------------------------

  // With editor saves on, a create or rename carries the name the file system layer lists
  // the file under (its "local-title"), as that layer's requests do.
  void NameAsTheFileSystemDoes(MutateItemRequest* request) const {
    if (!EditorSaves()) return;
    torvy::ds::LocalOnlyProperty* property = request->add_local_properties();
    property->set_key("local-title");
    property->set_string_value(request->title());
  }
  // The cloud id of the live row `stable_id`; empty when there is none.
  std::string IdOf(int64_t stable_id) {
    const std::vector<std::string> ids = Rows(
        "SELECT id FROM items WHERE is_tombstone = 0 AND stable_id = " + std::to_string(stable_id));
    return ids.empty() ? std::string() : ids[0];
  }
  // The untrashed live file titled `title` in the folder `parent` (a cloud id), found by
  // its name as the file system layer finds it; 0 when there is none.
  int64_t FindByName(const std::string& title, const std::string& parent) {
    for (const auto& [stable_id, id] : LiveItems()) {
      torvy::ds::Item item;
      if (!StoredItem(stable_id, &item) || item.trashed() || item.title() != title) continue;
      if (std::find(item.parent().begin(), item.parent().end(), parent) != item.parent().end()) {
        return stable_id;
      }
    }
    return 0;
  }
  // Hands `request` to the mutation road and waits for its answer, not for the push after
  // it to finish: the next call follows with no time gone on the engine's clock, as an
  // editor's does. The clock stays where it is until the engine has settled (the commit
  // and whatever it started ran as far as they can without the clock: a push's requests
  // take no time there); only a commit still unanswered then moves the clock on, for a
  // push that waits for a retry. Settling first makes the next call meet the same state
  // every run: an answer alone would let the next commit race the push the last one
  // started, and which operations it selects would be the threads' pace.
  Status MutateAnswerOnly(const MutateItemRequest& request) {
    auto answer = std::make_shared<std::promise<Status>>();
    OnEngineThread([this, request, answer] {
      engine_->ProcessMutateRequest(request, [answer](torvy::ds::MutateItemResponse response) {
        answer->set_value(response.status());
      });
    });
    std::future<Status> result = answer->get_future();
    if (AwaitHoldingTheClock(result)) return result.get();
    return AwaitMovingTheClock(std::move(result));
  }
  // Waits, with the clock held where it is, until the engine has settled, then answers
  // whether `future` is ready (when not, what is left waits for the clock). An answer the
  // engine gives on "vasko_thread" comes before the settled look's last step there, so the
  // check after the look sees it however fast the threads ran. The minute only guards
  // against a hang.
  template <typename T>
  bool AwaitHoldingTheClock(const std::future<T>& future) {
    PollHoldingTheClock([this] { return SettledNow(); });
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Asks `done` again and again, with the clock held where it is, until it answers true;
  // answers whether it did. The minute only guards against a hang.
  template <typename Done>
  bool PollHoldingTheClock(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // One look that never moves the clock: whether the engine has settled.
  bool SettledNow() {
    bool settled = false;
    Look([&settled](bool quiet) {
      settled = quiet;
      return true;
    });
    return settled;
  }
  // Renames the file `stable_id` to `title` as an editor does; renames that wait for a
  // retry may fall more than 15 s apart and stay plain renames.
  Status RenameAs(int64_t stable_id, const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(IdOf(stable_id));
    request.set_title(title);
    NameAsTheFileSystemDoes(&request);
    return MutateAnswerOnly(request);
  }
  // A local-only change naming the file `item` by its title, as the file system layer
  // names a file it lists (another client's file merged here carries no local title).
  Status NameByItsTitle(const torvy::ds::Item& item) {
    if (GetLocalTitle(item) == item.title()) return Status::SUCCESS;
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(item.id());
    torvy::ds::LocalOnlyProperty* property = request.add_local_properties();
    property->set_key("local-title");
    property->set_string_value(item.title());
    return Mutate(request).status();
  }

  // For a case that saves a file step by step: the bytes the file `stable_id` holds at idle.
  void ExpectBytes(int64_t stable_id, const std::string& bytes) {
    expected_content_[stable_id] = bytes;
    unknown_content_.erase(stable_id);
  }

  // An editor saves a file on the stand-in: it writes the new bytes into a temporary file
  // beside it, renames the file away to a backup name, renames the temporary file onto
  // the file's name and deletes the backup, found by its name. With the file dance on the
  // engine takes the renames within 15 s for a save: the file keeps its cloud id and
  // revisions and takes the new bytes, and the temporary file ends as the deleted backup.
  // Past 15 s they are plain renames. What each side ends with is checked at idle
  // (CheckEditorSaves).
  //
  // Whether the rename to the backup name reaches the service alone depends on the push
  // that the earlier commits started: if it still waits (for a retry, on the clock held
  // between the renames) when the rename back commits, the two renames merge into one
  // update. A case that replays one of these roads asks for it: kSettled also waits until
  // the stand-in lists the file under the backup name before the rename back.
  enum class BackupRename { kAsThePushTakesIt, kSettled };
  void EditorSave(const std::string& prefix,
                  BackupRename backup_rename = BackupRename::kAsThePushTakesIt) {
    int64_t stable_id = 0;
    std::string id;
    torvy::ds::Item item;
    if (!PickOnTheStandIn(&stable_id, &id, &item) || item.parent_size() == 0) {
      return Log(prefix + "editor save: no file");
    }
    const bool refusal_waits =
        refused_ids_.count(id) != 0 ||
        std::any_of(refused_uploads_.begin(), refused_uploads_.end(),
                    [stable_id](const RefusedUpload& r) { return r.stable_id == stable_id; });
    if (refusal_waits) return Log(prefix + "editor save: a refusal waits for " + id);
    EditorSaveRecord save;
    save.id = id;
    save.title = item.title();
    save.temp_title = item.title() + ".tmp";
    save.backup_title = item.title() + "~";
    save.bytes = SeededBytes(static_cast<size_t>(1 + Pick(100000)));
    for (const auto& revision : server_->Revisions(id)) save.revisions_before.push_back(revision.id);
    const std::string parent = item.parent(0);
    Log(prefix + "editor save of " + id + " (" + save.title + ") with " +
        std::to_string(save.bytes.size()) + " bytes");
    editor_saves_.erase(stable_id);
    races_.erase(stable_id);
    unknown_content_.insert(stable_id);  // until the save is seen through

    Status status = NameByItsTitle(item);
    MutateItemRequest create;
    create.set_type(MutateItemRequest::CREATE);
    create.set_title(save.temp_title);
    create.set_mime_type("text/plain");
    create.add_parents(parent);
    NameAsTheFileSystemDoes(&create);
    int64_t temp = 0;
    if (status == Status::SUCCESS) {
      const torvy::ds::MutateItemResponse created = Mutate(create);
      status = created.status();
      temp = created.stable_id();
    }
    if (status == Status::SUCCESS) status = WriteFile(temp, save.bytes);
    unknown_content_.insert(temp);
    const int64_t away_ms = clock_.MonotonicNanos() / 1000000;
    if (status == Status::SUCCESS) status = RenameAs(stable_id, save.backup_title);
    if (status == Status::SUCCESS) Intend(stable_id).title = save.backup_title;
    if (status == Status::SUCCESS && backup_rename == BackupRename::kSettled) {
      EXPECT_TRUE(AwaitTheStandInsTitle(id, save.backup_title))
          << id << " never reached the stand-in as " << save.backup_title;
    }
    if (status == Status::SUCCESS) status = RenameAs(temp, save.title);
    const int64_t gap_ms = clock_.MonotonicNanos() / 1000000 - away_ms;
    const int64_t named = status == Status::SUCCESS ? FindByName(save.title, parent) : 0;
    if (named != 0) Intend(named).title = save.title;
    const int64_t backup = status == Status::SUCCESS ? FindByName(save.backup_title, parent) : 0;
    if (backup != 0) {
      MutateItemRequest remove;
      remove.set_type(MutateItemRequest::DELETE);
      remove.set_id(IdOf(backup));
      status = Mutate(remove).status();
      if (status == Status::SUCCESS) deleted_.insert(backup);
    } else if (status == Status::SUCCESS) {
      status = Status::UNAVAILABLE_RESOURCE;  // the backup name lists no file
    }
    const bool danced = status == Status::SUCCESS && named == stable_id && backup == temp;
    Log(prefix + "editor save of " + id + ": renames " + std::to_string(gap_ms) + " ms apart, " +
        (danced ? "saved as a swap" : "no swap") + " -> " + StatusName(status));
    if (status == Status::SUCCESS && gap_ms <= 15000) {
      EXPECT_TRUE(danced) << id << ": an editor save within 15 s was not taken for a save ("
                          << save.title << " names stable id " << named << ", not "
                          << stable_id << ")";
    }
    if (danced) {
      unknown_content_.erase(stable_id);
      expected_content_[stable_id] = save.bytes;
      editor_saves_[stable_id] = save;
    } else if (status == Status::SUCCESS && named == temp) {
      unknown_content_.erase(temp);  // plain renames: the temporary file holds the bytes
      expected_content_[temp] = save.bytes;
    }
  }

  // Waits, with the clock held where it is, until the stand-in lists the file `id` under
  // `title` and the engine has settled after that: the push already under way has taken
  // the change there, and nothing else the engine does waits for the clock. Answers
  // whether it did.
  bool AwaitTheStandInsTitle(const std::string& id, const std::string& title) {
    bool listed = false;
    return PollHoldingTheClock([&] {
      if (!listed) {
        const auto files = server_->Files();
        const auto file = files.find(id);
        listed = file != files.end() && file->second.metadata["title"].asString() == title;
      }
      return SettledNow() && listed;
    });
  }

  // Waits, with the clock held where it is, until the engine has settled and runs no
  // task: a push that met a fault waits for its retry's back-off, which the held clock
  // never reaches. Answers whether it did.
  bool AwaitIdleHoldingTheClock() {
    return PollHoldingTheClock([this] {
      bool idle = false;
      // A look that finishes at once never moves the clock.
      Look([this, &idle](bool settled) {
        idle = settled && engine_->task_manager()->queue_size() == 0;
        return true;
      });
      return idle;
    });
  }

  // What an editor save seen through leaves at idle: the saved file keeps its cloud id and
  // every revision it had before (its new bytes are its head, checked with the other
  // content, unless a later step changed them), and neither side keeps a file under the
  // temporary or the backup name. Both sides agree on the rest (the metadata check).
  // A refusal armed for the saved file after the save (a save waits for earlier ones) may
  // meet the update that names it back, merged with a later write: the revert then leaves
  // the file under the backup name the service already holds, on both sides.
  void CheckEditorSaves() {
    const auto files = server_->Files();
    for (const auto& [stable_id, save] : editor_saves_) {
      const int64_t saved = stable_id;
      const bool refused_after =
          refused_ids_.count(save.id) != 0 ||
          std::any_of(refused_uploads_.begin(), refused_uploads_.end(),
                      [saved](const RefusedUpload& r) { return r.stable_id == saved; });
      for (const std::string& name : {save.temp_title, save.backup_title}) {
        const bool excused = refused_after && name == save.backup_title;
        for (const auto& [id, file] : files) {
          if (excused && id == save.id) continue;
          EXPECT_NE(file.metadata["title"].asString(), name)
              << "the stand-in keeps " << id << " under the editor's name " << name;
        }
        std::string others =
            "SELECT id FROM items WHERE is_tombstone = 0 AND title = '" + name + "'";
        if (excused) others += " AND id != '" + save.id + "'";
        EXPECT_EQ(Rows(others), std::vector<std::string>())
            << "a local row keeps the editor's name " << name;
      }
      if (deleted_.count(stable_id) != 0) continue;  // deleted by a later step
      EXPECT_EQ(IdOf(stable_id), save.id) << "the file saved over lost its cloud id";
      if (files.count(save.id) == 0) {
        ADD_FAILURE() << save.id << ", saved over, is not on the stand-in";
        continue;
      }
      std::set<std::string> revisions;
      for (const auto& revision : server_->Revisions(save.id)) revisions.insert(revision.id);
      for (const std::string& before : save.revisions_before) {
        EXPECT_EQ(revisions.count(before), 1u)
            << save.id << " lost its revision " << before << " in an editor save";
      }
    }
  }

  // The checks of a content scenario on the stopped engine's files and the stand-in.
  // The files of the lost-and-found directory: name -> SHA-256 of the bytes.
  std::map<std::string, std::string> LostAndFoundFiles() {
    std::map<std::string, std::string> files;
    DIR* lost = ::opendir(dir_.File("lost").c_str());
    if (lost == nullptr) return files;
    while (const dirent* entry = ::readdir(lost)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::ifstream in(dir_.File("lost") + "/" + name, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      files[name] = Sha256Hex(content.str());
    }
    ::closedir(lost);
    return files;
  }

  void CheckContentOnTheStandIn() {
    const auto files = server_->Files();
    for (const auto& [stable_id, id] : LiveItems()) {
      std::string bytes;
      if (!KnownContent(stable_id, id, &bytes)) continue;
      auto file = files.find(id);
      if (file == files.end()) continue;  // the metadata check reports it
      EXPECT_EQ(file->second.size, static_cast<int64_t>(bytes.size())) << id;
      EXPECT_EQ(file->second.sha256, Sha256Hex(bytes)) << id << " holds other bytes";
      torvy::ds::Item item;
      if (!bytes.empty() && StoredItem(stable_id, &item)) {
        EXPECT_EQ(item.head_revision_id(), file->second.metadata["headRevisionId"].asString())
            << id;
      }
    }
    // Refused uploads: their bytes are in the lost-and-found directory once the service
    // used the refusal.
    const std::vector<std::string> pending = server_->PendingRefusals();
    std::set<std::string> saved;
    std::set<std::string> saved_names;
    for (const auto& [name, sha256] : LostAndFoundFiles()) {
      saved_names.insert(name);
      saved.insert(sha256);
    }
    // A file whose change the service refused for good: its last written bytes are on the
    // stand-in, or the revert saved them.
    for (const auto& [stable_id, id] : LiveItems()) {
      auto written = expected_content_.find(stable_id);
      if (refused_ids_.count(id) == 0 || written == expected_content_.end() ||
          unknown_content_.count(stable_id) != 0 || written->second.empty()) {
        continue;
      }
      const std::string sha256 = Sha256Hex(written->second);
      auto file = files.find(id);
      EXPECT_TRUE((file != files.end() && file->second.sha256 == sha256) ||
                  saved.count(sha256) != 0)
          << id << ": the bytes last written are neither on the stand-in nor saved";
    }
    // Every refusal the service used failed one operation for good, and the revert flow
    // settled each with an event; a saved file's event names it.
    size_t events = 0;
    std::set<std::string> reported;
    for (const auto& published : tracker_.published_events) {
      for (const OperationModificationEvent& event : published) {
        ++events;
        if (event.has_lost_and_found_file_name()) {
          reported.insert(event.lost_and_found_file_name());
        }
      }
    }
    size_t used = 0;
    for (const RefusedUpload& refused : refused_uploads_) {
      if (std::count(pending.begin(), pending.end(), refused.id) != 0) continue;
      ++used;
      bool found = false;
      for (const std::string& sha256 : refused.sha256s) found = found || saved.count(sha256) != 0;
      EXPECT_TRUE(found || refused.unknown || refused.sha256s.empty())
          << "the refused upload of " << refused.id << " is not in the lost-and-found directory";
    }
    for (const std::string& id : refused_ids_) {
      if (RefusedRenameAppliedAfterAll(id)) continue;
      used += std::count(pending.begin(), pending.end(), id) == 0 ? 1 : 0;
    }
    EXPECT_GE(events, used) << "refusals used without an operation modification event";
    for (const std::string& name : reported) {
      EXPECT_EQ(saved_names.count(name), 1u) << "an event names " << name << ", never saved";
    }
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
  // The revisions of the files another client deleted, as the stand-in held them then.
  std::map<std::string, std::vector<cloud::testing::StorageStandIn::Revision>>
      deleted_revisions_;
  std::set<std::string> deleted_ids_;  // cloud ids of the files deleted here
  std::map<int64_t, Intent> intended_;
  std::set<int64_t> remotely_touched_;
  std::set<std::string> remotely_touched_ids_;
  // Content scenarios.
  bool content_ = false;
  std::map<int64_t, std::string> expected_content_;  // by stable id: the last written bytes
  std::set<int64_t> unknown_content_;
  std::map<std::string, std::string> remote_content_;  // by cloud id: another client's bytes
  struct RefusedUpload {
    std::string id;
    int64_t stable_id = 0;
    std::set<std::string> sha256s;  // of every write that upload may carry
    bool unknown = false;  // a failed write may have left any bytes
  };
  std::vector<RefusedUpload> refused_uploads_;
  std::set<std::string> refused_ids_;  // files whose next metadata change is refused
  std::map<std::string, std::set<std::string>> refused_titles_;  // by id: refused renames
  std::map<int64_t, bool> pinned_folders_;  // by stable id: the last pin answered "SUCCESS"
  std::set<int64_t> moved_with_a_pin_;       // files moved while they held a pin
  struct Race {
    std::string id;
    std::string local;   // the device's bytes, whose upload waited
    std::string remote;  // the other client's, written meanwhile
    bool refused = false;  // the device's upload was refused after the other's edit merged
  };
  std::map<int64_t, Race> races_;  // by stable id
  struct EditorSaveRecord {
    std::string id;  // the file's cloud id
    std::string title;
    std::string temp_title;
    std::string backup_title;
    std::string bytes;  // what the editor saved
    std::vector<std::string> revisions_before;  // the file's revision ids before the save
  };
  std::map<int64_t, EditorSaveRecord> editor_saves_;  // by stable id: saves seen through
  bool with_editor_saves_ = std::getenv("SYNC_SCENARIO_EDITOR_SAVES") != nullptr;

 protected:
  // Thumbnail steps in the seeds (see ThumbnailStepsOn); set before the scenario starts.
  bool thumbnail_steps_ = false;
  // Steps that write a file again while its upload resumes (see RewriteKind); set before
  // the scenario starts.
  bool rewrite_steps_ = false;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SYNC_SCENARIO_DRIVER_H_
