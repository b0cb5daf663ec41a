/*
 * Checks that EngineTaskFactoryImpl turns each request into the right concrete task, carrying the
 * key and, for content tasks, the context it was given. The first test is a table: each row pairs
 * a key with a lambda that calls one factory method and a predicate that tests the dynamic class,
 * and a single loop builds and checks every row. The second test looks inside the thumbnail task
 * to see how its flag is read. Tasks are only constructed and inspected, not run, which is why
 * null collaborators and default options are enough.
 */
#include "filesync/sync/client/sync/engine_task_factory_impl.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/sync/client/sync/close_task.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/client/sync/fetch_content_task.h"
#include "filesync/sync/client/sync/fetch_task.h"
#include "filesync/sync/client/sync/fetch_thumbnail_task.h"
#include "filesync/sync/client/sync/init_task.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/client/sync/open_task.h"
#include "filesync/sync/client/sync/push_task.h"
#include "filesync/sync/client/sync/write_content_flow.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

// The cloud id is derived from the stable id, so 7 gives "cloud-7"; the other values are fixed and
// no check here reads them.
std::shared_ptr<ContentContextImpl> MakeContext(int64_t stable_id) {
  return std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, stable_id, "cloud-" + std::to_string(stable_id), 1, "rev-1", 10,
      10, /*writable=*/false, /*has_local_content=*/true, /*downloadable=*/true,
      /*has_swap_stable_id=*/false, "txt", /*in_team_torvy=*/false, "a.txt", nullptr);
}

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing, so a wrong class
// becomes a failed expectation. A class derived from Expected would also pass.
template <typename Expected>
bool Is(const SyncEngineTask& task) {
  return dynamic_cast<const Expected*>(&task) != nullptr;
}

class EngineTaskFactoryImplTest : public ::testing::Test {
 protected:
  // Comes first because factory_ and uptime_ take its address when they are initialised.
  FakeClock clock_;
  EngineTaskFactoryImpl factory_{&clock_};
  TaskEnvironment environment_;
  options::InitializeOptions options_;
  Stopwatch uptime_{&clock_};
  // Shared by the rows for content tasks, which must hand back this very object.
  std::shared_ptr<ContentContextImpl> context_ = MakeContext(7);
};

