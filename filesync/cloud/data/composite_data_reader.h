// CompositeDataReader: presents a list of readers as one, in order. The components stay
// owned by the caller unless the on_destroy action frees them (DeleteReadersCallback).
// One thread at a time, like every reader.
#ifndef FILESYNC_CLOUD_DATA_COMPOSITE_DATA_READER_H_
#define FILESYNC_CLOUD_DATA_COMPOSITE_DATA_READER_H_

#include <memory>
#include <vector>

#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

class CompositeDataReader : public DataReader {
 public:
  CompositeDataReader(std::vector<DataReader*> readers, OnDestroy on_destroy);

  bool CanSeek() const override { return all_seekable_; }

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override;
  int64_t SeekTo(int64_t offset) override;

 private:
  int64_t SeekBackward(int64_t target);
  int64_t SeekForward(int64_t target);
  void LogStartOffsets(size_t next, int64_t computed) const;

  std::vector<DataReader*> readers_;
  std::vector<int64_t> start_offset_;
  size_t reader_index_ = 0;
  bool all_seekable_ = true;
};

std::unique_ptr<DataReader> MakeCompositeReader(std::vector<DataReader*> readers,
                                                DataReader::OnDestroy on_destroy = nullptr);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_COMPOSITE_DATA_READER_H_
