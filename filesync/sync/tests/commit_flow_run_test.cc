// The commit flow's entry over the real SQLite store: dispatch by type, the missing
// stable id, the placeholder of a local-only change, the update checks and the file
// dance's redirect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/sync/testing/numbering_title_platform.h"

namespace vasko {
namespace {

using namespace commit_flow_fixture;  // NOLINT: the fixture's helpers
using ::testing::ElementsAre;

class CommitFlowRunTest : public CommitFlowFixture {
 protected:
  // Runs the whole flow on the fixture's services, as the commit task does.
  static Status Commit(CommitFlow* flow, ExecutionContext* context) {
    return RunCommitFlow(flow->options, std::move(flow->request), flow->append_settings,
                         flow->transaction_helper, flow->hooks, flow->transaction,
                         flow->local_store, flow->platform, flow->content_cache,
                         flow->content_contexts, /*thumbnails=*/nullptr, flow->file_dance,
                         flow->queue, flow->response, context, flow->clock);
  }
  static MutateItemRequest Rename(const std::string& id, const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id(id);  // the stable id comes from the store
    request.set_title(title);
    return request;
  }
};

TEST_F(CommitFlowRunTest, EachTypeReachesItsPath) {
  MutateItemRequest create;
  create.set_type(MutateItemRequest::CREATE);
  create.set_title("new.txt");
  create.set_mime_type("text/plain");
  create.add_parents("cloud-60");
  ASSERT_EQ(Run(create, Commit), Status::SUCCESS);
  EXPECT_EQ(response_.item_id().rfind("local-", 0), 0u);

  ASSERT_EQ(Run(Rename("cloud-61", "renamed"), Commit), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "renamed");

  MutateItemRequest copy;
  copy.set_type(MutateItemRequest::COPY);
  copy.set_source_id("cloud-61");
  copy.set_title("copy");
  copy.add_parents("cloud-60");
  ASSERT_EQ(Run(copy, Commit), Status::SUCCESS);
  EXPECT_EQ(response_.item().title(), "copy");

  MutateItemRequest remove;
  remove.set_type(MutateItemRequest::DELETE);
  remove.set_id("cloud-62");
  ASSERT_EQ(Run(remove, Commit), Status::SUCCESS);
  EXPECT_FALSE(StoredExists(62));
  EXPECT_EQ(queue_.size(), 4);
}

TEST_F(CommitFlowRunTest, BadRequestsAreRefusedWithAStatusAndStoreNothing) {
  struct Case {
    const char* name;
    MutateItemRequest request;
    Status status;
  };
  MutateItemRequest other_type = Rename("cloud-61", "x");
  other_type.set_type(MutateItemRequest::REMOVE);
  MutateItemRequest no_id;
  no_id.set_type(MutateItemRequest::UPDATE);
  no_id.set_title("x");
  MutateItemRequest negative = Rename("", "x");
  negative.clear_id();
  negative.set_stable_id(-3);
  MutateItemRequest absent = Rename("cloud-61", "x");
  absent.clear_id();
  absent.set_stable_id(999);
  MutateItemRequest untrashable = Rename("cloud-61", "x");
  untrashable.clear_title();
  untrashable.set_trashed(true);
  const Case cases[] = {
      {"type 5", other_type, Status::COMMIT_FLOW_ERROR},
      {"no ids", no_id, Status::INVALID_ARGUMENT},
      {"stable id below 0", negative, Status::INVALID_ARGUMENT},
      {"unknown item", absent, Status::UNAVAILABLE_RESOURCE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    EXPECT_EQ(Run(c.request, Commit), c.status);
    if (c.status == Status::INVALID_ARGUMENT) {
      EXPECT_TRUE(sink_->Contains("Missing stable id on request."));
    }
    EXPECT_EQ(Stored(61).title(), "file");
    EXPECT_EQ(queue_.size(), 0);
  }
  Item closed = Stored(61);
  closed.mutable_capabilities()->set_can_trash(false);
  ASSERT_EQ(Persist({closed}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  EXPECT_EQ(Run(untrashable, Commit), Status::PERMISSION_DENIED);
  EXPECT_FALSE(Stored(61).trashed());
}

TEST_F(CommitFlowRunTest, AMissingRequestIsReportedAndRefusedWithoutAWrite) {
  const Path without_request = [](CommitFlow* flow, ExecutionContext* context) {
    flow->request.reset();
    return Commit(flow, context);
  };
  EXPECT_EQ(Run(Rename("cloud-61", "x"), without_request), Status::INVALID_ARGUMENT);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (request_)"));
  EXPECT_THAT(hooks_.assertion_sites, ElementsAre("RunCommitFlow"));
  EXPECT_EQ(Stored(61).title(), "file");
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(CommitFlowRunTest, ALocalOnlyChangeOfAnAbsentItemGoesOnWithAPlaceholder) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE);
  request.set_id("cloud-500");
  SetIntProperty("crtime", 77, &request);
  ASSERT_EQ(Run(request, Commit), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "cloud-500");
  EXPECT_GT(response_.stable_id(), 0);
  EXPECT_EQ(queue_.size(), 0);

  // With local titles the placeholder would lack one: refused.
  flow_options_.set_schema_group(options::FS);
  request.set_id("cloud-501");
  EXPECT_EQ(Run(request, Commit), Status::UNAVAILABLE_RESOURCE);
}

TEST_F(CommitFlowRunTest, TheFileDanceRedirectsAnUpdateToItsPartnerOnce) {
  testing_support::ScriptedFileDanceCommitSide dance;
  dance.pending.executed = true;
  dance.pending.partner_stable_id = 62;
  file_dance_ = &dance;
  ASSERT_EQ(Run(Rename("cloud-61", "through the dance"), Commit), Status::SUCCESS);
  // Asked once: the redirected run may not be redirected again. The ending shows the
  // dance every persisted item.
  EXPECT_THAT(dance.calls, ElementsAre("ProcessPendingRequest:61", "ProcessCreatedItem:62"));
  EXPECT_EQ(Stored(62).title(), "through the dance");
  EXPECT_EQ(Stored(61).title(), "file");

  dance.calls.clear();
  dance.pending.status = Status::FILE_IO_ERROR;
  EXPECT_EQ(Run(Rename("cloud-61", "refused"), Commit), Status::FILE_IO_ERROR);
  EXPECT_EQ(Stored(61).title(), "file");
}

// In the local-title mode a create keeps its title as its local title, and a rename keeps
// the new title as the local title while the item takes the title the platform makes.
class CommitFlowLocalTitleTest : public CommitFlowRunTest {
 protected:
  class TitlingPlatform : public SwitchedPlatform {
   public:
    std::string MakeLocalTitle(const Item& item) override { return item.title() + " [here]"; }
  };

  void SetUp() override {
    CommitFlowRunTest::SetUp();
    ReopenWithLocalTitles(&titles_);
  }
  // Runs the whole flow with the titling platform.
  Path Titled() {
    return [this](CommitFlow* flow, ExecutionContext* context) {
      flow->platform = &titling_;
      return Commit(flow, context);
    };
  }

  testing_support::NumberingTitlePlatform titles_;
  TitlingPlatform titling_;
};

TEST_F(CommitFlowLocalTitleTest, CreatesAndRenamesKeepTheRequestedTitleAsTheLocalTitle) {
  MutateItemRequest create;
  create.set_type(MutateItemRequest::CREATE);
  create.set_title("draft.txt");
  create.set_mime_type("text/plain");
  create.add_parents("cloud-60");
  ASSERT_EQ(Run(create, Titled()), Status::SUCCESS);
  const Item created = Stored(response_.stable_id());
  EXPECT_EQ(GetLocalTitle(created), "draft.txt");
  EXPECT_EQ(created.title(), "draft.txt");

  ASSERT_EQ(Run(Rename("cloud-61", "renamed"), Titled()), Status::SUCCESS);
  const Item renamed = Stored(61);
  EXPECT_EQ(GetLocalTitle(renamed), "renamed");
  EXPECT_EQ(renamed.title(), "renamed [here]");
  // The queued update carries the item as it was persisted.
  ASSERT_EQ(queue_.size(), 2);
  EXPECT_EQ(std::prev(queue_.end())->final_item().title(), "renamed [here]");

  // A change of something else keeps the stored title as it is.
  MutateItemRequest star = Rename("cloud-61", "");
  star.clear_title();
  star.set_starred(true);
  ASSERT_EQ(Run(star, Titled()), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "renamed [here]");
}

}  // namespace
}  // namespace vasko
