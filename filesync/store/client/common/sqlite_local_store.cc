#include "filesync/store/client/common/sqlite_local_store.h"

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "filesync/base/client/base/file_util.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_schema_migration.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Account;
using torvy::ds::AppSettingsResponse;
using torvy::ds::UserPrefList;

constexpr const char kSelectPropertySql[] = "SELECT * FROM properties WHERE property = ?";
constexpr const char kWritePropertySql[] =
    "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)";
// The same row as the text above (the oracle test runs both): a stored key's row takes the
// value in place, with its rowid, instead of being deleted and inserted again, so that only
// the table's page changes and not the page of its key's index too.
constexpr const char kUpsertCorpusPropertySql[] =
    "INSERT INTO properties (property, value) VALUES (?,?) ON CONFLICT (property) DO UPDATE "
    "SET value = excluded.value";
constexpr const char kInsertStableIdSql[] =
    "INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)";

// --- The start-up options the store reads (InitializeOptions fields). -------------------
bool HasDatabasePath(const options::InitializeOptions& o) { return o.has_database_path(); }
const std::string& DatabasePath(const options::InitializeOptions& o) { return o.database_path(); }
bool DisableSynchronous(const options::InitializeOptions& o) {
  return o.disable_synchronous_writes();
}
bool EnableSqliteLogging(const options::InitializeOptions& o) {
  return o.enable_sqlite_error_log();
}
bool ResetLargestChangeId(const options::InitializeOptions& o) {
  return o.reset_largest_change_id();
}
bool RecreateOnDowngrade(const options::InitializeOptions& o) {
  return o.recreate_database_on_downgrade();
}
bool RecreateAlways(const options::InitializeOptions& o) {
  return o.testing_options().recreate_database();
}

bool StartupSucceeded(Status status) {
  return status == Status::SUCCESS || status == Status::PARTIAL_RESULTS;
}

// Reads the `value` column of one `properties` row. `*found` tells whether the row exists;
// `read` is called with the row when it does.
template <typename ReadValue>
Status ReadProperty(SqliteDatabase* database, std::string_view key, bool* found,
                    ReadValue read) {
  *found = false;
  if (database == nullptr) return kNotOpen;
  SelectStatement statement = database->CreateSelectStatement(kSelectPropertySql);
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (!statement.BindTextParam(key, 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return Status::SUCCESS;
  *found = true;
  read(*result.begin());
  return Status::SUCCESS;
}

// Writes one `properties` row; `bind` binds the value as parameter 2.
template <typename BindValue>
Status WriteProperty(SqliteDatabase* database, std::string_view key, BindValue bind) {
  if (database == nullptr) return kNotOpen;
  UpdateStatement statement = database->CreateUpdateStatement(kUpsertCorpusPropertySql);
  // A table without the key the upsert names takes the replacing text.
  if (statement.status() != Status::SUCCESS) {
    statement = database->CreateUpdateStatement(kWritePropertySql);
  }
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (!statement.BindTextParam(key, 1) || !bind(&statement)) return statement.status();
  statement.Execute();
  return statement.status();
}

Status WriteInt64Property(SqliteDatabase* database, std::string_view key, int64_t value) {
  return WriteProperty(database, key,
                       [value](Statement* s) { return s->BindInt64Param(value, 2); });
}

Status ReadInt64Property(SqliteDatabase* database, std::string_view key, bool* found,
                         int64_t* value) {
  return ReadProperty(database, key, found,
                      [value](const Row& row) { *value = row.GetInt64(1); });
}

// Reads a record stored as one serialized message.
template <typename Message>
Status ReadMessageProperty(SqliteDatabase* database, const char* key, Message* message) {
  bool parsed = false;
  bool found = false;
  Status status = ReadProperty(database, key, &found, [&](const Row& row) {
    std::string_view bytes = row.GetBlob(1);
    // Read back exactly what was stored, also a record whose required fields were unset.
    parsed = message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
  });
  if (status != Status::SUCCESS) return status;
  if (!found) return Status::UNAVAILABLE_RESOURCE;
  return parsed ? Status::SUCCESS : Status::PROTO_DESERIALZIATION_ERROR;
}

// Answers a record stored as one serialized message (an empty message when there is none).
template <typename Message>
void AnswerRecord(SqliteDatabase* database, const char* key,
                  const std::function<void(Status, const Message&)>& callback) {
  Message message;
  Status status = ReadMessageProperty(database, key, &message);
  callback(status, message);
}

Status WriteRecord(SqliteDatabase* database, const char* key,
                   const google::protobuf::MessageLite& message) {
  return PersistProperty(key, message.SerializePartialAsString(), database);
}

// Calls `visit` with every `item_properties` value stored under `key`; the status of the
// query (an error met while walking included).
Status ForEachPropertyValue(SqliteDatabase* database, const char* key,
                            const std::function<void(const Row&)>& visit) {
  SelectStatement statement =
      database->CreateSelectStatement("SELECT value FROM item_properties WHERE key = ?");
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (!statement.BindTextParam(key, 1)) return statement.status();
  SelectResult result = statement.Execute();
  for (auto it = result.begin(); it != result.end(); ++it) visit(*it);
  return result.status();
}

// Reads a serialized LocalContentEntry field by field for its ids (field 1), as far as
// its bytes allow; true when at least one was read.
bool ScanContentEntryIds(std::string_view bytes, int64_t* largest) {
  namespace pb = ::google::protobuf;
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()));
  bool found = false;
  for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    if (tag == pb::internal::WireFormatLite::MakeTag(
                   1, pb::internal::WireFormatLite::WIRETYPE_VARINT)) {
      uint64_t id = 0;
      if (!in.ReadVarint64(&id)) break;
      *largest = std::max(*largest, static_cast<int64_t>(id));
      found = true;
    } else if (!pb::internal::WireFormatLite::SkipField(&in, tag)) {
      break;
    }
  }
  return found;
}

