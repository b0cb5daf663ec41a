// How often the threaded adapter copies what it is given. Every request, options message
// and string argument carries a 1 MiB payload (an unknown field of the message, or the
// string itself), and every callback is a functor holding a 1 MiB string: this binary's
// allocation observer counts the allocations of 1 MiB and more, so each one is a copy of a
// payload. A wrapped operation must copy each argument it keeps at most once on its way to
// "vasko_thread" (the caller keeps its own; the adapter owns one copy), and never copy
// the callback: it is moved from the call to the answer on the client thread.
//
// The counter lives in this test binary alone (it observes every allocation of the process).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/common/background_thread_vasko_decorator.h"
#include "filesync/api/testing/client_looper.h"
#include "filesync/api/testing/recording_vasko.h"
#include "gtest/gtest.h"
#include "testing/allocation_observer.h"

namespace {

constexpr size_t kPayloadBytes = size_t{1} << 20;
std::atomic<int64_t> large_allocations{0};

void CountLargeAllocation(size_t size) {
  if (size >= kPayloadBytes) large_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace vasko {
namespace {

using api_testing::EventList;
using api_testing::LooperPlatform;
using api_testing::RecordingVasko;

// Records as RecordingVasko does, but the item id only by its length: the log must not
// copy the payload itself.
class QuietAboutIdsVasko : public RecordingVasko {
 public:
  using RecordingVasko::RecordingVasko;
  void GetStableId(const std::string& item_id, StableIdCallback callback) override {
    RecordingVasko::GetStableId(std::to_string(item_id.size()), std::move(callback));
  }
};

// A callback of any signature that holds a payload: copying it allocates 1 MiB.
class CarryingCallback {
 public:
  explicit CarryingCallback(std::function<void()> done)
      : payload_(kPayloadBytes, 'c'), done_(std::move(done)) {}
  template <typename... Args>
  void operator()(Args&&...) const {
    done_();
  }

 private:
  std::string payload_;
  std::function<void()> done_;
};

class AdapterCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_testing::ObserveAllocations(CountLargeAllocation);
    VaskoFactoryOptions options;
    options.platform_delegate = platform_;
    options.use_background_thread = true;
    adapter_ = CreateVasko(options, [this](const VaskoFactoryOptions&) {
      return std::make_shared<QuietAboutIdsVasko>(events_);
    });
  }
  void TearDown() override {
    adapter_->Shutdown();
    base_testing::ObserveAllocations(nullptr);
  }

 public:
  // A message of type M carrying the payload in an unknown field; the copies counted
  // start after it is made.
  template <typename M>
  const M& Carrying() {
    auto message = std::make_shared<M>();
    std::string wire;
    wire.reserve(kPayloadBytes + 16);
    // Field 100000, length-delimited: tag 800002 and the length, both as varints.
    for (uint64_t value : {uint64_t{800002}, uint64_t{kPayloadBytes}}) {
      while (value >= 0x80) {
        wire.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
      }
      wire.push_back(static_cast<char>(value));
    }
    wire.append(kPayloadBytes, 'p');
    EXPECT_TRUE(message->ParsePartialFromString(wire));  // required fields may stay unset
    held_.push_back(message);
    StartCounting();
    return *message;
  }
  const std::string& CarryingString() {
    auto text = std::make_shared<std::string>(kPayloadBytes, 's');
    held_.push_back(text);
    StartCounting();
    return *text;
  }
  CarryingCallback Callback(std::function<void()> done) {
    CarryingCallback callback(std::move(done));
    StartCounting();
    return callback;
  }
  int64_t Copies() const { return large_allocations.load() - baseline_; }

 protected:
  void StartCounting() { baseline_ = large_allocations.load(); }

  std::shared_ptr<LooperPlatform> platform_ = std::make_shared<LooperPlatform>();
  std::shared_ptr<EventList> events_ = std::make_shared<EventList>();
  std::shared_ptr<Vasko> adapter_;
  std::vector<std::shared_ptr<void>> held_;
  int64_t baseline_ = 0;
};

struct CopyCase {
  const char* name;
  int64_t arguments_kept;  // payload-carrying arguments the adapter must own a copy of
  std::function<void(AdapterCopiesTest&, Vasko&, std::function<void()>)> call;
};

TEST_F(AdapterCopiesTest, EachArgumentIsCopiedOnceAndTheCallbackNever) {
  using namespace torvy::ds;  // NOLINT: the request types of the table
  using T = AdapterCopiesTest;
  const ContentHandle handle;
  const std::vector<CopyCase> cases = {
      {"Initialize", 1, [](T& t, Vasko& v, auto done) { v.Initialize(t.Carrying<options::InitializeOptions>(), t.Callback(done)); }},
      {"ResetCache", 0, [](T& t, Vasko& v, auto done) { v.ResetCache(t.Callback(done)); }},
      {"GetAccount", 0, [](T& t, Vasko& v, auto done) { v.GetAccount(t.Callback(done)); }},
      {"GetAppList", 0, [](T& t, Vasko& v, auto done) { v.GetAppList(t.Callback(done)); }},
      {"GetAppliedCategories", 1, [](T& t, Vasko& v, auto done) { v.GetAppliedCategories(t.Carrying<AppliedCategoriesRequest>(), t.Callback(done)); }},
      {"GetAccountSettings", 0, [](T& t, Vasko& v, auto done) { v.GetAccountSettings(t.Callback(done)); }},
      {"QueryPaged", 2, [](T& t, Vasko& v, auto done) { v.QueryPaged(t.Carrying<ItemQueryRequest>(), t.Carrying<QueryOptions>(), t.Callback(done)); }},
      {"QueryAll", 1, [](T& t, Vasko& v, auto done) { v.QueryAll(t.Carrying<ItemQueryRequest>(), t.Callback(done)); }},
      {"QueryAll+options", 2, [](T& t, Vasko& v, auto done) { v.QueryAll(t.Carrying<ItemQueryRequest>(), t.Carrying<QueryOptions>(), t.Callback(done)); }},
      {"QueryByIds", 1, [](T& t, Vasko& v, auto done) { v.QueryByIds(t.Carrying<FindByIdsRequest>(), t.Callback(done)); }},
      {"ListTeamTorvys", 1, [](T& t, Vasko& v, auto done) { v.ListTeamTorvys(t.Carrying<TeamTorvyQueryRequest>(), t.Callback(done)); }},
      {"ListWorkspaces", 1, [](T& t, Vasko& v, auto done) { v.ListWorkspaces(t.Carrying<WorkspaceQueryRequest>(), t.Callback(done)); }},
      {"ListWorkspacesByIds", 1, [](T& t, Vasko& v, auto done) { v.ListWorkspacesByIds(t.Carrying<WorkspaceFindByIdsRequest>(), t.Callback(done)); }},
      {"GetRootStableId", 0, [](T& t, Vasko& v, auto done) { v.GetRootStableId(t.Callback(done)); }},
      {"GetRootId", 0, [](T& t, Vasko& v, auto done) { v.GetRootId(t.Callback(done)); }},
      {"GetStableId", 1, [](T& t, Vasko& v, auto done) { v.GetStableId(t.CarryingString(), t.Callback(done)); }},
      {"GetItemId", 0, [](T& t, Vasko& v, auto done) { v.GetItemId(9, t.Callback(done)); }},
      {"GetLocalCorpusSize", 0, [](T& t, Vasko& v, auto done) { v.GetLocalCorpusSize(t.Callback(done)); }},
      {"ListRevisions", 1, [](T& t, Vasko& v, auto done) { v.ListRevisions(t.Carrying<ListRevisionsRequest>(), t.Callback(done)); }},
      {"PollForChanges", 0, [](T& t, Vasko& v, auto done) { v.PollForChanges(t.Callback(done)); }},
      {"PollForChangesWithOptions", 1, [](T& t, Vasko& v, auto done) { v.PollForChangesWithOptions(t.Carrying<PollForChangesOptions>(), t.Callback(done)); }},
      {"Update", 1, [](T& t, Vasko& v, auto done) { v.Update(t.Carrying<UpdateItemRequest>(), t.Callback(done)); }},
      {"UpdateTeamTorvy", 1, [](T& t, Vasko& v, auto done) { v.UpdateTeamTorvy(t.Carrying<UpdateTeamTorvyRequest>(), t.Callback(done)); }},
      {"UpdateWorkspace", 1, [](T& t, Vasko& v, auto done) { v.UpdateWorkspace(t.Carrying<UpdateWorkspaceRequest>(), t.Callback(done)); }},
      {"Create", 1, [](T& t, Vasko& v, auto done) { v.Create(t.Carrying<CreateItemRequest>(), t.Callback(done)); }},
      {"CreateTeamTorvy", 1, [](T& t, Vasko& v, auto done) { v.CreateTeamTorvy(t.Carrying<CreateTeamTorvyRequest>(), t.Callback(done)); }},
      {"CreateWorkspace", 1, [](T& t, Vasko& v, auto done) { v.CreateWorkspace(t.Carrying<CreateWorkspaceRequest>(), t.Callback(done)); }},
      {"DeleteTeamTorvy", 1, [](T& t, Vasko& v, auto done) { v.DeleteTeamTorvy(t.Carrying<DeleteTeamTorvyRequest>(), t.Callback(done)); }},
      {"DeleteWorkspace", 1, [](T& t, Vasko& v, auto done) { v.DeleteWorkspace(t.Carrying<DeleteWorkspaceRequest>(), t.Callback(done)); }},
      {"Copy", 1, [](T& t, Vasko& v, auto done) { v.Copy(t.Carrying<CopyItemRequest>(), t.Callback(done)); }},
      {"Remove", 1, [](T& t, Vasko& v, auto done) { v.Remove(t.Carrying<RemoveItemRequest>(), t.Callback(done)); }},
      {"Delete", 1, [](T& t, Vasko& v, auto done) { v.Delete(t.Carrying<DeleteItemRequest>(), t.Callback(done)); }},
      {"EmptyTrash", 1, [](T& t, Vasko& v, auto done) { v.EmptyTrash(t.Carrying<EmptyTrashRequest>(), t.Callback(done)); }},
      {"MigrateItems", 0, [](T& t, Vasko& v, auto done) { v.MigrateItems({}, t.Callback(done)); }},
      {"Open", 0, [](T& t, Vasko& v, auto done) { v.Open(5, t.Callback(done)); }},
      {"GetThumbnail", 0, [](T& t, Vasko& v, auto done) { v.GetThumbnail(5, t.Callback(done)); }},
      {"Precache", 0, [](T& t, Vasko& v, auto done) { v.Precache(5, t.Callback(done)); }},
      {"Read", 0, [&](T& t, Vasko& v, auto done) { v.Read(handle, 3, 4, t.Callback(done)); }},
      {"PrefetchForRead", 0, [&](T& t, Vasko& v, auto done) { v.PrefetchForRead(handle, 0, 1, t.Callback(done)); }},
      {"Write", 0, [&](T& t, Vasko& v, auto done) { v.Write(handle, 2, ByteBuffer("abc", 3), t.Callback(done)); }},
      {"Truncate", 0, [&](T& t, Vasko& v, auto done) { v.Truncate(handle, 1, t.Callback(done)); }},
      {"Flush", 0, [&](T& t, Vasko& v, auto done) { v.Flush(handle, t.Callback(done)); }},
      {"Close", 0, [&](T& t, Vasko& v, auto done) { v.Close(handle, t.Callback(done)); }},
      {"GetState", 0, [](T& t, Vasko& v, auto done) { v.GetState(t.Callback(done)); }},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t seen_before = events_->size();
    bool answered = false;
    c.call(*this, *adapter_, [&answered] { answered = true; });
    // The wrapped object has the arguments once it has recorded the call.
    platform_->RunUntil([&] { return events_->size() > seen_before; });
    EXPECT_EQ(Copies(), c.arguments_kept) << "on the way to vasko_thread";
    platform_->RunUntil([&] { return answered; });
    EXPECT_EQ(Copies(), c.arguments_kept) << "by the answer on the client thread";
  }
}

}  // namespace
}  // namespace vasko
