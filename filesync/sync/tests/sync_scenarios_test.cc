// Seeded sync scenarios end to end under faults (see testing/sync_scenario_driver.h): the
// real engine over the storage stand-in's own files, local and remote edits, polls,
// restarts and scripted faults, then the invariant once the engine is idle.
//
// The content scenarios (RunContentScenario: writes, uploads cut or refused, downloads,
// full disks, folders, moves, pins and a refused rename) run their own fixed seeds.
//
// CI runs the fixed seeds below. To replay one seed (of both suites):
//   SYNC_SCENARIO_SEED=7 filesync_sync_scenarios_tests
// A longer random run for local use (seeds FIRST .. FIRST+COUNT-1, more steps each):
//   SYNC_SCENARIO_FIRST=1000 SYNC_SCENARIO_COUNT=200 SYNC_SCENARIO_STEPS=80 filesync_sync_scenarios_tests
// and of the content scenarios alone:
//   SYNC_SCENARIO_FIRST=1 SYNC_SCENARIO_COUNT=40 filesync_sync_scenarios_tests --gtest_filter='*Content*'
// SYNC_SCENARIO_TRACE=1 prints each step as it runs (for a seed that hangs).
// SYNC_SCENARIO_EDITOR_SAVES=1 mixes in editor saves with the file dance on.
// SYNC_SCENARIO_THUMBNAILS=1 mixes thumbnail asks into every seed (the thumbnail suite
// always has them), e.g. content seeds 1..80:
//   SYNC_SCENARIO_THUMBNAILS=1 SYNC_SCENARIO_FIRST=1 SYNC_SCENARIO_COUNT=80 filesync_sync_scenarios_tests --gtest_filter='*SyncContent*'
// The waits move the fake clock only once the engine has settled (nothing runnable on its
// thread or the store's), so a seed replays the same steps with the engine's retries at
// the same points of them, however loaded the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/testing/sync_scenario_driver.h"

