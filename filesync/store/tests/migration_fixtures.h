// Fixture databases of the old layouts of the local item database, for the migration tests and
// benchmark.
//
// `BuildMigrationFixture` writes one fixed data set (folders, files, a local folder, a team torvy
// with its items, untitled items, item properties, pending operations, query links and the store
// records) in the layout of a stored version from 80 to 103 and a schema group: the tables and
// indexes that version had and its rows as the code of that version left them. So a fixture of any
// version migrated to 103 must end in the same database. The layouts are built from the columns the
// migration steps read and write.
//
// `DumpDatabase` renders every table as sorted text rows, with serialized items and operations in a
// canonical form (their local-only properties sorted by key), so two databases can be compared.
// Test-only code; one thread.

#ifndef FILESYNC_STORE_TESTS_MIGRATION_FIXTURES_H_
#define FILESYNC_STORE_TESTS_MIGRATION_FIXTURES_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {
namespace testing {

class RawDb;

// A value bound to a fixture statement: NULL, an integer, a text or a blob.
struct Blob {
  std::string bytes;
};
using Value = std::variant<std::nullptr_t, int64_t, std::string, Blob>;

// Runs `sql` with `values` bound to its parameters in order; aborts on failure.
void ExecWithValues(RawDb* db, const std::string& sql, const std::vector<Value>& values);

// The stored versions the fixtures cover.
constexpr int kFixtureVersions[] = {80, 85, 90, 95, 97, 100, 101, 102};

// Writes the data set at `version` (80 .. 103) of `schema_group` into the empty file at `path`,
// and, for versions from 92 on, its local counter file. `bulk_items` adds that many plain files
// (stable ids from 10000) with a property each, for benchmarks.
void BuildMigrationFixture(const std::string& path, int version, int schema_group,
                           int bulk_items = 0);

// Only the tables and indexes of `version`.
void CreateFixtureLayout(RawDb* db, int version, int schema_group);

// Every table of the file (sqlite_master excepted), as "table: row" lines sorted per table.
std::vector<std::string> DumpDatabase(RawDb* db);

// The schema, one line per entry: type, name, table and the CREATE text with whitespace and "IF NOT
// EXISTS" normalized away, sorted. Automatic indexes are included.
std::vector<std::string> NormalizedSchema(RawDb* db);

// The content entry the data set's file "doc-1" carries.
LocalContentEntry FixtureContentEntry();

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_MIGRATION_FIXTURES_H_
