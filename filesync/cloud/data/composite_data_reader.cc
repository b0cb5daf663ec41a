/*
 * Joins a list of readers into one stream, keeping a table of the absolute offset where each
 * component starts, or -1 while that is unknown. Reading drains the current component, checks or
 * fills in the start of the next, and moves on. Seeking picks a component from the same table and
 * then seeks inside it. Components after the current one are expected to stand at their first
 * byte, so a backward seek rewinds those it leaves.
 */
#include "filesync/cloud/data/composite_data_reader.h"

#include <string>
#include <utility>

#include "base/logging.h"

namespace vasko {
namespace cloud {

CompositeDataReader::CompositeDataReader(std::vector<DataReader*> readers,
                                         OnDestroy on_destroy)
    : DataReader(std::move(on_destroy)),
      readers_(std::move(readers)),
      start_offset_(readers_.size(), -1) {
  int64_t total = 0;
  for (size_t i = 0; i < readers_.size(); ++i) {
    start_offset_[i] = total;
    if (!readers_[i]->CanSeek()) all_seekable_ = false;
    if (total >= 0) {
      const int64_t length = readers_[i]->total_length();
      // Lengths 10, unknown and 5 give the starts 0, 10 and -1, and no total is set.
      total = length < 0 ? -1 : total + length;
    }
  }
  // A total of 0, which an empty list also gives, marks the reader done at once.
  if (total >= 0) set_total_length(total);
}

int64_t CompositeDataReader::ReadSome(int64_t max_bytes, char* buffer) {
  int64_t count = 0;
  while (count < max_bytes && reader_index_ < readers_.size()) {
    DataReader* reader = readers_[reader_index_];
    count += reader->Read(max_bytes - count, buffer + count);
    // A failed component is also done, so this test must come before the one for done(); otherwise
    // a failure would pass for the component's end and the next one would be joined on.
    if (!reader->ok()) {
      set_status(reader->status());
      return count;
    }
    if (!reader->done()) return count;
    const size_t next = reader_index_ + 1;
    if (next < readers_.size()) {
      const int64_t next_start = offset() + count;
      // If the next component was expected at 10 but this one ended at 8, the read stops with an
      // error and reader_index_ stays where it is.
      if (start_offset_[next] < 0) {
        start_offset_[next] = next_start;
      } else if (start_offset_[next] != next_start) {
        set_status(util::InternalError(
            "Start offset of next reader doesn't match next offset to read from"));
        LogStartOffsets(next, next_start);
        return count;
      }
    }
    reader_index_ = next;
  }
  if (reader_index_ >= readers_.size()) {
    set_done(readers_.empty() || readers_.back()->done());
  }
  return count;
}

void CompositeDataReader::LogStartOffsets(size_t next, int64_t computed) const {
  LOG(WARNING) << "Reader " << next << " next offset: " << computed
               << ", expected: " << start_offset_[next];
  for (size_t i = 0; i < readers_.size(); ++i) {
    LOG(WARNING) << "  Reader " << i << ", offset" << start_offset_[i];
  }
}

int64_t CompositeDataReader::SeekTo(int64_t target) {
  if (readers_.empty()) {
    set_done(true);
    return 0;
  }
  // An exhausted composite takes the backward path whatever the target, because it has no current
  // component.
  if (reader_index_ >= readers_.size() || target < start_offset_[reader_index_]) {
    return SeekBackward(target);
  }
  return SeekForward(target);
}

int64_t CompositeDataReader::SeekBackward(int64_t target) {
  if (reader_index_ >= readers_.size()) reader_index_ = readers_.size() - 1;
  while (reader_index_ > 0 && target < start_offset_[reader_index_]) {
    DataReader* reader = readers_[reader_index_];
    if (reader->Seek(0) < 0) {
      set_status(reader->status());
      return -1;
    }
    // A component that failed earlier cannot be stepped over: its bytes are unknown.
    // (The reader that only skipped ahead over a component left it unread, which is
    // harmless: the component the seek lands on is positioned explicitly.)
    DataReader* previous = readers_[reader_index_ - 1];
    if (!previous->ok()) {
      set_status(previous->status());
      return -1;
    }
    --reader_index_;
  }
  const int64_t start = start_offset_[reader_index_];
  if (start < 0) {
    set_status(util::InternalError("Start offset of reader " +
                                   std::to_string(reader_index_) + " is unknown"));
    return -1;
  }
  LOG(INFO) << "REL_OFFSET=" << (target - start);
  DataReader* reader = readers_[reader_index_];
  const int64_t reached = reader->Seek(target - start);
  // This must precede set_status: a bad status sets done again, and the other order would undo
  // that.
  set_done(false);
  set_status(reader->status());
  return reached < 0 ? -1 : start + reached;
}

int64_t CompositeDataReader::SeekForward(int64_t target) {
  // Moves ahead by the table alone, without touching the components passed. With starts 0, 10 and
  // 30, target 15 lands in the second component at relative offset 5, while target 10 stays at the
  // end of the first.
  while (reader_index_ + 1 < readers_.size() && start_offset_[reader_index_ + 1] >= 1 &&
         start_offset_[reader_index_ + 1] < target) {
    ++reader_index_;
  }
  while (true) {
    DataReader* reader = readers_[reader_index_];
    const int64_t start = start_offset_[reader_index_];
    const int64_t relative = target - start;
    if (start < 0 || relative < 0) {
      set_status(util::InternalError("Seek to " + std::to_string(target) +
                                     " lies before reader " +
                                     std::to_string(reader_index_)));
      return -1;
    }
    const int64_t reached = reader->Seek(relative);
    if (!reader->ok()) {
      set_status(reader->status());
      return -1;
    }
    if (reached == relative) return target;
    // The component is shorter than assumed: its successor starts where it ends.
    if (reader_index_ + 1 >= readers_.size()) return start + reader->offset();
    // If a component starting at 0 reaches only 10 for target 15, its successor now starts at 10
    // and is asked for 5.
    start_offset_[reader_index_ + 1] = start + reached;
    ++reader_index_;
  }
}

std::unique_ptr<DataReader> MakeCompositeReader(std::vector<DataReader*> readers,
                                                DataReader::OnDestroy on_destroy) {
  return std::make_unique<CompositeDataReader>(std::move(readers), std::move(on_destroy));
}

}  // namespace cloud
}  // namespace vasko