// Every kind the engine asks for is the real task class, under the key the engine gave.
TEST_F(EngineTaskFactoryImplTest, EachKindIsBuiltFromItsRealTaskClass) {
  using Build = std::function<std::unique_ptr<SyncEngineTask>()>;
  struct Case {
    const char* key;
    // Deferred so that the task is built inside the loop, where the trace already names the row.
    Build build;
    std::function<bool(const SyncEngineTask&)> is_expected_class;
    // True when GetContentContext() must return context_; false when it must return null.
    bool carries_context;
  };
  const Case cases[] = {
      {task_names::kInit,
       [&] { return factory_.MakeInitTask(TaskKey(task_names::kInit), environment_, options_); },
       Is<InitTaskImpl>, false},
      {task_names::kStartupFetch,
       [&] {
         // Both fetch rows expect the same class, so the key, the startup flag and the list of ids
         // are what set them apart.
         return factory_.MakeFetchTask(TaskKey(task_names::kStartupFetch),
                                       torvy::ds::PollForChangesOptions(), options_,
                                       /*is_startup=*/true, {}, environment_, &uptime_, nullptr,
                                       nullptr);
       },
       Is<FetchTaskImpl>, false},
      {task_names::kPollFetch,
       [&] {
         return factory_.MakeFetchTask(TaskKey(task_names::kPollFetch),
                                       torvy::ds::PollForChangesOptions(), options_,
                                       /*is_startup=*/false, {"cloud-1"}, environment_, &uptime_,
                                       nullptr, nullptr);
       },
       Is<FetchTaskImpl>, false},
      {task_names::kMerge,
       [&] {
         // Two keys go in: the task's own comes first, and that is the one GetTaskKey() must
         // report, not the push key.
         return factory_.MakeMergeTask(TaskKey(task_names::kMerge), TaskKey(task_names::kPush),
                                       environment_, nullptr, CloudFetchResult());
       },
       Is<MergeTaskImpl>, false},
      {task_names::kResetCacheMerge,
       [&] {
         return factory_.MakeMergeTask(TaskKey(task_names::kResetCacheMerge),
                                       TaskKey(task_names::kPush), environment_, nullptr,
                                       CloudFetchResult());
       },
       Is<MergeTaskImpl>, false},
      {task_names::kCommit,
       [&] {
         // Made inside the lambda because std::function needs a copyable callable, and a lambda
         // that captured a unique_ptr would not be one.
         auto request = std::make_unique<MutateItemRequest>();
         request->set_type(MutateItemRequest::CREATE);
         return factory_.MakeCommitTask(TaskKey(task_names::kCommit), 0, 0, 0, environment_,
                                        nullptr, std::move(request));
       },
       Is<CommitTaskImpl>, false},
      {task_names::kPush,
       [&] {
         return factory_.MakePushTask(TaskKey(task_names::kPush), PushTaskOptions(), options_,
                                      nullptr, environment_);
       },
       Is<PushTaskImpl>, false},
      {task_names::kFetchThumbnail,
       [&] {
         return factory_.MakeThumbnailTask(TaskKey(task_names::kFetchThumbnail), 7, 1,
                                           environment_);
       },
       Is<FetchThumbnailTask>, false},
      {task_names::kOpen,
       [&] {
         // Receives the stable id 7 but no context object, so the task must report a null context
         // although context_ has the same id.
         return factory_.MakeOpenTask(TaskKey(task_names::kOpen), OpenMode::OPEN_FOR_READ, 0, 7,
                                      LocalContentEntry(), environment_);
       },
       Is<OpenTaskImpl>, false},
      {task_names::kClose, [&] { return factory_.MakeCloseTask(context_, environment_); },
       Is<CloseTaskImpl>, true},
      {task_names::kReadContent,
       [&] {
         // As with the merge rows, the second key names another kind and must not become the
         // task's own.
         return factory_.MakeReadContentTask(TaskKey(task_names::kReadContent),
                                             TaskKey(task_names::kFetchContent), context_, 0, 4,
                                             environment_);
       },
       Is<ReadContentTask>, true},
      {task_names::kFetchContent,
       [&]() -> std::unique_ptr<SyncEngineTask> {
         // The callback can be empty, since the task is never started here.
         return factory_.MakeFetchContentTask(TaskKey(task_names::kFetchContent), context_,
                                              FetchContentParameters(), environment_,
                                              [](Status) {});
       },
       Is<FetchContentTaskImpl>, true},
      {task_names::kWriteContent,
       [&] {
         return factory_.MakeWriteContentTask(TaskKey(task_names::kWriteContent),
                                              WriteKind::kWrite, 0, ByteBuffer(), context_,
                                              environment_);
       },
       Is<WriteContentTask>, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::unique_ptr<SyncEngineTask> task = c.build();
    // Has to be an ASSERT: the checks below dereference the task, so a null one must end the test
    // first.
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(c.is_expected_class(*task));
    EXPECT_EQ(task->GetTaskKey(), TaskKey(c.key));
    // Compares shared pointers, so the address counts: a copy of the context with equal fields
    // would fail.
    EXPECT_EQ(task->GetContentContext(), c.carries_context ? context_ : nullptr);
  }
}

// Flag 1 alone skips the store read before the thumbnail download.
TEST_F(EngineTaskFactoryImplTest, ThumbnailFlagOneAloneSkipsTheStoreRead) {
  struct Case {
    int32_t flag;
    bool skip_cache;
  };
  // The values 2 and -1 rule out looser readings of the flag. A test for non-zero would wrongly
  // skip the cache for both, and a test of the lowest bit would wrongly skip it for -1.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
    std::unique_ptr<SyncEngineTask> task =
        factory_.MakeThumbnailTask(TaskKey(task_names::kFetchThumbnail), 40 + c.flag, c.flag,
                                   environment_);
    // Only borrows the task to reach skip_cache() and stable_id(); the unique_ptr above keeps
    // ownership until the end of the iteration.
    auto* thumbnail = dynamic_cast<FetchThumbnailTask*>(task.get());
    ASSERT_NE(thumbnail, nullptr) << c.flag;
    EXPECT_EQ(thumbnail->skip_cache(), c.skip_cache) << c.flag;
    // The ids come out as 40, 41, 42 and 39, never equal to the flag, so swapping the two
    // arguments would be noticed.
    EXPECT_EQ(thumbnail->stable_id(), 40 + c.flag);
  }
}

}  // namespace
}  // namespace vasko
