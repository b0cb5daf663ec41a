// The generated storage-service client: URLs of every method, the order and forms of
// optional and standard parameters, path escaping, bodies taken at construction, media
// through the uploader, and a list and an insert over the stand-in.
#include "filesync/cloud/service/torvy_service.h"

#include <memory>
#include <string>

#include "filesync/cloud/data/torvy_rest.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/tests/service_stand_in_fixture.h"
#include "gtest/gtest.h"

namespace torvy_rest {
namespace {

using ::vasko::cloud::ClientServiceRequest;
using ::vasko::cloud::HttpRequest;
using ::vasko::cloud::MakeOwnedStringReader;
using ::vasko::cloud::OAuth2Credential;
using ::vasko::cloud::ServiceStandInTest;
using ::vasko::cloud::TransportLayerConfig;
namespace testing = ::vasko::cloud::testing;

constexpr char kRoot[] = "https://h/torvy/v2internal/";

class TorvyServiceTest : public ::testing::Test {
 protected:
  static std::string UrlOf(ClientServiceRequest* method) {
    util::Status status = method->PrepareHttpRequest();
    EXPECT_TRUE(status.ok()) << status.ToString();
    const std::string& url = method->http_request()->url();
    return url.rfind(kRoot, 0) == 0 ? url.substr(sizeof(kRoot) - 1) : "<other root> " + url;
  }
  TransportLayerConfig config_;
  TorvyService service_{std::make_unique<testing::LoopbackTransport>(
                            config_.default_transport_options(), ""),
                        "https://h"};
  OAuth2Credential credential_;
};

TEST_F(TorvyServiceTest, ServiceDefaults) {
  EXPECT_EQ(service_.service_url(), kRoot);
  EXPECT_EQ(service_.batch_path(), "batch");
  TransportLayerConfig config;
  TorvyService placeholder(
      std::make_unique<testing::LoopbackTransport>(config.default_transport_options(), ""));
  EXPECT_EQ(placeholder.service_root(), "https://api.torvy.example/");
}

TEST_F(TorvyServiceTest, VerbsAndTemplatesOfEveryMethod) {
  auto body = File::New();
  struct Case {
    std::unique_ptr<ClientServiceRequest> method;
    const char* verb;
    const char* url;
  };
  Case cases[] = {
      {service_.about().NewGetMethod(&credential_), "GET", "about"},
      {service_.apps().NewListMethod(&credential_), "GET", "apps"},
      {service_.changes().NewListMethod(&credential_), "GET", "changes"},
      {service_.files().NewCopyMethod(&credential_, "f", *body), "POST", "files/f/copy"},
      {service_.files().NewDeleteMethod(&credential_, "f"), "DELETE", "files/f"},
      {service_.files().NewGenerateIdsMethod(&credential_), "GET", "files/generateIds"},
      {service_.files().NewGetMethod(&credential_, "f"), "GET", "files/f"},
      {service_.files().NewInsertMethod(&credential_, body.get(), nullptr, nullptr), "POST", "files"},
      {service_.files().NewListMethod(&credential_), "GET", "files"},
      {service_.files().NewListAppliedCategoriesMethod(&credential_, "f"), "GET",
       "files/f/listAppliedCategories"},
      {service_.files().NewRemoveMethod(&credential_, "f"), "POST", "files/f/remove"},
      {service_.files().NewUpdateMethod(&credential_, "f", body.get(), nullptr, nullptr), "PUT",
       "files/f"},
      {service_.revisions().NewListMethod(&credential_, "f"), "GET", "files/f/revisions"},
      {service_.settings().NewListMethod(&credential_), "GET", "settings"},
      {service_.teamtorvys().NewDeleteMethod(&credential_, "t"), "DELETE", "teamtorvys/t"},
      {service_.teamtorvys().NewGetMethod(&credential_, "t"), "GET", "teamtorvys/t"},
      {service_.teamtorvys().NewInsertMethod(&credential_, "r", *body), "POST", "teamtorvys/r"},
      {service_.teamtorvys().NewListMethod(&credential_), "GET", "teamtorvys"},
      {service_.teamtorvys().NewUpdateMethod(&credential_, "t", *body), "PUT", "teamtorvys/t"},
      {service_.workspaces().NewDeleteMethod(&credential_, "w"), "DELETE", "workspaces/w"},
      {service_.workspaces().NewGetMethod(&credential_, "w"), "GET", "workspaces/w"},
      {service_.workspaces().NewInsertMethod(&credential_, *body), "POST", "workspaces"},
      {service_.workspaces().NewListMethod(&credential_), "GET", "workspaces"},
      {service_.workspaces().NewUpdateMethod(&credential_, "w", *body), "PUT", "workspaces/w"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(UrlOf(c.method.get()), c.url);
    EXPECT_EQ(c.method->http_request()->method(), c.verb) << c.url;
    EXPECT_EQ(c.method->http_request()->credential(), &credential_);
    EXPECT_FALSE(c.method->http_request()->options().destroy_when_done);
  }
}

TEST_F(TorvyServiceTest, ParameterForms) {
  auto list = service_.files().NewListMethod(&credential_);
  EXPECT_EQ(list->get_maxResults(), 100);
  EXPECT_EQ(list->get_appDataFilter(), "ALL_FILES");
  EXPECT_EQ(UrlOf(list.get()), "files");  // initial values are never sent

  auto fields_last = service_.files().NewListMethod(&credential_);
  fields_last->set_fields("items");
  fields_last->set_maxResults(100);
  EXPECT_EQ(UrlOf(fields_last.get()), "files?maxResults=100&fields=items");

  auto forms = service_.files().NewListMethod(&credential_);
  forms->set_q("a b/c");
  forms->set_maxResults(-1);
  forms->set_includeEmbeds(false);
  forms->set_orderBy("");
  forms->set_pageToken("x~y_z.q-1");
  forms->set_prettyPrint(false);
  EXPECT_EQ(UrlOf(forms.get()),
            "files?includeEmbeds=false&maxResults=-1&orderBy=&pageToken=x~y_z.q-1&q=a%20b%2Fc"
            "&prettyPrint=false");

  auto about = service_.about().NewGetMethod(&credential_);
  about->set_startChangeId(-9000000000LL);
  about->set_syncType(2);
  about->set_errorRecovery(true);
  about->set_quotaUser("u&v");
  EXPECT_EQ(UrlOf(about.get()),
            "about?errorRecovery=true&startChangeId=-9000000000&syncType=2&quotaUser=u%26v");
}

TEST_F(TorvyServiceTest, TenParametersInAlphabeticalOrder) {
  auto list = service_.files().NewListMethod(&credential_);
  list->set_teamTorvyId("t");
  list->set_syncType(1);
  list->set_spaces("torvy");
  list->set_q("trashed = false");
  list->set_pageToken("p");
  list->set_orderBy("title");
  list->set_maxResults(50);
  list->set_includeTeamTorvyItems(true);
  list->set_corpora("default");
  list->set_allProperties(true);
  EXPECT_EQ(UrlOf(list.get()),
            "files?allProperties=true&corpora=default&includeTeamTorvyItems=true&maxResults=50"
            "&orderBy=title&pageToken=p&q=trashed%20%3D%20false&spaces=torvy&syncType=1"
            "&teamTorvyId=t");
}

TEST_F(TorvyServiceTest, RepeatedNamespaces) {
  auto settings = service_.settings().NewListMethod(&credential_);
  settings->mutable_namespace()->append("a");
  settings->mutable_namespace()->append("b");
  EXPECT_EQ(UrlOf(settings.get()), "settings?namespace=a&namespace=b");

  auto empty = service_.settings().NewListMethod(&credential_);
  empty->mutable_namespace();
  empty->set_reason("r");
  EXPECT_EQ(UrlOf(empty.get()), "settings?reason=r");

  auto mixed = service_.settings().NewListMethod(&credential_);
  mixed->set_openTorvy(true);
  mixed->set_mutationPrecondition(false);
  Json::Value values(Json::arrayValue);
  values.append("x y");
  values.append(7);
  values.append(Json::Value(Json::objectValue));
  mixed->set_namespace(values);
  EXPECT_EQ(UrlOf(mixed.get()),
            "settings?mutationPrecondition=false&namespace=x%20y&namespace=7&namespace=&openTorvy=true");
}

TEST_F(TorvyServiceTest, PathValuesAreEscaped) {
  struct Case {
    const char* id;
    const char* url;
  } cases[] = {{"a/../b?x", "files/a%2F..%2Fb%3Fx"},
               {"a b/c", "files/a%20b%2Fc"},
               {"#frag&q=1", "files/%23frag%26q%3D1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(UrlOf(service_.files().NewGetMethod(&credential_, c.id).get()), c.url);
  }
  EXPECT_EQ(UrlOf(service_.files().NewGetMethod(&credential_, std::string_view()).get()), "files/");
  // A query left by the template makes the first parameter join with "&".
  auto get = service_.files().NewGetMethod(&credential_, "f");
  get->set_projection("FULL");
  get->set_use_media_download(true);
  EXPECT_EQ(UrlOf(get.get()), "files/f?projection=FULL&alt=media");
}

TEST_F(TorvyServiceTest, UnknownVariableFails) {
  auto about = service_.about().NewGetMethod(&credential_);
  std::string out;
  util::Status status = about->AppendVariable("fileId", util::UriTemplateConfig(), &out);
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Unknown url variable='fileId'");
  // Compared by whole name.
  auto get = service_.files().NewGetMethod(&credential_, "f");
  EXPECT_FALSE(get->AppendVariable("fileI", util::UriTemplateConfig(), &out).ok());
  EXPECT_FALSE(get->AppendVariable("fileIdx", util::UriTemplateConfig(), &out).ok());
}

TEST_F(TorvyServiceTest, BodyIsTakenAtConstruction) {
  auto body = File::New();
  (*body->MutableStorage())["title"] = "before";
  auto insert = service_.workspaces().NewInsertMethod(&credential_, *body);
  (*body->MutableStorage())["title"] = "after";
  HttpRequest* request = insert->http_request();
  ASSERT_NE(request->FindHeader("Content-Type"), nullptr);
  EXPECT_EQ(*request->FindHeader("Content-Type"), "application/json");
  std::string sent;
  request->content_reader()->ReadRestToString(&sent);
  EXPECT_EQ(sent, "{\"title\":\"before\"}\n");
}

TEST_F(TorvyServiceTest, MediaGoesThroughTheUploader) {
  auto media_only = service_.files().NewInsertMethod(&credential_, nullptr, "text/plain",
                                                     MakeOwnedStringReader("abc"));
  ASSERT_NE(media_only->media_uploader(), nullptr);
  EXPECT_EQ(media_only->http_request()->FindHeader("Content-Type"), nullptr);
  EXPECT_TRUE(media_only->media_uploader()->metadata().empty());

  auto body = File::New();
  (*body->MutableStorage())["title"] = "t";
  auto update = service_.files().NewUpdateMethod(&credential_, "f/1", body.get(), "text/plain",
                                                 MakeOwnedStringReader("abc"));
  ASSERT_NE(update->media_uploader(), nullptr);
  EXPECT_FALSE(update->media_uploader()->metadata().empty());
  ASSERT_TRUE(update->media_uploader()
                  ->BuildRequest(update->http_request(),
                                 [&](const std::string& t, std::string* url) {
                                   return update->BuildUrl(t, url);
                                 })
                  .ok());
  EXPECT_EQ(update->http_request()->url(),
            "https://h/upload/torvy/v2internal/files/f%2F1?uploadType=multipart");
}

class TorvyStandInTest : public ServiceStandInTest {
 protected:
  TorvyStandInTest() : ServiceStandInTest("torvy/v2internal/") {}
  void SetUp() override {
    ServiceStandInTest::SetUp();
    torvy_ = std::make_unique<TorvyService>(NewLoopbackTransport(), server_->HttpsUrl("/"));
  }
  std::unique_ptr<TorvyService> torvy_;
};

TEST_F(TorvyStandInTest, ListAndInsertOverTheWire) {
  testing::ScriptedAnswer list_answer;
  list_answer.body = "{\"items\":[{\"id\":\"a\"}]}";
  testing::ScriptedAnswer insert_answer;
  insert_answer.body = "{\"id\":\"new\"}";
  server_->Script({list_answer, insert_answer});

  auto list = torvy_->files().NewListMethod(&credential_);
  list->set_maxResults(2);
  list->set_fields("items/id");
  ASSERT_TRUE(list->Execute().ok());
  auto files = FileList::New();
  ASSERT_TRUE(ClientServiceRequest::ParseResponse(list->http_request()->response(), files.get()).ok());
  EXPECT_EQ(files->Storage()["items"][0]["id"].asString(), "a");

  auto body = File::New();
  (*body->MutableStorage())["title"] = "n";
  auto insert = torvy_->files().NewInsertMethod(&credential_, body.get(), nullptr, nullptr);
  ASSERT_TRUE(insert->Execute().ok());

  const auto received = server_->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].request_line,
            "GET " + server_->HttpsUrl("/torvy/v2internal/files?maxResults=2&fields=items%2Fid") +
                " HTTP/1.1");
  EXPECT_EQ(received[1].method(), "POST");
  EXPECT_EQ(received[1].body, "{\"title\":\"n\"}\n");
  ASSERT_NE(received[1].Header("Content-Type"), nullptr);
  EXPECT_EQ(*received[1].Header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace torvy_rest
