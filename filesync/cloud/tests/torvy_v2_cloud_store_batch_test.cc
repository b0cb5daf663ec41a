// BatchMutate over real HTTP: the batch goes to the stand-in, whose own MIME parser (the
// email package) reads the parts back; the answers are multipart batches it writes.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/testing/file_content_source.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using testing::ReceivedPart;
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy::ds::MutateItemResponse;
using vasko::testing::FileContentSource;

// Drives BatchMutate end to end against a local HTTP server. Small factory functions build the
// mutations, a test scripts the multipart answer, and Run passes pointers to the mutations to the
// store and waits for its callback. The test then compares the responses, position by position,
// with what was scripted, and often reads back the requests the server recorded. Those records
// pile up over a test, so a test with several batches has to count from the earlier ones. The
// contexts, and the path strings they point to, must live until the callback has run.
class BackgroundPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
};

// One mutation of a batch.
BatchContext Mutation(MutateItemRequest::Type type, const std::string& id) {
  BatchContext context;
  context.metadata_request = std::make_unique<MutateItemRequest>();
  context.metadata_request->set_type(type);
  // An empty id leaves the field unset rather than set to "". Copy and Create rely on this, and so
  // do the refusal cases that need a mutation with no id at all.
  if (!id.empty()) context.metadata_request->set_id(id);
  return context;
}

// Sets only the source: the item's own id stays unset, since the copy gets its id from the
// service. The response is still expected to carry the source id as its item_id.
BatchContext Copy(const std::string& source) {
  BatchContext context = Mutation(MutateItemRequest::COPY, "");
  context.metadata_request->set_source_id(source);
  return context;
}

// The id goes into existing_item_id, not id, and is set even when empty. Create("gen-1") therefore
// reaches the wire as "id":"gen-1" in the request body, while Create("") is a creation the request
// builder refuses.
BatchContext Create(const std::string& existing_id) {
  BatchContext context = Mutation(MutateItemRequest::CREATE, "");
  context.metadata_request->set_existing_item_id(existing_id);
  context.metadata_request->set_title("T");
  return context;
}

BatchContext Update(const std::string& id) {
  BatchContext context = Mutation(MutateItemRequest::UPDATE, id);
  context.metadata_request->set_title("T");
  return context;
}

// A content-only upload of item `id` from the file at `*path`.
BatchContext ContentUpload(const std::string& id, const std::string* path) {
  // metadata_request stays null here, which is what makes this an upload of content alone. A
  // creation with content sets metadata_request and content_input together.
  BatchContext context;
  context.item_for_content_upload = std::make_unique<torvy::ds::Item>();
  context.item_for_content_upload->set_id(id);
  context.item_for_content_upload->set_mime_type("text/plain");
  // The path is handed over by address, so the caller's string has to outlive the whole run of the
  // batch.
  context.content_input = path;
  return context;
}

// The id is pasted in unescaped, so it must hold no quote or backslash. FileJson("a") gives
// {"id":"a","title":"T"}.
std::string FileJson(const std::string& id) { return "{\"id\":\"" + id + "\",\"title\":\"T\"}"; }

// A success that carries no item: the response to it has a status and an item id, but has_item()
// is false.
ScriptedAnswer NoContent() {
  ScriptedAnswer answer;
  answer.status = 204;
  answer.reason = "No Content";
  return answer;
}

class BatchMutateTest : public TorvyV2CloudStoreTest {
 protected:
  void SetUp() override {
    TorvyV2CloudStoreTest::SetUp();
    // The write limits are set here so that they are in place before a test calls MakeStore.
    init_options_.mutable_write_token_bucket()->set_min_qps(1);
    init_options_.mutable_write_token_bucket()->set_max_qps(100);
    platform_ = &platform_delegate_;
  }

  // Runs one BatchMutate to its callback; exactly one callback is expected.
  std::vector<MutateItemResponse> Run(const std::vector<BatchContext>& contexts) {
    // The vector is only read while these pointers are in use. Growing it in between could move
    // its elements and leave the pointers dangling.
    std::vector<const BatchContext*> pointers;
    for (const BatchContext& context : contexts) pointers.push_back(&context);
    int calls = 0;
    std::vector<MutateItemResponse> responses;
    store_->BatchMutate(pointers, &source_, [&](const std::vector<MutateItemResponse>& r) {
      ++calls;
      responses = r;
    });
    RunUntil([&] { return calls > 0; });
    // RunUntil returns at the first callback, so a second one would go unnoticed. Another second
    // of executor time gives it the chance to arrive before the count is checked.
    executor_->AdvanceMillis(1000);
    EXPECT_EQ(calls, 1);
    // An ASSERT_ macro needs a function returning void, so a wrong count is only recorded here and
    // the responses are returned anyway.
    EXPECT_EQ(responses.size(), contexts.size());
    return responses;
  }