// The largest content cache id that a stored "content-entry" value (a LocalContentEntry)
// or "inactive-content-entries" value (`list`, a LocalContentEntryList) names. A value
// that does not parse is read as far as its bytes allow; false when an id may be lost
// with the damage: an entry whose id cannot be read, a list that breaks off before its
// end or holds such an entry.
bool LargestContentCacheId(std::string_view bytes, bool list, int64_t* largest) {
  namespace pb = ::google::protobuf;
  if (!list) {
    LocalContentEntry entry;
    if (entry.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      *largest = std::max(*largest, entry.id());
      return true;
    }
    return ScanContentEntryIds(bytes, largest);
  }
  LocalContentEntryList entries;
  if (entries.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    for (const LocalContentEntry& entry : entries.entries()) {
      *largest = std::max(*largest, entry.id());
    }
    return true;
  }
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()));
  bool whole = true;
  for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    if (tag == pb::internal::WireFormatLite::MakeTag(
                   1, pb::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
      std::string entry;
      uint32_t length = 0;
      if (!in.ReadVarint32(&length) || !in.ReadString(&entry, static_cast<int>(length))) {
        whole = false;
        break;
      }
      if (!ScanContentEntryIds(entry, largest)) whole = false;
    } else if (!pb::internal::WireFormatLite::SkipField(&in, tag)) {
      whole = false;
      break;
    }
  }
  // A tag that cannot be read also ends the loop; only the end of the bytes is a clean one.
  return whole && in.ConsumedEntireMessage();
}

Status RunUpdate(SqliteDatabase* database, const char* sql,
                 const std::function<bool(Statement*)>& bind) {
  if (database == nullptr) return kNotOpen;
  UpdateStatement statement = database->CreateUpdateStatement(sql);
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (bind && !bind(&statement)) return statement.status();
  statement.Execute();
  return statement.status();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PersistProperty

Status PersistProperty(std::string_view name, std::string_view value,
                       SqliteDatabase* database) {
  return WriteProperty(database, name,
                       [value](Statement* s) { return s->BindBlobParam(value, 2); });
}

// ---------------------------------------------------------------------------------------
// SqliteStoreCache

std::optional<CachedCorpusType> SqliteStoreCache::cached_corpus_type() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_corpus_type_;
}

void SqliteStoreCache::set_cached_corpus_type(CachedCorpusType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  cached_corpus_type_ = type;
}

void SqliteStoreCache::ClearTransactionalState() {
  std::lock_guard<std::mutex> lock(mutex_);
  recency_list_.clear();
  cached_corpus_type_.reset();
}

bool SqliteStoreCache::UpdateRecencyList(const std::function<bool(RecencyList*)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  return change(&recency_list_);
}

SqliteStoreCache::RecencyList SqliteStoreCache::recency_list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recency_list_;
}

void SqliteStoreCache::set_recency_list(RecencyList list) {
  std::lock_guard<std::mutex> lock(mutex_);
  recency_list_ = std::move(list);
}

void SqliteStoreCache::SetQueryStoreTime(int64_t query_hash, int64_t time_millis) {
  std::lock_guard<std::mutex> lock(mutex_);
  query_store_times_[query_hash] = time_millis;
}

std::optional<int64_t> SqliteStoreCache::QueryStoreTime(int64_t query_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = query_store_times_.find(query_hash);
  if (found == query_store_times_.end()) return std::nullopt;
  return found->second;
}

// ---------------------------------------------------------------------------------------
// Construction, start-up, clones and shutdown

std::shared_ptr<ExtendedLocalStore> SqliteStoreImpl::Create(
    std::string path, Tracer* tracer, TitleComparisonFunction title_comparison,
    MetricsDelegate* metrics) {
  return std::make_shared<SqliteStoreImpl>(std::move(path), std::make_shared<SqliteStoreCache>(),
                                           tracer, title_comparison, metrics);
}

SqliteStoreImpl::SqliteStoreImpl(std::string path, std::shared_ptr<SqliteStoreCache> cache,
                                 Tracer* tracer, TitleComparisonFunction title_comparison,
                                 MetricsDelegate* metrics)
    : path_(std::move(path)),
      cache_(std::move(cache)),
      delegate_given_(metrics != nullptr),
      metrics_(metrics != nullptr ? metrics : &built_in_delegate_),
      tracer_(tracer),
      title_comparison_(title_comparison),
      sqlite_version_(LibrarySqliteVersion) {
  metrics_->OnAttached(VASKO_TRACE_SITE("SqliteStoreImpl"));
}

SqliteStoreImpl::~SqliteStoreImpl() {
  // The open transaction rolls back before the connection it runs on closes.
  db_transaction_.reset();
}

std::shared_ptr<SqliteDatabase> SqliteStoreImpl::MakeDatabase(const std::string& path) {
  return std::make_shared<SqliteDatabase>(path, database_options_, on_disk_full_,
                                          on_corruption_, tracer_);
}

void SqliteStoreImpl::RemoveMainDatabaseFiles() {
  // Only the database file and SQLite's own side files, never anything else at the path:
  // a write-ahead log left behind would be replayed into the new, empty database.
  DeleteFile(path_);
  for (const char* suffix : SqliteDatabase::kSideFileSuffixes) DeleteFile(path_ + suffix);
}