namespace vasko {
namespace {

constexpr int kDefaultSteps = 30;
constexpr uint64_t kFixedSeeds = 8;
constexpr int kDefaultContentSteps = 25;
constexpr uint64_t kFixedContentSeeds = 12;
constexpr uint64_t kFixedThumbnailSeeds = 4;
constexpr uint64_t kFixedRewriteSeeds = 4;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::strtoull(value, nullptr, 10);
}

std::vector<uint64_t> Seeds(uint64_t fixed_seeds = kFixedSeeds) {
  if (std::getenv("SYNC_SCENARIO_SEED") != nullptr) {
    return {EnvNumber("SYNC_SCENARIO_SEED", 1)};
  }
  const uint64_t first = EnvNumber("SYNC_SCENARIO_FIRST", 1);
  const uint64_t count = EnvNumber("SYNC_SCENARIO_COUNT", fixed_seeds);
  std::vector<uint64_t> seeds;
  for (uint64_t seed = first; seed < first + count; ++seed) seeds.push_back(seed);
  return seeds;
}

class SyncScenarioTest : public testing_support::SyncScenarioDriver,
                         public ::testing::WithParamInterface<uint64_t> {};

TEST_P(SyncScenarioTest, ConvergesWithTheStandInAfterFaults) {
  const uint64_t seed = GetParam();
  RunScenario(seed, static_cast<int>(EnvNumber("SYNC_SCENARIO_STEPS", kDefaultSteps)));
  if (HasFailure()) {
    ADD_FAILURE() << "scenario seed " << seed << " failed; rerun it with SYNC_SCENARIO_SEED="
                  << seed << "\n"
                  << steps_log();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncScenarioTest, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

// A content seed, run for the steps SYNC_SCENARIO_STEPS asks (the default count else); a
// failure names the seed and prints the steps taken.
class ContentSeedTest : public testing_support::SyncScenarioDriver,
                        public ::testing::WithParamInterface<uint64_t> {
 protected:
  void RunSeed(const char* what) {
    const uint64_t seed = GetParam();
    RunContentScenario(seed,
                       static_cast<int>(EnvNumber("SYNC_SCENARIO_STEPS", kDefaultContentSteps)));
    if (HasFailure()) {
      ADD_FAILURE() << what << " seed " << seed
                    << " failed; rerun it with SYNC_SCENARIO_SEED=" << seed << "\n"
                    << steps_log();
    }
  }
};

class SyncContentScenarioTest : public ContentSeedTest {};

TEST_P(SyncContentScenarioTest, ContentConvergesWithTheStandInAfterFaults) {
  RunSeed("content scenario");
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncContentScenarioTest,
                         ::testing::ValuesIn(Seeds(kFixedContentSeeds)),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

// The content seeds with thumbnail steps mixed in (which changes every seed's steps, so
// they run apart; SYNC_SCENARIO_THUMBNAILS=1 mixes them into the suites above).
class SyncThumbnailScenarioTest : public ContentSeedTest {
 protected:
  SyncThumbnailScenarioTest() { thumbnail_steps_ = true; }
};

TEST_P(SyncThumbnailScenarioTest, ThumbnailsFollowTheHeadRevisionAfterFaults) {
  RunSeed("thumbnail scenario");
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncThumbnailScenarioTest,
                         ::testing::ValuesIn(Seeds(kFixedThumbnailSeeds)),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

// The content seeds with a write of a file while the upload of its bytes before resumes
// mixed in (which changes every seed's steps, so they run apart).
class SyncRewriteScenarioTest : public ContentSeedTest {
 protected:
  SyncRewriteScenarioTest() { rewrite_steps_ = true; }
};

TEST_P(SyncRewriteScenarioTest, TheServiceHoldsOnlyContentTheDeviceHeld) {
  RunSeed("rewrite scenario");
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncRewriteScenarioTest,
                         ::testing::ValuesIn(Seeds(kFixedRewriteSeeds)),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

// Cases the seeds found, replayed on one file.
class SyncScenarioCaseTest : public testing_support::SyncScenarioDriver {
 protected:
  // Starts a content scenario with one folder and a file another client created, polled
  // in and moved into the folder, driven to idle. False when a step failed.
  bool StartWithAFileInAFolder(int64_t* stable_id, std::string* id) {
    StartContent();
    FolderStep("folder: ");
    const std::map<int64_t, std::string> folders = LiveFolders();
    RemoteCreateWithContent("remote: ");
    if (folders.size() != 1 || Poll() != Status::SUCCESS || !PickLocal(stable_id, id)) {
      return false;
    }
    MutateItemRequest move;
    move.set_type(MutateItemRequest::UPDATE);
    move.set_id(*id);
    move.add_add_parents(folders.begin()->second);
    move.add_remove_parents(kRootId);
    const Status status = Mutate(move).status();
    DriveToIdle();
    return status == Status::SUCCESS;
  }
  // Creates "made.txt" whose create waits for a retry, so that it goes with 100000 bytes
  // of content as one resumable session, which is cut after 30000 bytes and waits.
  void StartACutCreateSession(torvy::ds::MutateItemResponse* created) {
    StartContent();
    server_->Script({FaultAnswer(Fault::k403RateLimit)});
    *created = CreateFileIn("made.txt", kRootId);
    ASSERT_EQ(created->status(), Status::SUCCESS);
    server_->CutNextUpload(30000);
    ASSERT_EQ(WriteFile(created->stable_id(), SeededBytes(100000)), Status::SUCCESS);
    const std::vector<Operation> waiting = HeldOperations();
    ASSERT_FALSE(waiting.empty()) << "the create did not wait\n" << steps_log();
    ASSERT_TRUE(waiting[0].content_upload().has_resumable_upload_url())
        << "the create's session did not start\n" << steps_log();
  }
};

// Seeds 2 and 3: a rename sends "labels": null (neither label set), which must leave the
// file's labels alone; a trashed file renamed afterwards stays trashed on both sides.
TEST_F(SyncScenarioCaseTest, ARenameAfterATrashKeepsTheFileTrashed) {
  Start();
  LocalCreate("create: ");
  LocalTrash("trash: ", /*trashed=*/true);
  LocalRename("rename: ");
  DriveToIdle();
  const auto files = server_->Files();
  ASSERT_EQ(files.size(), 1u) << steps_log();
  EXPECT_TRUE(files.begin()->second.metadata["labels"]["trashed"].asBool()) << steps_log();
  CheckInvariant();
}

// A restart while a poll runs and a second one waits on it: the engine stops its queued
// work, and each caller hears once (CANCELLED, or the status the interrupted poll ends
// with) instead of waiting for ever; the restarted engine then converges.
TEST_F(SyncScenarioCaseTest, CallersOfTheTasksQueuedAtARestartAreAnsweredOnce) {
  Start();
  RemoteCreate("remote: ");
  struct Answers {
    std::vector<Status> statuses;
    std::promise<void> both;
  };
  auto answers = std::make_shared<Answers>();
  Log("two polls, and the engine stops before they are answered");
  OnEngineThread([this, answers] {
    for (int i = 0; i < 2; ++i) {
      engine_->PollForChangesWithOptions(torvy::ds::PollForChangesOptions(),
                                         [answers](Status status, PollSummary) {
                                           answers->statuses.push_back(status);
                                           if (answers->statuses.size() == 2) {
                                             answers->both.set_value();
                                           }
                                         });
    }
    engine_->Shutdown();
  });
  StopEngine();
  std::future<void> both = answers->both.get_future();
  ASSERT_EQ(both.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "a poll queued at the restart was never answered\n" << steps_log();
  EXPECT_EQ(OnEngineThread([answers] { return answers->statuses.size(); }), 2u);
  for (Status status : OnEngineThread([answers] { return answers->statuses; })) {
    EXPECT_NE(status, Status::SUCCESS) << steps_log();
  }
  Log("restart");
  ASSERT_EQ(StartEngine(), Status::SUCCESS) << steps_log();
  Log("poll");
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  DriveToIdle();
  CheckInvariant();
}

// The content steps on one folder and one file: the file written in a pinned folder
// carries the pin and reads whole with the stand-in offline; its bytes, size and head
// revision are the stand-in's.
TEST_F(SyncScenarioCaseTest, AFileWrittenInAPinnedFolderReadsOfflineWithTheServicesBytes) {
  StartContent();
  FolderStep("folder: ");
  const std::map<int64_t, std::string> folders = LiveFolders();
  ASSERT_EQ(folders.size(), 1u) << steps_log();
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE);
  request.set_title("in-folder.bin");
  request.set_mime_type("application/octet-stream");
  request.add_parents(folders.begin()->second);
  const torvy::ds::MutateItemResponse created = Mutate(request);
  ASSERT_EQ(created.status(), Status::SUCCESS);
  LocalWrite("write: ", WriteKind::kCutUpload);
  PinStep("pin: ");
  DriveToIdle();
  CheckInvariant();
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  EXPECT_TRUE(IsPinned(item)) << steps_log();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(item.id()), 1u) << steps_log();
  EXPECT_GT(files.at(item.id()).size, kResumableFrom) << steps_log();
  EXPECT_EQ(item.head_revision_id(), files.at(item.id()).metadata["headRevisionId"].asString());
}


// Content seed 76: a file trashed here and then moved into a folder that is pinned
// afterwards. A trashed item is never pinned, so the pin of the folder leaves it alone,
// and the checks at idle expect no pin on it; the live file beside it carries the pin.
TEST_F(SyncScenarioCaseTest, ATrashedFileInAPinnedFolderStaysUnpinned) {
  StartContent();
  FolderStep("folder: ");
  const std::map<int64_t, std::string> folders = LiveFolders();
  ASSERT_EQ(folders.size(), 1u) << steps_log();
  const std::string folder_id = folders.begin()->second;
  const torvy::ds::MutateItemResponse trashed = CreateFileIn("trashed.txt", kRootId);
  ASSERT_EQ(trashed.status(), Status::SUCCESS);
  const torvy::ds::MutateItemResponse live = CreateFileIn("live.txt", folder_id);
  ASSERT_EQ(live.status(), Status::SUCCESS);
  DriveToIdle();
  torvy::ds::Item stored;
  ASSERT_TRUE(StoredItem(trashed.stable_id(), &stored));
  MutateItemRequest trash;
  trash.set_type(MutateItemRequest::UPDATE);
  trash.set_id(stored.id());
  trash.set_trashed(true);
  ASSERT_EQ(Mutate(trash).status(), Status::SUCCESS);
  MutateItemRequest move;
  move.set_type(MutateItemRequest::UPDATE);
  move.set_id(stored.id());
  move.add_add_parents(folder_id);
  move.add_remove_parents(kRootId);
  ASSERT_EQ(Mutate(move).status(), Status::SUCCESS);
  PinStep("pin: ");
  DriveToIdle();
  CheckInvariant();
  ASSERT_TRUE(StoredItem(trashed.stable_id(), &stored));
  EXPECT_TRUE(stored.trashed());
  EXPECT_FALSE(IsPinned(stored)) << steps_log();
  ASSERT_TRUE(StoredItem(live.stable_id(), &stored));
  EXPECT_TRUE(IsPinned(stored)) << steps_log();
}

// Content seed 1080 at 40 steps (editor saves and thumbnails): a file takes the pin of the
// folder it is made in and is then moved into a folder that was pinned and unpinned before.
// Nothing takes a pin away from a moved file (only a pin asked of it or of a folder above
// it does), so the file stays pinned, and the checks at idle ask nothing of its pin.
TEST_F(SyncScenarioCaseTest, AFileMovedOutOfAPinnedFolderKeepsItsPin) {
  StartContent();
  for (const char* title : {"pinned-folder", "unpinned-folder"}) {
    MutateItemRequest folder;
    folder.set_type(MutateItemRequest::CREATE);
    folder.set_title(title);
    folder.set_mime_type(kFolderMimeType);
    folder.add_parents(kRootId);
    ASSERT_EQ(Mutate(folder).status(), Status::SUCCESS);
  }
  const std::map<int64_t, std::string> folders = LiveFolders();
  ASSERT_EQ(folders.size(), 2u) << steps_log();
  // The pin step toggles a folder picked by the seed: on until one folder is pinned and the
  // other was pinned and is no longer.
  std::set<int64_t> ever_pinned;
  int64_t pinned = 0;
  int64_t unpinned = 0;
  for (int tries = 0; tries < 40 && (pinned == 0 || unpinned == 0); ++tries) {
    PinStep("pin: ");
    pinned = unpinned = 0;
    for (const auto& [stable_id, id] : folders) {
      torvy::ds::Item folder;
      ASSERT_TRUE(StoredItem(stable_id, &folder));
      if (IsPinned(folder)) ever_pinned.insert(stable_id);
      if (IsPinned(folder)) pinned = stable_id;
      if (!IsPinned(folder) && ever_pinned.count(stable_id) != 0) unpinned = stable_id;
    }
  }
  ASSERT_TRUE(pinned != 0 && unpinned != 0) << steps_log();
  const torvy::ds::MutateItemResponse created = CreateFileIn("moved.txt", folders.at(pinned));
  ASSERT_EQ(created.status(), Status::SUCCESS);
  DriveToIdle();
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  ASSERT_TRUE(IsPinned(item)) << "the file did not take its folder's pin\n" << steps_log();
  MutateItemRequest move;
  move.set_type(MutateItemRequest::UPDATE);
  move.set_id(item.id());
  move.add_add_parents(folders.at(unpinned));
  move.add_remove_parents(folders.at(pinned));
  ASSERT_EQ(Mutate(move).status(), Status::SUCCESS);
  NoteMoved(created.stable_id(), item);
  DriveToIdle();
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  EXPECT_TRUE(IsPinned(item)) << "the moved file lost its pin\n" << steps_log();
  CheckInvariant();
}

// Content seed 297 at 40 steps: a rename the service refuses for good, then a mutation
// meeting a full disk. The driver once took an empty task manager for an idle engine while
// the push the rename's commit asked for after answering was still to be posted; the full
// disk then met that push's revert, the rename was sent again after the restart and
// landed, and the refusal the service used was settled by no event.
TEST_F(SyncScenarioCaseTest, ARefusedRenameIsSettledBeforeTheNextStepFillsTheDisk) {
  StartContent();
  RemoteCreateWithContent("remote: ");
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  RefusedRename("refused: ");
  ASSERT_TRUE(server_->PendingRefusals().empty()) << "the rename was not sent\n" << steps_log();
  DiskFullMutation("disk full: ");
  DriveToIdle();
  CheckInvariant();
}

// An empty lost-and-found copy, as content seeds 30 and 240 once left: a rename the
// service refuses for good waits for a retry (its push met 503) while the file is opened
// and truncated, which queues an upload behind the rename. The retry is refused, and the
// merge after it comes while the write still holds the file truncated to nothing; the
// write then writes the file anew and closes it. The revert of the rename and of the
// upload that depends on it saves the bytes the write left, not the file cut to nothing
// halfway through the write.
TEST_F(SyncScenarioCaseTest, ARevertDuringAWriteSavesTheBytesTheWriteLeaves) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  server_->Script({FaultAnswer(Fault::k503)});
  RefusedRename("refused: ");
  ASSERT_EQ(server_->PendingRefusals(), std::vector<std::string>{id})
      << "the rename did not wait\n" << steps_log();

  Context context;
  ASSERT_EQ(OpenContent(stable_id, &context), Status::SUCCESS);
  ASSERT_EQ(ContentCall([this, context](std::function<void(Status)> done) {
              engine_->Truncate(context, 0, std::move(done));
            }),
            Status::SUCCESS);
  Log("truncate: " + id + " opened and cut to nothing");
  ASSERT_EQ(HeldOperations().size(), 2u) << "no upload waits behind the rename\n"
                                         << steps_log();
  MoveClockOn(kClockStepMs);
  ASSERT_TRUE(server_->PendingRefusals().empty()) << "the rename was not refused\n"
                                                  << steps_log();
  const std::string bytes = SeededBytes(20000);
  ASSERT_EQ(WriteWhole(context, bytes), Status::SUCCESS);
  ASSERT_EQ(CloseContent(context), Status::SUCCESS);
  Log("write: 20000 bytes to " + id + " and close");
  DriveToIdle();

  const std::map<std::string, std::string> saved = LostAndFoundFiles();
  ASSERT_EQ(saved.size(), 1u) << steps_log();
  EXPECT_EQ(saved.begin()->second, Sha256Hex(bytes))
      << saved.begin()->first << " holds other bytes than the write left"
      << (saved.begin()->second == Sha256Hex(std::string()) ? " (none)" : "") << "\n"
      << steps_log();
  CheckInvariant();
}

// Content seeds 10 and 56: another client deletes a file while this device's change of it waits
// for a retry (the push met 500), and the poll takes the deletion from the change log
// first. The change then meets 404: the file stays deleted here too, and the bytes of a
// waiting upload are kept (in a new file on the stand-in, or in the lost-and-found
// directory) rather than lost. The write shows seed 10's order (its upload retries after
// the poll merged the deletion); the rename and the deletion retry within the poll, before
// the deletion is merged, and hold the same outcome on that road.
enum class WaitingChange { kRename, kDelete, kWrite };

class SyncRemoteDeletionCaseTest : public testing_support::SyncScenarioDriver,
                                   public ::testing::WithParamInterface<WaitingChange> {
 protected:
  // Whether `bytes` are on some stand-in file or in a file of the lost-and-found directory.
  bool Kept(const std::string& bytes) {
    const std::string sha256 = Sha256Hex(bytes);
    for (const auto& [id, file] : server_->Files()) {
      if (file.sha256 == sha256) return true;
    }
    for (const auto& [name, saved] : LostAndFoundFiles()) {
      if (saved == sha256) return true;
    }
    return false;
  }
};

TEST_P(SyncRemoteDeletionCaseTest, AFileDeletedElsewhereStaysDeletedAfterTheRefusedChange) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();

  server_->Script({FaultAnswer(Fault::k500)});
  std::string written;
  switch (GetParam()) {
    case WaitingChange::kRename:
      LocalRename("rename: ", stable_id, id);
      break;
    case WaitingChange::kDelete:
      LocalDelete("delete: ");
      break;
    case WaitingChange::kWrite: {
      written = SeededBytes(3000);
      Context context;
      ASSERT_EQ(OpenContent(stable_id, &context), Status::SUCCESS);
      ASSERT_EQ(WriteWhole(context, written), Status::SUCCESS);
      ASSERT_EQ(CloseContent(context), Status::SUCCESS);
      Log("write: 3000 bytes to " + id);
      break;
    }
  }
  ASSERT_EQ(HeldOperations().size(), 1u) << "the change does not wait\n" << steps_log();
  RemoteDelete("remote delete: ");
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  DriveToIdle();

  EXPECT_TRUE(Rows("SELECT id FROM items WHERE is_tombstone = 0 AND id = '" + id + "'").empty())
      << id << " came back\n" << steps_log();
  if (!written.empty()) {
    EXPECT_TRUE(Kept(written)) << "the bytes written are lost";
  }
  CheckInvariant();
}

INSTANTIATE_TEST_SUITE_P(Changes, SyncRemoteDeletionCaseTest,
                         ::testing::Values(WaitingChange::kRename, WaitingChange::kDelete,
                                           WaitingChange::kWrite),
                         [](const ::testing::TestParamInfo<WaitingChange>& info) {
                           switch (info.param) {
                             case WaitingChange::kRename:
                               return std::string("Rename");
                             case WaitingChange::kDelete:
                               return std::string("Delete");
                             case WaitingChange::kWrite:
                               return std::string("Write");
                           }
                           return std::string();
                         });

// Content seeds 1037 and 516 (40 and 60 steps, editor saves and thumbnails), on one file:
// an upload of the file waits for a retry, the file is deleted here (the deletion queued
// behind the upload, answered "SUCCESS"), and another client deletes it as well. The upload
// then meets 404. Its bytes must not come back as a new file that both sides deleted (on
// the seeds' road, the editor's backup reappeared under the backup name): the upload is
// reverted and the bytes kept in the lost-and-found directory.
TEST_F(SyncScenarioCaseTest, AFileDeletedHereAndElsewhereWhileItsUploadWaitsStaysDeleted) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();

  // The write's push and the deletion's push both meet 500: the two wait for a retry.
  server_->Script({FaultAnswer(Fault::k500), FaultAnswer(Fault::k500)});
  const std::string written = SeededBytes(3000);
  ASSERT_EQ(WriteFile(stable_id, written), Status::SUCCESS);
  Log("write: 3000 bytes to " + id);
  ASSERT_EQ(HeldOperations().size(), 1u) << "the upload does not wait\n" << steps_log();
  ASSERT_EQ(DeleteItem("delete: ", stable_id, id), Status::SUCCESS) << steps_log();
  ASSERT_EQ(HeldOperations().size(), 2u) << "the deletion does not wait\n" << steps_log();
  server_->DeleteFile(id);
  Log("remote delete " + id);
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  DriveToIdle();

  for (const auto& [other, file] : server_->Files()) {
    ADD_FAILURE() << "the stand-in holds " << other << " ("
                  << file.metadata["title"].asString() << ")\n" << steps_log();
  }
  bool kept = false;
  for (const auto& [name, saved] : LostAndFoundFiles()) kept = kept || saved == Sha256Hex(written);
  EXPECT_TRUE(kept) << "the bytes written are not in the lost-and-found directory\n"
                    << steps_log();
  CheckInvariant();
}

// A file written again while the upload of its bytes before resumes (a session cut after
// some bytes, then asked how far it got while the app writes): the resumed session must not
// join the first bytes' beginning to the second's rest. The service ends holding the second
// bytes, as a revision of their own, and the device reads them.
TEST_F(SyncScenarioCaseTest, AFileWrittenAgainWhileItsUploadResumesNeverMixesTheTwo) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  ASSERT_TRUE(WriteAgainWhileTheUploadResumes("rewrite: "))
      << "no upload session waited\n" << steps_log();
  CheckInvariant();
}

// Found by content seeds 20, 55 and 76: a cloud file never read is written whole (longer
// than its cloud revision) and closed, and the push that carries its upload meets 403
// "userRateLimitExceeded", so the upload waits in the queue. Reading the file must answer
// the bytes just written, not cut them at the older revision's size.
TEST_F(SyncScenarioCaseTest, AReadWhileTheUploadWaitsAnswersTheBytesJustWritten) {
  StartContent();
  RemoteCreateWithContent("remote: ");
  Poll();
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(PickLocal(&stable_id, &id)) << steps_log();
  server_->Script({FaultAnswer(Fault::k403RateLimit)});
  const std::string bytes = SeededBytes(50161);
  Context context;
  ASSERT_EQ(OpenContent(stable_id, &context), Status::SUCCESS);
  ASSERT_EQ(WriteWhole(context, bytes), Status::SUCCESS);
  ASSERT_EQ(CloseContent(context), Status::SUCCESS);
  ASSERT_EQ(OpenContent(stable_id, &context), Status::SUCCESS);
  const auto [status, read] = ReadWhole(context, static_cast<int64_t>(bytes.size()) + 10);
  EXPECT_EQ(CloseContent(context), Status::SUCCESS);
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(read.size(), bytes.size()) << steps_log();
  EXPECT_TRUE(read == bytes) << steps_log();
}


// A file restored from the trash in a pinned folder takes the folder's pin, as any file
// persisted there does: while it was trashed the pin passed it by, and a restore changes
// no parent. Restored here, and restored by another client and merged by a poll.
class SyncRestoreInPinnedFolderCaseTest : public testing_support::SyncScenarioDriver,
                                          public ::testing::WithParamInterface<bool> {};

TEST_P(SyncRestoreInPinnedFolderCaseTest, ARestoredFileTakesThePinOfItsFolder) {
  const bool restored_remotely = GetParam();
  StartContent();
  FolderStep("folder: ");
  const std::map<int64_t, std::string> folders = LiveFolders();
  ASSERT_EQ(folders.size(), 1u) << steps_log();
  const torvy::ds::MutateItemResponse created =
      CreateFileIn("restored.txt", folders.begin()->second);
  ASSERT_EQ(created.status(), Status::SUCCESS);
  LocalTrash("trash: ", /*trashed=*/true);
  PinStep("pin: ");
  DriveToIdle();
  torvy::ds::Item stored;
  ASSERT_TRUE(StoredItem(created.stable_id(), &stored));
  ASSERT_TRUE(stored.trashed()) << steps_log();
  ASSERT_FALSE(IsPinned(stored)) << steps_log();
  if (restored_remotely) {
    RemoteSetTrashed("remote restore: ", stored.id(), /*trashed=*/false);
    ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  } else {
    LocalTrash("restore: ", /*trashed=*/false);
  }
  DriveToIdle();
  ASSERT_TRUE(StoredItem(created.stable_id(), &stored));
  EXPECT_FALSE(stored.trashed()) << steps_log();
  EXPECT_TRUE(IsPinned(stored)) << "the restored file lacks its folder's pin\n" << steps_log();
  CheckInvariant();
}

INSTANTIATE_TEST_SUITE_P(Restores, SyncRestoreInPinnedFolderCaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ByAnotherClient" : "Here");
                         });