  BackgroundPlatform platform_delegate_;
  FileContentSource source_;
};

TEST_F(BatchMutateTest, AnEmptyListAnswersAtOnceAndSendsNothing) {
  MakeStore();
  int calls = 0;
  store_->BatchMutate({}, &source_, [&](const std::vector<MutateItemResponse>& r) {
    ++calls;
    EXPECT_TRUE(r.empty());
  });
  // Nothing runs the executor between the call and this check, so the callback must have come from
  // inside BatchMutate itself.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(BatchMutateTest, EachKindIsOnePartAndItsAnswerGoesToItsPosition) {
  MakeStore();
  std::vector<BatchContext> contexts;
  contexts.push_back(Copy("src"));
  contexts.push_back(Mutation(MutateItemRequest::DELETE, "gone"));
  contexts.push_back(Mutation(MutateItemRequest::DELETE, "tt"));
  // The flag changes the address of the deletion: this one goes to teamtorvys/tt, the one before
  // it to files/gone. It also comes back in the response, where the plain deletion leaves the
  // field unset.
  contexts.back().metadata_request->set_is_team_torvy(true);
  contexts.push_back(Update("a"));
  contexts.push_back(Mutation(MutateItemRequest::REMOVE, "r"));
  contexts.back().metadata_request->add_parents("p");
  contexts.push_back(Create("gen-1"));
  // The answers are matched to mutations by place: copy, the two deletions, update, removal,
  // creation. The 404 in second place must fail only "gone" and leave its five neighbours
  // successful, and the empty body in third place is enough for a deletion to succeed.
  server_->Script({Batch({Json(FileJson("copy-of-src")), Json("{}", 404), Json(""), NoContent(),
                          Json(FileJson("r")), Json(FileJson("gen-1"))})});
  const std::vector<MutateItemResponse> responses = Run(contexts);
  ASSERT_EQ(responses.size(), 6u);
  EXPECT_EQ(responses[0].status(), Status::SUCCESS);
  EXPECT_EQ(responses[0].item_id(), "src");  // the copy answers with its source id
  EXPECT_EQ(responses[0].item().id(), "copy-of-src");
  EXPECT_NE(responses[1].status(), Status::SUCCESS);
  EXPECT_EQ(responses[1].item_id(), "gone");  // also when the deletion failed
  EXPECT_FALSE(responses[1].has_is_team_torvy());
  EXPECT_EQ(responses[2].status(), Status::SUCCESS);
  EXPECT_TRUE(responses[2].is_team_torvy());
  EXPECT_EQ(responses[3].status(), Status::SUCCESS);  // 204: nothing parsed
  EXPECT_EQ(responses[3].item_id(), "a");
  EXPECT_FALSE(responses[3].has_item());
  EXPECT_EQ(responses[4].status(), Status::SUCCESS);
  EXPECT_EQ(responses[4].item_id(), "r");
  EXPECT_EQ(responses[5].status(), Status::SUCCESS);
  EXPECT_EQ(responses[5].item_id(), "gen-1");

  // One batch request, one part per mutation, in input order.
  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(Contains(requests[0].request_line, "/batch HTTP/1.1")) << requests[0].request_line;
  const std::vector<std::string> lines = PartRequestLines(0);
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string> prefixes = {
      "POST /torvy/v2internal/files/src/copy?",  "DELETE /torvy/v2internal/files/gone?",
      "DELETE /torvy/v2internal/teamtorvys/tt?", "PUT /torvy/v2internal/files/a?",
      "POST /torvy/v2internal/files/r/remove?",  "POST /torvy/v2internal/files?"};
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // rfind with position 0 can match only at the very start, so it returns 0 exactly when the
    // line begins with the prefix. The query after the "?" is left open, and parentId is checked
    // on its own below.
    EXPECT_EQ(Shape(lines[i]).rfind(prefixes[i], 0), 0u) << i << ": " << lines[i];
  }
  EXPECT_TRUE(Contains(lines[4], "parentId=p"));
  const ReceivedPart& create = requests[0].parts[5];
  // The token is looked for in the part's own headers, not in those of the enclosing batch
  // request. The ASSERT_ keeps the next line from dereferencing null.
  ASSERT_NE(create.RequestHeader("Authorization"), nullptr);
  EXPECT_EQ(*create.RequestHeader("Authorization"), "Bearer tok");
  EXPECT_TRUE(Contains(create.request_body, "\"id\":\"gen-1\"")) << create.request_body;
}