void SqliteStoreImpl::Initialize(const options::InitializeOptions& options,
                                 const std::set<int32_t>& initialization_set,
                                 PlatformDelegate* platform, int64_t minimum_local_counter,
                                 StatusCallback callback) {
  platform_ = platform;
  local_title_rules_.set_platform(platform);
  if (path_.empty()) {
    if (!HasDatabasePath(options)) {
      callback(Status::INVALID_ARGUMENT);
      return;
    }
    path_ = DatabasePath(options);
  }
  schema_group_ = options.schema_group();
  initialization_set_ = initialization_set;
  options_ = options;

  std::shared_ptr<SqliteDatabase> main_database;
  Status status = InitializeMainDatabase(&main_database);
  if (RecreateAlways(options)) {
    main_database.reset();
    RemoveMainDatabaseFiles();
    status = InitializeMainDatabase(&main_database);
  } else if (status == Status::UNSUPPORTED_SCHEMA_DOWNGRADE) {
    if (!RecreateOnDowngrade(options)) {
      callback(status);
      return;
    }
    main_database.reset();
    RemoveMainDatabaseFiles();
    status = InitializeMainDatabase(&main_database);
  }
  if (!StartupSucceeded(status)) {
    callback(status);
    return;
  }
  db_ = std::move(main_database);

  query_db_ = MakeDatabase(path_);
  status = query_db_->Initialize(title_comparison_);
  if (!StartupSucceeded(status)) {
    VASKO_LOG_ERROR("Failed to initialize query database");
    callback(status);
    return;
  }

  callback(InitializeLocalCounterDatabase(minimum_local_counter));
}

Status SqliteStoreImpl::InitializeMainDatabase(std::shared_ptr<SqliteDatabase>* out) {
  database_options_.disable_synchronous = DisableSynchronous(options_);
  database_options_.enable_sqlite_logging = EnableSqliteLogging(options_);
  std::shared_ptr<SqliteDatabase> database = MakeDatabase(path_);
  Status status = database->Initialize(title_comparison_);
  if (database->corruption_detected()) {
    RecordStoreFieldEvent(tracer_, VASKO_TRACE_SITE("InitializeMainDatabase"),
                          FieldEvent::METADATA_DATABASE_CORRUPTION);
  }
  if (!StartupSucceeded(status)) {
    VASKO_LOG_ERROR("Failed to initialize main database: %s", vasko::Status_Name(status).c_str());
    return status;
  }

  Transaction transaction = database->StartTransaction();
  if (transaction.status() != Status::SUCCESS) return transaction.status();

  MigrationInputs inputs;
  inputs.schema_group = schema_group_;
  inputs.platform = platform_;
  inputs.database = database.get();
  inputs.tracer = tracer_;
  inputs.metrics = metrics_;
  inputs.on_disk_full = on_disk_full_;
  inputs.on_corruption = on_corruption_;
  status = MigrateSchema(kCurrentSchemaVersion, inputs, MigrationStepsFrom80());
  if (!StartupSucceeded(status)) {
    metrics_->OnMigrationFailed(status);
    return status;  // the transaction rolls back as it ends
  }

  if (schema_group_ != kSchemaGroupIos && schema_group_ != kSchemaGroupFs) {
    STORE_REPORT_ASSERTION(metrics_,
                           "schema_group == options::SchemaGroup::IOS || schema_group == "
                           "options::SchemaGroup::FS");
  }
  status = CreateTables(schema_group_, database.get());
  if (status != Status::SUCCESS) return status;

  bool found = false;
  int64_t largest_change_id = -1;
  status = ReadInt64Property(database.get(), kLargestChangeIdKey, &found, &largest_change_id);
  if (status != Status::SUCCESS) return status;
  if (!found) {
    status = WriteInt64Property(database.get(), kLargestChangeIdKey, 0);
    if (status != Status::SUCCESS) return status;
  }

  int32_t stored_cache_type = 0;
  Status read_cache_type = ReadProperty(database.get(), kCacheTypeKey, &found,
                                        [&](const Row& row) { stored_cache_type = row.GetInt(1); });
  if (read_cache_type != Status::SUCCESS || !found) {
    status = WriteProperty(database.get(), kCacheTypeKey, [](Statement* s) {
      return s->BindIntParam(static_cast<int32_t>(CachedCorpusType::FENCE_ONLY), 2);
    });
    if (status != Status::SUCCESS) return status;
    cache_->set_cached_corpus_type(CachedCorpusType::FENCE_ONLY);
  }

  status = CreateIndexesInternal(schema_group_, tracer_, database.get(), sqlite_version_);
  if (status != Status::SUCCESS) return status;
  indexes_dropped_ = false;
  status = database->SetBusyTimeout(100);
  if (status != Status::SUCCESS) return status;

  if (GetCacheType(database.get()) == CachedCorpusType::FULL) {
    if (database->ExecuteQuery("DELETE FROM item_properties WHERE item_stable_id NOT IN "
                               "(SELECT stable_id FROM items)") != Status::SUCCESS) {
      VASKO_LOG_ERROR("Could not garbage collect local-only properties");
    }
  }

  if (ResetLargestChangeId(options_)) {
    int64_t change_id = -1;
    bool has_row = false;
    ReadInt64Property(database.get(), kLargestChangeIdKey, &has_row, &change_id);
    if (!has_row) change_id = -1;
    if (change_id != 0 &&
        WriteInt64Property(database.get(), kLargestChangeIdKey, -2) != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to reset largest change ID.");
    }
  }

  if (!transaction.Commit()) {
    VASKO_LOG_ERROR("Failed to commit initial transaction.");
    return transaction.status();
  }
  *out = std::move(database);
  return Status::SUCCESS;
}

Status SqliteStoreImpl::CreateLocalCounterTable(bool* row_was_missing, int64_t* stored) {
  *row_was_missing = false;
  *stored = 0;
  Status status = local_counter_db_->ExecuteQuery(kCreatePropertiesTableSql);
  if (status != Status::SUCCESS) return status;
  status = GetLocalCounter(stored);
  if (status == Status::UNAVAILABLE_RESOURCE) {
    *stored = 0;
    // The value is written only once it is known to lie above every id in use: a row
    // written before that would make the next start trust it.
    *row_was_missing = true;
    return Status::SUCCESS;
  }
  return status;
}