// Another client trashes a folder holding a file: after the poll the folder is trashed
// here too, whether it was pinned before, a pin is asked of it after the poll merged the
// trash (content seed 227 at 40 steps: the pin was written on the trashed folder, which
// then carried a pin its file never took), or the poll first meets a cut connection.
enum class FolderTrashRoad { kPinnedBefore, kPinAskedAfterThePoll, kPollCut };

class SyncFolderTrashedElsewhereCaseTest
    : public testing_support::SyncScenarioDriver,
      public ::testing::WithParamInterface<FolderTrashRoad> {};

TEST_P(SyncFolderTrashedElsewhereCaseTest, TheFolderEndsTrashedHereAndItsPinsAgree) {
  const FolderTrashRoad road = GetParam();
  StartContent();
  FolderStep("folder: ");
  const std::map<int64_t, std::string> folders = LiveFolders();
  ASSERT_EQ(folders.size(), 1u) << steps_log();
  const torvy::ds::MutateItemResponse created =
      CreateFileIn("in-folder.txt", folders.begin()->second);
  ASSERT_EQ(created.status(), Status::SUCCESS);
  DriveToIdle();
  torvy::ds::Item folder;
  ASSERT_TRUE(StoredItem(folders.begin()->first, &folder));
  if (road == FolderTrashRoad::kPinnedBefore) PinStep("pin: ");
  RemoteSetTrashed("remote trash: ", folder.id(), /*trashed=*/true);
  if (road == FolderTrashRoad::kPollCut) server_->Script({FaultAnswer(Fault::kCutConnection)});
  Poll();
  if (road == FolderTrashRoad::kPinAskedAfterThePoll) PinStep("pin: ");
  DriveToIdle();
  ASSERT_TRUE(StoredItem(folder.stable_id(), &folder));
  EXPECT_TRUE(folder.trashed()) << steps_log();
  torvy::ds::Item file;
  ASSERT_TRUE(StoredItem(created.stable_id(), &file));
  EXPECT_EQ(IsPinned(folder), road == FolderTrashRoad::kPinnedBefore) << steps_log();
  EXPECT_EQ(IsPinned(file), IsPinned(folder)) << steps_log();
  CheckInvariant();
}

INSTANTIATE_TEST_SUITE_P(Roads, SyncFolderTrashedElsewhereCaseTest,
                         ::testing::Values(FolderTrashRoad::kPinnedBefore,
                                           FolderTrashRoad::kPinAskedAfterThePoll,
                                           FolderTrashRoad::kPollCut),
                         [](const ::testing::TestParamInfo<FolderTrashRoad>& info) {
                           switch (info.param) {
                             case FolderTrashRoad::kPinnedBefore:
                               return std::string("PinnedBefore");
                             case FolderTrashRoad::kPinAskedAfterThePoll:
                               return std::string("PinAskedAfterThePoll");
                             case FolderTrashRoad::kPollCut:
                               return std::string("PollCut");
                           }
                           return std::string();
                         });


class SyncRaceCaseTest : public SyncScenarioCaseTest,
                         public ::testing::WithParamInterface<bool> {};

