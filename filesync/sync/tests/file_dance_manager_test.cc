// The file dance manager over the real SQLite store: the commit path recognising dances
// through the real commit flow and swap flow, and the push path's source downloads on a
// recording engine face and the fake clock.
#include "filesync/sync/client/sync/file_dance_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/sync/client/sync/sync_engine.h"
#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/sync/testing/structured_log_file.h"

namespace vasko {
namespace {

using namespace commit_flow_fixture;  // NOLINT: the fixture's helpers

// Stable ids 80 and 81 go with the item ids "cloud-80" and "local-81" used in the requests below.
// Both files sit in folder 60, since a dance is matched by name and parent folder together.
constexpr int64_t kSaved = 80;  // the file an editor saves over, in folder 60
constexpr int64_t kTemp = 81;   // the editor's new file, in folder 60
// EditorSaveTest::Learn probes the ids just above this one for items created during a replay, so
// an item that SetUp persists under a higher id would be counted as part of the save.
constexpr int64_t kOtherFolder = 82;
// Content cache ids, which show whether a swap happened: before it item 80 holds entry 21 and item
// 81 holds entry 22, after it 80 holds 22 and 81 holds 21.
constexpr int64_t kSavedEntry = 21;
constexpr int64_t kTempEntry = 22;

// The engine's face as the manager sees it: records source downloads and push runs.
class RecordingEngine : public ContentOpener {
 public:
  // One requested download. The entry is held by value because OpenForSwap receives only a
  // reference, and the callback is kept so that a test decides when the download ends and with
  // which status.
  struct Download {
    int64_t stable_id;
    LocalContentEntry entry;
    std::function<void(Status)> done;
  };
  // Returns without running `done`, so the manager sees the download as still running until a test
  // invokes the stored callback through LookupFailureTest::Finish.
  void OpenForSwap(int64_t stable_id, const LocalContentEntry& entry,
                   std::function<void(Status)> done) override {
    downloads.push_back({stable_id, entry, std::move(done)});
  }
  void RunPushTask() override { ++push_runs; }
  // In the order the downloads were started; tests address them by index, so a retry of the first
  // download is entry 1.
  std::vector<Download> downloads;
  int push_runs = 0;
};

// Plays two parts on one object: Build hands it to the manager as its hooks, and Commit hands it
// to the commit flow as its metrics. Failed source downloads and the base class's recorded
// assertion sites can therefore be checked in one place.
class SourceFailures : public RecordingMetrics {
 public:
  void OnSourceDownloadFailed(Status status) override { failures.push_back(status); }
  std::vector<Status> failures;
};

// Puts a FileDanceManagerImpl in front of the fixture's store. Tests reach its commit side either
// through Commit, which runs the whole flow and keeps the result, or through AskPending, which
// asks the manager alone and rolls the store back.
class FileDanceManagerTest : public CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    // The saved file looks like one the cloud already knows: it has a head revision, a checksum,
    // and a cache entry tied to that item id and revision.
    Item saved = MakeItem(kSaved, "report.txt", {60});
    saved.set_head_revision_id("rev-1");
    saved.set_file_size(100);
    saved.set_md5_checksum("md5-saved");
    SetContentCacheId(kSavedEntry, &saved);
    SetContentEntryItemAndRevisionId("cloud-80", "rev-1", &saved);
    // The editor's file looks like one not uploaded yet: a local id, 7 dirty bytes in its own
    // cache entry, and no revision.
    Item temp = MakeItem(kTemp, "~report.tmp", {60});
    temp.set_id("local-81");
    SetContentCacheId(kTempEntry, &temp);
    SetDirtyContentSize(7, &temp);
    // Both files need a local title, because the card matches on it;
    // ItemsWithoutALocalTitleNeverSwap shows that without one no swap takes place. The manager is
    // built only after the store holds these items.
    ASSERT_EQ(Persist({MakeItem(kOtherFolder, "other", {root_stable_id_}, true),
                       WithLocalTitle(saved), WithLocalTitle(temp)},
                      {/*assign_local_titles=*/true})
                  .status,
              Status::SUCCESS);
    Build();
  }
  // Replaces the manager with a new one, whose dance card is empty. The services carry raw
  // pointers taken at this moment, so a test that wants a logger or tracer must set logger_ or
  // tracer_ first and then call Build again; until then both are null.
  void Build() {
    FileDanceServices services;
    services.engine = &engine_;
    services.local_store = sync_.get();
    services.content_contexts = &contexts_;
    services.content_cache = &cache_;
    services.thumbnails = &thumbnails_;
    services.executor = &card_executor_;
    services.hooks = &failures_;
    services.structured_logger = logger_.get();
    services.tracer = tracer_.get();
    services.clock = &clock_;
    manager_ = std::make_unique<FileDanceManagerImpl>(services);
    manager_->SetOptions(60000);
  }

