// AsyncDataReader: a request body produced asynchronously (the cloud store's upload
// source, the upload batch's body). DataReaderAdapter presents a plain DataReader through
// it; CompositeAsyncDataReader concatenates pieces.
//
// A source is read by one chain of replies at a time. A composite's replies hold a share
// of the cloud store's stop flag and do nothing once it is set. The length collector is
// not synchronised: pieces must answer the length query one after another.
//
// A composite's pieces may reply on any thread. Its replies share its read position with
// it, not the composite itself: a reply that comes after the composite is gone touches
// nothing of it and answers -1. While a read is out it refuses a second read (-1) and a
// Rewind (false), so a request sent again fails rather than mix two reads of its body.
#ifndef FILESYNC_CLOUD_DATA_ASYNC_DATA_READER_H_
#define FILESYNC_CLOUD_DATA_ASYNC_DATA_READER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class AsyncDataReader {
 public:
  using CountCallback = std::function<void(int64_t)>;

  virtual ~AsyncDataReader() = default;
  virtual bool error() const = 0;
  // Reads up to `max_bytes` into `buffer`, then calls `done` with the count: 0 when the
  // source is exhausted, negative on an error.
  virtual void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) = 0;
  // Calls `done` with the total length, negative when it is not known.
  virtual void TotalLengthIfKnown(CountCallback done) = 0;
  // Goes back to the first byte, for a request that is sent again; false when the source
  // cannot (the request then fails rather than send part of its body). Never called
  // while a read is in flight.
  virtual bool Rewind() { return false; }
};

// Reads a DataReader synchronously; every reply comes before the call returns.
class DataReaderAdapter : public AsyncDataReader {
 public:
  // Borrows `reader`.
  explicit DataReaderAdapter(DataReader* reader) : reader_(reader) {}
  // Owns `reader`.
  explicit DataReaderAdapter(std::unique_ptr<DataReader> reader)
      : owned_(std::move(reader)), reader_(owned_.get()) {}

  bool error() const override { return !reader_->ok(); }
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override;
  void TotalLengthIfKnown(CountCallback done) override;
  bool Rewind() override;

 private:
  std::unique_ptr<DataReader> owned_;
  DataReader* const reader_;
};

class CompositeAsyncDataReader : public AsyncDataReader {
 public:
  // `pieces` in body order; `owned_pieces` the subset the composite owns. `stop_flag`
  // may be null (never stopped).
  CompositeAsyncDataReader(std::vector<AsyncDataReader*> pieces,
                           std::vector<std::unique_ptr<AsyncDataReader>> owned_pieces,
                           StopFlag stop_flag);
  ~CompositeAsyncDataReader() override;

  bool error() const override;
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override;
  void TotalLengthIfKnown(CountCallback done) override;
  // Rewinds every piece; false when one cannot be.
  bool Rewind() override;

  size_t current_piece() const;

 private:
  struct ReadState;
  // The pieces and the read position. A reply in flight holds it weakly (a piece it owns
  // may keep its reply), and strongly only while it goes on with the read.
  struct Chain;
  static void ContinueRead(const std::shared_ptr<Chain>& chain, std::shared_ptr<ReadState> state);

  const std::shared_ptr<Chain> chain_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_ASYNC_DATA_READER_H_