// Another client writes a file while this device's upload of it waits (with or without
// a pin of its folder before the upload goes). On this road the upload is sent after the
// other client's edit: at idle the device's bytes are the head, the other client's an
// earlier revision, and the file reads the head.
TEST_P(SyncRaceCaseTest, TheDevicesWaitingUploadEndsAsTheHead) {
  const bool pin_after = GetParam();
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAFileInAFolder(&stable_id, &id)) << steps_log();
  RemoteEditWhileTheUploadWaits("race: ");
  if (pin_after) PinStep("pin: ");
  DriveToIdle();
  CheckInvariant();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(id), 1u) << steps_log();
  ASSERT_NE(RacedBytes(stable_id), nullptr) << steps_log();
  EXPECT_EQ(files.at(id).sha256, Sha256Hex(*RacedBytes(stable_id))) << steps_log();
}

INSTANTIATE_TEST_SUITE_P(Pins, SyncRaceCaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FolderPinnedMeanwhile" : "NoPin");
                         });

// Found by content seeds 107, 132 and 207 at 40 steps: another client's file is read here
// for the first time and the connection of its download is cut mid-body. The engine keeps
// the bytes that arrived and asks for the rest, so a cut must deliver a prefix of the
// file's bytes (the stand-in once sent a foreign JSON body instead). The read may fail,
// never answer other bytes; a second read answers the file's bytes.
class SyncCutDownloadCaseTest : public testing_support::SyncScenarioDriver,
                                public ::testing::WithParamInterface<size_t> {};

TEST_P(SyncCutDownloadCaseTest, AReadWhoseDownloadIsCutNeverAnswersOtherBytes) {
  StartContent();
  const std::string bytes = SeededBytes(GetParam());
  Json::Value fields = cloud::testing::StorageStandIn::TextFileFields("cut.txt", kRootId);
  server_->EditFile("rem-cut", fields, &bytes);
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(PickLocal(&stable_id, &id)) << steps_log();
  ASSERT_EQ(id, "rem-cut");
  server_->Script({FaultAnswer(Fault::kCutConnection)});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto [status, read] = ReadFile(stable_id, static_cast<int64_t>(bytes.size()) + 10);
    if (attempt == 1) {
      EXPECT_EQ(status, Status::SUCCESS);
    }
    if (status != Status::SUCCESS) continue;
    EXPECT_EQ(read.size(), bytes.size()) << "read " << attempt;
    EXPECT_TRUE(read == bytes) << "read " << attempt << " answered \"" << read.substr(0, 40)
                               << "\"";
  }
  // The cut met the download: it was asked again.
  int downloads = 0;
  for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
    if (request.request_line.find("/files/rem-cut?alt=media") != std::string::npos) ++downloads;
  }
  EXPECT_GE(downloads, 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SyncCutDownloadCaseTest, ::testing::Values(1, 21, 24, 5000),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "bytes" + std::to_string(info.param);
                         });

// Content seed 79 with the racing write, when the clock still moved inside the write:
// the push's back-off after the 503 passed there (a push from an earlier step was waiting
// on a retry), so the device's upload landed before the other client's edit. The later edit is
// the head, the device's bytes stay the revision before it, no conflict copy is made, and
// the pinned download of the head replaces the clean local bytes.
TEST_F(SyncScenarioCaseTest, AnUploadThatLandedBeforeTheOtherClientsEditStaysARevision) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAFileInAFolder(&stable_id, &id)) << steps_log();
  RemoteEditWhileTheUploadWaits("race: ", RaceRoad::kUploadLandsFirst);
  PinStep("pin: ");
  DriveToIdle();
  CheckInvariant();
  ASSERT_NE(RacedBytes(stable_id), nullptr) << steps_log();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(id), 1u) << steps_log();
  // The device's bytes, then the other client's (the head), are the last two revisions.
  const std::vector<std::string> last_two = {Sha256Hex(*RacedBytes(stable_id)),
                                             files.at(id).sha256};
  std::vector<std::string> revisions;
  for (const auto& revision : server_->Revisions(id)) revisions.push_back(revision.sha256);
  ASSERT_GE(revisions.size(), 2u) << steps_log();
  EXPECT_EQ(std::vector<std::string>(revisions.end() - 2, revisions.end()), last_two)
      << steps_log();
  EXPECT_NE(last_two[0], last_two[1]) << steps_log();
  EXPECT_TRUE(LostAndFoundFiles().empty()) << steps_log();
}