  // Commits `request` through the real commit flow with the manager's commit face.
  Status Commit(const MutateItemRequest& request) {
    // An ASSERT inside the lambda leaves only the lambda, not Commit. Starting from UNKNOWN_STATUS
    // makes such an early exit reach the caller as something other than SUCCESS.
    Status status = Status::UNKNOWN_STATUS;
    response_.Clear();
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch changes(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&changes, context), Status::SUCCESS);
      status = RunCommitFlow(flow_options_, std::make_unique<MutateItemRequest>(request),
                             settings_, &task, &failures_, &changes, sync_.get(), &platform_,
                             &cache_, &contexts_, &thumbnails_, manager_->commit_side(),
                             &queue_, &response_, context, &clock_);
      task.FinishTransaction(status, context);
    });
    return status;
  }
  struct Pending {
    Status status = Status::UNKNOWN_STATUS;
    bool executed = false;
    int64_t partner = 0;
    size_t changes = 0;
  };
  // Asks the commit face about `request` on `stable_id`'s stored item; rolled back.
  Pending AskPending(int64_t stable_id, MutateItemRequest* request) {
    Pending pending;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      SwapResult result;
      pending.status = manager_->commit_side()->ProcessPendingRequest(
          Stored(stable_id), request, &queue_, &task, &pending.executed, &result, context);
      pending.partner = result.partner_stable_id;
      pending.changes = result.item_changes.size();
      // Finishing with an error status is what rolls the transaction back, even when the manager
      // answered SUCCESS. A test can thus ask about a swap and still find items 80 and 81 as they
      // were.
      task.FinishTransaction(Status::COMMIT_FLOW_ERROR, context);
    });
    return pending;
  }
  // A create of the text file `title` in folder 60.
  static MutateItemRequest CreateInFolder(const std::string& title) {
    // The parent is given twice, as cloud id and as stable id; the two lists belong together
    // position by position. No local title is set here, so a caller that wants the create to take
    // part in a dance has to add one.
    MutateItemRequest create;
    create.set_type(MutateItemRequest::CREATE);
    create.set_title(title);
    create.set_mime_type("text/plain");
    create.add_parents("cloud-60");
    create.add_parent_stable_ids(int64_t{60});
    return create;
  }
  static MutateItemRequest Trash(int64_t stable_id, const std::string& id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.set_stable_id(stable_id);
    request.set_trashed(true);
    return request;
  }
  static MutateItemRequest Rename(int64_t stable_id, const std::string& id,
                                  const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);
    request.set_stable_id(stable_id);
    request.set_title(title);
    return request;
  }
  // Asks about the item rather than about a name, so it answers whether this item's former place
  // can still be claimed by a later change.
  bool OnCard(int64_t stable_id) { return manager_->dance_card()->IsFresh(stable_id); }

  RecordingEngine engine_;
  SourceFailures failures_;
  RecordingContentCache thumbnails_;
  ManualExecutor card_executor_;
  std::unique_ptr<StructuredLogger> logger_;
  std::unique_ptr<Tracer> tracer_;
  // Declared last so that it is destroyed first: the manager holds raw pointers to the engine,
  // hooks, thumbnails, executor, logger and tracer above.
  std::unique_ptr<FileDanceManagerImpl> manager_;
};

TEST_F(FileDanceManagerTest, ATrashThenARenameWithinFifteenSecondsSwaps) {
  ASSERT_EQ(Commit(Trash(kSaved, "cloud-80")), Status::SUCCESS);
  EXPECT_TRUE(OnCard(kSaved));
  // Exactly 15000 ms still counts, so the limit is inclusive; the next test takes one millisecond
  // more and gets no swap.
  clock_.AdvanceMillis(15000);
  ASSERT_EQ(Commit(Rename(kTemp, "local-81", "report.txt")), Status::SUCCESS);

  // The cloud item keeps its identity and takes the new content, untrashed, under its
  // old title; the editor's file takes the old state.
  const Item saved = Stored(kSaved);
  const Item temp = Stored(kTemp);
  EXPECT_EQ(saved.id(), "cloud-80");
  EXPECT_EQ(saved.title(), "report.txt");
  EXPECT_FALSE(saved.trashed());
  EXPECT_EQ(GetContentCacheId(saved), kTempEntry);
  EXPECT_TRUE(temp.trashed());
  EXPECT_EQ(GetContentCacheId(temp), kSavedEntry);
  // The request named item 81, yet the response names 80, because after the swap 80 is the item
  // that is visible as "report.txt".
  EXPECT_EQ(response_.stable_id(), kSaved);
  // A swap uses up the record. Were it left on the card, another file renamed to "report.txt"
  // within the 15 seconds could be swapped with the same item again.
  EXPECT_FALSE(OnCard(kSaved));
}

TEST_F(FileDanceManagerTest, TheSameRenameAfterFifteenSecondsDoesNotSwapAndEmptiesTheCard) {
  ASSERT_EQ(Commit(Trash(kSaved, "cloud-80")), Status::SUCCESS);
  // One millisecond past the limit. The rename must then go through as a plain one: 80 stays
  // trashed with entry 21, and 81 gets the title but keeps entry 22.
  clock_.AdvanceMillis(15001);
  ASSERT_EQ(Commit(Rename(kTemp, "local-81", "report.txt")), Status::SUCCESS);
  EXPECT_TRUE(Stored(kSaved).trashed());
  EXPECT_EQ(GetContentCacheId(Stored(kSaved)), kSavedEntry);
  EXPECT_EQ(Stored(kTemp).title(), "report.txt");
  EXPECT_EQ(GetContentCacheId(Stored(kTemp)), kTempEntry);
  int64_t found = 0;
  ParentStableIdSet parents;
  EXPECT_FALSE(manager_->dance_card()->Find("report.txt", {60}, &found, &parents));
}

