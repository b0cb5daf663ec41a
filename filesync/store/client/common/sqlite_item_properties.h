// The local-only properties of items in the `item_properties` table (one typed row per item
// and key: `value_type` 1 bool, 2 int64, 3 string, 4 bytes) and the corpus-level properties
// in the `properties` table (the whole serialized `LocalOnlyProperty` under its key):
// writing, reading, merging and searching them.
//
// Called on the store's thread, with the connection the caller chooses.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_PROPERTIES_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_PROPERTIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {

// Runs `sql`, an update statement with the stable id as its only parameter.
Status ExecuteWithStableId(SqliteDatabase* database, int64_t stable_id, const char* sql);

// Replaces the item's `item_properties` rows by its field 55. A property without a value
// is refused with INVALID_ARGUMENT (those before it stay written); an item without a
// positive stable id with MISSING_STABLE_ID.
Status PersistLocalOnlyProperties(const torvy::ds::Item& item, MetricsDelegate* metrics,
                                  SqliteDatabase* database);

// Merges the stored properties into the item's field 55 (the item's own win), sorted by
// key; "pinned" also sets the offline data. Nothing is written.
Status MergeLocalProperties(torvy::ds::Item* item, MetricsDelegate* metrics,
                            SqliteDatabase* database);

Status GetLocalProperty(SqliteDatabase* database, MetricsDelegate* metrics, int64_t stable_id,
                        const std::string& key, torvy::ds::LocalOnlyProperty* property);

// Hands every stored item that has a property matching `pattern` (its key, and its value
// when it has one) to `sink`. A bytes value cannot be searched: INVALID_ARGUMENT.
Status GetItemsByLocalPropertyInternal(
    const torvy::ds::LocalOnlyProperty& pattern, SqliteDatabase* database, MetricsDelegate* metrics,
    Tracer* tracer, const std::function<void(std::unique_ptr<torvy::ds::Item>)>& sink);

Status GetCorpusLocalProperty(SqliteDatabase* database, const std::string& key,
                              torvy::ds::LocalOnlyProperty* property);
Status PersistCorpusLocalProperty(SqliteDatabase* database,
                                  const torvy::ds::LocalOnlyProperty& property);

// Sets the first value of `value` (bool, int64, then string) under its key in the item's
// properties, adding the entry when missing; true when the stored value changed. A value
// without one of these three changes nothing.
bool SetLocalPropertyValue(const torvy::ds::LocalOnlyProperty& value, torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_PROPERTIES_H_