Status SqliteStoreImpl::RecoverLocalCounter(int64_t minimum_local_counter, int64_t floor,
                                            bool new_file) {
  int64_t largest_used = 0;
  int64_t margin = 0;
  Status status = GetLargestUsedId(&largest_used);
  if (status == Status::PROTO_DESERIALZIATION_ERROR) {
    // A content entry whose id cannot be read still holds an id taken from the lost
    // counter. The row stays unreadable, so failing here would fail every later start;
    // instead the counter starts a margin above every id still known.
    VASKO_LOG_ERROR("Starting the local counter %lld above the largest known id",
                    static_cast<long long>(kUnreadableIdMargin));
    metrics_->ReportFailedStatus(status);
    margin = kUnreadableIdMargin;
  } else if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to fetch maximum local counter from database");
    return status;
  }
  int64_t max_counter = std::max({largest_used, minimum_local_counter, floor});
  // A new file with no id above the first value in use cannot be told from a first start;
  // it keeps the first value (100), which no item holds.
  if (new_file && margin == 0 && max_counter <= kInitialLocalCounter) {
    return SetLocalCounter(kInitialLocalCounter);
  }
  max_counter += margin;
  if (max_counter < kMinimumCounterForIncrement) {
    STORE_REPORT_ASSERTION(metrics_, "max_counter >= kMinimumCounterForIncrement");
  }
  status = SetLocalCounter(max_counter + 1);
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to update local counter after recovery from database corruption");
    return status;
  }
  VASKO_LOG_INFO("Set local counter to %lld", static_cast<long long>(max_counter + 1));
  return Status::SUCCESS;
}

Status SqliteStoreImpl::InitializeLocalCounterDatabase(int64_t minimum_local_counter) {
  local_counter_db_ = std::make_unique<SqliteDatabase>(path_ + kLocalCounterPathSuffix,
                                                       database_options_, on_disk_full_,
                                                       on_corruption_, tracer_);
  Status status = local_counter_db_->Initialize(nullptr);
  bool row_was_missing = false;
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize local counter database: %s",
                    vasko::Status_Name(status).c_str());
    // The connection layer has set the damaged file aside; open the new one.
    local_counter_db_ = std::make_unique<SqliteDatabase>(path_ + kLocalCounterPathSuffix,
                                                         database_options_, on_disk_full_,
                                                         on_corruption_, tracer_);
    status = local_counter_db_->Initialize(nullptr);
    if (status != Status::SUCCESS) return status;
    // A file that failed to open for another reason than damage is still there: the
    // value it holds was handed out up to, and the counter never goes back below it.
    int64_t stored = 0;
    status = CreateLocalCounterTable(&row_was_missing, &stored);
    if (status != Status::SUCCESS) return status;
    return RecoverLocalCounter(minimum_local_counter, stored, /*new_file=*/false);
  }
  // The counter's file may have been lost (a new, empty file opens without error) or
  // repaired after damage: in both cases the ids handed out before may lie above whatever
  // the file now holds, so the counter is raised above every id actually in use. Until a
  // recovered value is written the row stays missing, so a start that fails on the way
  // leaves the next one to recover again.
  int64_t stored_counter = 0;
  bool damaged = local_counter_db_->corruption_detected();
  if (damaged && GetLocalCounter(&stored_counter) != Status::SUCCESS) stored_counter = 0;
  int64_t stored_after = 0;
  status = CreateLocalCounterTable(&row_was_missing, &stored_after);
  if (status != Status::SUCCESS) return status;
  if (damaged) {
    return RecoverLocalCounter(minimum_local_counter, std::max(stored_counter, stored_after),
                               /*new_file=*/false);
  }
  if (row_was_missing) return RecoverLocalCounter(minimum_local_counter, 0, /*new_file=*/true);
  return Status::SUCCESS;
}

const std::set<int32_t>& SqliteStoreImpl::GetInitializationSet() const {
  return initialization_set_;
}

void SqliteStoreImpl::SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) {
  property_update_target_ = std::move(target);
}

std::shared_ptr<LocalStore> SqliteStoreImpl::Clone() {
  if (db_) STORE_REPORT_ASSERTION(metrics_, "!db_");
  if (query_db_) STORE_REPORT_ASSERTION(metrics_, "!query_db_");
  return std::make_shared<SqliteStoreImpl>(path_, cache_, tracer_, title_comparison_,
                                           delegate_given_ ? metrics_ : nullptr);
}

void SqliteStoreImpl::Shutdown() {
  db_transaction_.reset();
  if (db_.use_count() > 1) STORE_REPORT_ASSERTION(metrics_, "db_.use_count() <= 1");
  if (query_db_.use_count() > 1) STORE_REPORT_ASSERTION(metrics_, "query_db_.use_count() <= 1");
  db_.reset();
  query_db_.reset();
  local_counter_db_.reset();
}

void SqliteStoreImpl::SetDiskFullCallback(std::function<void()> callback) {
  on_disk_full_ = callback ? std::move(callback) : std::function<void()>();
}

void SqliteStoreImpl::SetCorruptionCallback(std::function<void()> callback) {
  on_corruption_ = callback ? std::move(callback) : std::function<void()>();
}

// ---------------------------------------------------------------------------------------
// Transactions

void SqliteStoreImpl::BeginTransaction(std::function<void(Status, int64_t)> callback) {
  if (db_transaction_) {
    STORE_REPORT_ASSERTION(metrics_, "!db_transaction_");
    VASKO_LOG_ERROR("Only a single transaction can run at a time");
    callback(Status::SQLITE_LOCAL_STORE_ERROR, 0);
    return;
  }
  Status status = Status::SQLITE_API_ERROR;
  int64_t id = 0;
  if (db_) {
    auto transaction = std::make_unique<Transaction>(db_->StartTransaction());
    status = transaction->status();
    if (status == Status::SUCCESS) {
      id = next_transaction_id_++;
      db_transaction_ = std::move(transaction);
    }
  }
  current_transaction_id_ = id;
  callback(status, id);
}

Status SqliteStoreImpl::ValidateTransaction(int64_t transaction_id) {
  if (transaction_id != current_transaction_id_) {
    STORE_REPORT_ASSERTION(metrics_, "transaction_id == current_transaction_id_");
    return Status::INVALID_ARGUMENT;
  }
  if (!db_transaction_) {
    STORE_REPORT_ASSERTION(metrics_, "db_transaction_");
    return Status::INVALID_ARGUMENT;
  }
  return Status::SUCCESS;
}