TEST_F(FileDanceManagerTest, ARenameThatChangesNothingLeavesTheCardAlone) {
  // The new title equals the stored one, so the item leaves no place behind that another file
  // could take over, and nothing may be recorded.
  MutateItemRequest same = Rename(kTemp, "local-81", "~report.tmp");
  const Pending pending = AskPending(kTemp, &same);
  EXPECT_EQ(pending.status, Status::SUCCESS);
  EXPECT_FALSE(pending.executed);
  EXPECT_FALSE(OnCard(kTemp));
  // A real rename puts the item's former place on the card.
  MutateItemRequest rename = Rename(kTemp, "local-81", "draft.txt");
  AskPending(kTemp, &rename);
  EXPECT_TRUE(OnCard(kTemp));
}

TEST_F(FileDanceManagerTest, FoldersNeverEnterTheCardNorSwap) {
  ASSERT_EQ(Commit(Trash(kOtherFolder, "cloud-82")), Status::SUCCESS);
  // The trash itself succeeds; only the recording is skipped, because the item is a folder.
  EXPECT_FALSE(OnCard(kOtherFolder));
  // A folder given a recorded file's name and place does not swap with it.
  ASSERT_EQ(manager_->dance_card()->Add(kSaved, "other", {root_stable_id_}), Status::SUCCESS);
  MutateItemRequest rename = Rename(kOtherFolder, "cloud-82", "other");
  Item folder = Stored(kOtherFolder);
  const Pending pending = AskPending(kOtherFolder, &rename);
  EXPECT_FALSE(pending.executed);
  EXPECT_TRUE(OnCard(kSaved));
}

