// libFuzzer target of content I/O: each input is a list of writes, truncates, flushes and
// reads on a freshly opened file, run through the real write, read and close tasks over
// the SQLite store and the file-backed content cache, then the last close. A model of the
// file's bytes follows every step; a read that answers other bytes, a step that fails, or
// a closed entry or a recorded size that differs from the model stops the run.
//
// Input: one byte a step (its low bits choose the operation), followed by the operation's
// operands, two bytes each; missing operand bytes read as zero.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/close_task.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/fetch_content_task.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/write_content_flow.h"
#include "filesync/sync/testing/file_content_cache.h"

namespace vasko {
namespace {

constexpr char kRootId[] = "root-cloud-id";
constexpr int64_t kStableId = 70;
constexpr int kMaxSteps = 48;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "content I/O fuzzer: %s\n", what.c_str());
  std::abort();
}

void Expect(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// Reads the operands of one step; bytes past the end read as zero.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int64_t Below(int64_t bound) {
    const uint32_t value = static_cast<uint32_t>(Byte()) << 8 | Byte();
    return bound <= 0 ? 0 : static_cast<int64_t>(value % static_cast<uint32_t>(bound));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The store, the content cache and the task environment of one input: a SQLite store in
// a private directory holding one editable file in the root, and a ManualExecutor
// standing for the engine's thread.
class ContentIoHarness {
 public:
  ContentIoHarness() {
    options_.set_schema_group(options::IOS);
    options_.set_database_path(dir_.File("db"));
    sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    Status status = Status::UNKNOWN_STATUS;
    sqlite_->Initialize(options_, fields, nullptr, 0, [&](Status s) { status = s; });
    Expect(status == Status::SUCCESS, "the store did not start");
    sqlite_->SetRootId(kRootId, [&](Status s) { status = s; });
    Expect(status == Status::SUCCESS, "the root was not stored");
    int64_t root_stable_id = 0;
    Expect(sqlite_->GetStableId(kRootId, &root_stable_id) == Status::SUCCESS, "no root id");
    sync_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, sqlite_.get(), nullptr,
                                             nullptr, &metrics_);
    sync_->Initialize(options_, [](const torvy::ds::Item&, bool) {});

    torvy::ds::Item item;
    item.set_id("cloud-70");
    item.set_stable_id(kStableId);
    item.set_title("notes.txt");
    item.set_mime_type("text/plain");
    item.set_editable(true);
    item.add_parent(kRootId);
    item.add_parent_stable_id(root_stable_id);
    status = Status::UNKNOWN_STATUS;
    sync_->PersistItems({item}, PersistItemsOptions(), VASKO_TRACE_SITE("ContentIoHarness"),
                        [&](Status s, std::vector<Status>, std::vector<OwnedItem>) {
                          status = s;
                        });
    executor_.RunUntilIdle();
    Expect(status == Status::SUCCESS, "the file was not stored");

    status = Status::UNKNOWN_STATUS;
    cache_.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                      [&](Status s, int64_t) { status = s; });
    Expect(status == Status::SUCCESS, "the content cache did not start");
    environment_.sync_store = sync_.get();
    environment_.context_pool = &pool_;
    environment_.metrics = &metrics_;
    environment_.content_cache = &cache_;
    environment_.content_contexts = &contexts_;
    environment_.executor = &executor_;
  }

  ~ContentIoHarness() {
    pool_.Clear();
    sync_->Shutdown();
    sqlite_->Shutdown();
  }

  void Run(const uint8_t* data, size_t size) {
    const int64_t key = 100;
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, kStableId, "cloud-70", key, "", -1, 0, /*writable=*/true,
        false, true, false, "txt", false, "notes.txt", &metrics_);
    contexts_.Insert(context);
    cache_.IncrementDirtyCount(key);
    std::string model;
    bool touched = false;  // a write or truncate reached the cache
    InputReader input(data, size);
    for (int step = 0; step < kMaxSteps && !input.done(); ++step) {
      const std::string at = "step " + std::to_string(step) + ": ";
      switch (input.Byte() % 4) {
        case 0: {
          const int64_t offset = input.Below(static_cast<int64_t>(model.size()) + 2000);
          const int64_t length = 1 + input.Below(9000);
          const uint8_t fill = input.Byte();
          const std::string bytes = PatternedBytes(static_cast<size_t>(length), fill);
          Expect(RunWrite(WriteContentMode::kWrite, offset, bytes, context) == Status::SUCCESS,
                 at + "write failed");
          if (model.size() < static_cast<size_t>(offset + length)) {
            model.resize(static_cast<size_t>(offset + length), '\0');
          }
          model.replace(static_cast<size_t>(offset), bytes.size(), bytes);
          touched = true;
          break;
        }
        case 1: {
          const int64_t length = input.Below(static_cast<int64_t>(model.size()) + 500);
          Expect(RunWrite(WriteContentMode::kTruncate, length, "", context) == Status::SUCCESS,
                 at + "truncate failed");
          model.resize(static_cast<size_t>(length), '\0');
          touched = true;
          break;
        }
        case 2:
          Expect(RunWrite(WriteContentMode::kFlush, 0, "", context) == Status::SUCCESS,
                 at + "flush failed");
          break;
        default:
          CheckRead(input.Below(static_cast<int64_t>(model.size()) + 10), input.Below(5000),
                    touched, model, context, at);
          break;
      }
    }
    Close(context, key, touched, model);
  }

 private:
  Status RunWrite(WriteContentMode mode, int64_t value, const std::string& bytes,
                  const std::shared_ptr<ContentContextImpl>& context) {
    Status status = Status::UNKNOWN_STATUS;
    WriteContentTask task(TaskKey("WriteContentTask"), mode, value,
                          ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())), context,
                          environment_, &clock_);
    task.Run([&status](CloudResult result) { status = result.status; });
    executor_.RunUntilIdle();
    return status;
  }

  void CheckRead(int64_t offset, int64_t length, bool touched, const std::string& model,
                 const std::shared_ptr<ContentContextImpl>& context, const std::string& at) {
    Status status = Status::UNKNOWN_STATUS;
    std::string bytes;
    ReadContentTask read(TaskKey("ReadContentTask"), TaskKey("FetchContentTask"), context, offset,
                         length, environment_);
    read.Run([&](CloudResult result) {
      status = result.status;
      bytes.assign(reinterpret_cast<const char*>(result.content.data()),
                   static_cast<size_t>(result.content.size()));
    });
    executor_.RunUntilIdle();
    if (!touched) {
      // Nothing written yet: the cache holds no entry to read, or an empty one that a
      // flush made.
      Expect(status == Status::SUCCESS || (status == Status::UNAVAILABLE_RESOURCE && length != 0),
             at + "a read before any write answered " + vasko::Status_Name(status));
      Expect(bytes.empty(), at + "a read before any write answered bytes");
      return;
    }
    Expect(status == Status::SUCCESS, at + "read failed with " + vasko::Status_Name(status));
    const std::string expected =
        static_cast<size_t>(offset) < model.size()
            ? model.substr(static_cast<size_t>(offset), static_cast<size_t>(length))
            : std::string();
    Expect(bytes == expected, at + "read at " + std::to_string(offset) + " of " +
                                  std::to_string(length) + " differs from the model");
  }

  void Close(const std::shared_ptr<ContentContextImpl>& context, int64_t key, bool touched,
             const std::string& model) {
    Status status = Status::UNKNOWN_STATUS;
    CloseTaskImpl task(context, environment_, &clock_);
    task.Run([&status](CloudResult result) { status = result.status; });
    executor_.RunUntilIdle();
    Expect(status == Status::SUCCESS, "the last close failed with " + vasko::Status_Name(status));
    Expect(context->closed, "the last close left the context open");
    Expect(cache_.OpenHandles(key) == 0, "the last close left a handle open");
    // An entry never written may be absent; it then reads as empty, like the model.
    std::ifstream file(cache_.EntryPath(key), std::ios::binary);
    std::stringstream stored;
    stored << file.rdbuf();
    Expect(stored.str() == model, "the closed entry differs from the model");
    if (touched) {
      torvy::ds::Item item;
      Expect(sqlite_->GetItemByStableId(kStableId, &item) == Status::SUCCESS, "no stored file");
      Expect(GetDirtyContentSize(item) == static_cast<int64_t>(model.size()),
             "the stored size differs from the model");
    }
  }

  base_testing::TempDir dir_;
  MetricsDelegate metrics_;
  options::InitializeOptions options_;
  ManualExecutor executor_;
  ExecutionContextPool pool_;
  FakeClock clock_;
  std::shared_ptr<ExtendedLocalStore> sqlite_;
  std::unique_ptr<SyncLocalStore> sync_;
  testing_support::FileContentCache cache_{dir_.File("cache")};
  ContentContextCache contexts_{&metrics_};
  TaskEnvironment environment_;
};

}  // namespace
}  // namespace vasko

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input starts from a store and a cache of its own, so that it replays alone.
  vasko::ContentIoHarness harness;
  harness.Run(data, size);
  return 0;
}
