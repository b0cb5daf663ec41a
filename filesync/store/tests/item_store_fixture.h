// A fixture of the item and query tests: a SQLite store on a private temporary directory,
// opened and given a root folder, with the context its item operations work with, a
// metrics delegate that counts assertion reports and adjustable local-title rules.

#ifndef FILESYNC_STORE_TESTS_ITEM_STORE_FIXTURE_H_
#define FILESYNC_STORE_TESTS_ITEM_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_store_context.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace testing {

class CountingMetricsDelegate : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  int assertions = 0;
};

// Title rules whose hash is the title's length (so that collisions are easy to make) and
// whose case sensitivity can be switched.
class TestTitleRules : public LocalTitleRules {
 public:
  uint32_t HashLocalTitle(const std::string& title) const override {
    return static_cast<uint32_t>(title.size());
  }
  bool AreLocalTitlesCaseSensitive() const override { return case_sensitive; }
  bool MatchLocalTitle(const std::string& stored, const std::string& given) const override {
    if (case_sensitive) return stored == given;
    if (stored.size() != given.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(stored[i])) !=
          std::tolower(static_cast<unsigned char>(given[i]))) {
        return false;
      }
    }
    return true;
  }
  bool case_sensitive = true;
};

class ItemStoreFixture : public ::testing::Test {
 protected:
  static constexpr const char* kRootId = "root-cloud-id";

  // Opens the store in `schema_group` (2 full layout, 4 file-system layout) and sets the
  // root folder. The store is initialized with `default_fields`, or every field when null.
  void OpenStore(int32_t schema_group = 2, const std::set<int32_t>* default_fields = nullptr) {
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(schema_group));
    store_ = std::make_shared<SqliteStoreImpl>(
        dir_.File("db"), std::make_shared<SqliteStoreCache>(), nullptr, nullptr, &metrics_);
    Status result = Status::UNKNOWN_STATUS;
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    if (default_fields != nullptr) fields = *default_fields;
    store_->Initialize(options, fields, nullptr, 0, [&](Status status) { result = status; });
    ASSERT_EQ(result, Status::SUCCESS);
    context_.store = store_.get();
    context_.titles = &titles_;
    context_.query_connection = std::shared_ptr<SqliteDatabase>(store_, store_->query_database());
    store_->SetRootId(kRootId, [&](Status status) { result = status; });
    ASSERT_EQ(result, Status::SUCCESS);
    ASSERT_EQ(store_->GetStableId(kRootId, &root_stable_id_), Status::SUCCESS);
  }

  // An item with a title, a MIME type, a local title and its parents' ids and stable ids.
  static torvy::ds::Item MakeItem(int64_t stable_id, const std::string& title,
                                  const std::vector<int64_t>& parents = {},
                                  const std::string& mime_type = "text/plain") {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type(mime_type);
    item.set_subscribed(true);
    for (int64_t parent : parents) {
      item.add_parent("cloud-" + std::to_string(parent));
      item.add_parent_stable_id(parent);
    }
    torvy::ds::LocalOnlyProperty* local_title = item.add_property();
    local_title->set_key("local-title");
    local_title->set_string_value(title);
    return item;
  }

  static PersistItemOptions AllFlags() { return AllPersistFlags(); }

  Status Persist(torvy::ds::Item item, PersistItemOptions options = AllFlags()) {
    return SqliteItemWriter(context_).PersistItem(&item, options);
  }

  // Begins a transaction on the store (the writes of a test run in one when it asks).
  int64_t Begin() {
    int64_t id = 0;
    store_->BeginTransaction([&](Status status, int64_t transaction_id) {
      EXPECT_EQ(status, Status::SUCCESS);
      id = transaction_id;
    });
    return id;
  }
  void Commit(int64_t id) {
    store_->CommitTransaction(id, [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
  }

  TempDir dir_;
  CountingMetricsDelegate metrics_;
  TestTitleRules titles_;
  std::shared_ptr<SqliteStoreImpl> store_;
  SqliteStoreContext context_;
  int64_t root_stable_id_ = 0;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_ITEM_STORE_FIXTURE_H_
