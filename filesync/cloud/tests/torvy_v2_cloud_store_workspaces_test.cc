// The REST store's workspaces over the stand-in: the filtered, paged listing and its
// guards, reads by id in one batch, and the three mutations with their bodies.
#include <json/value.h>

#include <string>
#include <vector>

#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy::ds::MutateWorkspaceResponse;
using torvy::ds::Workspace;

// Drives a store against a scripted server and checks both sides of the exchange: the decoded
// response and the requests the server recorded. A test calls MakeStore, queues answers with
// Script, then goes through List, ByIds or Mutate, which turn a callback-style store call into a
// returned value by running until the callback has fired. The server's request log keeps growing
// during a test, so later checks look at the last entry or compare with a count taken earlier.
class WorkspaceTest : public TorvyV2CloudStoreTest {
 protected:
  // Tests call MakeStore themselves, so the write limits changed here are set before any store is
  // made.
  void SetUp() override {
    TorvyV2CloudStoreTest::SetUp();
    init_options_.mutable_write_token_bucket()->set_min_qps(1);
    init_options_.mutable_write_token_bucket()->set_max_qps(100);
  }

  // STATE_UNSPECIFIED stands for "no filter" and leaves the field unset. The result is null if no
  // answer arrived, so callers check it before use.
  std::unique_ptr<torvy::ds::WorkspaceQueryResponse> List(Workspace::State filter) {
    torvy::ds::WorkspaceQueryRequest request;
    if (filter != Workspace::STATE_UNSPECIFIED) request.set_state(filter);
    request.mutable_request_descriptor()->set_reason(
        torvy::ds::DataserviceRequestDescriptor::REASON_202);
    std::unique_ptr<torvy::ds::WorkspaceQueryResponse> response;
    store_->ListWorkspaces(request, [&](std::unique_ptr<torvy::ds::WorkspaceQueryResponse> r) {
      // A second callback for the same call would find the response already filled and fail here.
      EXPECT_EQ(response, nullptr);
      response = std::move(r);
    });
    RunUntil([&] { return response != nullptr; });
    return response;
  }
  std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse> ByIds(std::vector<std::string> ids) {
    torvy::ds::WorkspaceFindByIdsRequest request;
    for (const std::string& id : ids) request.add_id(id);
    std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse> response;
    store_->ListWorkspacesByIds(request,
                                [&](std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse> r) {
                                  EXPECT_EQ(response, nullptr);
                                  response = std::move(r);
                                });
    RunUntil([&] { return response != nullptr; });
    return response;
  }
  // Operation is a pointer to a CloudStore member, so one helper serves create, update and delete,
  // which share a response type.
  template <typename Request, typename Operation>
  MutateWorkspaceResponse Mutate(Operation operation, const Request& request) {
    MutateWorkspaceResponse response;
    // The response is a plain value with no null state, so a separate flag tells an answer from a
    // default-constructed message.
    bool called = false;
    (store_.get()->*operation)(request, [&](const MutateWorkspaceResponse& r) {
      called = true;
      response = r;
    });
    RunUntil([&] { return called; });
    EXPECT_TRUE(called);
    return response;
  }
  // Needs at least one recorded request, since back() on an empty list is undefined.
  Json::Value LastBody() {
    Json::Value body;
    EXPECT_TRUE(ParseJsonText(server_->Requests().back().body, false, &body).ok());
    return body;
  }
};

// An empty state leaves the member out: ("w3", "") gives {"id":"w3","title":"T w3"}. Nothing is
// escaped, so ids and states must be plain text.
std::string WorkspaceJson(const std::string& id, const std::string& state) {
  std::string json = "{\"id\":\"" + id + "\",\"title\":\"T " + id + "\"";
  if (!state.empty()) json += ",\"state\":\"" + state + "\"";
  return json + "}";
}

// The server answers with all four items, so the store itself must drop w1, w3 and w4. A missing
// state does not match, and neither does "ARCHIVED", because the comparison is case-sensitive.
TEST_F(WorkspaceTest, AStateFilterKeepsOnlyExactMatches) {
  MakeStore();
  server_->Script(
      {Json("{\"items\":[" + WorkspaceJson("w1", "active") + "," + WorkspaceJson("w2", "archived") +
            "," + WorkspaceJson("w3", "") + "," + WorkspaceJson("w4", "ARCHIVED") + "]}")});
  auto response = List(Workspace::ARCHIVED);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), Status::SUCCESS);
  ASSERT_EQ(response->workspace_size(), 1);
  EXPECT_EQ(response->workspace(0).id(), "w2");
  EXPECT_EQ(response->workspace(0).state(), Workspace::ARCHIVED);
  const std::string line = Shape(server_->Requests().at(0).request_line);
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this prefix.
  EXPECT_EQ(line.rfind("GET /torvy/v2internal/workspaces?", 0), 0u) << line;
  EXPECT_TRUE(Contains(line, "reason=202")) << line;
}

