// The answers a connection keeps for its transactions: each is used while it holds, and each
// change that makes it stale (a row written on the connection, a rollback, another
// connection's commit, a table rebuilt or emptied without the update hook) drops it.
#include "filesync/store/client/common/sqlite_row_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using testing::RawDb;
using testing::TempDir;

constexpr int64_t kItem = 7;
constexpr char kCloudId[] = "cloud-a";

std::string ItemRowSql(int64_t stable_id, const std::string& id) {
  torvy::ds::Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title("t");
  std::string hex;
  for (unsigned char c : item.SerializeAsString()) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, is_owner, is_folder, "
         "is_tombstone, local_title, subscribed) VALUES (" +
         std::to_string(stable_id) + ", '" + id + "', x'" + hex + "', 0, 0, 0, 0, 't', 0)";
}

class SqliteRowAnswersTest : public ::testing::Test {
 public:
  void Exec(const std::string& sql) { ASSERT_EQ(db_->ExecuteQuery(sql), Status::SUCCESS) << sql; }

 protected:
  void SetUp() override {
    db_ = std::make_unique<SqliteDatabase>(path_, SqliteDatabaseOptions(), nullptr, nullptr,
                                           nullptr);
    ASSERT_EQ(db_->Initialize(nullptr), Status::SUCCESS);
    ASSERT_EQ(CreateTables(kSchemaGroupFs, db_.get()), Status::SUCCESS);
    Exec(ItemRowSql(1, "other"));
    Exec("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (1, 'other')");
  }

  // The three answers as the store's reads give them now.
  Status ItemLookup() {
    torvy::ds::Item item;
    return GetItemByStableIdInternal(kItem, db_.get(), &item);
  }
  int PropertyCount() {
    torvy::ds::Item item;
    item.set_stable_id(kItem);
    EXPECT_EQ(MergeLocalProperties(&item, nullptr, db_.get()), Status::SUCCESS);
    return item.property_size();
  }
  int64_t CloudIdLookup() {
    int64_t stable_id = -1;
    EXPECT_EQ(GetStableIdByItemIdInternal(kCloudId, db_.get(), &stable_id), Status::SUCCESS);
    return stable_id;
  }

  TempDir dir_;
  std::string path_ = dir_.File("db");
  std::unique_ptr<SqliteDatabase> db_;
};

