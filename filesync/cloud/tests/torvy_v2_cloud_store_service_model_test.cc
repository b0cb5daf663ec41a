// The REST store against the stand-in's own service model: a cloud query written by the
// store's translation is parsed and answered by the service, page by page; downloads
// read the service's content by ranges (also under an id that must be escaped); the
// service going offline and coming back.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using torvy::ds::ItemQueryRequest;

// Here the server keeps files and works out its answers from them, so no answers are scripted.
// Tests add files with AddFile(), build the store, and then use Query() or Download(), which turn
// the callback interfaces into plain return values.
class ServiceModelTest : public TorvyV2CloudStoreTest {
 protected:
  void SetUp() override {
    TorvyV2CloudStoreTest::SetUp();
    // Checked before the server is used, since the next line dereferences it.
    ASSERT_NE(server_, nullptr);
    server_->ServeFiles(100, "root-1");
  }

  // Goes straight to the server's model, not through the store. Content is optional; tests that
  // only query leave it null.
  void AddFile(const std::string& id, const std::string& title, const std::string& mime_type,
               const std::string& parent, bool trashed, const std::string* content = nullptr) {
    Json::Value fields(Json::objectValue);
    fields["title"] = title;
    fields["mimeType"] = mime_type;
    Json::Value parent_entry(Json::objectValue);
    parent_entry["id"] = parent;
    // The missing "parents" key springs up as null on access, and append turns it into an array
    // with one entry. The labels object on the next line comes into being the same way.
    fields["parents"].append(parent_entry);
    fields["labels"]["trashed"] = trashed;
    server_->EditFile(id, fields, content);
  }

  // Waits for one page. The result stays null if the callback does not come, so callers assert on
  // it before use. The lambda writes to a local, which is why the wait must end before the return.
  std::shared_ptr<InternalQueryPage> Query(int32_t page_size, const ItemQueryRequest& request) {
    std::shared_ptr<InternalQueryPage> page;
    store_->Query(page_size, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
    RunUntil([&] { return page != nullptr; });
    return page;
  }

  // Keeps the order of the response, so tests that compare the ids directly also check their
  // order.
  static std::vector<std::string> Ids(const InternalQueryPage& page) {
    std::vector<std::string> ids;
    for (const auto& item : page.QueryResponse()->item()) ids.push_back(item.id());
    return ids;
  }

  struct Downloaded {
    // Starts as a value other than success, so a download whose final callback does not come can't
    // pass as complete.
    Status status = Status::UNKNOWN_STATUS;
    std::string bytes;
  };
  // Content may arrive in several chunks, which are appended in the order received. Each chunk is
  // answered with SUCCESS to let the download go on, and the separate final callback gives the
  // overall status.
  Downloaded Download(const std::string& id, int64_t offset, int64_t length, int64_t size) {
    Downloaded result;
    bool done = false;
    store_->DownloadContent(
        id, "", offset, length, size, false, nullptr,
        [&](ByteBuffer chunk) {
          result.bytes.append(reinterpret_cast<const char*>(chunk.data()),
                              static_cast<size_t>(chunk.size()));
          return Status::SUCCESS;
        },
        [&](Status status) {
          done = true;
          result.status = status;
        });
    RunUntil([&] { return done; });
    return result;
  }
};

// Sets four conditions that must all hold: title, type, not trashed, and parent. No match kind is
// set for the title, and the first test shows that "report" then also finds a longer title
// containing it.
ItemQueryRequest ReportsInTheRoot() {
  ItemQueryRequest request;
  request.add_title_specs()->set_title("report");
  request.add_mime_type_specs()->set_mime_type("text/plain");
  request.set_trashed(false);
  request.add_parent_specs()->set_id("root-1");
  return request;
}

// Files b, c, d and e each break just one condition: type, trashed, title and parent. A condition
// lost in translation would therefore let exactly one wrong file through. Only a and f fit.
TEST_F(ServiceModelTest, ACloudQueryIsParsedAndAnsweredByTheServicePageByPage) {
  AddFile("a", "report", "text/plain", "root-1", false);
  AddFile("b", "report", "image/png", "root-1", false);
  AddFile("c", "report", "text/plain", "root-1", true);
  AddFile("d", "notes", "text/plain", "root-1", false);
  AddFile("e", "report", "text/plain", "elsewhere", false);
  AddFile("f", "it's the report", "text/plain", "root-1", false);
  MakeStore();
  // A page size of 1 with two matches forces a second page: a comes first with has_more set, then
  // f without it.
  std::shared_ptr<InternalQueryPage> page = Query(1, ReportsInTheRoot());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->QueryResponse()->status(), Status::SUCCESS)
      << page->QueryResponse()->status_message();
  EXPECT_EQ(Ids(*page), std::vector<std::string>{"a"});
  EXPECT_TRUE(page->QueryResponse()->has_more());
  EXPECT_NE(RequestLines().at(0).find("q="), std::string::npos) << RequestLines().at(0);

  std::shared_ptr<InternalQueryPage> next;
  // The next page is asked of the page itself, not of the store, so the first page must still be
  // held here.
  page->GetNextInternalQueryPage([&](std::shared_ptr<InternalQueryPage> p) { next = p; });
  RunUntil([&] { return next != nullptr; });
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->QueryResponse()->status(), Status::SUCCESS);
  EXPECT_EQ(Ids(*next), std::vector<std::string>{"f"});
  EXPECT_FALSE(next->QueryResponse()->has_more());
}