TEST_F(WorkspaceTest, ListingsWalkPagesAndEndOnFailures) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> pages;
    Status status;
    // Ids expected in the response even when the status is an error: pages read before the failure
    // are kept.
    std::vector<std::string> ids;
    // Empty means the message is not checked.
    std::string message;
  };
  const std::string page1 =
      "{\"items\":[" + WorkspaceJson("w1", "active") + "],\"nextPageToken\":\"t1\"}";
  // In the repeated-token case page1 hands out t1, and the request made with t1 gets t1 back,
  // which ends the walk. The second w1 shows that a page's items are added even when its token is
  // refused, and that duplicates stay.
  const std::vector<Case> cases = {
      {"two pages",
       {Json(page1), Json("{\"items\":[" + WorkspaceJson("w2", "") + "]}")},
       Status::SUCCESS,
       {"w1", "w2"},
       ""},
      {"a repeated token",
       {Json(page1), Json(page1)},
       Status::TORVY_CLOUD_STORE_ERROR,
       {"w1", "w1"},
       "The workspace listing does not end."},
      {"a token on an empty page",
       {Json("{\"items\":[],\"nextPageToken\":\"t\"}")},
       Status::TORVY_CLOUD_STORE_ERROR,
       {},
       "The workspace listing does not end."},
      {"an unparsable page",
       {Json(page1), Json("<html>")},
       Status::TORVY_CLOUD_STORE_ERROR,
       {"w1"},
       "Couldn't parse workspaces response."},
      {"a failing page",
       {Json(page1), Json("{}", 500)},
       Status::TEMPORARILY_UNAVAILABLE,
       {"w1"},
       ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    // All cases share one store and one log, so each counts from here.
    const size_t before = server_->Requests().size();
    server_->Script(c.pages);
    auto response = List(Workspace::STATE_UNSPECIFIED);
    ASSERT_NE(response, nullptr) << c.name;
    EXPECT_EQ(response->status(), c.status) << c.name;
    std::vector<std::string> ids;
    for (const Workspace& workspace : response->workspace()) ids.push_back(workspace.id());
    EXPECT_EQ(ids, c.ids) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(response->status_message(), c.message) << c.name;
    }
    const std::vector<ReceivedRequest> requests = server_->Requests();
    // The exact count proves that the walk stops where it should: one request for the empty page
    // with a token, two for the others, with no retry after the 500.
    ASSERT_EQ(requests.size(), before + c.pages.size()) << c.name;
    // Every two-page case starts with page1, so its second request must carry t1.
    if (c.pages.size() == 2) {
      EXPECT_TRUE(Contains(requests.back().request_line, "pageToken=t1")) << c.name;
    }
  }
}

TEST_F(WorkspaceTest, ReadsByIdAreOneBatchAndLeaveOutUnknownIds) {
  MakeStore();
  // No ids is a success answered without any request, which also makes the batch below request 0.
  auto none = ByIds({});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->status(), Status::SUCCESS);
  EXPECT_TRUE(none->workspace().empty());
  EXPECT_TRUE(server_->Requests().empty());

  const ScriptedAnswer unknown = Json(R"({"error":{"code":404,"message":"not found"}})", 404);
  // Parts answer the ids in order: a is found, b is a 404 and c is found. The 404 leaves the
  // status at SUCCESS and b out of the map.
  server_->Script(
      {Batch({Json(WorkspaceJson("a", "active")), unknown, Json(WorkspaceJson("c", ""))})});
  auto three = ByIds({"a", "b", "c"});
  EXPECT_EQ(three->status(), Status::SUCCESS);
  EXPECT_EQ(three->workspace_size(), 2);
  EXPECT_EQ(three->workspace().at("a").title(), "T a");
  EXPECT_EQ(three->workspace().count("b"), 0u);
  ASSERT_EQ(PartRequestLines(0).size(), 3u);
  EXPECT_TRUE(Contains(PartRequestLines(0)[1], "/torvy/v2internal/workspaces/b"));

  // With a single id, the part's own error becomes the status of the whole read.
  server_->Script({Batch({Json(R"({"error":{"code":403,"message":"no access"}})", 403)})});
  auto one = ByIds({"x"});
  EXPECT_EQ(one->status(), Status::PERMISSION_DENIED);
  EXPECT_FALSE(one->status_message().empty());
  EXPECT_TRUE(one->workspace().empty());

  // Several ids: a failure other than an unknown id is not hidden.
  server_->Script({Batch({Json(WorkspaceJson("a", "")), Json("{}", 500)})});
  auto partial = ByIds({"a", "b"});
  // One part of two was read, so the result is kept and the status says it is incomplete.
  EXPECT_EQ(partial->status(), Status::PARTIAL_RESULTS);
  EXPECT_EQ(partial->workspace_size(), 1);
}

