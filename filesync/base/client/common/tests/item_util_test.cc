/*
 * Checks the helpers that read, judge and stamp a single Item, and those that wrap one in an
 * ItemChange. Several tests are tables: a row names its case, shapes a fresh Item through a lambda
 * or a few values, and states the result that the helper must give. Time comes from a FakeClock,
 * so the stamped dates can be compared exactly. The validation test also reads the log, through a
 * sink that its fixture installs and that is emptied before each row.
 */
#include "filesync/base/client/common/item_util.h"

#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// The prefix is matched with its case and its dash, but nothing has to follow it: "local-" counts
// as a local id although it holds no number.
TEST(ItemUtilTest, LocalIds) {
  EXPECT_TRUE(IsLocalId("local-42"));
  EXPECT_TRUE(IsLocalId("local-"));
  EXPECT_FALSE(IsLocalId("Local-42"));
  EXPECT_FALSE(IsLocalId("local"));
  EXPECT_FALSE(IsLocalId(""));

  struct Case {
    std::string id;
    int64_t stable_id;
  };
  // All the text after the prefix must parse as one signed int64, otherwise the result is 0. In
  // "local--7" the second dash is the sign, which gives -7, while "local-4x" gives 0 and not 4.
  // The row with the NUL byte passes a length of 9 (7 for "local-4", then NUL and "2"), because a
  // constructor without a length would stop at the NUL and yield 4. Its literal is in two pieces
  // so that the 2 isn't read as part of the octal escape.
  const Case kCases[] = {
      {"local-42", 42},
      {"local--7", -7},
      {"local-", 0},
      {"local-4x", 0},
      {"local-9223372036854775807", 9223372036854775807LL},
      {"local-9223372036854775808", 0},   // beyond int64
      {"local--9223372036854775809", 0},  // beyond int64
      {"local-99999999999999999999", 0},
      {std::string("local-4\0"
                   "2",
                   9),
       0},
      {"short", 0},  // shorter than the prefix: an error value, not an exception
      {"", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(StableIdFromLocalId(c.id), c.stable_id) << c.id;
  }
}

TEST(ItemUtilTest, FoldersAndNativeDocuments) {
  Item item;
  EXPECT_FALSE(IsFolder(item));
  item.set_mime_type("application/vnd.zarnex-apps.folder");
  EXPECT_TRUE(IsFolder(item));
  // One extra character must be enough to fail, so the folder test compares the whole type and not
  // a prefix. The native document test below is wider: it accepts the folder type too, but not the
  // bare family name without a dot and a subtype.
  item.set_mime_type("application/vnd.zarnex-apps.folderx");
  EXPECT_FALSE(IsFolder(item));
  EXPECT_TRUE(IsNativeDocumentMimeType("application/vnd.zarnex-apps.document"));
  EXPECT_TRUE(IsNativeDocumentMimeType("application/vnd.zarnex-apps.folder"));
  EXPECT_FALSE(IsNativeDocumentMimeType("application/vnd.zarnex-apps"));
  EXPECT_FALSE(IsNativeDocumentMimeType("application/pdf"));
}

TEST(ItemUtilTest, TeamTorvyRoot) {
  Item item;
  item.set_id("tt");
  // An id alone doesn't make a root; the team id has to be there and match it.
  EXPECT_FALSE(IsTeamTorvyRoot(item));
  item.set_team_torvy_id("tt");
  EXPECT_TRUE(IsTeamTorvyRoot(item));
  item.set_stable_id(5);  // only one of the two stable ids: the id test applies
  EXPECT_TRUE(IsTeamTorvyRoot(item));
  item.set_team_torvy_stable_id(6);  // both stable ids: they decide
  EXPECT_FALSE(IsTeamTorvyRoot(item));
  item.set_team_torvy_stable_id(5);
  // The string ids now differ, "tt" against "other", but the stable ids are both 5 and take
  // precedence.
  item.set_team_torvy_id("other");
  EXPECT_TRUE(IsTeamTorvyRoot(item));
}

TEST(ItemUtilTest, ContentDownloadable) {
  struct Case {
    const char* name;
    std::function<void(Item*)> build;
    bool downloadable;
  };
  // A missing download capability counts as permission; only an explicit false refuses. The
  // restricted flag blocks the download unless the item is also editable. Native documents and
  // folders are refused by their mime type alone.
  const std::vector<Case> cases = {
      {"plain file", [](Item*) {}, true},
      {"download capability false",
       [](Item* i) { i->mutable_capabilities()->set_can_download(false); }, false},
      {"download capability true",
       [](Item* i) { i->mutable_capabilities()->set_can_download(true); }, true},
      {"capabilities without download", [](Item* i) { i->mutable_capabilities(); }, true},
      {"native document", [](Item* i) { i->set_mime_type("application/vnd.zarnex-apps.document"); },
       false},
      {"folder", [](Item* i) { i->set_mime_type("application/vnd.zarnex-apps.folder"); }, false},
      {"restricted, not editable", [](Item* i) { i->set_restricted(true); }, false},
      {"restricted, editable",
       [](Item* i) {
         i->set_restricted(true);
         i->set_editable(true);
       },
       true},
  };
  for (const Case& c : cases) {
    Item item;
    // Set before the row's lambda runs, so that the native document and folder rows can replace
    // it.
    item.set_mime_type("image/png");
    c.build(&item);
    EXPECT_EQ(IsContentDownloadable(item), c.downloadable) << c.name;
  }
}

TEST(ItemUtilTest, StampViewedByMe) {
  FakeClock clock;
  // The clock is set in microseconds while the item stores milliseconds, hence the factor of 1000.
  clock.SetWallMicros(1000000000000LL * 1000);  // 10^12 ms
  const int64_t now = 1000000000000LL;

  struct Case {
    const char* name;
    bool has_recency;
    int64_t recency_age_millis;
    torvy::ds::RecencyReason reason;
    bool keeps;
  };
  // The recency pair is overwritten with the view unless it records a modification by the user
  // less than 15 s old. An age of 5000 ms keeps it; exactly 15000 ms doesn't, so the limit is
  // exclusive. An earlier view is replaced however fresh it is.
  const Case kCases[] = {
      {"modified 5 s ago", true, 5000, torvy::ds::MODIFIED_BY_ME, true},
      {"modified 20 s ago", true, 20000, torvy::ds::MODIFIED_BY_ME, false},
      {"modified exactly 15 s ago", true, 15000, torvy::ds::MODIFIED_BY_ME, false},
      {"viewed 1 s ago", true, 1000, torvy::ds::VIEWED_BY_ME, false},
      {"no recency", false, 0, torvy::ds::RECENCY_REASON_NONE, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Item item;
    // Without recency both fields stay unset, which is not the same input as a date equal to now.
    if (c.has_recency) {
      item.set_recency_date_millis(now - c.recency_age_millis);
      item.set_recency_date_reason(c.reason);
    }
    StampViewedByMe(&item, &clock);
    // Both viewed dates move to now in every row; only the recency pair depends on the case.
    EXPECT_EQ(item.last_viewed_by_me_date_millis(), now);
    EXPECT_EQ(item.last_viewed_or_created_date_millis(), now);
    if (c.keeps) {
      EXPECT_EQ(item.recency_date_millis(), now - c.recency_age_millis);
      EXPECT_EQ(item.recency_date_reason(), c.reason);
    } else {
      EXPECT_EQ(item.recency_date_millis(), now);
      EXPECT_EQ(item.recency_date_reason(), torvy::ds::VIEWED_BY_ME);
    }
  }
}

class ValidateItemTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
};

TEST_F(ValidateItemTest, Cases) {
  struct Case {
    const char* name;
    std::function<void(Item*)> build;
    bool valid;
    const char* message;
  };
  // Dirty content needs a content cache ID above 0, and a missing ID is reported differently from
  // one that is 0 or negative. Setting the etag is what makes an item a cloud item here: it then
  // needs a mime type and, unless that is a native document type, a file size. A size of 0 passes,
  // so the check is for presence and not for value.
  const std::vector<Case> cases = {
      {"local item", [](Item*) {}, true, nullptr},
      {"dirty without entry", [](Item* i) { SetDirtyContentSize(5, i); }, false,
       "Item is missing content cache ID"},
      {"dirty with entry without id",
       [](Item* i) {
         SetDirtyContentSize(5, i);
         LocalContentEntry entry;
         // The entry exists but carries only a revision, so looking for an entry isn't enough; the
         // ID inside it must be checked.
         entry.set_revision_id("r");
         StoreContentEntry(entry, i);
       },
       false, "Item is missing content cache ID"},
      {"dirty with id 0",
       [](Item* i) {
         SetDirtyContentSize(5, i);
         SetContentCacheId(0, i);
       },
       false, "Item has invalid content cache ID: 0"},
      {"dirty with negative id",
       [](Item* i) {
         SetDirtyContentSize(5, i);
         SetContentCacheId(-3, i);
       },
       false, "Item has invalid content cache ID: -3"},
      {"dirty with id",
       [](Item* i) {
         SetDirtyContentSize(5, i);
         SetContentCacheId(3, i);
       },
       true, nullptr},
      {"cloud item without mime type", [](Item* i) { i->set_etag("e"); }, false,
       "Cloud item is missing mime type"},
      {"cloud native document without size",
       [](Item* i) {
         i->set_etag("e");
         i->set_mime_type("application/vnd.zarnex-apps.document");
       },
       true, nullptr},
      {"cloud image without size",
       [](Item* i) {
         i->set_etag("e");
         i->set_mime_type("image/png");
       },
       false, "Cloud item is missing file size"},
      {"cloud image with size",
       [](Item* i) {
         i->set_etag("e");
         i->set_mime_type("image/png");
         i->set_file_size(0);
       },
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    Item item;
    c.build(&item);
    EXPECT_EQ(ValidateItem(item), c.valid);
    if (c.message == nullptr) {
      EXPECT_TRUE(sink_->lines().empty());
    } else {
      // Comparing the whole list also proves that validation stops at the first fault: the item
      // with nothing but an etag lacks both mime type and size, yet only the mime type is
      // reported.
      EXPECT_EQ(sink_->Messages(), std::vector<std::string>({c.message}));
    }
  }
}

TEST(ItemChangeTest, IdsAndItem) {
  Item file;
  file.set_id("f1");
  file.set_stable_id(11);
  file.set_title("t");
  // An ordinary item is identified by item id and stable id, and its content is left out of the
  // change.
  const torvy::ds::ItemChange ids = MakeItemChangeIds(file);
  EXPECT_EQ(ids.item_id(), "f1");
  EXPECT_EQ(ids.stable_id(), 11);
  EXPECT_FALSE(ids.has_team_torvy_id());
  EXPECT_FALSE(ids.has_item());

  const torvy::ds::ItemChange copy = ItemChangeFromItemCopy(file);
  EXPECT_EQ(copy.item().title(), "t");
  EXPECT_EQ(file.title(), "t");

  // ItemChangeFromItem takes the content out of its argument and leaves it empty, so a copy is
  // passed here; `file` is still needed below. ItemChangeFromItemCopy above leaves its source as
  // it was.
  Item moved = file;
  const torvy::ds::ItemChange change = ItemChangeFromItem(&moved);
  EXPECT_EQ(change.item().id(), "f1");
  EXPECT_EQ(moved.ByteSizeLong(), 0u);

  Item root;
  root.set_id("tt");
  root.set_team_torvy_id("tt");
  // A team root is identified by the team id alone; the item id and stable id must stay unset.
  const torvy::ds::ItemChange root_change = MakeItemChangeIds(root);
  EXPECT_EQ(root_change.team_torvy_id(), "tt");
  EXPECT_FALSE(root_change.has_item_id());
  EXPECT_FALSE(root_change.has_stable_id());

  Item renamed_root = root;
  // The item still decides which id field is filled, while the given id supplies the value. The
  // embedded item isn't renamed: the file change below carries "f-new" outside and "f1" inside.
  const torvy::ds::ItemChange with_id = MakeItemChangeWithId(&renamed_root, "tt-new");
  EXPECT_EQ(with_id.team_torvy_id(), "tt-new");
  Item renamed_file = file;
  const torvy::ds::ItemChange file_with_id = MakeItemChangeWithId(&renamed_file, "f-new");
  EXPECT_EQ(file_with_id.item_id(), "f-new");
  EXPECT_EQ(file_with_id.item().id(), "f1");
}

}  // namespace
}  // namespace vasko