void SqliteStoreImpl::CommitTransaction(int64_t transaction_id, StatusCallback callback) {
  Status status = ValidateTransaction(transaction_id);
  if (status != Status::SUCCESS) {
    callback(status);
    return;
  }
  if (!db_transaction_->Commit()) {
    status = db_transaction_->status();
    // The transaction has been undone (by SQLite or by the commit's own rollback): the
    // in-memory mirrors of what it wrote are no longer true.
    if (status != Status::SUCCESS) cache_->ClearTransactionalState();
  }
  db_transaction_.reset();
  callback(status);
}

void SqliteStoreImpl::RollbackTransaction(int64_t transaction_id, StatusCallback callback) {
  Status status = ValidateTransaction(transaction_id);
  if (status != Status::SUCCESS) {
    callback(status);
    return;
  }
  cache_->ClearTransactionalState();
  status = db_transaction_->Rollback() ? Status::SUCCESS : db_transaction_->status();
  db_transaction_.reset();
  callback(status);
}

void SqliteStoreImpl::ScheduleWork(const char* /*work_name*/, const TraceSite& /*location*/,
                                   std::function<void()> work) {
  work();
}

// ---------------------------------------------------------------------------------------
// Change ids, local counter, cache type

void SqliteStoreImpl::GetLargestChangeId(std::function<void(Status, int64_t)> callback) {
  bool found = false;
  int64_t value = -1;
  Status status = ReadInt64Property(db_.get(), kLargestChangeIdKey, &found, &value);
  callback(status, status == Status::SUCCESS && found ? value : -1);
}

void SqliteStoreImpl::SetLargestChangeId(int64_t change_id, StatusCallback callback) {
  Status status = WriteInt64Property(db_.get(), kLargestChangeIdKey, change_id);
  if (callback) callback(status);
}

Status SqliteStoreImpl::GetLocalCounter(int64_t* counter) {
  bool found = false;
  Status status = ReadInt64Property(local_counter_db_.get(), kLocalCounterKey, &found, counter);
  if (status != Status::SUCCESS) return status;
  return found ? Status::SUCCESS : Status::UNAVAILABLE_RESOURCE;
}

Status SqliteStoreImpl::SetLocalCounter(int64_t counter) {
  return WriteInt64Property(local_counter_db_.get(), kLocalCounterKey, counter);
}

void SqliteStoreImpl::IncrementLocalCounter(int64_t delta,
                                            std::function<void(Status, int64_t)> callback) {
  if (delta < 0) {
    // Lowering the counter would hand out numbers that are already in use.
    STORE_REPORT_ASSERTION(metrics_, "delta >= 0");
    callback(Status::INVALID_ARGUMENT, -1);
    return;
  }
  int64_t counter = 0;
  Status status = local_counter_db_ ? GetLocalCounter(&counter) : kNotOpen;
  if (status != Status::SUCCESS) {
    callback(status, -1);
    return;
  }
  if (counter > std::numeric_limits<int64_t>::max() - delta) {
    STORE_REPORT_ASSERTION(metrics_, "counter <= INT64_MAX - delta");
    callback(Status::INVALID_ARGUMENT, -1);
    return;
  }
  status = SetLocalCounter(counter + delta);
  if (status != Status::SUCCESS) {
    callback(status, -1);
    return;
  }
  callback(Status::SUCCESS, counter + delta);
}

void SqliteStoreImpl::SetCacheType(CachedCorpusType cache_type, StatusCallback callback) {
  Status status = WriteProperty(db_.get(), kCacheTypeKey, [cache_type](Statement* s) {
    return s->BindIntParam(static_cast<int32_t>(cache_type), 2);
  });
  if (status == Status::SUCCESS) cache_->set_cached_corpus_type(cache_type);
  callback(status);
}

CachedCorpusType SqliteStoreImpl::GetCacheType(SqliteDatabase* database) {
  std::optional<CachedCorpusType> cached = cache_->cached_corpus_type();
  if (cached) return *cached;
  if (database == nullptr) return CachedCorpusType::FENCE_ONLY;
  SelectStatement statement = database->CreateSelectStatement(kSelectPropertySql);
  if (statement.status() != Status::SUCCESS || !statement.BindTextParam(kCacheTypeKey, 1)) {
    STORE_REPORT_ASSERTION(metrics_, "false");
    return CachedCorpusType::FENCE_ONLY;
  }
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status()) || result.empty()) {
    VASKO_LOG_ERROR("Unset cache type. Falling back to FENCE_ONLY.");
    return CachedCorpusType::FENCE_ONLY;
  }
  int value = result.begin()->GetInt(1);
  if (!CachedCorpusType_IsValid(value)) {
    STORE_REPORT_ASSERTION(metrics_, "CachedCorpusType_IsValid(value)");
  }
  auto type = static_cast<CachedCorpusType>(value);
  cache_->set_cached_corpus_type(type);
  return type;
}

void SqliteStoreImpl::ResetFence(StatusCallback callback) {
  StoreTraceSpan span(tracer_, VASKO_TRACE_SITE("ResetFence"), "ResetFence");
  callback(db_ ? db_->ExecuteQuery("DELETE FROM queries") : kNotOpen);
}

void SqliteStoreImpl::CreateIndexes(StatusCallback callback) {
  const Status status =
      db_ ? CreateIndexesInternal(schema_group_, tracer_, db_.get(), sqlite_version_) : kNotOpen;
  if (status == Status::SUCCESS) indexes_dropped_ = false;
  callback(status);
}

void SqliteStoreImpl::DropIndexes(StatusCallback callback) {
  // Set before the drop: a drop that fails half way may have removed some. A rolled-back drop
  // leaves the flag set, which only keeps the title check on its index-free text.
  if (db_) indexes_dropped_ = true;
  callback(db_ ? DropIndexesInternal(schema_group_, tracer_, db_.get()) : kNotOpen);
}