// A planted answer that no change followed is what the reads give, inside the transaction
// and in the next one: the answers are used, so a stale one would be seen. Outside a
// transaction none is used.
TEST_F(SqliteRowAnswersTest, APlantedAnswerIsUsedUntilSomethingChanges) {
  Exec(ItemRowSql(kItem, "mine"));
  Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
  Exec("BEGIN");
  SqliteRowAnswers* answers = db_->UsableRowAnswers();
  ASSERT_NE(answers, nullptr);
  answers->RememberAbsentItem(kItem);
  answers->RememberWithoutProperties(kItem);
  answers->RememberCloudId(kCloudId, 42);
  EXPECT_EQ(ItemLookup(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(PropertyCount(), 0);
  EXPECT_EQ(CloudIdLookup(), 42);
  Exec("END");
  EXPECT_EQ(db_->UsableRowAnswers(), nullptr);
  EXPECT_EQ(ItemLookup(), Status::SUCCESS);
  EXPECT_EQ(PropertyCount(), 1);
  EXPECT_EQ(CloudIdLookup(), 0);
  Exec("BEGIN");
  EXPECT_EQ(ItemLookup(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(PropertyCount(), 0);
  EXPECT_EQ(CloudIdLookup(), 42);
  Exec("END");
}

// Each case reads the three answers inside a transaction (an item without a row, an item
// without property rows, a cloud id held by one row), makes them stale one way, and reads
// them again in a transaction: every read must give what the rows now say.
TEST_F(SqliteRowAnswersTest, EveryChangeThatMakesAnAnswerStaleDropsIt) {
  struct Case {
    const char* name;
    // Committed before the transaction that reads the answers, which then removes its rows
    // again; set, the change is that transaction's rollback.
    std::function<void(SqliteRowAnswersTest*)> before;
    std::function<void(SqliteRowAnswersTest*)> change;  // run after them, inside their transaction
    bool end_first;  // the change runs after the first transaction ends
  };
  const std::string raw_path = path_;
  const Case cases[] = {
      {"rows written in the same transaction", nullptr,
       [](SqliteRowAnswersTest* t) {
         t->Exec(ItemRowSql(kItem, "mine"));
         t->Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
         t->Exec("UPDATE stable_ids SET cloud_id = 'moved' WHERE stable_id = 5");
         t->Exec("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (6, 'cloud-a')");
       },
       false},
      {"rows written outside a transaction between the two", nullptr,
       [](SqliteRowAnswersTest* t) {
         t->Exec(ItemRowSql(kItem, "mine"));
         t->Exec("INSERT OR REPLACE INTO item_properties VALUES (7, 'k', 1, 2)");
         t->Exec("INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (5, 'other-b')");
       },
       true},
      {"another connection commits between the two", nullptr,
       [raw_path](SqliteRowAnswersTest*) {
         RawDb other(raw_path);
         other.Exec(ItemRowSql(kItem, "mine"));
         other.Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
         other.Exec("DELETE FROM stable_ids WHERE stable_id = 5");
       },
       true},
      {"the transaction that read them rolls back",
       [](SqliteRowAnswersTest* t) {
         // The answers are read after rows that the rollback restores were removed.
         t->Exec(ItemRowSql(kItem, "mine"));
         t->Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
         t->Exec("UPDATE stable_ids SET cloud_id = 'elsewhere' WHERE stable_id = 5");
       },
       [](SqliteRowAnswersTest* t) { t->Exec("ROLLBACK"); }, false},
      {"the tables emptied without the update hook", nullptr,
       [](SqliteRowAnswersTest* t) {
         t->Exec("DELETE FROM stable_ids");
         t->Exec(ItemRowSql(kItem, "mine"));
         t->Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
       },
       false},
      {"a table dropped and made again", nullptr,
       [](SqliteRowAnswersTest* t) {
         t->Exec("DROP TABLE stable_ids");
         t->Exec("CREATE TABLE stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL, cloud_id TEXT)");
         t->Exec(ItemRowSql(kItem, "mine"));
         t->Exec("INSERT INTO item_properties VALUES (7, 'k', 1, 2)");
       },
       false},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      db_.reset();
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::remove((path_ + suffix).c_str());
      }
      SetUp();
    }
    first = false;
    Exec("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (5, 'cloud-a')");
    const bool rolls_back = c.before != nullptr;
    if (rolls_back) c.before(this);
    Exec("BEGIN");
    if (rolls_back) {
      // Inside the transaction that rolls back: the rows go, then the answers are read.
      Exec("DELETE FROM items WHERE stable_id = 7");
      Exec("DELETE FROM item_properties WHERE item_stable_id = 7");
      Exec("UPDATE stable_ids SET cloud_id = 'cloud-a' WHERE stable_id = 5");
    }
    ASSERT_EQ(ItemLookup(), Status::UNAVAILABLE_RESOURCE);
    ASSERT_EQ(PropertyCount(), 0);
    ASSERT_EQ(CloudIdLookup(), 5);
    if (c.end_first) Exec("END");
    c.change(this);
    if (!c.end_first && !rolls_back) Exec("END");
    // The truth, read by another connection.
    RawDb raw(path_);
    const bool item_row = raw.Int("SELECT COUNT(*) FROM items WHERE stable_id = 7") == 1;
    const int properties = static_cast<int>(
        raw.Int("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 7"));
    const auto held = raw.Rows("SELECT stable_id FROM stable_ids WHERE cloud_id = 'cloud-a'");
    const int64_t holder = held.size() == 1 ? std::stoll(held[0]) : 0;
    Exec("BEGIN");
    EXPECT_EQ(ItemLookup(), item_row ? Status::SUCCESS : Status::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(PropertyCount(), properties);
    if (held.size() <= 1) {
      EXPECT_EQ(CloudIdLookup(), holder);
    } else {
      int64_t stable_id = 0;
      EXPECT_EQ(GetStableIdByItemIdInternal(kCloudId, db_.get(), &stable_id),
                Status::SQLITE_LOCAL_STORE_ERROR);
    }
    Exec("END");
  }
}

// The store's mapping writer announces its row: the answers of other cloud ids stay, the
// cloud id it wrote answers its row, and the cloud id the row held before answers nothing.
TEST_F(SqliteRowAnswersTest, AnAnnouncedMappingWriteKeepsTheOtherAnswers) {
  Exec("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (5, 'cloud-a')");
  Exec("BEGIN");
  int64_t stable_id = 0;
  ASSERT_EQ(GetStableIdByItemIdInternal("other", db_.get(), &stable_id), Status::SUCCESS);
  ASSERT_EQ(stable_id, 1);
  ASSERT_EQ(CloudIdLookup(), 5);
  SqliteRowAnswers* answers = db_->UsableRowAnswers();
  ASSERT_NE(answers, nullptr);
  answers->AnnounceMappingWrite(5, "cloud-b");
  Exec("INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (5, 'cloud-b')");
  answers->EndMappingWrite();
  // Planted: were the other answers dropped, this read would see the row, not the plant.
  answers->RememberCloudId("other", 77);
  EXPECT_EQ(CloudIdLookup(), 0);
  ASSERT_EQ(GetStableIdByItemIdInternal("other", db_.get(), &stable_id), Status::SUCCESS);
  EXPECT_EQ(stable_id, 77);
  // An unannounced write drops every cloud-id answer.
  Exec("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (8, 'unrelated')");
  ASSERT_EQ(GetStableIdByItemIdInternal("other", db_.get(), &stable_id), Status::SUCCESS);
  EXPECT_EQ(stable_id, 1);
  Exec("END");
}

// The store's property writer announces its item: that item's answer goes, the other items'
// stay; a property row written unannounced drops every item's.
TEST_F(SqliteRowAnswersTest, AnAnnouncedPropertyWriteKeepsTheOtherItemsAnswers) {
  Exec("BEGIN");
  for (int64_t stable_id : {int64_t{7}, int64_t{8}}) {
    torvy::ds::Item item;
    item.set_stable_id(stable_id);
    ASSERT_EQ(MergeLocalProperties(&item, nullptr, db_.get()), Status::SUCCESS);
  }
  SqliteRowAnswers* answers = db_->UsableRowAnswers();
  ASSERT_NE(answers, nullptr);
  ASSERT_TRUE(answers->KnownWithoutProperties(7));
  ASSERT_TRUE(answers->KnownWithoutProperties(8));
  torvy::ds::Item written;
  written.set_stable_id(8);
  torvy::ds::LocalOnlyProperty* property = written.add_property();
  property->set_key("k");
  property->set_int_value(3);
  ASSERT_EQ(PersistLocalOnlyProperties(written, nullptr, db_.get()), Status::SUCCESS);
  torvy::ds::Item read;
  read.set_stable_id(8);
  ASSERT_EQ(MergeLocalProperties(&read, nullptr, db_.get()), Status::SUCCESS);
  EXPECT_EQ(read.property_size(), 1);
  EXPECT_TRUE(answers->KnownWithoutProperties(7));
  Exec("INSERT INTO item_properties VALUES (9, 'k', 1, 2)");
  EXPECT_FALSE(answers->KnownWithoutProperties(7));
  Exec("END");
}

}  // namespace
}  // namespace vasko