// Content seeds 48, 108, 191 and 192 with the file dance on: files this device never
// named (no local title) were put on the dance card under the empty name, so a create
// right after a trash swapped with the trashed file; the created file ended trashed and
// only local, the trashed one live under the new title.
TEST_F(SyncScenarioCaseTest, WithTheFileDanceOnACreateAfterATrashStaysItsOwnFile) {
  extra_options_.set_use_file_dance_manager(true);
  StartContent();
  LocalCreate("create: ");
  DriveToIdle();
  LocalTrash("trash: ", /*trashed=*/true);
  LocalCreate("create: ");
  DriveToIdle();
  EXPECT_EQ(server_->Files().size(), 2u) << steps_log();
  CheckInvariant();
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// An editor saves a file with the file dance on: a temporary file written beside it,
// the file renamed away, the temporary file renamed onto its name, the backup deleted.
// The file keeps its cloud id and its revisions and holds the saved bytes, on both sides,
// and no file is left under the temporary or backup name.
class SyncEditorSaveCaseTest : public SyncScenarioCaseTest {
 protected:
  // Starts with the file dance on and a file another client made, polled in and named by
  // its title as the file system layer names a file it lists: its stable id, cloud id and
  // item. False when a step failed.
  bool StartWithANamedFile(int64_t* stable_id, std::string* id, torvy::ds::Item* item) {
    TurnOnEditorSaves();
    StartContent();
    RemoteCreateWithContent("remote: ");
    if (Poll() != Status::SUCCESS) return false;
    DriveToIdle();
    return PickOnTheStandIn(stable_id, id, item) && NameByItsTitle(*item) == Status::SUCCESS;
  }
  // The editor's temporary file `title` in the root, created as the file system layer names
  // it.
  torvy::ds::MutateItemResponse CreateTemporaryFile(const std::string& title) {
    MutateItemRequest create;
    create.set_type(MutateItemRequest::CREATE);
    create.set_title(title);
    create.set_mime_type("text/plain");
    create.add_parents(kRootId);
    NameAsTheFileSystemDoes(&create);
    return Mutate(create);
  }
  void SaveTheOnlyFile() {
    DriveToIdle();
    const auto before = server_->Files();
    ASSERT_EQ(before.size(), 1u) << steps_log();
    const std::string id = before.begin()->first;
    const size_t revisions = server_->Revisions(id).size();
    EditorSave("save: ");
    DriveToIdle();
    CheckInvariant();
    const auto after = server_->Files();
    ASSERT_EQ(after.size(), 1u) << steps_log();
    EXPECT_EQ(after.begin()->first, id) << steps_log();
    EXPECT_EQ(server_->Revisions(id).size(), revisions + 1) << steps_log();
  }
};

// Another client's file carries no local title until the file system layer names it.
TEST_F(SyncEditorSaveCaseTest, AnotherClientsFile) {
  TurnOnEditorSaves();
  StartContent();
  RemoteCreateWithContent("remote: ");
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  SaveTheOnlyFile();
}

TEST_F(SyncEditorSaveCaseTest, AFileCreatedHere) {
  TurnOnEditorSaves();
  StartContent();
  LocalCreate("create: ");
  LocalWrite("write: ", WriteKind::kPlain);
  SaveTheOnlyFile();
}

// Found by content seed 4 (40 steps, editor saves and thumbnails): uploads are held back
// after another file's upload met "quotaExceeded" while an editor saves a file, so the
// rename to the backup name reaches the service alone and the update naming the file back
// waits with its bytes. A write merged into that update is refused by domain policy: the
// revert leaves the file under the backup name the service holds, on both sides, with its
// cloud id and revisions. The save waits for the stand-in to hold the backup name before
// the rename back (the push of the temporary file's create may still be under way, and
// the two renames would then merge into one update that never names the backup).
TEST_F(SyncEditorSaveCaseTest, ARefusedWriteAfterTheSaveKeepsTheBackupName) {
  TurnOnEditorSaves();
  StartContent();
  RemoteCreateWithContent("remote: ");
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  DriveToIdle();
  ASSERT_EQ(server_->Files().size(), 1u) << steps_log();
  const std::string id = server_->Files().begin()->first;
  const std::string title = server_->Files().begin()->second.metadata["title"].asString();
  // The other file is trashed so that the editor saves the first one.
  const torvy::ds::MutateItemResponse other = CreateFileIn("other.txt", kRootId);
  ASSERT_EQ(other.status(), Status::SUCCESS);
  DriveToIdle();
  server_->FailBatchPart(0, 403, "quotaExceeded");
  ASSERT_EQ(WriteFile(other.stable_id(), SeededBytes(5000)), Status::SUCCESS);
  MutateItemRequest trash;
  trash.set_type(MutateItemRequest::UPDATE);
  trash.set_id(IdOf(other.stable_id()));
  trash.set_trashed(true);
  ASSERT_EQ(Mutate(trash).status(), Status::SUCCESS);
  EditorSave("save: ", BackupRename::kSettled);
  LocalWrite("write: ", WriteKind::kRefusedUpload);
  DriveToIdle();
  CheckInvariant();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(id), 1u) << steps_log();
  EXPECT_EQ(files.at(id).metadata["title"].asString(), title + "~") << steps_log();
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// The other road of the case above: the rename to the backup name and the rename back
// merge into one update before any push takes them. The stand-in is offline while the
// editor renames the file away, renames the temporary file (its create and bytes went
// through before) onto its name and deletes the backup; each commit's push fails and its
// retry waits for a back-off the held clock never reaches, so every change waits in the
// queue before the next one commits. The save's update names the file as it was and
// waits with its bytes; a write after the save is refused by domain policy once the
// stand-in is back. The file keeps its cloud id, its revisions and the name the service
// never saw change, on both sides; the write's bytes are in the lost-and-found directory,
// and neither side keeps a file under the temporary or the backup name.
TEST_F(SyncEditorSaveCaseTest, ARefusedWriteAfterASaveWhoseRenamesMergedKeepsTheFinalName) {
  int64_t saved = 0;
  std::string id;
  torvy::ds::Item item;
  ASSERT_TRUE(StartWithANamedFile(&saved, &id, &item)) << steps_log();
  const std::string title = item.title();
  const std::string temp_title = title + ".tmp";
  const std::string backup = title + "~";
  std::vector<std::string> revisions;
  for (const auto& revision : server_->Revisions(id)) revisions.push_back(revision.id);

  const torvy::ds::MutateItemResponse temp = CreateTemporaryFile(temp_title);
  ASSERT_EQ(temp.status(), Status::SUCCESS) << steps_log();
  ASSERT_EQ(WriteFile(temp.stable_id(), SeededBytes(30000)), Status::SUCCESS) << steps_log();
  DriveToIdle();
  ASSERT_EQ(server_->Files().count(IdOf(temp.stable_id())), 1u) << steps_log();

  // The operations of the saved file in the queue, once the engine has settled.
  const auto waiting = [this, saved] {
    std::vector<Operation> operations;
    EXPECT_TRUE(AwaitIdleHoldingTheClock());
    for (const Operation& operation : HeldOperations()) {
      if (operation.stable_id() == saved && operation.has_final_item()) {
        operations.push_back(operation);
      }
    }
    return operations;
  };
  server_->SetOffline(true);
  ASSERT_EQ(RenameAs(saved, backup), Status::SUCCESS) << steps_log();
  std::vector<Operation> updates = waiting();
  ASSERT_EQ(updates.size(), 1u) << steps_log();
  EXPECT_EQ(updates[0].state(), Operation::QUEUED) << steps_log();
  EXPECT_EQ(updates[0].final_item().title(), backup) << steps_log();
  ASSERT_EQ(RenameAs(temp.stable_id(), title), Status::SUCCESS) << steps_log();
  ASSERT_EQ(FindByName(title, kRootId), saved) << "no swap\n" << steps_log();
  ASSERT_EQ(FindByName(backup, kRootId), temp.stable_id()) << steps_log();
  // The road this case replays: one update of the file, from its name to its name.
  updates = waiting();
  ASSERT_EQ(updates.size(), 1u) << "the renames did not merge\n" << steps_log();
  EXPECT_EQ(updates[0].state(), Operation::QUEUED) << steps_log();
  EXPECT_EQ(updates[0].initial_item().title(), title) << steps_log();
  EXPECT_EQ(updates[0].final_item().title(), title) << steps_log();
  MutateItemRequest remove;
  remove.set_type(MutateItemRequest::DELETE);
  remove.set_id(IdOf(temp.stable_id()));
  ASSERT_EQ(MutateAnswerOnly(remove), Status::SUCCESS) << steps_log();
  ASSERT_TRUE(AwaitIdleHoldingTheClock()) << steps_log();
  const std::string refused = LocalWriteTo("write: ", WriteKind::kRefusedUpload, saved, id);
  server_->SetOffline(false);
  DriveToIdle();

  // The service never heard the backup name for the file.
  for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
    for (const cloud::testing::ReceivedPart& part : request.parts) {
      EXPECT_FALSE(part.request_line.find("/files/" + id + "?") != std::string::npos &&
                   part.request_body.find("\"title\":\"" + backup + "\"") != std::string::npos)
          << part.request_line << " " << part.request_body << "\n" << steps_log();
    }
  }
  CheckInvariant();
  const auto files = server_->Files();
  ASSERT_EQ(files.count(id), 1u) << steps_log();
  EXPECT_EQ(files.at(id).metadata["title"].asString(), title) << steps_log();
  std::vector<std::string> after;
  for (const auto& revision : server_->Revisions(id)) after.push_back(revision.id);
  ASSERT_GE(after.size(), revisions.size()) << steps_log();
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + revisions.size()), revisions)
      << steps_log();
  for (const auto& [file_id, file] : files) {
    for (const std::string& name : {temp_title, backup}) {
      EXPECT_NE(file.metadata["title"].asString(), name) << file_id << "\n" << steps_log();
    }
  }
  EXPECT_EQ(Rows("SELECT id FROM items WHERE is_tombstone = 0 AND title IN ('" + temp_title +
                 "', '" + backup + "')"),
            std::vector<std::string>())
      << steps_log();
  const auto lost = LostAndFoundFiles();
  EXPECT_FALSE(lost.empty()) << steps_log();
  for (const auto& [name, sha256] : lost) {
    EXPECT_EQ(sha256, cloud::testing::Sha256Hex(refused)) << name << "\n" << steps_log();
  }
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// Content seed 59 (40 steps, editor saves and thumbnails), on one file: the editor's
// temporary file is created while creates meet "userRateLimitExceeded", so it goes with
// its bytes as one resumable session, which the service completes while the answer to its
// last PUT is cut. The push that asks for the session's status waits for the back-off
// with the create selected, and the save's renames and the deletion of the backup are
// committed meanwhile. The temporary file ends as the deleted backup: gone from both
// sides, never brought back under the backup's name.
TEST_F(SyncEditorSaveCaseTest, ASaveWhoseTemporaryFilesCreateIsUnansweredDeletesTheBackup) {
  int64_t saved = 0;
  std::string id;
  torvy::ds::Item item;
  ASSERT_TRUE(StartWithANamedFile(&saved, &id, &item)) << steps_log();
  const std::string title = item.title();
  const std::string backup = title + "~";

  server_->Script({FaultAnswer(Fault::k403RateLimit)});
  const torvy::ds::MutateItemResponse temp = CreateTemporaryFile(title + ".tmp");
  ASSERT_EQ(temp.status(), Status::SUCCESS) << steps_log();
  const std::string bytes = SeededBytes(70000);
  server_->CutNextUpload(int64_t{1} << 30);
  ASSERT_EQ(WriteFile(temp.stable_id(), bytes), Status::SUCCESS) << steps_log();
  const std::vector<Operation> waiting = HeldOperations();
  ASSERT_FALSE(waiting.empty()) << "the create did not wait\n" << steps_log();
  ASSERT_TRUE(waiting[0].content_upload().has_resumable_upload_url()) << steps_log();

  ASSERT_EQ(RenameAs(saved, backup), Status::SUCCESS) << steps_log();
  ASSERT_EQ(RenameAs(temp.stable_id(), title), Status::SUCCESS) << steps_log();
  ASSERT_EQ(FindByName(title, kRootId), saved) << "no swap\n" << steps_log();
  ASSERT_EQ(FindByName(backup, kRootId), temp.stable_id()) << steps_log();
  MutateItemRequest remove;
  remove.set_type(MutateItemRequest::DELETE);
  remove.set_id(IdOf(temp.stable_id()));
  ASSERT_EQ(MutateAnswerOnly(remove), Status::SUCCESS) << steps_log();
  ExpectBytes(saved, bytes);
  DriveToIdle();

  const auto files = server_->Files();
  ASSERT_EQ(files.size(), 1u) << "the backup stays on the stand-in\n" << steps_log();
  EXPECT_EQ(files.begin()->first, id) << steps_log();
  EXPECT_EQ(files.begin()->second.metadata["title"].asString(), title) << steps_log();
  CheckInvariant();
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// Content seed 1031 (40 steps, editor saves and thumbnails), on one file: with the file
// dance on, a file is trashed and a new file whose create is not sent yet takes its name
// and place, renamed onto it (its create waiting for a retry) or created under it (the
// seed's road). The swap hands the new file the trashed state, and its update merged into
// the unsent create cancels both. The new file must then be kept as a trashed local file
// that is never uploaded, as when a trash cancels an unsent create. Left unmarked, its
// deletion later was queued for a file the service never knew, refused by the push and
// undone: the file answered deleted came back here. (The seeds run with the append
// settings' window at 0; the seed's drop came from the swap's clock standing behind the
// commit's in the fixture.)
struct SwapOverAnUnsentCreate {
  const char* name;
  bool renamed;  // else created under the trashed file's name
};

class SyncSwapOverAnUnsentCreateCaseTest
    : public SyncEditorSaveCaseTest,
      public ::testing::WithParamInterface<SwapOverAnUnsentCreate> {};

TEST_P(SyncSwapOverAnUnsentCreateCaseTest, TheNewFileStaysDeletable) {
  const SwapOverAnUnsentCreate& road = GetParam();
  TurnOnEditorSaves();
  extra_options_.set_operation_append_settings(600000);
  StartContent();
  MutateItemRequest create;
  create.set_type(MutateItemRequest::CREATE);
  create.set_title("f.txt");
  create.set_mime_type("text/plain");
  create.add_parents(kRootId);
  NameAsTheFileSystemDoes(&create);
  const torvy::ds::MutateItemResponse file = Mutate(create);
  ASSERT_EQ(file.status(), Status::SUCCESS) << steps_log();
  DriveToIdle();
  ASSERT_EQ(server_->Files().size(), 1u) << steps_log();
  const std::string id = server_->Files().begin()->first;

  int64_t created = 0;
  MutateItemRequest trash;
  trash.set_type(MutateItemRequest::UPDATE);
  trash.set_id(id);
  trash.set_trashed(true);
  if (road.renamed) {
    // The new file's create meets 503, and so does the push after the trash: it waits.
    server_->Script({FaultAnswer(Fault::k503), FaultAnswer(Fault::k503)});
    create.set_title("f.txt.new");
    create.clear_local_properties();
    NameAsTheFileSystemDoes(&create);
    const torvy::ds::MutateItemResponse response = Mutate(create);
    ASSERT_EQ(response.status(), Status::SUCCESS) << steps_log();
    created = response.stable_id();
    ASSERT_EQ(Mutate(trash).status(), Status::SUCCESS) << steps_log();
    ASSERT_EQ(RenameAs(created, "f.txt"), Status::SUCCESS) << steps_log();
  } else {
    ASSERT_EQ(Mutate(trash).status(), Status::SUCCESS) << steps_log();
    const torvy::ds::MutateItemResponse response = Mutate(create);
    ASSERT_EQ(response.status(), Status::SUCCESS) << steps_log();
    EXPECT_EQ(response.stable_id(), file.stable_id()) << "no swap\n" << steps_log();
    // The file created is the one left with a local id, trashed.
    const std::vector<std::string> local =
        Rows("SELECT stable_id FROM items WHERE is_tombstone = 0 AND id LIKE 'local-%'");
    ASSERT_EQ(local.size(), 1u) << steps_log();
    created = std::stoll(local[0]);
  }
  ASSERT_EQ(FindByName("f.txt", kRootId), file.stable_id()) << "no swap\n" << steps_log();
  ASSERT_NE(created, file.stable_id()) << steps_log();
  Log(std::string("save: a new file ") + (road.renamed ? "renamed onto" : "created under") +
      " the trashed f.txt, saved as a swap");

  ASSERT_EQ(DeleteItem("delete: ", created, IdOf(created)), Status::SUCCESS) << steps_log();
  DriveToIdle();
  EXPECT_TRUE(
      Rows("SELECT id FROM items WHERE is_tombstone = 0 AND stable_id = " + std::to_string(created))
          .empty())
      << "the deleted file came back\n" << steps_log();
  CheckInvariant();
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

INSTANTIATE_TEST_SUITE_P(Roads, SyncSwapOverAnUnsentCreateCaseTest,
                         ::testing::Values(SwapOverAnUnsentCreate{"Renamed", true},
                                           SwapOverAnUnsentCreate{"Created", false}),
                         [](const ::testing::TestParamInfo<SwapOverAnUnsentCreate>& info) {
                           return std::string(info.param.name);
                         });

// The real tasks run on the engine's clock, as the app's factory does: a create that waits
// for a retry carries its enqueue time from the scenario's clock. The file dance reads that
// time again on the engine's clock (the create-to-trash window); a commit stamping from
// another clock gave elapsed times below zero, inside any window.
TEST_F(SyncScenarioCaseTest, AQueuedCreateIsStampedOnTheEnginesClock) {
  StartContent();
  server_->Script({FaultAnswer(Fault::k503)});
  const int64_t before = NowMillis(engine_clock_);
  const torvy::ds::MutateItemResponse created = CreateFileIn("made.txt", kRootId);
  ASSERT_EQ(created.status(), Status::SUCCESS) << steps_log();
  const std::vector<Operation> waiting = HeldOperations();
  const int64_t after = NowMillis(engine_clock_);
  ASSERT_EQ(waiting.size(), 1u) << "the create did not wait\n" << steps_log();
  ASSERT_TRUE(waiting[0].has_enqueue_time_ms()) << steps_log();
  EXPECT_GE(waiting[0].enqueue_time_ms(), before) << steps_log();
  EXPECT_LE(waiting[0].enqueue_time_ms(), after) << steps_log();
}

// Rewrite seed 319: a write to a file deleted elsewhere meets "not found", and the revert
// flow gives the bytes a new file beside it, whose create goes as a resumable session that
// is cut and waits. That create is stamped on the engine's clock like any other: a trash
// of the new file soon after is sent as a trash. Stamped from another clock, the elapsed
// time came out below zero, inside the create-to-trash window, and the file was dropped
// here as a create trashed before it was sent, never to reach the service.
TEST_F(SyncScenarioCaseTest, AFileMadeForTheBytesOfADeletedFileIsStampedOnTheEnginesClock) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  RemoteDelete("remote delete: ");
  ASSERT_EQ(server_->Files().count(id), 0u) << steps_log();
  server_->CutNextUpload(30000);
  const int64_t before = NowMillis(engine_clock_);
  ASSERT_EQ(WriteFile(stable_id, SeededBytes(100000)), Status::SUCCESS) << steps_log();
  Log("write: 100000 bytes to " + id + ", the next upload PUT cut after 30000 bytes");
  const std::vector<Operation> waiting = HeldOperations();
  const int64_t after = NowMillis(engine_clock_);
  const Operation* create = nullptr;
  for (const Operation& operation : waiting) {
    if (operation.stable_id() != stable_id && operation.has_final_item() &&
        !operation.has_initial_item()) {
      create = &operation;
    }
  }
  ASSERT_NE(create, nullptr) << "no new file waits for its create\n" << steps_log();
  ASSERT_TRUE(create->has_enqueue_time_ms()) << steps_log();
  EXPECT_GE(create->enqueue_time_ms(), before) << steps_log();
  EXPECT_LE(create->enqueue_time_ms(), after) << steps_log();

  const int64_t made = create->stable_id();
  const std::vector<std::string> ids =
      Rows("SELECT id FROM items WHERE stable_id = " + std::to_string(made));
  ASSERT_EQ(ids.size(), 1u) << steps_log();
  LocalTrash("trash: ", /*trashed=*/true, made, ids[0]);
  bool queued = false;
  for (const Operation& operation : HeldOperations()) queued |= operation.stable_id() == made;
  EXPECT_TRUE(queued) << "the trash dropped the new file's create\n" << steps_log();
  DriveToIdle();
  CheckInvariant();
}

// Another client writes a file while this device's upload of it waits for a retry, the
// poll merges the other client's newer revision, and the retried upload is then refused by
// domain policy. The device's bytes, answered "SUCCESS", go to the lost-and-found
// directory with an event naming the copy; the file keeps the other client's bytes, and
// its local head revision is the stand-in's.
TEST_F(SyncScenarioCaseTest, ARefusedUploadMeetingANewerRevisionSavesTheDevicesBytes) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAFileInAFolder(&stable_id, &id)) << steps_log();
  const size_t revisions_before = server_->Revisions(id).size();
  RemoteEditWhileTheUploadWaits("race: ", RaceRoad::kUploadRefused);
  ASSERT_NE(RacedBytes(stable_id), nullptr) << steps_log();
  DriveToIdle();
  // The upload met 503 first, and its retry came after a listing of the change log (the
  // poll that merged the other client's revision).
  std::vector<std::string> order;
  for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
    if (request.request_line.find("/upload/torvy/v2internal/files/" + id) != std::string::npos) {
      order.push_back("upload");
    }
    for (const cloud::testing::ReceivedPart& part : request.parts) {
      if (part.request_line.find("/changes?") != std::string::npos &&
          part.request_line.find("maxResults=1000") != std::string::npos && !order.empty() &&
          order.back() == "upload") {
        order.push_back("changes");
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"upload", "changes", "upload"})) << steps_log();
  EXPECT_TRUE(server_->PendingRefusals().empty()) << steps_log();
  const std::string device = Sha256Hex(*RacedBytes(stable_id));
  std::string saved_name;
  for (const auto& [name, sha256] : LostAndFoundFiles()) {
    if (sha256 == device) saved_name = name;
  }
  EXPECT_FALSE(saved_name.empty()) << "the device's bytes are not saved\n" << steps_log();
  bool named = false;
  for (const auto& published : tracker_.published_events) {
    for (const OperationModificationEvent& event : published) {
      named = named || event.lost_and_found_file_name() == saved_name;
    }
  }
  EXPECT_TRUE(named) << "no event names " << saved_name;
  // The service holds the other client's revision as the head and none of the device's.
  EXPECT_EQ(server_->Revisions(id).size(), revisions_before + 1) << steps_log();
  CheckInvariant();
}

