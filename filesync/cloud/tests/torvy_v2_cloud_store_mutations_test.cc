// The REST store's single-item mutations over real HTTP: the stand-in on loopback TLS
// records each request (verb, path, parameters, headers, JSON body) and answers as
// scripted, conflicts and unreadable bodies included.
#include <json/value.h>

#include <algorithm>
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
using torvy::ds::MutateItemResponse;

using Operation = void (CloudStore::*)(const MutateItemRequest&, CloudStore::MutateCallback);

// An empty request body gives a null Json::Value, on which isMember is false for any key. A parse
// failure is recorded but does not stop the test, so the caller goes on with whatever the parser
// left in the value.
Json::Value BodyOf(const ReceivedRequest& request) {
  Json::Value body;
  if (!request.body.empty()) {
    EXPECT_TRUE(ParseJsonText(request.body, false, &body).ok());
  }
  return body;
}

// Counts matching log lines, not matches: each comparison adds 0 or 1, so a line that holds the
// fragment twice still counts once.
size_t CountLines(const CapturingLogSink& sink, const std::string& fragment) {
  size_t count = 0;
  for (const auto& line : sink.lines()) count += line.text.find(fragment) != std::string::npos;
  return count;
}

// For expected JSON written in the tests. A typo there fails here with the text printed, rather
// than showing up later as a confusing mismatch against the request's body.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseJsonText(text, false, &value).ok()) << text;
  return value;
}

// Each test sets options, calls MakeStore(), scripts the server's answers in the order the
// requests will arrive, and then drives operations through Run(). Answers are queued, so a request
// too many or too few shifts the answers of all later steps.
class MutationTest : public TorvyV2CloudStoreTest {
 protected:
  void SetUp() override {
    TorvyV2CloudStoreTest::SetUp();
    // The write limits are set here, before a test calls MakeStore(). The tests run many mutations
    // one after another against the same store, so the rate must leave room for them.
    init_options_.mutable_write_token_bucket()->set_min_qps(1);
    init_options_.mutable_write_token_bucket()->set_max_qps(100);
  }

  // Runs one operation to its callback; exactly one callback is expected.
  MutateItemResponse Run(Operation operation, const MutateItemRequest& request) {
    // The callback below captures these two locals by reference, so they must outlive it. That is
    // why the method waits for the callback before it returns.
    int calls = 0;
    MutateItemResponse response;
    (store_.get()->*operation)(request, [&](const MutateItemResponse& r) {
      ++calls;
      response = r;
    });
    // Drives the fixture until the first callback. If none comes, response keeps its defaults and
    // the count check below fails.
    RunUntil([&] { return calls > 0; });
    // A further second of executor time gives a wrongly repeated callback the chance to arrive, so
    // that the count check sees 2 instead of 1.
    executor_->AdvanceMillis(1000);
    EXPECT_EQ(calls, 1);
    return response;
  }

  // Returns a copy of the newest request. The empty case is handled by hand because EXPECT_FALSE
  // lets the method go on, and back() on an empty vector is undefined behaviour.
  ReceivedRequest Last() {
    std::vector<ReceivedRequest> requests = server_->Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? ReceivedRequest() : requests.back();
  }
};

// An empty id leaves the field unset instead of setting it to an empty string. Creations and
// copies start out this way, and so do the refused requests that have to lack an id.
MutateItemRequest Request(MutateItemRequest::Type type, const std::string& id) {
  MutateItemRequest request;
  request.set_type(type);
  if (!id.empty()) request.set_id(id);
  return request;
}

// One answer serves creations, updates, copies and removals alike, so its id need not match the
// request: the create case asks for gen-1 and still succeeds with item a.
constexpr char kFileA[] = R"({"id":"a","title":"A","mimeType":"text/plain"})";
constexpr char kTeam[] = R"({"id":"tt","name":"Team"})";

// ---- What goes on the wire ------------------------------------------------------------