TEST_F(FileDanceManagerTest, APartnerWithTwoParentsRewritesTheRequestsParentsInOrder) {
  Item saved = Stored(kSaved);
  saved.add_parent("cloud-82");
  saved.add_parent_stable_id(kOtherFolder);
  ASSERT_EQ(Persist({saved}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  // The card is given the parents as 82, 60 while the stored item lists them as 60, 82. The
  // expected request follows the item's order, so the result does not depend on how the card was
  // filled.
  ASSERT_EQ(manager_->dance_card()->Add(kSaved, "report.txt", {kOtherFolder, 60}),
            Status::SUCCESS);
  MutateItemRequest rename = Rename(kTemp, "local-81", "report.txt");
  // The request arrives with parent changes of its own. The swap replaces them with the partner's
  // complete parent list, so all four add and remove lists must end empty; otherwise the request
  // would state its parents in two ways, and the removal of "cloud-99" would still be carried
  // along.
  rename.add_add_parents("cloud-60");
  rename.add_add_parent_stable_ids(int64_t{60});
  rename.add_remove_parents("cloud-99");
  const Pending pending = AskPending(kTemp, &rename);
  ASSERT_EQ(pending.status, Status::SUCCESS);
  EXPECT_TRUE(pending.executed);
  EXPECT_EQ(pending.partner, kSaved);
  // Stable ids and cloud ids must stay aligned: position 0 is 60 with "cloud-60", position 1 is 82
  // with "cloud-82".
  EXPECT_THAT(rename.parent_stable_ids(), ::testing::ElementsAre(60, kOtherFolder));
  EXPECT_THAT(rename.parents(), ::testing::ElementsAre("cloud-60", "cloud-82"));
  EXPECT_EQ(rename.add_parents_size(), 0);
  EXPECT_EQ(rename.remove_parents_size(), 0);
  EXPECT_EQ(rename.add_parent_stable_ids_size(), 0);
  EXPECT_EQ(rename.remove_parent_stable_ids_size(), 0);
}

TEST_F(FileDanceManagerTest, AVanishedPartnerFallsBackToTheOrdinaryRename) {
  // The card remembers an item the store no longer holds.
  ASSERT_EQ(manager_->dance_card()->Add(999, "report.txt", {60}), Status::SUCCESS);
  MutateItemRequest rename = Rename(kTemp, "local-81", "report.txt");
  const Pending pending = AskPending(kTemp, &rename);
  EXPECT_EQ(pending.status, Status::SUCCESS);
  EXPECT_FALSE(pending.executed);
  EXPECT_EQ(pending.partner, 0);

  // Recorded again so that the real commit also meets the vanished partner, whatever the first
  // attempt left on the card. The first attempt was rolled back, so item 81 still has its old
  // title here.
  ASSERT_EQ(manager_->dance_card()->Add(999, "report.txt", {60}), Status::SUCCESS);
  ASSERT_EQ(Commit(Rename(kTemp, "local-81", "report.txt")), Status::SUCCESS);
  EXPECT_EQ(response_.status(), Status::SUCCESS);
  EXPECT_EQ(Stored(kTemp).title(), "report.txt");
}

TEST_F(FileDanceManagerTest, ACreateUnderARecordedNameSwapsWithTheRecordedItem) {
  ASSERT_EQ(Commit(Trash(kSaved, "cloud-80")), Status::SUCCESS);
  MutateItemRequest create = CreateInFolder("report.txt");
  // A create has no stored item to take a name from, so the local title has to travel in the
  // request. With it the create matches the trashed item 80 in folder 60.
  auto* local_title = create.add_local_properties();  // as the file system names it
  local_title->set_key("local-title");
  local_title->set_string_value("report.txt");
  ASSERT_EQ(Commit(create), Status::SUCCESS);
  // The client sees the item that stays visible: the cloud item, untrashed.
  EXPECT_EQ(response_.stable_id(), kSaved);
  EXPECT_FALSE(Stored(kSaved).trashed());
  EXPECT_FALSE(OnCard(kSaved));
}

// Items the device never named (no "local-title": the store keeps none outside the
// file-system schema) leave no name behind: a trash and then a create, or a move, of such
// items in one folder within 15 s are plain changes, never a swap of unrelated files.
TEST_F(FileDanceManagerTest, ItemsWithoutALocalTitleNeverSwap) {
  const Item first = Stored(61);
  // Guards the premise of the test: items 61 and 62 come from the fixture, and if 61 had a local
  // title, the checks below would say nothing about untitled items.
  ASSERT_TRUE(GetLocalTitle(first).empty());
  ASSERT_EQ(Commit(Trash(61, first.id())), Status::SUCCESS);
  EXPECT_FALSE(OnCard(61));
  MutateItemRequest create = CreateInFolder("new.txt");
  ASSERT_EQ(Commit(create), Status::SUCCESS);
  EXPECT_NE(response_.stable_id(), 61);
  EXPECT_EQ(Stored(response_.stable_id()).title(), "new.txt");
  // The trashed file stays what it was: trashed, under its own title and content.
  const Item trashed = Stored(61);
  EXPECT_TRUE(trashed.trashed());
  EXPECT_EQ(trashed.title(), first.title());
  EXPECT_EQ(GetContentCacheId(trashed), GetContentCacheId(first));

  // A move of an untitled file into the folder finds no partner either.
  constexpr int64_t kElsewhere = 83;
  // Persisted without the option that assigns local titles, so this file is as nameless to the
  // card as item 62. If missing names were recorded as empty strings, 62 and 83 would match each
  // other in folder 60 once the move below arrives.
  ASSERT_EQ(Persist({MakeItem(kElsewhere, "elsewhere", {kOtherFolder})}).status, Status::SUCCESS);
  ASSERT_EQ(Commit(Trash(62, "cloud-62")), Status::SUCCESS);
  EXPECT_FALSE(OnCard(62));
  MutateItemRequest move;
  move.set_type(MutateItemRequest::UPDATE);
  move.set_id("cloud-83");
  move.set_stable_id(kElsewhere);
  move.add_add_parents("cloud-60");
  move.add_add_parent_stable_ids(int64_t{60});
  move.add_remove_parents("cloud-82");
  move.add_remove_parent_stable_ids(kOtherFolder);
  const Pending pending = AskPending(kElsewhere, &move);
  EXPECT_EQ(pending.status, Status::SUCCESS);
  EXPECT_FALSE(pending.executed);
  EXPECT_EQ(pending.partner, 0);
}

// Runs the same swap twice, without and with tracing. AskPending rolls the store back, so the
// second round starts from the same items.
TEST_F(FileDanceManagerTest, ASwapIsLoggedAtLevelThreeAndTracedOnlyWithTracingOn) {
  for (bool tracing : {false, true}) {
    SCOPED_TRACE(tracing);
    const std::string path = dir_.File(tracing ? "traced.log" : "plain.log");
    // The flusher is not run by this test, so log entries stay queued until the logger is
    // destroyed.
    auto flusher = std::make_shared<ManualExecutor>();
    logger_ = std::make_unique<StructuredLogger>(3, path, 0, StructuredLogEntry(), flusher,
                                                 &clock_);
    auto recorder = std::make_shared<RecordingTraceRecorder>();
    tracer_ = std::make_unique<Tracer>(recorder, &clock_);
    if (tracing) tracer_->Enable();
    // Needed after logger_ and tracer_ are set, because the manager takes their addresses only
    // when it is built.
    Build();
    ASSERT_EQ(manager_->dance_card()->Add(kSaved, "report.txt", {60}), Status::SUCCESS);
    MutateItemRequest rename = Rename(kTemp, "local-81", "report.txt");
    ASSERT_TRUE(AskPending(kTemp, &rename).executed);
    // The manager goes first, since it holds a raw pointer to the logger that is destroyed next.
    // The file may be read only after both steps.
    manager_.reset();
    logger_.reset();  // writes what is queued

    bool intact = false;
    int swaps = 0;
    for (const StructuredLogEntry& entry : testing_support::ReadStructuredLogFile(path, &intact)) {
      if (entry.event_type() != StructuredLogEntry::CONTENT_SWAPPED) continue;
      ++swaps;
      EXPECT_EQ(entry.status(), static_cast<int64_t>(Status::SUCCESS));
      // The entry names the item of the request, 81, and gives the recorded item, 80, as its
      // partner.
      EXPECT_EQ(entry.stable_id(), kTemp);
      EXPECT_EQ(entry.partner_stable_id(), kSaved);
    }
    EXPECT_TRUE(intact);
    EXPECT_EQ(swaps, 1);
    const std::vector<std::string> labels = recorder->span_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "SwapFlow"), tracing ? 1 : 0);
    tracer_.reset();
  }
}