// An upload the service refuses for good (domain policy): the revert saves the device's
// bytes in the lost-and-found directory, and the file reads the cloud's bytes again (once
// it kept serving the refused bytes under the cloud's revision, never to be uploaded).
TEST_F(SyncScenarioCaseTest, ARefusedUploadLeavesTheFileReadingTheCloudsBytes) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAFileInAFolder(&stable_id, &id)) << steps_log();
  const std::string cloud = server_->Files().at(id).sha256;
  server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
  const std::string bytes = SeededBytes(5000);
  ASSERT_EQ(WriteFile(stable_id, bytes), Status::SUCCESS);
  DriveToIdle();
  EXPECT_TRUE(server_->PendingRefusals().empty()) << steps_log();
  std::set<std::string> saved;
  for (const auto& [name, sha256] : LostAndFoundFiles()) saved.insert(sha256);
  EXPECT_EQ(saved.count(Sha256Hex(bytes)), 1u) << "the device's bytes are not saved";
  const auto [status, read] = ReadFile(stable_id, 100000);
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(Sha256Hex(read), cloud) << "read " << read.size() << " bytes"
                                    << (read == bytes ? ", the refused ones" : "");
  CheckInvariant();
}

// Found by content seed 238 (40 steps, editor saves) and content seed 4 (editor saves and
// thumbnails) as the seeds once ran: a file is written, its upload waits for a retry (the
// push met 500), and the file is deleted here meanwhile, maybe after a rename, so the
// deletion is queued behind the upload. The upload's retry is then refused for good by
// domain policy, and the revert settles it and the rename. The deletion answered
// "SUCCESS": it stays queued and reaches the service. When the service refuses the
// deletion as well, the file comes back as the service holds it: its title, and reading
// the service's bytes (neither the rename nor the refused bytes the deletion's recorded
// state held).
struct DeletionBehindARefusedUpload {
  const char* name;
  bool renamed_first;
  bool deletion_refused;
};

class SyncDeletionBehindARefusedUploadCaseTest
    : public SyncScenarioCaseTest,
      public ::testing::WithParamInterface<DeletionBehindARefusedUpload> {};