TEST_F(MutationTest, EachOperationSendsItsVerbPathParametersAndBody) {
  // One row per operation. Parameters are looked for as plain substrings of the raw request line,
  // so they are written in their escaped form and in no particular order; only line_prefix is tied
  // to a position.
  struct Case {
    const char* name;
    Operation operation;
    MutateItemRequest request;
    std::string answer;
    std::string line_prefix;              // verb and path
    std::vector<std::string> parameters;  // each must appear
    std::vector<std::string> absent;      // none may appear
    std::string body;                     // expected JSON, empty: no body
  };
  MutateItemRequest create = Request(MutateItemRequest::CREATE, "");
  // The id chosen beforehand travels in the body as "id", not in the path, which stays the bare
  // files collection.
  create.set_existing_item_id("gen-1");
  create.set_title("Notes");
  create.set_mime_type("text/plain");
  create.add_parents("p1");
  // 1500000000123 ms is 1500000000 s plus 123 ms, which the body must show as
  // 2017-07-14T02:40:00.123Z. The odd 123 proves that milliseconds survive the conversion.
  create.set_create_date_millis(1500000000123);
  create.mutable_request_descriptor()->set_reason(
      torvy::ds::DataserviceRequestDescriptor::REASON_202);

  // Fills many fields at once to show where each one goes: title, star, colour and date into the
  // body, parents and confirmation into the query, and the etag into a header.
  MutateItemRequest update = Request(MutateItemRequest::UPDATE, "a");
  update.set_title("Renamed");
  update.set_starred(true);
  // Three added parents become one parameter: they are joined with commas and then escaped, giving
  // x%2Cy%2Cz.
  update.add_add_parents("x");
  update.add_add_parents("y");
  update.add_add_parents("z");
  update.add_remove_parents("old");
  // The quotes belong to the etag's value and must reach the If-Match header unchanged.
  update.set_etag("\"e1\"");
  update.set_confirmed(true);
  // Set as a number but expected in the body as the string "7".
  update.set_folder_color(7);
  // 1000 ms after the epoch, so the expected text is 1970-01-01T00:00:01.000Z, with the zero
  // milliseconds written out.
  update.set_modified_date_millis(1000);

  // With a single field set, this row shows what an update leaves out: no parent or confirmation
  // parameters, and a body that holds nothing but the trashed label.
  MutateItemRequest trash = Request(MutateItemRequest::UPDATE, "a");
  trash.set_trashed(true);

  MutateItemRequest copy = Request(MutateItemRequest::COPY, "");
  copy.set_source_id("src");
  copy.set_title("Copy of A");
  copy.add_parents("p1");
  copy.add_parents("p2");

  MutateItemRequest remove_one = Request(MutateItemRequest::REMOVE, "a");
  remove_one.add_parents("p1");
  // Without a parent there is no parentId parameter, and the row's expected prefix stops at
  // "remove" without a question mark.
  MutateItemRequest remove_none = Request(MutateItemRequest::REMOVE, "a");

  MutateItemRequest file_delete = Request(MutateItemRequest::DELETE, "a");

  MutateItemRequest team_create = Request(MutateItemRequest::CREATE, "");
  team_create.set_is_team_torvy(true);
  team_create.set_title("Team");
  // For a team creation the stable id becomes the last part of the path, here teamtorvys/77, and
  // does not appear in the body.
  team_create.set_stable_id(77);
  team_create.set_background_image_id("bg");
  team_create.set_domain_users_only(true);
  // Set to false on purpose. The body must still carry teamMembersOnly as false, so the presence
  // of the field decides whether it is sent, not its value.
  team_create.set_team_members_only(false);

  MutateItemRequest team_update = Request(MutateItemRequest::UPDATE, "tt");
  team_update.set_is_team_torvy(true);
  team_update.set_title("New name");

  MutateItemRequest team_delete = Request(MutateItemRequest::DELETE, "tt");
  team_delete.set_is_team_torvy(true);

  // The order of the rows matters: the checks after the loop find the update at index 1 and the
  // trash update at index 2. Bodies are compared whole, so a key too many fails as well, and the
  // create row's "labels":null must really be present as null.
  const std::vector<Case> cases = {
      {"file create",
       &CloudStore::Create,
       create,
       kFileA,
       "POST /torvy/v2internal/files?",
       {"supportsTeamTorvys=true", "reason=202"},
       {"fields="},
       R"({"id":"gen-1","title":"Notes","labels":null,"mimeType":"text/plain",
           "createdDate":"2017-07-14T02:40:00.123Z","parents":[{"id":"p1"}],"editable":true})"},
      {"file update",
       &CloudStore::Update,
       update,
       kFileA,
       "PUT /torvy/v2internal/files/a?",
       {"addParents=x%2Cy%2Cz", "removeParents=old", "confirmed=true",
        "modifiedDateBehavior=TORVY_UI_OFFLINE", "supportsTeamTorvys=true",
        "updateViewedDate=false"},
       {"languageCode="},
       R"({"title":"Renamed","labels":{"starred":true},"modifiedDate":"1970-01-01T00:00:01.000Z",
           "folderColor":"7"})"},
      {"trash is an update",
       &CloudStore::Update,
       trash,
       kFileA,
       "PUT /torvy/v2internal/files/a?",
       {"modifiedDateBehavior=TORVY_UI_OFFLINE"},
       {"addParents", "removeParents", "confirmed"},
       R"({"labels":{"trashed":true}})"},
      {"copy",
       &CloudStore::Copy,
       copy,
       kFileA,
       "POST /torvy/v2internal/files/src/copy?",
       {"supportsTeamTorvys=true"},
       {},
       R"({"title":"Copy of A","parents":[{"id":"p1"},{"id":"p2"}]})"},
      {"remove from a parent",
       &CloudStore::Remove,
       remove_one,
       kFileA,
       "POST /torvy/v2internal/files/a/remove?",
       {"parentId=p1"},
       {"supportsTeamTorvys"},
       ""},
      {"remove without parents",
       &CloudStore::Remove,
       remove_none,
       kFileA,
       "POST /torvy/v2internal/files/a/remove",
       {},
       {"parentId"},
       ""},
      {"file delete",
       &CloudStore::Delete,
       file_delete,
       "",
       "DELETE /torvy/v2internal/files/a?",
       {"supportsTeamTorvys=true"},
       {},
       ""},
      {"team torvy create",
       &CloudStore::Create,
       team_create,
       kTeam,
       "POST /torvy/v2internal/teamtorvys/77?",
       {"fields=id%2Cname%2CcreatedDate"},
       {},
       R"({"name":"Team","backgroundImageId":"bg",
           "restrictions":{"domainUsersOnly":true,"teamMembersOnly":false}})"},
      {"team torvy update",
       &CloudStore::Update,
       team_update,
       kTeam,
       "PUT /torvy/v2internal/teamtorvys/tt?",
       {"fields=id%2Cname"},
       {"modifiedDateBehavior"},
       R"({"name":"New name"})"},
      {"team torvy delete",
       &CloudStore::Delete,
       team_delete,
       "",
       "DELETE /torvy/v2internal/teamtorvys/tt?",
       {"fields=id%2Cname"},
       {},
       ""},
  };
  // A single store serves the whole table, so a row also runs on whatever state the rows before it
  // left behind.
  MakeStore();
  for (const Case& c : cases) {
    server_->Script({Json(c.answer)});
    const MutateItemResponse response = Run(c.operation, c.request);
    const ReceivedRequest sent = Last();
    // rfind with position 0 can only match at the start, so this is a "starts with" test that does
    // not search the rest of the line.
    EXPECT_EQ(Shape(sent.request_line).rfind(c.line_prefix, 0), 0u)
        << c.name << ": " << sent.request_line;
    for (const std::string& parameter : c.parameters) {
      EXPECT_TRUE(Contains(sent.request_line, parameter)) << c.name << ": " << parameter;
    }
    for (const std::string& parameter : c.absent) {
      EXPECT_FALSE(Contains(sent.request_line, parameter)) << c.name << ": " << parameter;
    }
    if (c.body.empty()) {
      EXPECT_TRUE(sent.body.empty()) << c.name;
    } else {
      // Both sides are compared as parsed values, so key order and white space don't matter, while
      // types do: "7" and 7 would differ.
      EXPECT_EQ(BodyOf(sent), ParseJson(c.body)) << c.name << ": " << sent.body;
    }
    EXPECT_EQ(response.status(), Status::SUCCESS) << c.name << ": " << response.error_message();
    const std::string* authorization = sent.Header("Authorization");
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(authorization, nullptr) << c.name;
    EXPECT_EQ(*authorization, "Bearer tok") << c.name;
  }
  // The update's etag became If-Match.
  const std::vector<ReceivedRequest> requests = server_->Requests();
  // One request per row shows that no operation sent an extra one, and it makes the fixed indexes
  // below valid.
  ASSERT_EQ(requests.size(), cases.size());
  ASSERT_NE(requests[1].Header("If-Match"), nullptr);
  EXPECT_EQ(*requests[1].Header("If-Match"), "\"e1\"");
  // The trash request set no etag, so the header must be absent rather than empty or left over
  // from the update before it.
  EXPECT_EQ(requests[2].Header("If-Match"), nullptr);
}

