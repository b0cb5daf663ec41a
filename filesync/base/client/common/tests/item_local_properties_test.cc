/*
 * Checks the helpers that keep device-side state of an item in its list of key and value
 * properties. Readers take the first record whose key matches exactly and fall back to a default;
 * setters write to that same record or append one. Content entries are whole messages stored in a
 * record's bytes value, so loading one can fail, and the fixture's log sink lets tests see what
 * was reported. Swaps exchange such records between two items and leave the other properties
 * alone.
 */
#include "filesync/base/client/common/item_local_properties.h"

#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/local_property.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

// Always appends, even when the key is already there, which is how the tests build duplicate keys.
// The returned pointer belongs to the item.
LocalOnlyProperty* AddProperty(Item* item, const std::string& key) {
  LocalOnlyProperty* property = item->add_property();
  property->set_key(key);
  return property;
}

LocalContentEntry Entry(int64_t id, const std::string& revision, int64_t size) {
  LocalContentEntry entry;
  entry.set_id(id);
  entry.set_revision_id(revision);
  entry.set_revision_size(size);
  return entry;
}

class ItemLocalPropertiesTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every test here installs a sink of its
  // own. The plain TEST cases in between do not capture the log.
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
};

TEST_F(ItemLocalPropertiesTest, AnItemWithoutPropertiesReadsTheDefaults) {
  const Item item;
  // An absent size reads as -1, which keeps it apart from a real size of 0. The date and the cache
  // id use 0 instead, so telling absent from zero takes their Has functions.
  EXPECT_EQ(GetDirtyContentSize(item), -1);
  EXPECT_FALSE(HasDirtyContentSize(item));
  EXPECT_EQ(GetLocalContentModifiedDate(item), 0);
  EXPECT_FALSE(IsPinned(item));
  EXPECT_FALSE(IsDoNotUploadItem(item));
  EXPECT_EQ(GetLocalTitle(item), "");
  EXPECT_FALSE(HasLocalTitle(item));
  // The entry is filled beforehand to show that loading from an item without a record empties it.
  // That load still returns true, because a missing entry is not an error.
  LocalContentEntry entry = Entry(9, "r", 1);
  EXPECT_TRUE(LoadContentEntry(item, &entry));
  EXPECT_EQ(entry.ByteSizeLong(), 0u);
  EXPECT_TRUE(AreContentEntriesValid(item));
  EXPECT_EQ(GetContentCacheId(item), 0);
  EXPECT_FALSE(HasContentCacheId(item));
  EXPECT_EQ(GetContentEntryRevisionSize(item), -1);
  EXPECT_TRUE(GetInactiveContentEntries(item).empty());
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(ItemLocalPropertiesTest, LookupTakesTheFirstExactKey) {
  Item item;
  // Differs only in case, so the lookup passes over it. The first "pinned" then decides with
  // false, and the later true is never reached.
  AddProperty(&item, "Pinned")->set_bool_value(true);
  AddProperty(&item, "pinned")->set_bool_value(false);
  AddProperty(&item, "pinned")->set_bool_value(true);
  EXPECT_FALSE(IsPinned(item));
  // Compares addresses: the lookup returns the item's own record, not a copy.
  EXPECT_EQ(FindLocalProperty("pinned", item), &item.property(1));
  AddProperty(&item, "local-title")->set_string_value("on device");
  AddProperty(&item, "do-not-upload")->set_bool_value(true);
  EXPECT_EQ(GetLocalTitle(item), "on device");
  EXPECT_TRUE(IsDoNotUploadItem(item));
  EXPECT_EQ(FindLocalTitle(item), &item.property(3));
}

TEST_F(ItemLocalPropertiesTest, LocalPropertyMatchesByTheFiltersValueKind) {
  Item item;
  // One record carries an int and a bool at once, so the value kind set in the filter decides
  // which of them is compared.
  LocalOnlyProperty* property = AddProperty(&item, "k");
  property->set_int_value(5);
  property->set_bool_value(true);

  struct Case {
    const char* name;
    std::function<void(LocalOnlyProperty*)> filter;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"key only", [](LocalOnlyProperty*) {}, true},
      {"equal int", [](LocalOnlyProperty* f) { f->set_int_value(5); }, true},
      {"other int", [](LocalOnlyProperty* f) { f->set_int_value(6); }, false},
      {"equal bool", [](LocalOnlyProperty* f) { f->set_bool_value(true); }, true},
      {"bool wins over int",
       [](LocalOnlyProperty* f) {
         // The bool matches and the int does not (6 against 5), yet the filter matches, because
         // the int is not looked at once the filter has a bool.
         f->set_bool_value(true);
         f->set_int_value(6);
       },
       true},
      {"string required on the item", [](LocalOnlyProperty* f) { f->set_string_value(""); }, false},
      {"other key", [](LocalOnlyProperty* f) { f->set_key("K"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalOnlyProperty filter;
    filter.set_key("k");
    // Runs after the key is set, so that a case can replace the key, as the last one does.
    c.filter(&filter);
    EXPECT_EQ(LocalPropertyMatches(filter, item), c.matches);
  }
}

TEST_F(ItemLocalPropertiesTest, DirtyContentSizeSetClearAndSwap) {
  Item a, b;
  SetDirtyContentSize(10, &a);
  EXPECT_EQ(GetDirtyContentSize(a), 10);
  // Swapping with an item that has no size moves the value over and leaves the first item without
  // one. When both have a size, as below, the two trade places.
  SwapDirtyContentSize(&a, &b);
  EXPECT_FALSE(HasDirtyContentSize(a));
  EXPECT_EQ(GetDirtyContentSize(b), 10);

  SetDirtyContentSize(3, &a);
  SwapDirtyContentSize(&a, &b);
  EXPECT_EQ(GetDirtyContentSize(a), 10);
  EXPECT_EQ(GetDirtyContentSize(b), 3);

  ClearDirtyContentSize(&a);
  EXPECT_FALSE(HasDirtyContentSize(a));
  // Clearing removes the whole record instead of leaving a key without a value.
  EXPECT_EQ(a.property_size(), 0);
}

TEST_F(ItemLocalPropertiesTest, LocalContentModifiedDateSetClearAndSwap) {
  Item a, b;
  SetLocalContentModifiedDate(1234, &a);
  AddProperty(&b, "other")->set_int_value(1);
  SwapLocalContentModifiedDate(&a, &b);
  EXPECT_FALSE(HasLocalContentModifiedDate(a));
  EXPECT_EQ(GetLocalContentModifiedDate(b), 1234);
  // The unrelated property of b stays beside the record that moved in.
  EXPECT_EQ(b.property_size(), 2);
  ClearLocalContentModifiedDate(&b);
  EXPECT_EQ(b.property_size(), 1);
}

TEST(SetInt64LocalPropertyTest, ReportsWhetherTheValueChanged) {
  Item item;
  // The record starts with a string only, so the first set finds the key but no int and reports a
  // change.
  LocalOnlyProperty* existing = AddProperty(&item, "n");
  existing->set_string_value("kept");
  EXPECT_TRUE(SetInt64LocalProperty("n", 4, &item));
  EXPECT_FALSE(SetInt64LocalProperty("n", 4, &item));
  EXPECT_TRUE(SetInt64LocalProperty("n", 5, &item));
  ASSERT_EQ(item.property_size(), 1);
  EXPECT_EQ(item.property(0).int_value(), 5);
  EXPECT_EQ(item.property(0).string_value(), "kept");  // other values stay
  // Zero is also what an absent int reads as, but storing it still creates a record and counts as
  // a change.
  EXPECT_TRUE(SetInt64LocalProperty("m", 0, &item));
  EXPECT_EQ(item.property_size(), 2);
  EXPECT_TRUE(item.property(1).has_int_value());
}

// The three setters on one property list: which record they find, which value field
// they write and what they answer.
TEST(LocalPropertySettersTest, FirstRecordOfTheKeyTakesTheValueAndOtherKindsStay) {
  // An item without properties: one record appended, then an identical call is a no-op.
  Item empty;
  EXPECT_TRUE(SetBoolLocalProperty("pinned", true, &empty));
  EXPECT_FALSE(SetBoolLocalProperty("pinned", true, &empty));
  EXPECT_TRUE(SetStringLocalProperty("local-title", "a", &empty));
  EXPECT_FALSE(SetStringLocalProperty("local-title", "a", &empty));
  EXPECT_TRUE(SetInt64LocalProperty("modified-date", 7, &empty));
  EXPECT_FALSE(SetInt64LocalProperty("modified-date", 7, &empty));
  ASSERT_EQ(empty.property_size(), 3);
  EXPECT_EQ(empty.property(0).key(), "pinned");
  EXPECT_TRUE(empty.property(0).bool_value());
  EXPECT_EQ(empty.property(1).string_value(), "a");
  EXPECT_EQ(empty.property(2).int_value(), 7);

  // A string record under "pinned" takes the bool beside its string.
  Item mixed;
  AddProperty(&mixed, "pinned")->set_string_value("yes");
  EXPECT_TRUE(SetBoolLocalProperty("pinned", true, &mixed));
  ASSERT_EQ(mixed.property_size(), 1);
  EXPECT_TRUE(mixed.property(0).bool_value());
  EXPECT_EQ(mixed.property(0).string_value(), "yes");
  // false is a value too: absent reads as false, yet setting it answers true once.
  Item unset;
  EXPECT_TRUE(SetBoolLocalProperty("dirty-handle", false, &unset));
  EXPECT_TRUE(unset.property(0).has_bool_value());
  EXPECT_FALSE(SetBoolLocalProperty("dirty-handle", false, &unset));

  // Values that differ only in the upper 32 bits differ.
  Item wide;
  // Both values have zero in their lower 32 bits, so a comparison cut to 32 bits would report the
  // second as unchanged. The last value then differs in the lowest bit alone.
  EXPECT_TRUE(SetInt64LocalProperty("local-content-size", int64_t{1} << 32, &wide));
  EXPECT_TRUE(SetInt64LocalProperty("local-content-size", int64_t{2} << 32, &wide));
  EXPECT_FALSE(SetInt64LocalProperty("local-content-size", int64_t{2} << 32, &wide));
  EXPECT_TRUE(SetInt64LocalProperty("local-content-size", (int64_t{2} << 32) | 1, &wide));
  EXPECT_EQ(wide.property(0).int_value(), (int64_t{2} << 32) | 1);

  // Two records of one key: only the first is read and written.
  Item twice;
  AddProperty(&twice, "offlineStatus")->set_int_value(1);
  AddProperty(&twice, "offlineStatus")->set_int_value(2);
  EXPECT_FALSE(SetInt64LocalProperty("offlineStatus", 1, &twice));
  // The second record already holds 2, but the first holds 1, so this is a change, and it is made
  // in the first record.
  EXPECT_TRUE(SetInt64LocalProperty("offlineStatus", 2, &twice));
  ASSERT_EQ(twice.property_size(), 2);
  EXPECT_EQ(twice.property(0).int_value(), 2);
  EXPECT_EQ(twice.property(1).int_value(), 2);
  EXPECT_TRUE(SetInt64LocalProperty("offlineStatus", 3, &twice));
  EXPECT_EQ(twice.property(1).int_value(), 2);

  // Keys match by their bytes and length: a key with an embedded NUL is another key.
  Item bytes;
  // The explicit length keeps all seven bytes. Without it the string would end at the NUL and the
  // key would be "pin", the one set next.
  AddProperty(&bytes, std::string("pin\0ned", 7))->set_bool_value(true);
  EXPECT_TRUE(SetBoolLocalProperty("pin", true, &bytes));
  EXPECT_EQ(bytes.property_size(), 2);

  // The empty string is a value: absent becomes present, present-and-empty is unchanged.
  Item blank;
  AddProperty(&blank, "local-title")->set_int_value(4);
  EXPECT_TRUE(SetStringLocalProperty("local-title", "", &blank));
  EXPECT_TRUE(blank.property(0).has_string_value());
  EXPECT_EQ(blank.property(0).int_value(), 4);
  EXPECT_FALSE(SetStringLocalProperty("local-title", "", &blank));
  // A single NUL byte is one character long, so it differs from the empty string stored before it.
  EXPECT_TRUE(SetStringLocalProperty("local-title", std::string("\0", 1), &blank));
}

TEST_F(ItemLocalPropertiesTest, ContentEntryRoundTripAndSetters) {
  Item item;
  StoreContentEntry(Entry(7, "rev1", 100), &item);
  EXPECT_EQ(GetContentCacheId(item), 7);
  EXPECT_TRUE(HasContentCacheId(item));
  std::string revision;
  EXPECT_TRUE(GetContentEntryRevisionId(item, &revision));
  EXPECT_EQ(revision, "rev1");
  EXPECT_TRUE(HasContentEntryRevisionId(item));
  EXPECT_EQ(GetContentEntryRevisionSize(item), 100);

  SetContentCacheId(8, &item);
  SetContentEntryItemAndRevisionId("item-x", "rev2", &item);
  SetContentEntryRevisionSize(200, &item);
  // The three setters updated the one stored entry in place, each keeping what the others had
  // written, and added no further record.
  ASSERT_EQ(item.property_size(), 1);
  LocalContentEntry entry;
  ASSERT_TRUE(LoadContentEntry(item, &entry));
  EXPECT_EQ(entry.id(), 8);
  EXPECT_EQ(entry.item_id(), "item-x");
  EXPECT_EQ(entry.revision_id(), "rev2");
  EXPECT_EQ(entry.revision_size(), 200);
}

TEST_F(ItemLocalPropertiesTest, SettersOnAnItemWithoutEntryCreateOne) {
  Item item;
  SetContentCacheId(3, &item);
  EXPECT_EQ(GetContentCacheId(item), 3);
  EXPECT_FALSE(HasContentEntryRevisionId(item));
}

TEST_F(ItemLocalPropertiesTest, BrokenContentEntriesAreLoggedAndReportedInvalid) {
  Item string_valued;
  // An entry is read from the bytes value, so a record that has a string instead fails to load and
  // is logged as an error.
  AddProperty(&string_valued, "content-entry")->set_string_value("oops");
  LocalContentEntry entry;
  EXPECT_FALSE(LoadContentEntry(string_valued, &entry));
  EXPECT_EQ(sink_->Messages(),
            std::vector<std::string>({"Unexpected serialized LocalContentProperty"}));
  EXPECT_EQ(sink_->lines()[0].severity, kLogError);
  EXPECT_FALSE(AreContentEntriesValid(string_valued));
  // The readers give the same defaults for a broken entry as for a missing one. Only a failed load
  // or AreContentEntriesValid tells the two apart.
  EXPECT_EQ(GetContentCacheId(string_valued), 0);
  EXPECT_EQ(GetContentEntryRevisionSize(string_valued), -1);
  SetContentCacheId(5, &string_valued);  // skipped: the entry does not load
  EXPECT_FALSE(string_valued.property(0).has_bytes_value());

  // Emptied before each further case, so that the exact comparison of messages sees only that
  // case.
  sink_->Clear();
  Item garbage;
  AddProperty(&garbage, "content-entry")->set_bytes_value("\xff\xff\xff");
  EXPECT_FALSE(LoadContentEntry(garbage, &entry));
  EXPECT_EQ(sink_->Messages(), std::vector<std::string>(
                                   {"Could not parse proto message: <DebugString unimplemented>"}));

  sink_->Clear();
  Item bad_inactive;
  AddProperty(&bad_inactive, "inactive-content-entries")->set_bytes_value("\x0a\x05");
  LocalContentEntryList list;
  EXPECT_EQ(LoadInactiveContentEntries(bad_inactive, &list), torvy::ds::LOAD_CONTENT_ENTRY_ERROR);
  // The getter turns a failed load into an empty list, so callers that must notice broken data
  // need the status from LoadInactiveContentEntries.
  EXPECT_TRUE(GetInactiveContentEntries(bad_inactive).empty());
  EXPECT_FALSE(AreContentEntriesValid(bad_inactive));
}

TEST_F(ItemLocalPropertiesTest, InactiveEntriesSetGetClear) {
  Item item;
  SetInactiveContentEntries({Entry(1, "a", 1), Entry(2, "b", 2)}, &item);
  EXPECT_TRUE(HasInactiveContentEntries(item));
  const std::vector<LocalContentEntry> entries = GetInactiveContentEntries(item);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].revision_id(), "b");
  // Setting replaces the whole list: one entry remains in one record, not three entries.
  SetInactiveContentEntries({Entry(3, "c", 3)}, &item);
  EXPECT_EQ(item.property_size(), 1);
  EXPECT_EQ(GetInactiveContentEntries(item).size(), 1u);
  ClearInactiveContentEntries(&item);
  EXPECT_FALSE(HasInactiveContentEntries(item));
}

TEST_F(ItemLocalPropertiesTest, SwapContentEntries) {
  Item a, b;
  StoreContentEntry(Entry(1, "ra", 10), &a);
  StoreContentEntry(Entry(2, "rb", 20), &b);
  SetInactiveContentEntries({Entry(9, "old", 1)}, &b);
  // The active and the inactive entries travel together, although only b has an inactive list.
  ASSERT_TRUE(SwapContentEntries(&a, &b));
  EXPECT_EQ(GetContentCacheId(a), 2);
  EXPECT_EQ(GetContentCacheId(b), 1);
  ASSERT_EQ(GetInactiveContentEntries(a).size(), 1u);
  EXPECT_EQ(GetInactiveContentEntries(a)[0].id(), 9);
  // Item a had no inactive list, so b ends up with a record that holds an empty one. A true Has
  // result therefore does not promise any entries.
  EXPECT_TRUE(HasInactiveContentEntries(b));
  EXPECT_TRUE(GetInactiveContentEntries(b).empty());

  Item without;
  const Item before = a;
  // Both items need an active entry. If one lacks it, the swap returns false and changes neither
  // of them.
  EXPECT_FALSE(SwapContentEntries(&a, &without));
  EXPECT_EQ(a.SerializePartialAsString(), before.SerializePartialAsString());
  EXPECT_EQ(without.property_size(), 0);
}

}  // namespace
}  // namespace vasko