TEST_F(WorkspaceTest, UpdatesWriteTheStateAsText) {
  struct Case {
    const char* name;
    // Separates a field set to STATE_UNSPECIFIED, which is written as "state_unspecified", from
    // one never set, which is not written at all.
    bool set_state;
    Workspace::State state;
    const char* text;  // null: no "state"
  };
  const std::vector<Case> cases = {
      {"unspecified", true, Workspace::STATE_UNSPECIFIED, "state_unspecified"},
      {"archived", true, Workspace::ARCHIVED, "archived"},
      {"active", true, Workspace::ACTIVE, "active"},
      {"no state", false, Workspace::ACTIVE, nullptr},
  };
  MakeStore();
  for (const Case& c : cases) {
    server_->Script({Json(WorkspaceJson("w", "active"))});
    torvy::ds::UpdateWorkspaceRequest request;
    request.set_id("w");
    request.set_title("New");
    if (c.set_state) request.set_state(c.state);
    const MutateWorkspaceResponse response = Mutate(&CloudStore::UpdateWorkspace, request);
    EXPECT_EQ(response.status(), Status::SUCCESS) << c.name;
    EXPECT_EQ(response.workspace().id(), "w") << c.name;
    // Const makes operator[] a pure lookup; on a mutable value it would insert missing members.
    const Json::Value body = LastBody();
    EXPECT_EQ(body["id"].asString(), "w") << c.name;
    EXPECT_EQ(body["title"].asString(), "New") << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(body["state"].asString(), c.text) << c.name;
    } else {
      // A missing member would read as an empty string, so its absence has to be tested with
      // isMember.
      EXPECT_FALSE(body.isMember("state")) << c.name;
    }
    EXPECT_EQ(Shape(server_->Requests().back().request_line)
                  .rfind("PUT /torvy/v2internal/workspaces/w", 0),
              0u);
  }
}

TEST_F(WorkspaceTest, CreateAndDeleteAnswerAsTheServiceDoes) {
  MakeStore();
  torvy::ds::CreateWorkspaceRequest create;
  create.set_title("Plans");
  // One answer for each of the two creates below, used in order.
  server_->Script({Json(WorkspaceJson("new", "active")), Json("not json")});
  MutateWorkspaceResponse created = Mutate(&CloudStore::CreateWorkspace, create);
  EXPECT_EQ(created.status(), Status::SUCCESS);
  EXPECT_EQ(created.workspace().id(), "new");
  EXPECT_EQ(LastBody()["title"].asString(), "Plans");
  EXPECT_EQ(
      Shape(server_->Requests().back().request_line).rfind("POST /torvy/v2internal/workspaces", 0),
      0u);
  MutateWorkspaceResponse unparsable = Mutate(&CloudStore::CreateWorkspace, create);
  EXPECT_EQ(unparsable.status(), Status::TORVY_CLOUD_STORE_ERROR);
  // A body that cannot be parsed is an error and leaves the workspace unset, so callers don't get
  // an empty one.
  EXPECT_FALSE(unparsable.has_workspace());

  torvy::ds::DeleteWorkspaceRequest remove;
  remove.set_id("old");
  // A 204 has no body, so a delete must succeed without parsing one.
  ScriptedAnswer empty;
  empty.status = 204;
  empty.reason = "No Content";
  server_->Script({empty, Json("{}", 404)});
  EXPECT_EQ(Mutate(&CloudStore::DeleteWorkspace, remove).status(), Status::SUCCESS);
  EXPECT_EQ(Shape(server_->Requests().back().request_line)
                .rfind("DELETE /torvy/v2internal/workspaces/old", 0),
            0u);
  // Unlike in a batch read, a 404 here counts as a failure; which status it gives is left open.
  EXPECT_NE(Mutate(&CloudStore::DeleteWorkspace, remove).status(), Status::SUCCESS);

  // Without an id nothing is sent.
  const size_t sent = server_->Requests().size();
  // No answer is scripted for these two calls: the error must come from the store, still through
  // the callback that Mutate waits for.
  EXPECT_EQ(Mutate(&CloudStore::DeleteWorkspace, torvy::ds::DeleteWorkspaceRequest()).status(),
            Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(Mutate(&CloudStore::UpdateWorkspace, torvy::ds::UpdateWorkspaceRequest()).status(),
            Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(server_->Requests().size(), sent);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