// Counterpart of the table above, where a store with default options sent neither a language code
// nor, on file creation, a fields parameter.
TEST_F(MutationTest, RequestedFieldsAndTheLanguageCodeGoOnFileMethods) {
  // The field list and the language code are set before MakeStore() so that the store is built
  // with them.
  fields_ = {1, 3};
  torvy_options_.set_language_code("de");
  MakeStore();
  server_->Script({Json(kFileA), Json(kFileA)});
  MutateItemRequest update = Request(MutateItemRequest::UPDATE, "a");
  update.set_title("T");
  Run(&CloudStore::Update, update);
  const std::string line = Last().request_line;
  EXPECT_TRUE(Contains(line, "languageCode=de")) << line;
  EXPECT_TRUE(Contains(line, "fields=")) << line;
  // The deletion carries the field list too, although the answer to a deletion is not turned into
  // an item.
  Run(&CloudStore::Delete, Request(MutateItemRequest::DELETE, "a"));
  EXPECT_TRUE(Contains(Last().request_line, "fields=")) << Last().request_line;
}

// The verb depends on which fields of the request are set. The first half sets only the viewed
// flag and things that don't count as a change; the second adds a title to the same request.
TEST_F(MutationTest, AViewedOnlyUpdateIsAGetAndAnyOtherFieldMakesItAPut) {
  MakeStore();
  MutateItemRequest viewed = Request(MutateItemRequest::UPDATE, "a");
  viewed.set_update_viewed_date(true);
  // The etag, the space and the descriptor are extras that must not turn the request into a PUT.
  // Without them, the test would not show that they are left out of that decision.
  viewed.set_etag("e");
  viewed.add_spaces()->set_space(torvy::ds::TORVY);
  viewed.mutable_request_descriptor()->set_sync_type(
      torvy::ds::DataserviceRequestDescriptor::SYNC_TYPE_2);
  server_->Script({Json(kFileA), Json(kFileA)});
  MutateItemResponse response = Run(&CloudStore::Update, viewed);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  EXPECT_EQ(response.item_id(), "a");
  std::string line = Last().request_line;
  EXPECT_EQ(Shape(line).rfind("GET /torvy/v2internal/files/a?", 0), 0u) << line;
  EXPECT_TRUE(Contains(line, "updateViewedDate=true")) << line;
  EXPECT_TRUE(Contains(line, "syncType=2")) << line;

  // Only the title is new, so it alone causes the switch to PUT. The viewed flag is not lost by
  // this: updateViewedDate=true must still be in the query.
  viewed.set_title("Also renamed");
  Run(&CloudStore::Update, viewed);
  line = Last().request_line;
  EXPECT_EQ(Shape(line).rfind("PUT /torvy/v2internal/files/a?", 0), 0u) << line;
  EXPECT_TRUE(Contains(line, "updateViewedDate=true")) << line;
}