TEST_F(FileDanceManagerTest, AStructuredLogBelowLevelThreeRecordsNoSwap) {
  const std::string path = dir_.File("quiet.log");
  auto flusher = std::make_shared<ManualExecutor>();
  logger_ = std::make_unique<StructuredLogger>(2, path, 0, StructuredLogEntry(), flusher, &clock_);
  Build();
  ASSERT_EQ(manager_->dance_card()->Add(kSaved, "report.txt", {60}), Status::SUCCESS);
  MutateItemRequest rename = Rename(kTemp, "local-81", "report.txt");
  // Makes sure a swap really took place; without this, a log with no swap entry would prove
  // nothing about the level.
  ASSERT_TRUE(AskPending(kTemp, &rename).executed);
  manager_.reset();
  logger_.reset();
  for (const StructuredLogEntry& entry : testing_support::ReadStructuredLogFile(path)) {
    EXPECT_NE(entry.event_type(), StructuredLogEntry::CONTENT_SWAPPED);
  }
}

TEST(FileDanceKeyTest, MakeKeyJoinsCacheIdItemIdAndRevision) {
  LocalContentEntry entry;
  entry.set_id(21);
  entry.set_item_id("cloud-80");
  entry.set_revision_id("rev-1");
  EXPECT_EQ(MakeKey(entry), "21:cloud-80:rev-1");
  // An entry with nothing set still keeps both separators, so the three parts of a key stay
  // distinguishable: id 0, empty item id, empty revision.
  EXPECT_EQ(MakeKey(LocalContentEntry()), "0::");
}

// --- Editor saves ----------------------------------------------------------------------

