// An engine whose content and thumbnails caches are stub caches, as the client API makes
// them when the app supplies none: it starts, and its content roads fail early and
// cleanly with the stub's answers.
#include <memory>
#include <vector>

#include "filesync/sync/client/sync/stub_content_cache.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"
#include "filesync/sync/testing/sync_engine_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::kInit;
using testing_support::SyncEngineTest;

class StubCacheEngineTest : public SyncEngineTest {
 protected:
  void StartWithStubCaches() {
    SyncEngineImpl::Inputs inputs = Inputs();
    inputs.content_cache = content_.get();
    inputs.thumbnails_cache = thumbnails_.get();
    engine_ = std::make_unique<SyncEngineImpl>(inputs);
    tasks_.Script(kInit).AnswerNext(Status::SUCCESS);
    engine_->Initialize(options::InitializeOptions(),
                        [this](Status status) { init_answers_.push_back(status); });
    executor_.RunUntilIdle();
  }

  std::shared_ptr<StubContentCache> content_ = StubContentCache::Create();
  std::shared_ptr<StubContentCache> thumbnails_ = StubContentCache::Create();
};

TEST_F(StubCacheEngineTest, StartsAndRefusesPrecachesAndThumbnailsWithTheStubsAnswers) {
  StartWithStubCaches();
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  tasks_.built.clear();

  std::vector<Status> precache;
  engine_->Precache(3, [&precache](Status status) { precache.push_back(status); });
  executor_.RunUntilIdle();
  EXPECT_EQ(precache, std::vector<Status>{Status::TEMPORARILY_UNAVAILABLE});

  std::vector<Status> thumbnail;
  engine_->GetThumbnail(8, [&thumbnail](Status status, ByteBuffer) {
    thumbnail.push_back(status);
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(thumbnail, std::vector<Status>{Status::UNSUPPORTED});
  EXPECT_TRUE(tasks_.built.empty());  // neither road built a task
}

}  // namespace
}  // namespace vasko