TEST_F(ServiceModelTest, ATitleWithAQuoteEmojiAndNulIsFoundExactly) {
  // The NUL is added as a separate char because it would end a string literal passed as a C
  // string. The four escaped bytes are one emoji in UTF-8, and the title goes on after the NUL
  // with "b".
  const std::string title = std::string("it's \xF0\x9F\x98\x80 a ") + '\0' + "b";
  AddFile("q", title, "text/plain", "root-1", false);
  // Begins like the title searched for, so the test also shows that a shorter title with the same
  // start is not returned.
  AddFile("r", "it's", "text/plain", "root-1", false);
  MakeStore();
  ItemQueryRequest request;
  torvy::ds::TitleSpec* title_spec = request.add_title_specs();
  title_spec->set_title(title);
  title_spec->set_match_kind(torvy::ds::TitleSpec::EXACT);
  std::shared_ptr<InternalQueryPage> page = Query(10, request);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->QueryResponse()->status(), Status::SUCCESS);
  ASSERT_EQ(Ids(*page), std::vector<std::string>{"q"});
  EXPECT_EQ(page->QueryResponse()->item(0).title(), title);
}

// Whatever a user types as a title, the query means "this title": quotes, backslashes
// (a trailing one too) and query text inside it never end the value or add terms.
TEST_F(ServiceModelTest, HostileTitlesAreFoundExactlyAndChangeNothingElse) {
  // In the C++ source every backslash is doubled: the first title really ends in one backslash,
  // and the third is a backslash followed by a quote. Several titles contain others, which the
  // containing search below relies on.
  const std::vector<std::string> titles = {
      "ends\\",
      "a\\b",
      "\\'",
      "\\\\",
      "''",
      "x\\' or title contains '",
      "' or title != '",
      "') or (title contains '",
      "\\' or trashed = true or title = '",
  };
  for (size_t i = 0; i < titles.size(); ++i) {
    AddFile("t" + std::to_string(i), titles[i], "text/plain", "root-1", false);
  }
  // Matches none of the titles, so it must be absent from every result. A condition such as title
  // != '' slipping into the query would bring it in.
  AddFile("decoy", "decoy", "text/plain", "root-1", false);
  MakeStore();
  for (size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE("title " + titles[i]);
    for (const torvy::ds::TitleSpec::MatchKind kind :
         {torvy::ds::TitleSpec::EXACT, torvy::ds::TitleSpec::CONTAINS}) {
      ItemQueryRequest request;
      torvy::ds::TitleSpec* title_spec = request.add_title_specs();
      title_spec->set_title(titles[i]);
      title_spec->set_match_kind(kind);
      // 100 is more than the ten files added, so one page holds all matches and no paging is
      // needed.
      std::shared_ptr<InternalQueryPage> page = Query(100, request);
      ASSERT_NE(page, nullptr);
      ASSERT_EQ(page->QueryResponse()->status(), Status::SUCCESS)
          << page->QueryResponse()->status_message();
      // Every file whose title holds (or is) this one, and no other.
      std::vector<std::string> expected;
      // Works out the expected ids with plain string comparison. For titles[2], a backslash and a
      // quote, EXACT gives only t2, while CONTAINS gives t2, t5 and t8.
      for (size_t j = 0; j < titles.size(); ++j) {
        const bool match = kind == torvy::ds::TitleSpec::EXACT
                               ? titles[j] == titles[i]
                               : titles[j].find(titles[i]) != std::string::npos;
        if (match) expected.push_back("t" + std::to_string(j));
      }
      std::vector<std::string> found = Ids(*page);
      // Both lists are sorted because only the set of files matters here, not the order in which
      // the service returns them.
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found, expected) << "kind " << kind;
    }
  }
}

TEST_F(ServiceModelTest, DownloadsReadTheServicesContentByRangesUnderAnEscapedId) {
  std::string content = PatternedBytes(150000);
  // The slash, question mark and percent sign all have a meaning in a URL. Unescaped, they would
  // split the path, start the query or begin an escape, and the file would not be found.
  const std::string id = "a/b?c%d";
  AddFile(id, "big", "application/octet-stream", "root-1", false, &content);
  MakeStore();
  std::string joined;
  // 150000 bytes give three ranges, at offsets 0, 65536 and 131072. The last still asks for 65536
  // bytes although only 18928 remain, so it also covers a range that runs past the end.
  for (int64_t offset = 0; offset < static_cast<int64_t>(content.size()); offset += 65536) {
    const Downloaded part = Download(id, offset, 65536, static_cast<int64_t>(content.size()));
    ASSERT_EQ(part.status, Status::SUCCESS) << "offset " << offset;
    joined += part.bytes;
  }
  // Compared with == inside EXPECT_TRUE so that a failure prints the joined size instead of two
  // strings of 150000 bytes.
  EXPECT_TRUE(joined == content) << joined.size();
}

TEST_F(ServiceModelTest, OfflineRefusesConnectionsAndOnlineServesAgain) {
  AddFile("a", "report", "text/plain", "root-1", false);
  MakeStore();
  server_->SetOffline(true);
  // Taken after going offline, so that the unchanged count below shows the refused query did not
  // reach the server as a request.
  const size_t heard = server_->Requests().size();
  std::shared_ptr<InternalQueryPage> refused = Query(10, ReportsInTheRoot());
  // Being offline still yields a page, with a failure status in its response; the caller gets no
  // null and no endless wait.
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(refused->QueryResponse()->status(), Status::SUCCESS);
  EXPECT_EQ(server_->Requests().size(), heard);
  server_->SetOffline(false);
  // The same store and the same query work again once the server is back, so the earlier failure
  // leaves nothing behind that has to be reset.
  std::shared_ptr<InternalQueryPage> served = Query(10, ReportsInTheRoot());
  ASSERT_NE(served, nullptr);
  ASSERT_EQ(served->QueryResponse()->status(), Status::SUCCESS);
  EXPECT_EQ(Ids(*served), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