TEST_P(SyncDeletionBehindARefusedUploadCaseTest, TheDeletionIsSettledByTheServiceAlone) {
  const DeletionBehindARefusedUpload& road = GetParam();
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  const cloud::testing::StorageStandIn::StoredFile cloud = server_->Files().at(id);

  // Each commit starts a push, which retries the waiting upload: it meets 500 again
  // while the rename is queued, and the refusal once the deletion is.
  std::vector<cloud::testing::ScriptedAnswer> faults{FaultAnswer(Fault::k500)};
  if (road.renamed_first) faults.push_back(FaultAnswer(Fault::k500));
  server_->Script(faults);
  server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
  const std::string written = SeededBytes(3000);
  ASSERT_EQ(WriteFile(stable_id, written), Status::SUCCESS);
  Log("write: 3000 bytes to " + id + ", its upload refused by domain policy");
  ASSERT_EQ(HeldOperations().size(), 1u) << "the upload does not wait\n" << steps_log();
  if (road.renamed_first) LocalRename("rename: ", stable_id, id);
  // The rename is undone unsent, so the deletion is the file's next metadata change.
  if (road.deletion_refused) RefuseNextChange("deletion: ", id);
  ASSERT_EQ(DeleteItem("delete: ", stable_id, id), Status::SUCCESS) << steps_log();
  DriveToIdle();

  EXPECT_TRUE(server_->PendingRefusals().empty()) << "a refusal was never used\n"
                                                  << steps_log();
  const std::string sha256 = Sha256Hex(written);
  bool kept = false;
  for (const auto& [name, saved] : LostAndFoundFiles()) kept = kept || saved == sha256;
  EXPECT_TRUE(kept) << "the refused bytes are not in the lost-and-found directory\n"
                    << steps_log();
  const std::vector<std::string> live =
      Rows("SELECT title FROM items WHERE is_tombstone = 0 AND id = '" + id + "'");
  if (!road.deletion_refused) {
    EXPECT_EQ(server_->Files().count(id), 0u) << "the deletion never reached the service\n"
                                              << steps_log();
    EXPECT_TRUE(live.empty()) << id << " came back\n" << steps_log();
  } else {
    ASSERT_EQ(server_->Files().count(id), 1u) << steps_log();
    EXPECT_EQ(server_->Files().at(id).metadata["title"], cloud.metadata["title"]);
    EXPECT_EQ(live, std::vector<std::string>{cloud.metadata["title"].asString()})
        << id << " does not hold the service's title\n" << steps_log();
    const auto [status, read] = ReadFile(stable_id, cloud.size + 1);
    EXPECT_EQ(status, Status::SUCCESS);
    EXPECT_EQ(Sha256Hex(read), cloud.sha256) << "read " << read.size() << " bytes"
                                             << (read == written ? ", the refused ones" : "");
  }
  CheckInvariant();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SyncDeletionBehindARefusedUploadCaseTest,
    ::testing::Values(DeletionBehindARefusedUpload{"Deleted", false, false},
                      DeletionBehindARefusedUpload{"RenamedAndDeleted", true, false},
                      DeletionBehindARefusedUpload{"DeletionRefused", false, true},
                      DeletionBehindARefusedUpload{"RenamedAndDeletionRefused", true, true}),
    [](const ::testing::TestParamInfo<DeletionBehindARefusedUpload>& info) {
      return std::string(info.param.name);
    });

// Content seed 879 at 60 steps: a trashed file is written, its upload waits for a retry (the
// push met 500), and the file is restored meanwhile, so the restore is queued behind the
// upload. The retry is refused for good by domain policy: the revert undoes the restore
// with the upload it depends on, as it undoes a rename there, and settles it with an event
// naming the file. The file stays trashed on both sides; the bytes are in lost-and-found.
TEST_F(SyncScenarioCaseTest, ARestoreBehindARefusedUploadIsUndoneWithAnEvent) {
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  LocalTrash("trash: ", /*trashed=*/true);
  DriveToIdle();
  ASSERT_TRUE(server_->Files().at(id).metadata["labels"]["trashed"].asBool()) << steps_log();

  server_->Script({FaultAnswer(Fault::k500)});
  server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
  const std::string written = SeededBytes(3000);
  ASSERT_EQ(WriteFile(stable_id, written), Status::SUCCESS);
  Log("write: 3000 bytes to " + id + ", its upload refused by domain policy");
  ASSERT_EQ(HeldOperations().size(), 1u) << "the upload does not wait\n" << steps_log();
  LocalTrash("restore: ", /*trashed=*/false);
  DriveToIdle();

  EXPECT_TRUE(server_->PendingRefusals().empty()) << "a refusal was never used\n"
                                                  << steps_log();
  bool kept = false;
  for (const auto& [name, saved] : LostAndFoundFiles()) kept = kept || saved == Sha256Hex(written);
  EXPECT_TRUE(kept) << "the refused bytes are not in the lost-and-found directory\n"
                    << steps_log();
  EXPECT_TRUE(server_->Files().at(id).metadata["labels"]["trashed"].asBool()) << steps_log();
  bool settled = false;
  for (const auto& published : tracker_.published_events) {
    for (const OperationModificationEvent& event : published) {
      settled = settled || (event.item_id() == id && !event.undone_trash() &&
                            !event.has_undone_title());
    }
  }
  EXPECT_TRUE(settled) << "no event settles the undone restore\n" << steps_log();
  CheckInvariant();  // the restore answered SUCCESS was settled by that event
}

// Content seed 206 (40 steps, editor saves): another client deletes a file, and this device
// then writes it (and trashes it, on seed 206's road) while its pushes wait for a retry (they
// met 500). The poll takes the deletion from the change log while the upload is queued, so
// the merge holds the deletion back: the file stays here trashed and marked. The upload is
// then refused by domain policy (the stand-in checks a refusal before the file exists). The
// revert of the upload, and of the trash queued behind it, restores what the file was before
// those changes; it must not bring back a file the service no longer holds, which no later
// poll would delete again. The device's bytes go to the lost-and-found directory.
class SyncRefusedUploadOfADeletedFileCaseTest : public SyncScenarioCaseTest,
                                                public ::testing::WithParamInterface<bool> {};

TEST_P(SyncRefusedUploadOfADeletedFileCaseTest, TheFileStaysDeletedHere) {
  const bool trashed_here = GetParam();
  int64_t stable_id = 0;
  std::string id;
  ASSERT_TRUE(StartWithAnotherClientsFile(&stable_id, &id)) << steps_log();
  RemoteDelete("remote delete: ");
  ASSERT_EQ(server_->Files().count(id), 0u) << steps_log();

  // Each commit starts a push: the upload meets 500 each time and waits.
  std::vector<cloud::testing::ScriptedAnswer> faults{FaultAnswer(Fault::k500)};
  if (trashed_here) faults.push_back(FaultAnswer(Fault::k500));
  server_->Script(faults);
  server_->Refuse(id, /*upload=*/true, 403, "domainPolicy");
  const std::string written = SeededBytes(3000);
  ASSERT_EQ(WriteFile(stable_id, written), Status::SUCCESS);
  Log("write: 3000 bytes to " + id + ", its upload refused by domain policy");
  if (trashed_here) LocalTrash("trash: ", /*trashed=*/true);
  ASSERT_EQ(HeldOperations().size(), trashed_here ? 2u : 1u) << "the changes do not wait\n"
                                                              << steps_log();
  ASSERT_EQ(server_->PendingRefusals(), std::vector<std::string>{id})
      << "the upload met the refusal before the poll\n" << steps_log();
  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  torvy::ds::Item held;
  ASSERT_TRUE(StoredItem(stable_id, &held)) << "the merge deleted the file at once\n"
                                            << steps_log();
  const torvy::ds::LocalOnlyProperty* mark = FindLocalProperty("delete-item-on-startup", held);
  ASSERT_TRUE(held.trashed() && mark != nullptr && mark->bool_value())
      << "the merge did not hold the deletion back\n" << steps_log();
  DriveToIdle();

  EXPECT_TRUE(server_->PendingRefusals().empty()) << "the upload was never refused\n"
                                                  << steps_log();
  EXPECT_TRUE(Rows("SELECT id FROM items WHERE is_tombstone = 0 AND id = '" + id + "'").empty())
      << id << " came back\n" << steps_log();
  const std::string sha256 = Sha256Hex(written);
  bool kept = false;
  for (const auto& [name, saved] : LostAndFoundFiles()) kept = kept || saved == sha256;
  EXPECT_TRUE(kept) << "the refused bytes are not in the lost-and-found directory\n"
                    << steps_log();
  CheckInvariant();
}

INSTANTIATE_TEST_SUITE_P(Roads, SyncRefusedUploadOfADeletedFileCaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WrittenAndTrashed" : "Written");
                         });

// Content seed 44 (at 25 steps, with the racing writes in the seeds): a file created here
// and written past the resumable size has its create go as a resumable session, which
// gives the service the file's metadata when it starts; the session is cut and waits. A
// rename meanwhile was merged into that create and never sent: the service kept the
// first title, and the merge of the finished create brought it back here too.
TEST_F(SyncScenarioCaseTest, ARenameWhileTheCreatesUploadSessionWaitsReachesTheService) {
  torvy::ds::MutateItemResponse created;
  StartACutCreateSession(&created);
  if (HasFatalFailure()) return;
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  LocalRename("rename: ", created.stable_id(), item.id());
  DriveToIdle();
  CheckInvariant();  // the title the rename answered "SUCCESS" for, on both sides
}