TEST_F(MutationTest, FolderColoursAndLocalParents) {
  struct Case {
    // Signed and 64 bits wide, so that the table can hold values on both sides of the valid range.
    int64_t rgb;
    const char* expected;  // null: no key
  };
  // The valid range is 0 to 0xFFFFFF, both ends included. 0x1000000 is the first value above it
  // and -1 the first below. Zero is a real colour, black, and must not be taken for "not set".
  const std::vector<Case> cases = {{0, "#000000"},
                                   {0xFF8000, "#ff8000"},
                                   {0xFFFFFF, "#ffffff"},
                                   {0x1000000, nullptr},
                                   {-1, nullptr}};
  MakeStore();
  for (const Case& c : cases) {
    // Cleared for each colour so that the count of exactly one log line belongs to this row alone.
    sink_->Clear();
    server_->Script({Json(kFileA)});
    MutateItemRequest update = Request(MutateItemRequest::UPDATE, "a");
    update.set_folder_color_rgb(c.rgb);
    Run(&CloudStore::Update, update);
    const Json::Value body = BodyOf(Last());
    // A good colour is written as # and six lower-case digits, padded with zeros: 0 gives #000000.
    // A bad one loses only its key and logs one line; the update itself still goes out.
    if (c.expected != nullptr) {
      EXPECT_EQ(body["folderColorRgb"].asString(), c.expected) << c.rgb;
      EXPECT_FALSE(sink_->Contains("Bad folder color error")) << c.rgb;
    } else {
      EXPECT_FALSE(body.isMember("folderColorRgb")) << c.rgb;
      EXPECT_EQ(CountLines(*sink_, "Bad folder color error ["), 1u) << c.rgb;
    }
  }
  // The sink now holds only the last row's lines, those for -1. Its 64-bit pattern in hex is
  // sixteen f digits, which shows that the value is logged at full width.
  EXPECT_TRUE(sink_->Contains("Bad folder color error [ffffffffffffffff]"));

  // A local parent is reported and still sent.
  server_->Script({Json(kFileA)});
  MutateItemRequest create = Request(MutateItemRequest::CREATE, "");
  create.set_existing_item_id("gen-2");
  create.set_title("T");
  create.add_parents("local-9");
  // Drops what the colour rows may have recorded, so the comparison below sees only this
  // creation's assertion.
  metrics_.assertions.clear();
  Run(&CloudStore::Create, create);
  EXPECT_TRUE(sink_->Contains("Mutate request contains local parent id."));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (false)"));
  // Comparing the whole vector also proves that the assertion was reported exactly once, under the
  // name of the function that raised it.
  EXPECT_EQ(metrics_.assertions, std::vector<std::string>{"FillFileFromMutateRequest"});
  EXPECT_EQ(BodyOf(Last())["parents"][0]["id"].asString(), "local-9");
}