// ---------------------------------------------------------------------------------------
// Account, settings and app list

void SqliteStoreImpl::GetAccountSettings(
    std::function<void(Status, const UserPrefList&)> callback) {
  AnswerRecord(db_.get(), kAccountSettingsKey, callback);
}

void SqliteStoreImpl::SetAccountSettings(const UserPrefList& settings,
                                         StatusCallback callback) {
  callback(WriteRecord(db_.get(), kAccountSettingsKey, settings));
}

void SqliteStoreImpl::GetAccount(std::function<void(Status, const Account&)> callback) {
  AnswerRecord(db_.get(), kAccountKey, callback);
}

void SqliteStoreImpl::SetAccount(const Account& account, StatusCallback callback) {
  callback(WriteRecord(db_.get(), kAccountKey, account));
}

void SqliteStoreImpl::GetAppList(std::function<void(Status, const AppSettingsResponse&)> callback) {
  AnswerRecord(db_.get(), kAppListKey, callback);
}

void SqliteStoreImpl::SetAppList(const AppSettingsResponse& app_list, StatusCallback callback) {
  callback(WriteRecord(db_.get(), kAppListKey, app_list));
}

// ---------------------------------------------------------------------------------------
// Operation queue

void SqliteStoreImpl::LoadOperationQueue(
    std::function<void(Status, std::vector<Operation>)> callback) {
  std::vector<Operation> operations;
  if (!db_) {
    callback(kNotOpen, {});
    return;
  }
  SelectStatement statement = db_->CreateSelectStatement("SELECT * FROM operations ORDER BY id");
  if (statement.status() != Status::SUCCESS) {
    callback(statement.status(), {});
    return;
  }
  SelectResult result = statement.Execute();
  for (auto it = result.begin(); it != result.end(); ++it) {
    std::unique_ptr<Operation> operation = ParseProtoStringFromColumn<Operation>(*it, 1);
    if (!operation) {
      callback(Status::SQLITE_LOCAL_STORE_ERROR, std::move(operations));
      return;
    }
    operations.push_back(std::move(*operation));
  }
  if (StatusIsError(result.status())) {
    // The walk stopped on an error: the queue read so far is incomplete.
    callback(result.status(), std::move(operations));
    return;
  }
  callback(Status::SUCCESS, std::move(operations));
}

constexpr const char* kPersistOperationSql =
    "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)";
constexpr const char* kDeleteOperationSql = "DELETE FROM operations WHERE id = ?";

Status SqliteStoreImpl::PersistOperation(const Operation& operation) {
  std::string bytes = operation.SerializeAsString();
  return RunUpdate(db_.get(), kPersistOperationSql, [&](Statement* s) {
    return s->BindInt64Param(operation.id(), 1) && s->BindBlobParam(bytes, 2);
  });
}

Status SqliteStoreImpl::DeleteOperation(int64_t operation_id) {
  return RunUpdate(db_.get(), kDeleteOperationSql,
                   [&](Statement* s) { return s->BindInt64Param(operation_id, 1); });
}

Status SqliteStoreImpl::ApplyOperationRowChanges(const std::vector<OperationRowChange>& changes) {
  if (changes.empty()) return Status::SUCCESS;
  if (!db_) return kNotOpen;
  // Each statement is prepared at its first use and re-armed for every further row; a
  // failed step releases it, and the batch stops there. `bytes` is bound without a copy,
  // so it outlives the statements and changes only after a re-arm.
  std::string bytes;
  std::optional<UpdateStatement> persist;
  std::optional<UpdateStatement> remove;
  for (const OperationRowChange& change : changes) {
    const bool is_persist = change.operation != nullptr;
    std::optional<UpdateStatement>& statement = is_persist ? persist : remove;
    if (!statement.has_value()) {
      statement.emplace(
          db_->CreateUpdateStatement(is_persist ? kPersistOperationSql : kDeleteOperationSql));
    } else {
      statement->Rearm();
    }
    if (statement->status() != Status::SUCCESS) return statement->status();
    bool bound = false;
    if (is_persist) {
      // The same bytes as PersistOperation writes.
      bytes.clear();
      change.operation->AppendToString(&bytes);
      bound = statement->BindInt64Param(change.operation->id(), 1) &&
              statement->BindBlobParamUnowned(bytes, 2);
    } else {
      bound = statement->BindInt64Param(change.id, 1);
    }
    if (!bound) return statement->status();
    statement->Execute();
    if (statement->status() != Status::SUCCESS) return statement->status();
  }
  return Status::SUCCESS;
}

Status SqliteStoreImpl::ReadInOneTransaction(const std::function<Status()>& reads) {
  // Within an open transaction (the engine's, or one SQLite still holds) the reads already
  // share one state; a BEGIN that fails leaves them to run one by one, as they would anyway.
  if (!db_ || db_->InTransaction() || db_->ExecuteQuery("BEGIN") != Status::SUCCESS) {
    return reads();
  }
  const Status status = reads();
  // The transaction wrote nothing: ending it cannot change what the reads answered. When
  // the end fails, it is rolled back so that the connection holds no transaction.
  if (db_->InTransaction() && db_->ExecuteQuery("END") != Status::SUCCESS &&
      db_->InTransaction()) {
    db_->ExecuteQuery("ROLLBACK");
  }
  return status;
}

void SqliteStoreImpl::HasPendingContentUpload(std::function<void(Status, bool)> callback) {
  Status load_status = Status::UNKNOWN_STATUS;
  bool pending = false;
  LoadOperationQueue([&](Status status, std::vector<Operation> operations) {
    load_status = status;
    for (const Operation& operation : operations) {
      if (operation.has_content_upload() &&
          operation.content_upload().has_content_entry()) {
        pending = true;
        break;
      }
    }
  });
  callback(load_status, load_status == Status::SUCCESS && pending);
}

// ---------------------------------------------------------------------------------------
// Largest used id