// Content seed 51 replayed whole: a re-homed item's create session completed on the
// service after a restart while the answer to its last PUT was cut; the create never took
// its cloud id, and a later write and delete answered "SUCCESS" were lost.
TEST_F(SyncScenarioCaseTest, ContentSeed51KeepsTheWriteAndDeleteBehindACutCreateAnswer) {
  RunContentScenario(51, kDefaultContentSteps);
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// Content seed 641 replayed whole (40 steps, editor saves and thumbnails): a file is saved
// by an editor while its earlier upload waits (uploads are held back after "quotaExceeded"),
// and refusals of its next change and of its next upload follow. The save's renames once
// raced the push the commits started, so the seed passed or failed as the threads' pace
// decided; when the swap met the earlier upload under way, its refusal took both uploads
// along and the file kept its dirty size for good, with no thumbnail ever again.
TEST_F(SyncScenarioCaseTest, ContentSeed641SavesAFileWhoseUploadWaitsAndEndsClean) {
  TurnOnEditorSaves();
  thumbnail_steps_ = true;
  RunContentScenario(641, 40);
  if (HasFailure()) ADD_FAILURE() << steps_log();
}

// The same road on one file: the service completed a create's upload session after a
// restart but the answer to its last PUT was cut, so the session's status query says the
// content is whole while the item still has its local id. A write and a delete follow and
// must reach the service. (In this order the write's new session also carries the
// creation's id, so the case holds even without taking the created file; the seed above
// is the order that lost them.)
TEST_F(SyncScenarioCaseTest, ACreateWhoseLastUploadAnswerWasCutKeepsTheChangesBehindIt) {
  torvy::ds::MutateItemResponse created;
  StartACutCreateSession(&created);
  if (HasFatalFailure()) return;
  // After a restart the session goes on; a cut beyond the rest of the body lets every
  // byte land and drops the answer.
  StopEngine();
  server_->CutNextUpload(int64_t{1} << 30);
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  DriveToIdle();
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  EXPECT_NE(item.id().rfind("local-", 0), 0u) << "the completed create kept its local id\n"
                                               << steps_log();
  ASSERT_EQ(WriteFile(created.stable_id(), SeededBytes(90000)), Status::SUCCESS);
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  ASSERT_EQ(DeleteItem("delete: ", created.stable_id(), item.id()), Status::SUCCESS);
  DriveToIdle();
  CheckInvariant();  // the file is gone from the service, not left with the first bytes
}

// Content seed 206 at 40 steps: a file is written anew while its create's upload session,
// cut after part of the older bytes, waits for a retry. The session's offset belongs to the
// older bytes: the service must end with the new bytes whole, not the older bytes' prefix
// the session holds followed by the rest of the new ones.
TEST_F(SyncScenarioCaseTest, AWriteWhileTheCreatesUploadSessionWaitsUploadsTheNewBytesWhole) {
  torvy::ds::MutateItemResponse created;
  StartACutCreateSession(&created);
  if (HasFatalFailure()) return;
  const std::string written = SeededBytes(80000);
  ASSERT_EQ(WriteFile(created.stable_id(), written), Status::SUCCESS);
  DriveToIdle();
  CheckInvariant();
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(created.stable_id(), &item));
  const auto files = server_->Files();
  ASSERT_EQ(files.count(item.id()), 1u) << steps_log();
  EXPECT_EQ(files.at(item.id()).size, static_cast<int64_t>(written.size())) << steps_log();
  EXPECT_EQ(files.at(item.id()).sha256, Sha256Hex(written))
      << "the service holds other bytes than the last write's\n" << steps_log();
}


// Thumbnails with the real thumbnail task and a file-backed thumbnails cache that
// outlives restarts, as the app's does.
class SyncThumbnailCaseTest : public testing_support::SyncScenarioDriver {
 protected:
  SyncThumbnailCaseTest() { file_thumbnails_ = true; }

  // Another client's file `id` with `bytes`, polled in: its stable id (0 when absent).
  int64_t PolledInFile(const std::string& id, const std::string& bytes) {
    PutRemoteFileInRoot(id, id + ".bin", bytes);
    if (Poll() != Status::SUCCESS) return 0;
    for (const auto& [stable_id, local_id] : LiveItems()) {
      if (local_id == id) return stable_id;
    }
    return 0;
  }
  // The thumbnail downloads the stand-in received so far.
  size_t ThumbnailRequests() {
    size_t count = 0;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      const std::string& line = request.request_line;
      count += line.rfind("GET ", 0) == 0 && line.find("/d/") != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

// The first ask queues the download and answers UNAVAILABLE_RESOURCE; the next answers
// the stand-in's drawing, and after a restart the file-backed cache answers it without a
// download. A new revision merged by a poll drops the cached drawing, and the next asks
// fetch the new one. The fixture's task factory used to hand the engine a scripted
// thumbnail task that never ended, so every ask after the first hung.
TEST_F(SyncThumbnailCaseTest, AThumbnailIsDownloadedOnceAndServedFromTheCacheAfterARestart) {
  StartContent();
  const std::string first = "the first picture";
  const int64_t stable_id = PolledInFile("pic", first);
  ASSERT_NE(stable_id, 0) << steps_log();
  EXPECT_EQ(AskThumbnail(stable_id).first, Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(ThumbnailRequests(), 1u);
  EXPECT_EQ(AskThumbnail(stable_id), std::make_pair(Status::SUCCESS, Drawing(first)));

  StopEngine();
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  EXPECT_EQ(AskThumbnail(stable_id), std::make_pair(Status::SUCCESS, Drawing(first)));
  EXPECT_EQ(ThumbnailRequests(), 1u) << "the cached drawing was downloaded again";

  const std::string second = "the second picture, longer";
  server_->EditFile("pic", Json::Value(Json::objectValue), &second);
  ASSERT_EQ(Poll(), Status::SUCCESS);
  EXPECT_EQ(AskThumbnail(stable_id).first, Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(AskThumbnail(stable_id), std::make_pair(Status::SUCCESS, Drawing(second)));
  EXPECT_EQ(ThumbnailRequests(), 2u);
}

// Content seeds 25 and 53 with thumbnail steps: an upload refused by domain policy was
// reverted (its bytes saved in the lost-and-found directory), yet the file kept naming the
// refused bytes as its content, with no upload queued for them: it read them and answered
// their size for good while the service kept its own bytes, and every thumbnail ask
// answered UNAVAILABLE_RESOURCE (content changed locally). The revert lets go of them.
TEST_F(SyncThumbnailCaseTest, ARevertedUploadLeavesTheFileWithTheServicesContent) {
  StartContent();
  const std::string service_bytes = "the service's bytes of the picture";
  const int64_t stable_id = PolledInFile("pic", service_bytes);
  ASSERT_NE(stable_id, 0) << steps_log();
  server_->Refuse("pic", /*upload=*/true, 403, "domainPolicy");
  const std::string refused = "bytes the service refuses";
  ASSERT_EQ(WriteFile(stable_id, refused), Status::SUCCESS);
  DriveToIdle();
  EXPECT_TRUE(server_->PendingRefusals().empty()) << "the refusal met no upload";
  std::set<std::string> saved;
  for (const auto& [name, sha256] : LostAndFoundFiles()) saved.insert(sha256);
  EXPECT_EQ(saved.count(Sha256Hex(refused)), 1u) << "the refused bytes were not saved";
  torvy::ds::Item item;
  ASSERT_TRUE(StoredItem(stable_id, &item));
  EXPECT_FALSE(HasLocalProperty("local-content-size", item));
  const auto [status, read] = ReadFile(stable_id, 1000);
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_TRUE(read == service_bytes) << "the file reads \"" << read << "\"";
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(AskThumbnail(stable_id), std::make_pair(Status::SUCCESS, Drawing(service_bytes)));
  EXPECT_EQ(server_->Files().at("pic").sha256, Sha256Hex(service_bytes));
}

// Content seed 71 with thumbnail steps: another client deletes a file whose drawing is
// cached here; until a poll brings the deletion in, the file is still here and its ask
// answers the cached drawing of the revision it names as its head (the stand-in has
// forgotten that revision), and after the poll the file is gone here too.
TEST_F(SyncThumbnailCaseTest, AFileDeletedElsewhereAnswersItsCachedDrawingUntilThePoll) {
  StartContent();
  const std::string bytes = "a picture another client deletes";
  const int64_t stable_id = PolledInFile("pic", bytes);
  ASSERT_NE(stable_id, 0) << steps_log();
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::SUCCESS);

  RemoteDelete("remote delete: ");
  ASSERT_EQ(server_->Files().count("pic"), 0u) << "the delete picked another file";
  const size_t downloads = ThumbnailRequests();
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::SUCCESS) << steps_log();
  EXPECT_EQ(ThumbnailRequests(), downloads) << "the cached drawing was downloaded again";

  ASSERT_EQ(Poll(), Status::SUCCESS) << steps_log();
  DriveToIdle();
  torvy::ds::Item item;
  EXPECT_FALSE(StoredItem(stable_id, &item)) << "the deleted file is still here";
  CheckInvariant();
}

// A fault on a thumbnail download: the asks answer clear errors until a download succeeds
// (a cut drawing is never cached nor answered), then the drawing; a rename made meanwhile
// still reaches the stand-in and the invariant holds, thumbnails at idle included.
enum class ThumbnailFault { k500, kCut, k404 };

class SyncThumbnailFaultCaseTest : public SyncThumbnailCaseTest,
                                   public ::testing::WithParamInterface<ThumbnailFault> {
 protected:
  SyncThumbnailFaultCaseTest() { thumbnail_steps_ = true; }
};

TEST_P(SyncThumbnailFaultCaseTest, TheFaultNeverDisturbsSyncNorAnswersOtherBytes) {
  StartContent();
  const std::string bytes = "a picture of some length, cut in half by the fault";
  const int64_t stable_id = PolledInFile("pic", bytes);
  ASSERT_NE(stable_id, 0) << steps_log();
  switch (GetParam()) {
    case ThumbnailFault::k500:
      server_->FaultNextThumbnail(500, "backendError", /*cut=*/false);
      break;
    case ThumbnailFault::kCut:
      server_->FaultNextThumbnail(200, "OK", /*cut=*/true);
      break;
    case ThumbnailFault::k404:
      server_->FaultNextThumbnail(404, "notFound", /*cut=*/false);
      break;
  }
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(server_->DropThumbnailFaults(), 0) << "the fault met no download";
  LocalRename("rename: ", stable_id, "pic");
  // The failed download cached nothing: the next ask queues another one.
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(AskAndCheckThumbnail(stable_id, "pic"), Status::SUCCESS);
  EXPECT_EQ(ThumbnailRequests(), 2u);
  StopEngine();
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  EXPECT_EQ(AskThumbnail(stable_id), std::make_pair(Status::SUCCESS, Drawing(bytes)));
  DriveToIdle();
  CheckInvariant();
  const auto files = server_->Files();
  ASSERT_EQ(files.count("pic"), 1u);
  EXPECT_EQ(files.at("pic").metadata["title"].asString(), Intend(stable_id).title);
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncThumbnailFaultCaseTest,
                         ::testing::Values(ThumbnailFault::k500, ThumbnailFault::kCut,
                                           ThumbnailFault::k404),
                         [](const ::testing::TestParamInfo<ThumbnailFault>& info) {
                           switch (info.param) {
                             case ThumbnailFault::k500: return std::string("Error500");
                             case ThumbnailFault::kCut: return std::string("Cut");
                             case ThumbnailFault::k404: return std::string("NotFound");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace vasko
