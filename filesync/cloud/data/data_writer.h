// DataWriter: the REST client's byte sink (response bodies, multipart parts). It counts
// what it received since it began, keeps its first error and can turn what it received
// into a DataReader. One thread at a time.
//
// RunClosure hands the writer a closure that must run after everything written before it
// has been taken by the writer's consumer: the base runs it at once; a writer that passes
// its bytes on through another thread runs it there, after those bytes.
//
// WriteSpool hands the writer the rest of the body as an owned spool: the base writes its
// pieces here, in order; a writer that passes its bytes on through another thread takes
// the spool over whole, and that thread reads it, so the one handing it over never waits
// for the bytes to be taken.
#ifndef FILESYNC_CLOUD_DATA_DATA_WRITER_H_
#define FILESYNC_CLOUD_DATA_DATA_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/body_spool.h"
#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

class DataWriter {
 public:
  virtual ~DataWriter() = default;
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  void Begin();
  // Ends the writes; the status is the first failure of the writes or of the end.
  void End();
  void Clear();
  util::Status Write(int64_t count, const char* bytes);
  util::Status WriteString(const std::string& text) {
    return Write(static_cast<int64_t>(text.size()), text.data());
  }
  // Copies up to `max_bytes` (negative: everything) from `reader`.
  util::Status CopyFromReader(DataReader* reader, int64_t max_bytes);
  // A reader of what was written; a writer in error gives a failed reader.
  std::unique_ptr<DataReader> ToReader(DataReader::OnDestroy on_destroy = nullptr);
  void RunClosure(std::function<void()> closure) { RunClosureImpl(std::move(closure)); }
  // Takes `spool`'s bytes after every byte written before, and ends the writes: no Write
  // may follow (End may). A failure (a refused write, a spool that cannot be read back)
  // becomes the writer's status, as in Write.
  util::Status WriteSpool(std::unique_ptr<BodySpool> spool);
  // Writes `spool`'s pieces through Write, in order, here, taking them out of it; stops
  // at the first refused write or failed read and answers it.
  util::Status WritePiecesOf(BodySpool* spool);

  int64_t size() const { return size_; }
  bool began() const { return began_; }
  const util::Status& status() const { return status_; }
  bool ok() const { return status_.ok(); }

 protected:
  DataWriter() = default;

  virtual void RunClosureImpl(std::function<void()> closure) {
    if (closure) closure();
  }
  virtual util::Status BeginImpl() { return util::Status(); }
  virtual util::Status EndImpl() { return util::Status(); }
  virtual util::Status ClearImpl() { return util::Status(); }
  virtual util::Status WriteImpl(int64_t count, const char* bytes) = 0;
  // The base writes the spool's pieces through Write.
  virtual util::Status WriteSpoolImpl(std::unique_ptr<BodySpool> spool);
  // Counts `count` bytes that a writer took in through WriteSpoolImpl on its own.
  void CountTaken(int64_t count) { size_ += count; }
  virtual std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) = 0;

 private:
  int64_t size_ = 0;
  bool began_ = false;
  util::Status status_;
};

// Writes into `*target`, which the caller keeps owning and which must outlive the writer
// and its readers.
std::unique_ptr<DataWriter> MakeStringWriter(std::string* target);
// Writes into a string of its own.
std::unique_ptr<DataWriter> MakeStringWriter();

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_DATA_WRITER_H_
