#include "filesync/cloud/data/async_data_reader.h"

#include <mutex>
#include <utility>

namespace vasko {
namespace cloud {

void DataReaderAdapter::ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) {
  const int64_t count = reader_->Read(max_bytes, buffer);
  done(reader_->ok() ? count : -1);
}

void DataReaderAdapter::TotalLengthIfKnown(CountCallback done) {
  done(reader_->total_length());
}

bool DataReaderAdapter::Rewind() {
  if (reader_->offset() == 0) return reader_->ok();
  return reader_->Seek(0) == 0 && reader_->ok();
}

struct CompositeAsyncDataReader::ReadState {
  int64_t max_bytes;
  char* buffer;
  int64_t count = 0;
  CountCallback done;
};

CompositeAsyncDataReader::CompositeAsyncDataReader(
    std::vector<AsyncDataReader*> pieces,
    std::vector<std::unique_ptr<AsyncDataReader>> owned_pieces, StopFlag stop_flag)
    : pieces_(std::move(pieces)),
      owned_pieces_(std::move(owned_pieces)),
      stop_flag_(std::move(stop_flag)) {}

CompositeAsyncDataReader::~CompositeAsyncDataReader() {
  while (!owned_pieces_.empty()) owned_pieces_.pop_back();
}

bool CompositeAsyncDataReader::Rewind() {
  for (AsyncDataReader* piece : pieces_) {
    if (!piece->Rewind()) return false;
  }
  current_ = 0;
  return true;
}

bool CompositeAsyncDataReader::error() const {
  for (const AsyncDataReader* piece : pieces_) {
    if (piece->error()) return true;
  }
  return false;
}

void CompositeAsyncDataReader::ReadToBuffer(int64_t max_bytes, char* buffer,
                                            CountCallback done) {
  auto state = std::make_shared<ReadState>();
  state->max_bytes = max_bytes;
  state->buffer = buffer;
  state->done = std::move(done);
  ContinueRead(std::move(state));
}

namespace {

// One piece read's reply, which may come inline or later on any thread.
struct ReplyHandoff {
  std::mutex mutex;
  bool in_call = true;  // the piece's ReadToBuffer has not returned yet
  bool replied = false;
  int64_t reply = 0;
};

}  // namespace

void CompositeAsyncDataReader::ContinueRead(std::shared_ptr<ReadState> state) {
  // Pieces that reply before returning would recurse once per piece boundary; the loop
  // takes those replies in place and only an asynchronous reply re-enters.
  while (current_ < pieces_.size() && state->count != state->max_bytes) {
    // A piece may reply on another thread, even while its ReadToBuffer is still running:
    // the hand-off decides under its lock which side goes on with the read.
    auto handoff = std::make_shared<ReplyHandoff>();
    StopFlag stop = stop_flag_;
    pieces_[current_]->ReadToBuffer(
        state->max_bytes - state->count, state->buffer + state->count,
        [this, state, stop, handoff](int64_t n) {
          if (stop && stop->load()) return;
          {
            std::lock_guard<std::mutex> lock(handoff->mutex);
            handoff->replied = true;
            handoff->reply = n;
            if (handoff->in_call) return;
          }
          if (n < 0) {
            state->done(n);
            return;
          }
          if (n == 0 && current_ < pieces_.size()) ++current_;
          state->count += n;
          ContinueRead(state);
        });
    int64_t n = 0;
    {
      std::lock_guard<std::mutex> lock(handoff->mutex);
      handoff->in_call = false;
      if (!handoff->replied) return;  // the reply comes later, or never once stopped
      n = handoff->reply;
    }
    if (n < 0) {
      state->done(n);
      return;
    }
    if (n == 0 && current_ < pieces_.size()) ++current_;
    state->count += n;
  }
  state->done(state->count);
}

namespace {

struct LengthCollector {
  int64_t expected = 0;
  int64_t received = 0;
  std::vector<int64_t> lengths;
  AsyncDataReader::CountCallback done;

  void TryFinish() {
    if (received != expected || !done) return;
    AsyncDataReader::CountCallback callback = std::move(done);
    done = nullptr;
    std::vector<int64_t> all = std::move(lengths);
    int64_t total = 0;
    for (int64_t length : all) {
      if (length < 0) {
        callback(length);
        return;
      }
      total += length;
    }
    callback(total);
  }
};

}  // namespace

void CompositeAsyncDataReader::TotalLengthIfKnown(CountCallback done) {
  auto collector = std::make_shared<LengthCollector>();
  for (size_t i = 0; i < pieces_.size(); ++i) {
    ++collector->expected;
    pieces_[i]->TotalLengthIfKnown([collector, i](int64_t length) {
      if (collector->lengths.size() <= i) collector->lengths.resize(i + 1, 0);
      collector->lengths[i] = length;
      ++collector->received;
      collector->TryFinish();
    });
  }
  collector->done = std::move(done);
  collector->lengths.resize(pieces_.size(), 0);
  collector->TryFinish();
}

}  // namespace cloud
}  // namespace vasko