TEST_F(BatchMutateTest, AnswersThatNameOtherItemsFailTheWholeBatch) {
  struct Case {
    const char* name;
    std::vector<std::string> answered_ids;  // for updates of a and b
    bool out_of_order;
    bool unknown_id;
  };
  // "swapped" answers with ids that were both asked for, so only the order check fires. In "a
  // stranger" the second answer names zz where b was expected, and zz belongs to no request, so
  // both log lines must appear.
  const std::vector<Case> cases = {
      {"in order", {"a", "b"}, false, false},
      {"swapped", {"b", "a"}, true, false},
      {"a stranger", {"a", "zz"}, true, true},
  };
  MakeStore();
  for (const Case& c : cases) {
    // Without this the out-of-order line logged for "swapped" would still be there to satisfy the
    // same check for "a stranger".
    sink_->Clear();
    std::vector<BatchContext> contexts;
    contexts.push_back(Update("a"));
    contexts.push_back(Update("b"));
    // Its answer names "unrelated", which must not disturb the in-order case. When the updates are
    // answered wrongly, though, the copy fails along with them, as the loop below covers all three
    // responses.
    contexts.push_back(Copy("src"));  // a copy is never checked
    server_->Script({Batch({Json(FileJson(c.answered_ids[0])), Json(FileJson(c.answered_ids[1])),
                            Json(FileJson("unrelated"))})});
    const std::vector<MutateItemResponse> responses = Run(contexts);
    for (const MutateItemResponse& response : responses) {
      if (c.out_of_order) {
        EXPECT_EQ(response.status(), Status::TEMPORARILY_UNAVAILABLE) << c.name;
        EXPECT_EQ(response.error_message(), "Received responses out-of-order") << c.name;
      } else {
        EXPECT_EQ(response.status(), Status::SUCCESS) << c.name;
      }
    }
    // The flag is compared with the result, so the log line must also be absent when the answers
    // came in order.
    EXPECT_EQ(sink_->Contains("Received response out of order. Expected item ID"), c.out_of_order)
        << c.name;
    EXPECT_EQ(sink_->Contains("doesn't match the item id of any request"), c.unknown_id) << c.name;
  }
}