// Replays a checked-in trace of an editor's file operations in folder 60 as the client's
// create, update and content calls: a create for an open that creates a file, a rename
// (a rename over an existing file first trashes it, as the file system layer does), a
// trash for an unlink, and on close the bytes written through the handle as the content
// of the file that then holds the handle's name.
class EditorSaveTest : public FileDanceManagerTest {
 protected:
  // Reads the trace line by line and turns each recognised call into commits. The patterns must
  // match a whole line and ask for a non-negative or zero result, so a failed call such as an open
  // that returned -1 matches nothing and changes nothing.
  void Replay(const std::string& fixture) {
    std::ifstream file(std::string(EDITOR_SAVE_FIXTURES) + "/" + fixture);
    ASSERT_TRUE(file.good()) << fixture;
    // Captures name, flags and handle: a line like openat(AT_FDCWD, "a.txt", O_WRONLY|O_CREAT,
    // 0666) = 3 gives "a.txt", "O_WRONLY|O_CREAT" and 3.
    const std::regex open_call(R"re(openat\(AT_FDCWD, "([^"]+)", ([A-Z_|]+).*\) = (\d+))re");
    const std::regex write_call(R"re(write\((\d+), .*, (\d+)\) = (\d+))re");
    const std::regex close_call(R"re(close\((\d+)\) = 0)re");
    const std::regex rename_call(R"re(rename\("([^"]+)", "([^"]+)"\) = 0)re");
    const std::regex unlink_call(R"re(unlink\("([^"]+)"\) = 0)re");
    std::string line;
    while (std::getline(file, line)) {
      SCOPED_TRACE(line);
      std::smatch match;
      if (line.empty() || line[0] == '#') continue;
      if (std::regex_match(line, match, open_call)) {
        const std::string name = match[1];
        // O_CREAT on a name that exists only opens the file, so a create is sent only if Find
        // knows no such file; otherwise folder 60 would get a second item with that name.
        if (match[2].str().find("O_CREAT") != std::string::npos && Find(name) == 0) Create(name);
        open_[std::stoi(match[3])] = {name, 0};
      } else if (std::regex_match(line, match, write_call)) {
        // Adds the call's return value, the bytes really written, not the count that was asked
        // for. Several writes through one handle add up to one size.
        open_[std::stoi(match[1])].second += std::stoll(match[3]);
      } else if (std::regex_match(line, match, close_call)) {
        const auto handle = open_[std::stoi(match[1])];
        // Handle numbers are reused after a close, so the old name and byte count must go before
        // the next open gets the same number.
        open_.erase(std::stoi(match[1]));
        // A handle that was only read from must not cause a content update. For the others,
        // WriteContent looks the name up now, at close, since a swap may have changed which item
        // carries it.
        if (handle.second > 0) WriteContent(handle.first, handle.second);
      } else if (std::regex_match(line, match, rename_call)) {
        const int64_t target = Find(match[2]);
        // The trash has to come before the rename: it puts the target's name on the card, where
        // the rename then finds it. The source is looked up only afterwards, because a commit may
        // change which item holds a name.
        if (target != 0) TrashItem(target);
        const int64_t source = Find(match[1]);
        ASSERT_NE(source, 0);
        ASSERT_EQ(Commit(Rename(source, Stored(source).id(), match[2])), Status::SUCCESS);
        // The commit may answer with another item than the one renamed, and Find sees only items
        // in known_.
        Learn();
      } else if (std::regex_match(line, match, unlink_call)) {
        const int64_t target = Find(match[1]);
        ASSERT_NE(target, 0);
        TrashItem(target);
      }
      // At 20 ms a line, 750 lines would be needed to reach the 15-second limit, so a short save
      // stays well inside it.
      clock_.AdvanceMillis(20);  // an editor's pace between calls
    }
  }
  // The untrashed known item of folder 60 titled `name`, or 0.
  int64_t Find(const std::string& name) {
    // Trashed items and tombstones are skipped because during a save several items may carry the
    // same title, of which only the live one counts as the file. An item not yet learned is not
    // found.
    for (int64_t stable_id : known_) {
      const Item item = Stored(stable_id);
      if (!item.trashed() && !item.is_tombstone() && item.title() == name) return stable_id;
    }
    return 0;
  }
  void Create(const std::string& name) {
    MutateItemRequest create = CreateInFolder(name);
    // Without a local title the card would ignore the new file, and the replayed save could not be
    // recognised as a dance.
    auto* local_title = create.add_local_properties();
    local_title->set_key("local-title");
    local_title->set_string_value(name);
    ASSERT_EQ(Commit(create), Status::SUCCESS);
    Learn();
  }
  void TrashItem(int64_t stable_id) {
    ASSERT_EQ(Commit(Trash(stable_id, Stored(stable_id).id())), Status::SUCCESS);
  }
  void WriteContent(const std::string& name, int64_t bytes) {
    const int64_t stable_id = Find(name);
    ASSERT_NE(stable_id, 0) << name;
    MutateItemRequest content;
    content.set_type(MutateItemRequest::UPDATE);
    content.set_id(Stored(stable_id).id());
    content.set_stable_id(stable_id);
    // The new content is announced only by its size; no bytes are written by this helper. That
    // size is what the test later reads back as the dirty content size.
    SetIntProperty("local-content-size", bytes, &content);
    ASSERT_EQ(Commit(content), Status::SUCCESS);
  }
  // Every item a response names, and the items the local counter made (all above the
  // fixture's own).
  void Learn() {
    known_.insert(response_.stable_id());
    // Probes stable ids 83 to 281. Ids without a stored item are passed over, and adding an id
    // twice is harmless in a set.
    for (int64_t stable_id = kOtherFolder + 1; stable_id < kOtherFolder + 200; ++stable_id) {
      Item item;
      if (sqlite_->GetItemByStableId(stable_id, &item) == Status::SUCCESS) known_.insert(stable_id);
    }
  }

  std::set<int64_t> known_{kSaved};
  std::map<int, std::pair<std::string, int64_t>> open_;  // handle: name, bytes written
};

TEST_F(EditorSaveTest, TheCloudItemKeepsItsIdentityThroughEitherSave) {
  struct Case {
    const char* fixture;
    // Size of the finished file in that trace, expected as the dirty content size of item 80 after
    // the replay.
    int64_t bytes;
  };
  for (const Case& c : {Case{"editor_save_backup.trace", 27},
                        Case{"editor_save_temp_rename.trace", 45}}) {
    SCOPED_TRACE(c.fixture);
    known_ = {kSaved};
    // The checks below read the whole queue, so operations of the previous editor's save have to
    // be gone first.
    ClearQueue();
    Build();  // an empty dance card
    clock_.AdvanceMillis(60000);
    Replay(c.fixture);
    // An ASSERT in Replay or its helpers returns only from that function. Stopping here avoids
    // checking a half-replayed save.
    if (HasFatalFailure()) return;

    const Item saved = Stored(kSaved);
    EXPECT_EQ(saved.id(), "cloud-80");
    EXPECT_EQ(saved.title(), "report.txt");
    EXPECT_FALSE(saved.trashed());
    EXPECT_EQ(saved.head_revision_id(), "rev-1");  // its revisions stay its own
    EXPECT_EQ(GetDirtyContentSize(saved), c.bytes);
    EXPECT_NE(GetContentCacheId(saved), kSavedEntry);  // the new content
    // Every other item of the save ended trashed or deleted.
    int others = 0;
    for (int64_t stable_id : known_) {
      if (stable_id == kSaved) continue;
      ++others;
      Item other;
      // An item that is no longer in the store is as good as a trashed one here; what must not
      // remain is a second live file.
      const bool stored = sqlite_->GetItemByStableId(stable_id, &other) == Status::SUCCESS;
      EXPECT_TRUE(!stored || other.trashed() || other.is_tombstone()) << stable_id;
    }
    EXPECT_GE(others, 1);
    // The cloud hears of an update and new content for its item, never of a new file
    // under the saved name.
    bool content_for_saved = false;
    for (const Operation& operation : queue_) {
      if (operation.stable_id() == kSaved && GetOperationType(operation) == OpType::CONTENT_UPDATE) {
        content_for_saved = true;
      }
      if (GetOperationType(operation) == OpType::METADATA_CREATE_OR_COPY) {
        EXPECT_FALSE(operation.final_item().title() == "report.txt" &&
                     !operation.final_item().trashed())
            << operation.stable_id();
      }
    }
    EXPECT_TRUE(content_for_saved);

    // Back to the saved state for the next editor: the cloud item under its name again.
    Item reset = MakeItem(kSaved, "report.txt", {60});
    reset.set_head_revision_id("rev-1");
    SetContentCacheId(kSavedEntry, &reset);
    SetContentEntryItemAndRevisionId("cloud-80", "rev-1", &reset);
    for (int64_t stable_id : known_) {
      if (stable_id == kSaved) continue;
      Item other;
      if (sqlite_->GetItemByStableId(stable_id, &other) != Status::SUCCESS) continue;
      // Leftovers are trashed and retitled before item 80 is stored again, so that none of them
      // still holds "report.txt" at that point. Learn will find them again in the next round, but
      // Find passes over trashed items.
      other.set_trashed(true);
      other.set_title("gone-" + std::to_string(stable_id));
      ASSERT_EQ(Persist({WithLocalTitle(other)}, {true}).status, Status::SUCCESS);
    }
    ASSERT_EQ(Persist({WithLocalTitle(reset)}, {true}).status, Status::SUCCESS);
  }
}

// --- Push path -------------------------------------------------------------------------

class LookupFailureTest : public FileDanceManagerTest {
 protected:
  // Describes entry 21, the old content that item 81 would hold after a swap. An empty `revision`
  // leaves the field unset, and together with `size` it selects the case: size 0 is an empty file,
  // a positive size is an entry that lacks its revision.
  static LocalContentEntry Entry(const std::string& revision, int64_t size = 100) {
    LocalContentEntry entry;
    entry.set_id(kSavedEntry);
    entry.set_item_id("cloud-80");
    if (!revision.empty()) entry.set_revision_id(revision);
    entry.set_revision_size(size);
    return entry;
  }
  // Marks a copy only. The stored item 81 keeps no swap source, so Stored(kTemp) serves as the
  // item that was not swapped.
  Item Swapped() {
    Item item = Stored(kTemp);
    SetInt64LocalProperty("swap-stable-id", kSaved, &item);
    return item;
  }
  struct Lookup {
    Status status = Status::UNKNOWN_STATUS;
    bool handled = false;
  };
  Lookup Fail(const Item& item, const LocalContentEntry& entry) {
    Lookup lookup;
    RunTask([&](ExecutionContext* context) {
      lookup.status = manager_->push_side()->ProcessFailedContentCacheLookup(
          item, entry, &lookup.handled, context);
    });
    return lookup;
  }
  // Ends the download with the given index by running its callback directly, so the manager's
  // reaction is complete when this returns.
  void Finish(size_t download, Status status) {
    ASSERT_LT(download, engine_.downloads.size());
    engine_.downloads[download].done(status);
  }
};

TEST_F(LookupFailureTest, AnItemThatWasNeverSwappedIsNotHandled) {
  const Lookup lookup = Fail(Stored(kTemp), Entry("rev-1"));
  EXPECT_EQ(lookup.status, Status::SUCCESS);
  EXPECT_FALSE(lookup.handled);
  EXPECT_TRUE(engine_.downloads.empty());
  EXPECT_TRUE(sink_->Contains("Ignoring item 81 with missing swap source stable ID"));
  // With no download pending for it, the item is free to upload.
  EXPECT_TRUE(manager_->push_side()->CanUploadContent(Stored(kTemp), Entry("rev-1")));
}

TEST_F(LookupFailureTest, AnEmptyFileIsRecreatedInsteadOfDownloaded) {
  struct Case {
    Status cache_answer;
    Status status;
    bool handled;
  };
  // On success the new entry must also be closed and the failure counts as handled. If the open
  // fails, there is nothing to close, and the cache's status is passed on with `handled` false.
  for (const Case& c : {Case{Status::SUCCESS, Status::SUCCESS, true},
                        Case{Status::DISK_FULL, Status::DISK_FULL, false}}) {
    SCOPED_TRACE(vasko::Status_Name(c.cache_answer));
    cache_.calls.clear();
    cache_.answer = c.cache_answer;
    const Lookup lookup = Fail(Swapped(), Entry("", 0));
    EXPECT_EQ(lookup.status, c.status);
    EXPECT_EQ(lookup.handled, c.handled);
    EXPECT_TRUE(engine_.downloads.empty());
    if (c.cache_answer == Status::SUCCESS) {
      EXPECT_THAT(cache_.calls, ::testing::ElementsAre("OpenEntryForWrite", "CloseEntry"));
    } else {
      EXPECT_THAT(cache_.calls, ::testing::ElementsAre("OpenEntryForWrite"));
      EXPECT_TRUE(sink_->Contains("Could not recreate content cache entry with status DISK_FULL."));
    }
  }
}

TEST_F(LookupFailureTest, AnEntryWithSizeButNoRevisionIsReportedAndNotHandled) {
  // Five bytes cannot be recreated as an empty file, and without a revision there is nothing to
  // name for a download. The lookup therefore stays unhandled, though the status is still SUCCESS.
  const Lookup lookup = Fail(Swapped(), Entry("", 5));
  EXPECT_EQ(lookup.status, Status::SUCCESS);
  EXPECT_FALSE(lookup.handled);
  EXPECT_TRUE(engine_.downloads.empty());
  EXPECT_TRUE(sink_->Contains("Revision id is empty for local content entry."));
}

TEST_F(LookupFailureTest, ASecondLookupWhileTheDownloadRunsStartsNoSecondDownload) {
  cache_.IncrementDirtyCount(kSavedEntry);
  ASSERT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  ASSERT_EQ(engine_.downloads.size(), 1u);
  EXPECT_EQ(engine_.downloads[0].stable_id, kTemp);
  EXPECT_EQ(engine_.downloads[0].entry.revision_id(), "rev-1");
  EXPECT_FALSE(manager_->push_side()->CanUploadContent(Swapped(), Entry("rev-1")));
  // The block applies to one revision: the pending key contains "rev-1", so the same item with
  // "rev-2" may upload.
  EXPECT_TRUE(manager_->push_side()->CanUploadContent(Swapped(), Entry("rev-2")));

  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  EXPECT_EQ(engine_.downloads.size(), 1u);
  EXPECT_THAT(failures_.assertion_sites, ::testing::IsEmpty());

  Finish(0, Status::SUCCESS);
  // The finished download triggers one push run, which gives the waiting upload another try.
  EXPECT_EQ(engine_.push_runs, 1);
  EXPECT_TRUE(manager_->push_side()->CanUploadContent(Swapped(), Entry("rev-1")));
  // A lookup that fails again after a successful download is not taken over.
  const Lookup after = Fail(Swapped(), Entry("rev-1"));
  EXPECT_FALSE(after.handled);
  EXPECT_TRUE(sink_->Contains("Unexpected content cache lookup failure after successful download"));
  // The record is dropped along with the message, so a cache that keeps losing the entry does not
  // lead to one download after another on the strength of the old record.
  EXPECT_EQ(manager_->lookups()->pending_download_count(), 0u);
}

TEST_F(LookupFailureTest, ANonRetriableFailureIsReportedAndThenDropped) {
  ASSERT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  Finish(0, Status::PERMISSION_DENIED);
  EXPECT_THAT(failures_.failures, ::testing::ElementsAre(Status::PERMISSION_DENIED));
  EXPECT_EQ(engine_.push_runs, 0);
  // The next lookup hands the failure back to the caller and removes the record; no second
  // download is started for a status that a retry would not change.
  const Lookup lookup = Fail(Swapped(), Entry("rev-1"));
  EXPECT_FALSE(lookup.handled);
  EXPECT_EQ(engine_.downloads.size(), 1u);
  EXPECT_EQ(manager_->lookups()->pending_download_count(), 0u);
}

TEST_F(LookupFailureTest, ARetriableFailureDownloadsAgainAfterAGrowingBackOff) {
  ASSERT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  Finish(0, Status::TEMPORARILY_UNAVAILABLE);
  // Inside the first back-off the lookup waits without a download.
  clock_.AdvanceMillis(999);
  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  EXPECT_EQ(engine_.downloads.size(), 1u);
  clock_.AdvanceMillis(1);
  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  ASSERT_EQ(engine_.downloads.size(), 2u);
  EXPECT_FALSE(manager_->push_side()->CanUploadContent(Swapped(), Entry("rev-1")));

  Finish(1, Status::TEMPORARILY_UNAVAILABLE);  // the second back-off is twice as long
  // The second wait is 2000 ms from the second failure: nothing starts at 1999 ms, and download 2
  // starts one millisecond later.
  clock_.AdvanceMillis(1999);
  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  EXPECT_EQ(engine_.downloads.size(), 2u);
  clock_.AdvanceMillis(1);
  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  ASSERT_EQ(engine_.downloads.size(), 3u);

  Finish(2, Status::SUCCESS);
  EXPECT_EQ(engine_.push_runs, 1);
  // Both retriable failures were reported, while the single push run came only from the final
  // success.
  EXPECT_EQ(failures_.failures.size(), 2u);
}

TEST_F(LookupFailureTest, ForgetFinishedDownloadDropsOnlyFinishedRecords) {
  ASSERT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  manager_->push_side()->ForgetFinishedDownload(Swapped(), Entry("rev-1"));
  EXPECT_EQ(manager_->lookups()->pending_download_count(), 1u);  // still running
  Finish(0, Status::TEMPORARILY_UNAVAILABLE);
  // Item 81 without its swap source does not lead to a record, so the finished one is kept even
  // though the entry is the same.
  manager_->push_side()->ForgetFinishedDownload(Stored(kTemp), Entry("rev-1"));  // not swapped
  EXPECT_EQ(manager_->lookups()->pending_download_count(), 1u);
  manager_->push_side()->ForgetFinishedDownload(Swapped(), Entry("rev-1"));
  EXPECT_EQ(manager_->lookups()->pending_download_count(), 0u);
  // The next failed lookup starts afresh.
  EXPECT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  // The clock has not moved since the failure, so a download at this point shows that the back-off
  // went away together with the record.
  EXPECT_EQ(engine_.downloads.size(), 2u);
}

TEST_F(LookupFailureTest, ADownloadFinishingAfterTheManagerIsGoneDoesNothing) {
  ASSERT_TRUE(Fail(Swapped(), Entry("rev-1")).handled);
  // The engine still holds the callback after this, so the callback must cope with its manager
  // having been destroyed: no access to it and no push run.
  manager_.reset();
  Finish(0, Status::SUCCESS);
  EXPECT_EQ(engine_.push_runs, 0);
}

}  // namespace
}  // namespace vasko