// More than one parent breaks the expected count but does not stop the removal: the first parent
// is sent, the second is dropped, and the caller sees a plain success.
TEST_F(MutationTest, ARemovalWithTwoParentsSendsTheFirstAfterOneAssertion) {
  MakeStore();
  server_->Script({Json(kFileA)});
  MutateItemRequest remove = Request(MutateItemRequest::REMOVE, "a");
  remove.add_parents("p1");
  remove.add_parents("p2");
  const MutateItemResponse response = Run(&CloudStore::Remove, remove);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  EXPECT_EQ(response.item_id(), "a");
  EXPECT_TRUE(Contains(Last().request_line, "parentId=p1"));
  EXPECT_FALSE(Contains(Last().request_line, "p2"));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (remove_request.parent_size() == 1)"));
  EXPECT_EQ(metrics_.assertions, std::vector<std::string>{"MakeRemoveMethod"});
}

// ---- Refused before sending -------------------------------------------------------------

TEST_F(MutationTest, RequestsThatNameNoResourceAreRefusedAndNothingIsSent) {
  // Each row misses one needed thing and names the status and log line that must result. An empty
  // log means that no log text is checked for that row.
  struct Case {
    const char* name;
    Operation operation;
    MutateItemRequest request;
    Status status;
    std::string log;
  };
  MutateItemRequest no_existing_id = Request(MutateItemRequest::CREATE, "");
  no_existing_id.set_title("T");
  // Starts from the request above, so it has a title and differs only in its id. The "local-"
  // prefix is what gets it refused.
  MutateItemRequest local_existing_id = no_existing_id;
  local_existing_id.set_existing_item_id("local-1");
  MutateItemRequest no_title = Request(MutateItemRequest::CREATE, "");
  no_title.set_existing_item_id("gen");
  MutateItemRequest team_no_title = Request(MutateItemRequest::CREATE, "");
  team_no_title.set_is_team_torvy(true);
  // The stable id is given so that the title is the only thing missing.
  team_no_title.set_stable_id(3);
  MutateItemRequest copy_no_source = Request(MutateItemRequest::COPY, "");
  copy_no_source.set_title("T");
  MutateItemRequest copy_empty_source = copy_no_source;
  // Setting an empty string makes the field present, so has_source_id() is true and the refusal
  // has to come from the second check, the one for an empty id.
  copy_empty_source.set_source_id("");
  MutateItemRequest bad_etag = Request(MutateItemRequest::UPDATE, "a");
  bad_etag.set_title("T");
  // The etag becomes a header value, and a line break inside it would end that header and begin
  // another. The whole update is refused with INVALID_ARGUMENT instead.
  bad_etag.set_etag("e\r\nX-Injected: 1");
  MutateItemRequest nul_etag = bad_etag;
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and be
  // just "e", a valid etag.
  nul_etag.set_etag(std::string("e\0f", 3));
  MutateItemRequest team_delete = Request(MutateItemRequest::DELETE, "");
  team_delete.set_is_team_torvy(true);

  // Creations that lack something report the create error, other operations the general store
  // error, and unusable header text an invalid argument.
  const std::vector<Case> cases = {
      {"create without existing id", &CloudStore::Create, no_existing_id,
       Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing existing item id on create request."},
      {"create with local id", &CloudStore::Create, local_existing_id,
       Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Existing item id is a local id."},
      {"create without title", &CloudStore::Create, no_title,
       Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing title on create request."},
      {"team create without title", &CloudStore::Create, team_no_title,
       Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing title on team torvy create request."},
      {"copy without source", &CloudStore::Copy, copy_no_source, Status::TORVY_CLOUD_STORE_ERROR,
       "Assertion failed: (copy_request.has_source_id())"},
      {"copy with empty source", &CloudStore::Copy, copy_empty_source,
       Status::TORVY_CLOUD_STORE_ERROR, "Assertion failed: (!copy_request.source_id().empty())"},
      {"update without id", &CloudStore::Update, Request(MutateItemRequest::UPDATE, ""),
       Status::TORVY_CLOUD_STORE_ERROR, "Assertion failed: (!update_request.id().empty())"},
      {"delete without id", &CloudStore::Delete, Request(MutateItemRequest::DELETE, ""),
       Status::TORVY_CLOUD_STORE_ERROR, "Assertion failed: (!delete_request.id().empty())"},
      {"team delete without id", &CloudStore::Delete, team_delete, Status::TORVY_CLOUD_STORE_ERROR,
       "Assertion failed: (!delete_request.id().empty())"},
      {"remove without id", &CloudStore::Remove, Request(MutateItemRequest::REMOVE, ""),
       Status::TORVY_CLOUD_STORE_ERROR, "Assertion failed: (!remove_request.id().empty())"},
      {"etag with a line break", &CloudStore::Update, bad_etag, Status::INVALID_ARGUMENT, ""},
      {"etag with NUL", &CloudStore::Update, nul_etag, Status::INVALID_ARGUMENT, ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    sink_->Clear();
    MutateItemResponse response;
    int calls = 0;
    (store_.get()->*c.operation)(c.request, [&](const MutateItemResponse& r) {
      ++calls;
      response = r;
    });
    // Nothing drives the executor between the call and this check, so the refusal must be
    // delivered before the operation returns.
    EXPECT_EQ(calls, 1) << c.name;  // at once
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_FALSE(response.error_message().empty()) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(sink_->Contains(c.log)) << c.name;
    }
  }
  // The wait lets a delayed or queued send come out before the server's list is checked. The check
  // covers all rows together, as the list is not cleared between them.
  executor_->AdvanceMillis(5000);
  EXPECT_TRUE(server_->Requests().empty());
}

// Builds the store straight from its factory, with null collaborators, in place of the fixture's
// MakeStore(). A deletion must then fail through its callback without needing any of them.
TEST_F(MutationTest, BeforeInitializeNothingIsSent) {
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  store_ = TorvyV2CloudStore::Create(torvy_options_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     endpoints);
  MutateItemResponse response;
  // The status is read right after this call with no executor run in between, so the callback has
  // to happen inside it.
  store_->Delete(Request(MutateItemRequest::DELETE, "a"),
                 [&](const MutateItemResponse& r) { response = r; });
  EXPECT_EQ(response.status(), Status::TORVY_CLOUD_STORE_ERROR);
}

// ---- Answers ------------------------------------------------------------------------------

TEST_F(MutationTest, AnswersBecomeItemsOrClearFailures) {
  // Each row pairs an operation with one scripted answer. The item_id column is empty for
  // failures, and parse_log is checked both ways, so a line logged where none is expected fails
  // too.
  struct Case {
    const char* name;
    Operation operation;
    MutateItemRequest request;
    ScriptedAnswer answer;
    Status status;
    std::string item_id;    // response field 5
    bool parse_log;         // "Error parsing response"
    std::string assertion;  // logged assertion, or empty
  };
  MutateItemRequest update = Request(MutateItemRequest::UPDATE, "a");
  update.set_title("T");
  MutateItemRequest copy = Request(MutateItemRequest::COPY, "");
  copy.set_source_id("src");
  MutateItemRequest team_update = Request(MutateItemRequest::UPDATE, "tt");
  team_update.set_is_team_torvy(true);
  team_update.set_title("N");
  ScriptedAnswer cut = Json(kFileA);
  // The server closes the connection partway through the body, so the store meets a transport
  // failure and not an answer it could try to parse.
  cut.close_mid_body = true;
  // A success code alone is not enough for an update: without a body there is no item to return,
  // so 204 is expected to end as a store error with a parse log.
  ScriptedAnswer no_content = Json("", 204);
  no_content.reason = "No Content";
  // Unreadable answers give the same status for all three kinds of operation, but only the file
  // update logs a parse error; copies and team updates must stay silent. A missing or empty title
  // is only logged as an assertion, and the update still succeeds.
  const std::vector<Case> cases = {
      {"update answered", &CloudStore::Update, update, Json(kFileA), Status::SUCCESS, "a", false,
       ""},
      {"update, no JSON", &CloudStore::Update, update, Json("<html>"),
       Status::TORVY_CLOUD_STORE_ERROR, "", true, ""},
      {"update, JSON array", &CloudStore::Update, update, Json("[1]"),
       Status::TORVY_CLOUD_STORE_ERROR, "", true, ""},
      {"update, 204 without a body", &CloudStore::Update, update, no_content,
       Status::TORVY_CLOUD_STORE_ERROR, "", true, ""},
      {"update, cut body", &CloudStore::Update, update, cut, Status::UNAVAILABLE_WHILE_OFFLINE, "",
       false, ""},
      {"update, no title", &CloudStore::Update, update, Json(R"({"id":"a"})"), Status::SUCCESS, "a",
       false, "Assertion failed: (file->has_title())"},
      {"update, empty title", &CloudStore::Update, update, Json(R"({"id":"a","title":""})"),
       Status::SUCCESS, "a", false, "Assertion failed: (!file->get_title().empty())"},
      {"update refused", &CloudStore::Update, update,
       Json(R"({"error":{"code":403,"message":"no"}})", 403), Status::PERMISSION_DENIED, "", false,
       ""},
      {"copy, no JSON is not logged", &CloudStore::Copy, copy, Json("<html>"),
       Status::TORVY_CLOUD_STORE_ERROR, "", false, ""},
      {"team update answered", &CloudStore::Update, team_update, Json(kTeam), Status::SUCCESS, "tt",
       false, ""},
      {"team update, no JSON", &CloudStore::Update, team_update, Json("oops"),
       Status::TORVY_CLOUD_STORE_ERROR, "", false, ""},
  };
  MakeStore();
  for (const Case& c : cases) {
    sink_->Clear();
    server_->Script({c.answer});
    const MutateItemResponse response = Run(c.operation, c.request);
    // For the cut body the test asks only that the call fails; the exact status in the row is not
    // compared.
    if (std::string(c.name) == "update, cut body") {
      EXPECT_NE(response.status(), Status::SUCCESS) << c.name;
    } else {
      EXPECT_EQ(response.status(), c.status) << c.name << ": " << response.error_message();
    }
    EXPECT_EQ(response.item_id(), c.item_id) << c.name;
    // A failure must carry a message and no item, so a caller can't mistake a half-read answer for
    // a result.
    if (c.status != Status::SUCCESS) {
      EXPECT_FALSE(response.error_message().empty()) << c.name;
      EXPECT_FALSE(response.has_item()) << c.name;
    } else {
      EXPECT_EQ(response.item().id(), c.item_id) << c.name;
    }
    EXPECT_EQ(sink_->Contains("Error parsing response: "), c.parse_log) << c.name;
    if (!c.assertion.empty()) {
      EXPECT_TRUE(sink_->Contains(c.assertion)) << c.name;
    }
  }
}

// A deletion is judged by the HTTP status alone, and the item id in the response comes from the
// request. The team flag is set on team deletions whether they succeed or fail, and is left unset
// for files.
TEST_F(MutationTest, DeletionsReadNoBodyAndMarkTeamTorvysAlways) {
  MakeStore();
  // Used up in order by the four deletions below: file, team, team, file. If the store repeated
  // the request that got the 500, the repeat would take the empty answer meant for the third
  // deletion, and the second would wrongly succeed.
  server_->Script({Json("not json at all"), Json("{}", 500), Json(""), Json("{}", 404)});
  MutateItemResponse file_ok = Run(&CloudStore::Delete, Request(MutateItemRequest::DELETE, "f"));
  EXPECT_EQ(file_ok.status(), Status::SUCCESS);
  EXPECT_EQ(file_ok.item_id(), "f");
  EXPECT_FALSE(file_ok.has_is_team_torvy());
  EXPECT_FALSE(file_ok.has_item());

  MutateItemRequest team = Request(MutateItemRequest::DELETE, "tt");
  team.set_is_team_torvy(true);
  MutateItemResponse team_failed = Run(&CloudStore::Delete, team);
  EXPECT_NE(team_failed.status(), Status::SUCCESS);
  EXPECT_TRUE(team_failed.is_team_torvy());
  // On failure the response tells that a team was meant but does not name it; the id is filled in
  // only on success.
  EXPECT_FALSE(team_failed.has_item_id());

  MutateItemResponse team_ok = Run(&CloudStore::Delete, team);
  EXPECT_EQ(team_ok.status(), Status::SUCCESS);
  EXPECT_TRUE(team_ok.is_team_torvy());
  EXPECT_EQ(team_ok.item_id(), "tt");

  MutateItemResponse file_failed =
      Run(&CloudStore::Delete, Request(MutateItemRequest::DELETE, "g"));
  EXPECT_NE(file_failed.status(), Status::SUCCESS);
  EXPECT_FALSE(file_failed.has_is_team_torvy());
}

// ---- Conflicts ------------------------------------------------------------------------------

TEST_F(MutationTest, AFileCreationConflictLooksTheIdUp) {
  // For every row the creation is answered with 409, and the lookup answer then decides the
  // outcome. A found item turns the conflict into a success; otherwise the caller gets the status
  // of the lookup.
  struct Case {
    const char* name;
    ScriptedAnswer lookup;
    Status status;
    std::string log;
    bool failed_status_reported;
  };
  const std::vector<Case> cases = {
      {"found", Batch({Json(R"({"id":"gen-1","title":"Existing"})")}), Status::SUCCESS, "", false},
      {"unknown", Batch({Json(R"({"error":{"message":"File not found"}})", 404)}),
       Status::UNAVAILABLE_RESOURCE, "Failed to query item gen-1 with status UNAVAILABLE_RESOURCE",
       true},
      {"lookup answer unreadable", Batch({Json("nonsense")}), Status::TORVY_CLOUD_STORE_ERROR,
       "Failed to query item gen-1 with status TORVY_CLOUD_STORE_ERROR", true},
  };
  MakeStore();
  MutateItemRequest create = Request(MutateItemRequest::CREATE, "");
  create.set_existing_item_id("gen-1");
  create.set_title("Notes");
  for (const Case& c : cases) {
    sink_->Clear();
    metrics_.failed_statuses.clear();
    // The server's list grows over all rows, so the count before this row is kept to check how
    // many requests this row added.
    const size_t before = server_->Requests().size();
    // The conflict must come first and the lookup's batch answer second, matching the order in
    // which the store sends its two requests.
    server_->Script({Json(R"({"error":{"code":409,"message":"exists"}})", 409), c.lookup});
    const MutateItemResponse response = Run(&CloudStore::Create, create);
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_TRUE(sink_->Contains("Create failed with HTTP 409 for item gen-1")) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(sink_->Contains(c.log)) << c.name;
    }
    // The 409 alone is not reported as a failed status. Only a failed lookup adds an entry, so the
    // row that finds the item must leave the list empty.
    EXPECT_EQ(metrics_.failed_statuses.size(), c.failed_status_reported ? 1u : 0u) << c.name;
    if (c.status == Status::SUCCESS) {
      EXPECT_EQ(response.item_id(), "gen-1");
      // The request's title was "Notes", so "Existing" proves that the item was taken from the
      // lookup and not built from the request.
      EXPECT_EQ(response.item().title(), "Existing");
    }
    // The lookup is one batch with the one id and the recovery descriptor.
    const std::vector<ReceivedRequest> requests = server_->Requests();
    // The creation and its lookup, and nothing else. The ASSERTs here protect the access to
    // parts[0] below.
    ASSERT_EQ(requests.size(), before + 2) << c.name;
    ASSERT_EQ(requests.back().parts.size(), 1u) << c.name;
    const std::string& part = requests.back().parts[0].request_line;
    EXPECT_TRUE(Contains(part, "/files/gen-1?")) << part;
    EXPECT_TRUE(Contains(part, "reason=202")) << part;
    EXPECT_TRUE(Contains(part, "syncType=2")) << part;
    EXPECT_TRUE(Contains(part, "errorRecovery=true")) << part;
    EXPECT_FALSE(Contains(part, "openTorvy")) << part;
  }
}

// A team conflict is returned to the caller as an error, and the store changes the request id for
// the next attempt: 1234, then 1234-1, then 1234-2. Repeating the creation is left to the caller,
// so each Run() sends one request.
TEST_F(MutationTest, TeamTorvyCreationConflictsGiveFreshRequestIds) {
  MakeStore();
  MutateItemRequest create = Request(MutateItemRequest::CREATE, "");
  create.set_is_team_torvy(true);
  create.set_title("Team");
  create.set_stable_id(1234);
  const ScriptedAnswer conflict = Json(R"({"error":{"code":409,"message":"exists"}})", 409);
  // Two conflicts are needed to see the suffix count up; one alone could not tell a counter from a
  // fixed "-1".
  server_->Script({conflict, conflict, Json(kTeam)});
  MutateItemResponse first = Run(&CloudStore::Create, create);
  EXPECT_EQ(first.status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_FALSE(first.has_item());
  MutateItemResponse second = Run(&CloudStore::Create, create);
  EXPECT_EQ(second.status(), Status::TORVY_CLOUD_STORE_ERROR);
  MutateItemResponse third = Run(&CloudStore::Create, create);
  EXPECT_EQ(third.status(), Status::SUCCESS);
  EXPECT_EQ(third.item_id(), "tt");
  const std::vector<std::string> lines = RequestLines();
  // Three calls and three lines show that no call repeated its request by itself.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Contains(lines[0], "/teamtorvys/1234?")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "/teamtorvys/1234-1?")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "/teamtorvys/1234-2?")) << lines[2];
  // No lookup for a TeamTorvy conflict.
  EXPECT_FALSE(sink_->Contains("Create failed with HTTP 409"));

  // Without a stable id the build goes on with 0.
  MutateItemRequest unstable = create;
  // A missing stable id is logged as an assertion, yet the request is still sent, with 0 in the
  // path and no suffix.
  unstable.clear_stable_id();
  server_->Script({Json(kTeam)});
  Run(&CloudStore::Create, unstable);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (create_request.has_stable_id())"));
  EXPECT_TRUE(Contains(RequestLines().back(), "/teamtorvys/0?"));
}

// After Shutdown() a mutation is dropped silently: nothing is sent and the callback does not run.
// Code that waits for a callback must not count on one here, unlike the refusals above, which do
// answer.
TEST_F(MutationTest, AMutationAfterShutdownNeverCallsBack) {
  MakeStore();
  store_->Shutdown();
  bool called = false;
  store_->Delete(Request(MutateItemRequest::DELETE, "a"),
                 [&](const MutateItemResponse&) { called = true; });
  // The wait gives a late callback or request time to appear before both are ruled out.
  executor_->AdvanceMillis(5000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