Status SqliteStoreImpl::GetLargestUsedId(int64_t* largest_used_id) {
  *largest_used_id = kMinimumCounterForIncrement;
  if (!db_) return kNotOpen;
  // Every table whose rows carry a stable id handed out by the counter.
  for (const char* sql : {"SELECT MAX(stable_id) FROM stable_ids",
                          "SELECT MAX(stable_id) FROM local_stable_ids",
                          "SELECT MAX(stable_id) FROM items",
                          "SELECT MAX(stable_id) FROM deleted_items"}) {
    SelectStatement statement = db_->CreateSelectStatement(sql);
    SelectResult result = statement.Execute();
    if (StatusIsError(result.status())) return result.status();
    if (!result.empty()) *largest_used_id = std::max(*largest_used_id, result.begin()->GetInt64(0));
  }
  // A value that cannot be read whole may still name an id in use; the ids it still shows
  // count, and one whose id is lost fails the call, for no counter taken from the rest can
  // be trusted to lie above it (two items would share one cache file).
  bool id_lost = false;
  for (const bool list : {false, true}) {
    const char* key = list ? "inactive-content-entries" : "content-entry";
    const Status status = ForEachPropertyValue(db_.get(), key, [&](const Row& row) {
      int64_t largest_in_value = 0;
      if (!LargestContentCacheId(row.GetBlob(0), list, &largest_in_value)) id_lost = true;
      *largest_used_id = std::max(*largest_used_id, largest_in_value);
    });
    if (status != Status::SUCCESS) return status;
  }
  if (id_lost) {
    VASKO_LOG_ERROR("A stored content entry has an unreadable content cache id");
    return Status::PROTO_DESERIALZIATION_ERROR;
  }
  return Status::SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Stable ids and item ids

Status SqliteStoreImpl::GetStableId(const std::string& item_id, int64_t* stable_id) {
  if (item_id == kRootSpecialName) return GetRootStableIdSync(stable_id);
  if (!query_db_) return kNotOpen;
  Status status = GetStableIdByItemIdInternal(item_id, query_db_.get(), stable_id);
  if (status != Status::SUCCESS) return status;
  return *stable_id == 0 ? Status::UNAVAILABLE_RESOURCE : Status::SUCCESS;
}

void SqliteStoreImpl::GetItemIds(StableIdList stable_ids,
                                 std::function<void(Status, StableIdToItemIdMap)> callback) {
  StableIdToItemIdMap item_ids;
  if (!db_) {
    callback(kNotOpen, {});
    return;
  }
  for (int64_t stable_id : stable_ids) {
    SelectStatement statement = db_->CreateSelectStatement(
        "SELECT COUNT(stable_id) from local_stable_ids WHERE stable_id = ?");
    if (statement.status() != Status::SUCCESS || !statement.BindInt64Param(stable_id, 1)) {
      callback(statement.status(), {});
      return;
    }
    SelectResult result = statement.Execute();
    if (StatusIsError(result.status())) {
      callback(result.status(), {});
      return;
    }
    bool is_local = !result.empty() && result.begin()->GetInt64(0) == 1;
    std::string item_id;
    if (!is_local) {
      Status status = GetItemIdByStableIdInternal(stable_id, db_.get(), &item_id);
      if (status != Status::SUCCESS) {
        callback(status, std::move(item_ids));
        return;
      }
    }
    if (item_id.empty()) item_id = MakeLocalId(stable_id);
    item_ids.emplace(stable_id, std::move(item_id));
  }
  callback(Status::SUCCESS, std::move(item_ids));
}

Status SqliteStoreImpl::PersistStableIdToItemIdMappingsInternal(
    const StableIdToItemIdMap& mappings) {
  return PersistMappings(mappings, /*cloud_ids_known_unmapped=*/false);
}

Status SqliteStoreImpl::PersistFreshStableIdMappings(const StableIdToItemIdMap& mappings) {
  return PersistMappings(mappings, /*cloud_ids_known_unmapped=*/true);
}

Status SqliteStoreImpl::PersistMappings(const StableIdToItemIdMap& mappings,
                                        bool cloud_ids_known_unmapped) {
  for (const auto& mapping : mappings) {
    const auto stable_id = mapping.first;
    const std::string& item_id = mapping.second;
    if (item_id.empty()) STORE_REPORT_ASSERTION(metrics_, "!item_id.empty()");
    if (stable_id < 1 || item_id.empty()) return Status::STABLE_ID_EMPTY_ID_MAPPING_ERROR;
    if (IsLocalId(item_id)) {
      if (LocalIdToStableId(item_id) == stable_id) continue;
      VASKO_LOG_ERROR("local item id does not match stable id %lld != %s",
                      static_cast<long long>(stable_id), item_id.c_str());
      STORE_REPORT_ASSERTION(metrics_, "false");
      return Status::STABLE_ID_LOCAL_ID_MAPPING_ERROR;
    }
    if (!cloud_ids_known_unmapped) {
      int64_t existing = 0;
      const Status status = GetStableIdByItemIdInternal(item_id, db_.get(), &existing);
      if (status != Status::SUCCESS) return status;
      if (existing != 0) {
        if (existing == stable_id) continue;
        VASKO_LOG_ERROR("Trying to remap stable ids for cloud id %s", item_id.c_str());
        return Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR;
      }
    }
    // The cloud id was found unmapped (or is known to be): once written, this row is the only
    // one that holds it.
    db_->AnnounceMappingWrite(stable_id, item_id);
    const Status status = RunUpdate(db_.get(), kInsertStableIdSql, [&](Statement* s) {
      return s->BindInt64Param(stable_id, 1) && s->BindTextParam(item_id, 2);
    });
    if (db_ == nullptr) return status;
    db_->EndAnnouncedWrites();
    if (status != Status::SUCCESS) return status;
    if (SqliteRowAnswers* answers = db_->UsableRowAnswers()) {
      answers->RememberCloudId(item_id, stable_id);
    }
  }
  return Status::SUCCESS;
}

void SqliteStoreImpl::PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings,
                                                      StatusCallback callback) {
  Status status = PersistStableIdToItemIdMappingsInternal(mappings);
  if (status == Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR) {
    RecordStoreFieldEvent(tracer_, VASKO_TRACE_SITE("PersistStableIdToItemIdMappings"),
                          FieldEvent::PREFETCHED_EXISTING_CLOUD_ID);
  }
  callback(status);
}

