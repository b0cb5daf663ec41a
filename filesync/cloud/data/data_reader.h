// DataReader: the REST client's sequential byte source (request bodies, response bodies,
// pieces of multipart bodies), with an offset, a known or unknown total length, a sticky
// status and a done flag; and its two simplest forms, the in-memory reader and the failed
// reader.
//
// A reader is used by one thread at a time. Errors are never thrown: they are stored in
// the status and reported as zero counts or -1 offsets.
#ifndef FILESYNC_CLOUD_DATA_DATA_READER_H_
#define FILESYNC_CLOUD_DATA_DATA_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/util/status.h"

namespace vasko {
namespace cloud {

// The most bytes a body read whole into memory may hold unless the caller names another
// limit (response bodies, JSON documents, credentials).
inline constexpr int64_t kDefaultMaxBodyBytes = int64_t{64} << 20;

class DataReader {
 public:
  using OnDestroy = std::function<void()>;

  virtual ~DataReader();
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  virtual bool CanSeek() const { return false; }

  // Reads up to `max_bytes` into `buffer`, advancing the offset; stops at `max_bytes`
  // or when the reader is done.
  int64_t Read(int64_t max_bytes, char* buffer);
  // Appends up to `max_bytes` to `out`; returns the count appended.
  int64_t ReadIntoString(int64_t max_bytes, std::string* out);
  // Empties `out` and reads everything that is left into it.
  int64_t ReadRestToString(std::string* out);
  // Empties `out` and reads what is left, but at most `limit` bytes: when more remain
  // the status becomes RESOURCE_EXHAUSTED and that status is returned.
  util::Status ReadRestToStringLimited(int64_t limit, std::string* out);
  // Points `*data` at up to `max_bytes` of the reader's own bytes at the offset, without
  // copying, and advances past them; the bytes stay valid while the reader lives.
  // Answers the count, or -1 when the reader does not hold its bytes in memory.
  int64_t ReadDirect(int64_t max_bytes, const char** data);
  // Empties `out`, reads through the first occurrence of `pattern` (included) and
  // answers whether it was found.
  bool ReadThroughPattern(const std::string& pattern, std::string* out);

  int64_t Seek(int64_t offset);
  bool Reset() { return Seek(0) == 0; }

  int64_t offset() const { return offset_; }
  int64_t total_length() const { return total_length_; }
  const util::Status& status() const { return status_; }
  bool done() const { return done_; }
  bool ok() const { return status_.ok(); }

  // Storing an error also marks the reader done.
  void set_status(const util::Status& status);
  // A length of 0 marks the reader done.
  void set_total_length(int64_t length);

 protected:
  explicit DataReader(OnDestroy on_destroy);

  // Reads up to `max_bytes` into `buffer`; a negative count reports a failure. Sets done
  // at the end.
  virtual int64_t ReadSome(int64_t max_bytes, char* buffer) = 0;
  // Positions the reader at `offset`; answers the offset reached, negative on failure.
  virtual int64_t SeekTo(int64_t offset);
  // The bytes at the offset when the reader holds them in memory (count, or -1).
  virtual int64_t PeekContiguous(const char** data) const { return (void)data, -1; }
  // Reads through the first occurrence of `pattern`, appending every byte read to `out`.
  virtual bool ScanForPattern(const std::string& pattern, std::string* out);

  void set_done(bool done) { done_ = done; }
  void set_offset(int64_t offset) { offset_ = offset; }

 private:
  OnDestroy on_destroy_;
  int64_t total_length_ = -1;
  int64_t offset_ = 0;
  util::Status status_;
  bool done_ = false;
};

// A reader over `length` bytes at `data`, which the caller keeps alive.
std::unique_ptr<DataReader> MakeMemoryReader(const char* data, int64_t length,
                                             DataReader::OnDestroy on_destroy = nullptr);
// A reader that owns `text`.
std::unique_ptr<DataReader> MakeOwnedStringReader(std::string text);
// A reader that is done at once with `status` (an error).
std::unique_ptr<DataReader> MakeFailedReader(const util::Status& status,
                                             DataReader::OnDestroy on_destroy = nullptr);

// An on_destroy action that deletes every reader of `readers` and then the list.
DataReader::OnDestroy DeleteReadersCallback(std::vector<DataReader*>* readers);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_DATA_READER_H_