TEST_F(BatchMutateTest, RefusedMutationsAnswerAtOnceAndTheRestIsSent) {
  MakeStore();
  std::vector<BatchContext> contexts;
  contexts.push_back(Create(""));                               // builder refuses
  contexts.push_back(Mutation(MutateItemRequest::UPDATE, ""));  // no id
  contexts.push_back(Mutation(MutateItemRequest::DELETE, ""));  // no id
  contexts.push_back(Mutation(MutateItemRequest::COPY, ""));    // no source
  // Combines the team flag with content, a pair the request builder rejects with the assertion
  // looked for in the log below. No file is written at the path.
  BatchContext team_with_content = Create("");
  team_with_content.metadata_request->set_is_team_torvy(true);
  const std::string path = dir_.path() + "/none";
  team_with_content.content_input = &path;
  contexts.push_back(std::move(team_with_content));
  int calls = 0;
  std::vector<MutateItemResponse> responses;
  std::vector<const BatchContext*> pointers;
  for (const BatchContext& context : contexts) pointers.push_back(&context);
  store_->BatchMutate(pointers, &source_, [&](const std::vector<MutateItemResponse>& r) {
    ++calls;
    responses = r;
  });
  EXPECT_EQ(calls, 1);  // before anything is sent
  ASSERT_EQ(responses.size(), 5u);
  // Refused creations get the status specific to creation, here and in the last position. The
  // update, deletion and copy that lack an id or a source get the general store error.
  EXPECT_EQ(responses[0].status(), Status::TORVY_CLOUD_STORE_CREATE_ERROR);
  EXPECT_EQ(responses[1].status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(responses[2].status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(responses[3].status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(responses[4].status(), Status::TORVY_CLOUD_STORE_CREATE_ERROR);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (!request.is_team_torvy())"));
  // Gives a request that was merely delayed five seconds to show up before the server's record is
  // checked to be empty.
  executor_->AdvanceMillis(5000);
  EXPECT_TRUE(server_->Requests().empty());

  // Mixed with a good one: only that one is sent.
  contexts.push_back(Update("ok"));
  pointers.clear();
  for (const BatchContext& context : contexts) pointers.push_back(&context);
  server_->Script({Batch({Json(FileJson("ok"))})});
  responses = Run(contexts);
  EXPECT_EQ(responses.back().status(), Status::SUCCESS);
  // Six mutations went in and one part came out. Index 0 is this batch because the earlier, wholly
  // refused one sent nothing.
  EXPECT_EQ(PartRequestLines(0).size(), 1u);
}

TEST_F(BatchMutateTest, AFailedBatchFailsEveryPartWithOneCallback) {
  ScriptedAnswer cut = Batch({Json(FileJson("a")), Json(FileJson("b"))});
  // The scripted body holds a good answer for both updates, but the connection closes before it is
  // complete. Neither update may then be reported as a success.
  cut.close_mid_body = true;
  // Fails in another way: the answer itself is no error, but its body is plain JSON with no parts
  // to hand out.
  ScriptedAnswer not_multipart = Json("{}");
  const std::vector<std::pair<const char*, ScriptedAnswer>> cases = {
      {"500", Json("{}", 500)}, {"cut", cut}, {"not multipart", not_multipart}};
  MakeStore();
  // Run also checks that one callback came, with one response per mutation, so each kind of
  // failure has to fill both positions.
  for (const auto& [name, answer] : cases) {
    server_->Script({answer});
    std::vector<BatchContext> contexts;
    contexts.push_back(Update("a"));
    contexts.push_back(Update("b"));
    const std::vector<MutateItemResponse> responses = Run(contexts);
    for (const MutateItemResponse& response : responses) {
      EXPECT_NE(response.status(), Status::SUCCESS) << name;
      EXPECT_FALSE(response.error_message().empty()) << name;
    }
  }
}

TEST_F(BatchMutateTest, ACreationConflictInABatchLooksTheIdUp) {
  MakeStore();
  std::vector<BatchContext> contexts;
  contexts.push_back(Create("gen-7"));
  contexts.push_back(Update("a"));
  // Two answers are scripted because the store sends twice: the batch with the 409 in it, then a
  // second batch that reads gen-7.
  server_->Script(
      {Batch({Json(R"({"error":{"code":409,"message":"exists"}})", 409), Json(FileJson("a"))}),
       Batch({Json(R"({"id":"gen-7","title":"Existing"})")})});
  const std::vector<MutateItemResponse> responses = Run(contexts);
  EXPECT_EQ(responses[0].status(), Status::SUCCESS);
  // The title shows where the item came from: the creation asked for "T", while "Existing" appears
  // only in the answer to the lookup.
  EXPECT_EQ(responses[0].item().title(), "Existing");
  EXPECT_EQ(responses[1].status(), Status::SUCCESS);
  EXPECT_EQ(server_->Requests().size(), 2u);

  // An update answered 409 stays a failure: only creations look their id up.
  contexts.clear();
  contexts.push_back(Update("b"));
  server_->Script({Batch({Json(R"({"error":{"code":409,"message":"conflict"}})", 409)})});
  const std::vector<MutateItemResponse> update = Run(contexts);
  EXPECT_EQ(update[0].status(), Status::TORVY_CLOUD_STORE_ERROR);
  // The record still holds the two requests from above, so 3 means that this batch went out and no
  // lookup followed it.
  EXPECT_EQ(server_->Requests().size(), 3u);
}

// A 404 on an update or an upload may name another resource (a folder another client
// deleted): the item itself is read, and only when it is unknown too is the answer
// UNAVAILABLE_RESOURCE, which the engine takes for a deletion elsewhere.
TEST_F(BatchMutateTest, A404IsADeletionElsewhereOnlyWhenTheItemItselfIsGone) {
  MakeStore();
  const std::string path = WriteFile(dir_.path(), "content", "bytes");
  const std::string not_found = R"({"error":{"code":404,"errors":[{"reason":"notFound"}]}})";
  struct Case {
    const char* name;
    // A factory rather than a value: BatchContext owns its messages through unique_ptr, so it
    // cannot be copied out of the const table. Each pass builds a fresh one.
    std::function<BatchContext()> mutation;
    ScriptedAnswer item_read;
    Status expected;
  };
  // The same 404 is judged by what the item read says. If the item is found, the update or upload
  // keeps the general error; if it is 404 too, the item counts as gone. In the last case the read
  // itself ends in 503, which settles neither, so the result is TEMPORARILY_UNAVAILABLE and not a
  // deletion.
  const Case cases[] = {
      {"update, item there", [] { return Update("a"); }, Json(FileJson("a")),
       Status::TORVY_CLOUD_STORE_ERROR},
      {"update, item gone", [] { return Update("a"); }, Json(not_found, 404),
       Status::UNAVAILABLE_RESOURCE},
      {"move, item there",
       [] {
         BatchContext move = Update("a");
         move.metadata_request->add_parents("deleted-folder");
         return move;
       },
       Json(FileJson("a")), Status::TORVY_CLOUD_STORE_ERROR},
      {"upload, item there", [&path] { return ContentUpload("a", &path); }, Json(FileJson("a")),
       Status::TORVY_CLOUD_STORE_ERROR},
      {"upload, item gone", [&path] { return ContentUpload("a", &path); },
       Json(not_found, 404), Status::UNAVAILABLE_RESOURCE},
      {"update, item read fails", [] { return Update("a"); }, Json("{}", 503),
       Status::TEMPORARILY_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds two requests to the record, the batch and then the item read. The first case
    // starts at 0 and finds its read at index 1; the second starts at 2 and finds it at 3.
    const size_t before = server_->Requests().size();
    server_->Script({Batch({Json(not_found, 404)}), c.item_read});
    std::vector<BatchContext> contexts;
    contexts.push_back(c.mutation());
    const std::vector<MutateItemResponse> responses = Run(contexts);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status(), c.expected) << responses[0].error_message();
    const std::vector<ReceivedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(Shape(requests[before + 1].request_line).rfind("GET /torvy/v2internal/files/a?", 0),
              0u)
        << requests[before + 1].request_line;
  }
}

TEST_F(BatchMutateTest, ContentGoesInAnUploadBatchWithItsMetadata) {
  MakeStore();
  const std::string content = "0123456789abcdef-the content of the upload";
  const std::string path = WriteFile(dir_.path(), "content", content);
  std::vector<BatchContext> contexts;
  contexts.push_back(ContentUpload("file-1", &path));
  BatchContext create = Create("gen-2");
  create.content_input = &path;
  // Moved because the context owns its metadata through a unique_ptr and cannot be copied.
  contexts.push_back(std::move(create));
  server_->Script({Batch({Json(FileJson("file-1")), Json(FileJson("gen-2"))})});
  const std::vector<MutateItemResponse> responses = Run(contexts);
  EXPECT_EQ(responses[0].status(), Status::SUCCESS) << responses[0].error_message();
  EXPECT_EQ(responses[0].item_id(), "file-1");
  EXPECT_EQ(responses[1].status(), Status::SUCCESS) << responses[1].error_message();
  EXPECT_EQ(responses[1].item_id(), "gen-2");

  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method(), "PUT");
  ASSERT_EQ(requests[0].parts.size(), 2u);
  const ReceivedPart& first = requests[0].parts[0];
  EXPECT_TRUE(Contains(first.request_line,
                       "PUT /upload/torvy/v2internal/files/file-1?uploadType=multipart"))
      << first.request_line;
  // Each upload part is itself multipart: the metadata as JSON comes first, then the bytes of the
  // file. Indexing request_parts depends on this count.
  ASSERT_EQ(first.request_parts.size(), 2u);
  EXPECT_EQ(first.request_parts[1].body, content);
  const ReceivedPart& second = requests[0].parts[1];
  EXPECT_TRUE(
      Contains(second.request_line, "POST /upload/torvy/v2internal/files?uploadType=multipart"))
      << second.request_line;
  ASSERT_EQ(second.request_parts.size(), 2u);
  EXPECT_TRUE(Contains(second.request_parts[0].body, "\"id\":\"gen-2\""));
  EXPECT_EQ(second.request_parts[1].body, content);
}

// A batch body carries at most one upload piece of content: a part that would take it
// past that goes through a resumable session of its own, in pieces, and is answered in its
// position; with no file allowed to grow past a piece, every content still lands whole.
TEST_F(BatchMutateTest, ContentPastTheBatchBoundGoesThroughASessionOfItsOwn) {
  server_->ServeFiles(0);
  for (const char* id : {"file-1", "file-2"}) {
    server_->EditFile(id, testing::StorageStandIn::TextFileFields(id, "root"));
  }
  MakeStore();
  // 5 << 20 is 5242880 bytes. One content of that size travels in the batch; the second would
  // bring it to 10485760 bytes and is sent through a session instead.
  const int64_t kFive = int64_t{5} << 20;
  const std::string first = std::string(static_cast<size_t>(kFive), '1');
  const std::string second = std::string(static_cast<size_t>(kFive), '2');
  // Seven bytes more than one piece, so this upload cannot finish in a single piece. The three
  // contents use different digits, so bytes landing in the wrong file would change its digest.
  const std::string third = std::string(static_cast<size_t>(kMaxUploadPieceBytes + 7), '3');
  const std::string first_path = WriteFile(dir_.path(), "first", first);
  const std::string second_path = WriteFile(dir_.path(), "second", second);
  const std::string third_path = WriteFile(dir_.path(), "third", third);
  std::vector<BatchContext> contexts;
  contexts.push_back(ContentUpload("file-1", &first_path));
  contexts.push_back(ContentUpload("file-2", &second_path));
  BatchContext create = Create("gen-3");
  create.metadata_request->set_mime_type("text/plain");
  create.item_for_content_upload = std::make_unique<torvy::ds::Item>();
  // This local id differs from gen-3, the id in the creation's metadata. The response and the
  // stored file are both expected under gen-3.
  create.item_for_content_upload->set_id("local-3");
  create.item_for_content_upload->set_mime_type("text/plain");
  create.content_input = &third_path;
  contexts.push_back(std::move(create));
  std::vector<MutateItemResponse> responses;
  {
    // The limit holds only inside this block. The input files have to be written before it, since
    // the third is larger than the limit allows.
    FileSizeLimit disk(kMaxUploadPieceBytes);
    responses = Run(contexts);
  }
  const std::vector<std::string> ids = {"file-1", "file-2", "gen-3"};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(responses[i].status(), Status::SUCCESS) << ids[i] << ": " << responses[i].error_message();
    EXPECT_EQ(responses[i].item_id(), ids[i]);
  }
  std::map<std::string, testing::StorageStandIn::StoredFile> files = server_->Files();
  EXPECT_EQ(files["file-1"].sha256, testing::Sha256Hex(first));
  EXPECT_EQ(files["file-2"].sha256, testing::Sha256Hex(second));
  EXPECT_EQ(files["gen-3"].sha256, testing::Sha256Hex(third));
  // The batch itself carried the first content alone.
  int batches = 0;
  for (const ReceivedRequest& request : server_->Requests()) {
    // Only batch requests have parts. Requests belonging to the upload sessions have none and are
    // passed over.
    if (request.parts.empty()) continue;
    ++batches;
    ASSERT_EQ(request.parts.size(), 1u);
    EXPECT_TRUE(Contains(request.parts[0].request_line, "files/file-1?uploadType=multipart"));
  }
  EXPECT_EQ(batches, 1);
}

TEST_F(BatchMutateTest, AReadFailureIsTheStatusOfItsUpload) {
  MakeStore();
  const std::string path = WriteFile(dir_.path(), "content", "bytes");
  // Set before Run, because the source is read while the batch is being sent.
  source_.fail_read = 1;
  source_.failure = Status::DISK_FULL;
  std::vector<BatchContext> contexts;
  contexts.push_back(ContentUpload("file-1", &path));
  contexts.push_back(Update("a"));
  server_->Script({Batch({Json(FileJson("file-1")), Json(FileJson("a"))})});
  const std::vector<MutateItemResponse> responses = Run(contexts);
  EXPECT_EQ(responses[0].status(), Status::DISK_FULL);
  EXPECT_EQ(responses[0].error_message(), "No response.");
  // The update shares the request whose content could not be read, so it fails too. Its exact
  // status is left open, while the upload must report the source's own DISK_FULL.
  EXPECT_NE(responses[1].status(), Status::SUCCESS);
}

TEST_F(BatchMutateTest, NoBatchIsSentAfterShutdown) {
  MakeStore();
  store_->Shutdown();
  std::vector<BatchContext> contexts;
  contexts.push_back(Update("a"));
  std::vector<const BatchContext*> pointers = {&contexts[0]};
  bool called = false;
  // Called directly and not through Run, which waits for a callback and expects exactly one, while
  // here none may come.
  store_->BatchMutate(pointers, &source_,
                      [&](const std::vector<MutateItemResponse>&) { called = true; });
  executor_->AdvanceMillis(5000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