Status SqliteStoreImpl::MergeStableIdsInternal(std::vector<std::string>* item_ids,
                                               StableIdList* stable_ids) {
  std::string root_id;
  bool root_fetched = false;
  for (std::string& item_id : *item_ids) {
    if (item_id.empty()) STORE_REPORT_ASSERTION(metrics_, "!item_ids[i].empty()");
    if (item_id != kRootSpecialName) continue;
    if (!root_fetched) {
      Status status = GetRootIdSync(&root_id);
      if (status != Status::SUCCESS) return status;
      root_fetched = true;
    }
    item_id = root_id;
  }

  stable_ids->assign(item_ids->size(), 0);
  // Keyed by views of `item_ids`, which outlive the map.
  std::unordered_map<std::string_view, int64_t> batch;
  batch.reserve(item_ids->size());
  StableIdToItemIdMap new_mappings;
  int64_t allocation_counter = 0;
  for (size_t i = 0; i < item_ids->size(); ++i) {
    const std::string& item_id = (*item_ids)[i];
    if (item_id == kRootSpecialName) {
      STORE_REPORT_ASSERTION(metrics_, "item_id != kRootSpecialName");
    }
    int64_t stable_id = 0;
    auto known = batch.find(item_id);
    if (known != batch.end()) {
      stable_id = known->second;
    } else {
      Status status = GetStableIdByItemIdInternal(item_id, db_.get(), &stable_id);
      if (status != Status::SUCCESS) return status;
      if (stable_id == 0) {
        if (allocation_counter == 0) {
          status = GetLocalCounter(&allocation_counter);
          if (status != Status::SUCCESS) return status;
        }
        stable_id = ++allocation_counter;
        new_mappings.emplace(stable_id, item_id);
      }
      batch.emplace(item_id, stable_id);
    }
    (*stable_ids)[i] = stable_id;
  }
  if (new_mappings.empty()) return Status::SUCCESS;
  // The counter is written before the mappings: even if the caller's transaction rolls
  // the mappings back, the numbers handed out here are never handed out again.
  Status status = SetLocalCounter(allocation_counter + 1);
  if (status != Status::SUCCESS) return status;
  // Each new mapping's cloud id was looked up above, found unmapped, and is distinct from
  // the others (the batch map): asking again would read the same answer.
  return PersistFreshStableIdMappings(new_mappings);
}

void SqliteStoreImpl::MergeStableIds(std::vector<std::string> item_ids,
                                     std::function<void(Status, StableIdList)> callback) {
  StableIdList stable_ids;
  Status status = MergeStableIdsInternal(&item_ids, &stable_ids);
  callback(status, std::move(stable_ids));
}

// ---------------------------------------------------------------------------------------
// Root ids

Status SqliteStoreImpl::PopulateCachedRootIds() {
  std::string root_id;
  bool found = false;
  Status status = ReadProperty(db_.get(), kRootIdKey, &found,
                               [&](const Row& row) { root_id = row.GetString(1); });
  if (status != Status::SUCCESS) return status;
  if (!found) return Status::UNAVAILABLE_RESOURCE;
  int64_t stable_id = 0;
  status = GetStableIdByItemIdInternal(root_id, db_.get(), &stable_id);
  if (status != Status::SUCCESS) return status;
  if (stable_id <= 0) STORE_REPORT_ASSERTION(metrics_, "stable_id > 0");
  root_id_ = std::move(root_id);
  root_stable_id_ = stable_id;
  return Status::SUCCESS;
}

Status SqliteStoreImpl::GetRootIdSync(std::string* root_id) {
  if (root_id_.empty()) {
    Status status = PopulateCachedRootIds();
    if (status != Status::SUCCESS) return status;
  }
  *root_id = root_id_;
  return Status::SUCCESS;
}

Status SqliteStoreImpl::GetRootStableIdSync(int64_t* root_stable_id) {
  if (root_stable_id_ == 0) {
    Status status = PopulateCachedRootIds();
    if (status != Status::SUCCESS) {
      *root_stable_id = 0;
      return status;
    }
  }
  *root_stable_id = root_stable_id_;
  if (*root_stable_id <= 0) STORE_REPORT_ASSERTION(metrics_, "*root_stable_id > 0");
  return Status::SUCCESS;
}

void SqliteStoreImpl::GetRootId(std::function<void(Status, const std::string&)> callback) {
  std::string root_id;
  Status status = GetRootIdSync(&root_id);
  callback(status, status == Status::SUCCESS ? root_id : std::string());
}

void SqliteStoreImpl::GetRootStableId(std::function<void(Status, int64_t)> callback) {
  int64_t root_stable_id = 0;
  Status status = GetRootStableIdSync(&root_stable_id);
  callback(status, status == Status::SUCCESS ? root_stable_id : 0);
}

void SqliteStoreImpl::SetRootId(const std::string& root_id, StatusCallback callback) {
  if (root_id.empty()) {
    callback(Status::INVALID_ARGUMENT);
    return;
  }
  Status status = PersistProperty(kRootIdKey, root_id, db_.get());
  if (status != Status::SUCCESS) {
    callback(status);
    return;
  }
  std::vector<std::string> ids = {root_id};
  StableIdList stable_ids;
  status = MergeStableIdsInternal(&ids, &stable_ids);
  if (status != Status::SUCCESS) {
    callback(status);
    return;
  }
  root_id_ = root_id;
  root_stable_id_ = stable_ids[0];
  callback(Status::SUCCESS);
}

// The operations on items, properties, team torvys, records and queries are in
// sqlite_local_store_items.cc.

}  // namespace vasko
