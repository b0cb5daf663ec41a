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

struct CompositeAsyncDataReader::Chain {
  Chain(std::vector<AsyncDataReader*> all, std::vector<std::unique_ptr<AsyncDataReader>> owned,
        StopFlag stop)
      : pieces(std::move(all)), owned_pieces(std::move(owned)), stop_flag(std::move(stop)) {}
  ~Chain() {
    while (!owned_pieces.empty()) owned_pieces.pop_back();
  }

  // The piece to read next, or null when the read is over: the composite is gone, every
  // piece is exhausted, or `state` is full.
  AsyncDataReader* NextPiece(const ReadState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned || current >= pieces.size() || state.count == state.max_bytes) return nullptr;
    return pieces[current];
  }
  // Takes a piece's reply of `n` bytes; false when the composite is gone.
  bool TakeReply(int64_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) return false;
    if (n == 0 && current < pieces.size()) ++current;
    return true;
  }
  // Ends the read with `result`.
  void Finish(ReadState* state, int64_t result) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      reading = false;
      if (abandoned && result >= 0) result = -1;
    }
    state->done(result);
  }

  const std::vector<AsyncDataReader*> pieces;
  std::vector<std::unique_ptr<AsyncDataReader>> owned_pieces;
  const StopFlag stop_flag;
  std::mutex mutex;
  size_t current = 0;      // under `mutex`: the piece being read
  bool reading = false;    // under `mutex`: a read has not answered yet
  bool abandoned = false;  // under `mutex`: the composite is gone
};

CompositeAsyncDataReader::CompositeAsyncDataReader(
    std::vector<AsyncDataReader*> pieces,
    std::vector<std::unique_ptr<AsyncDataReader>> owned_pieces, StopFlag stop_flag)
    : chain_(std::make_shared<Chain>(std::move(pieces), std::move(owned_pieces),
                                     std::move(stop_flag))) {}

CompositeAsyncDataReader::~CompositeAsyncDataReader() {
  std::lock_guard<std::mutex> lock(chain_->mutex);
  chain_->abandoned = true;
}

size_t CompositeAsyncDataReader::current_piece() const {
  std::lock_guard<std::mutex> lock(chain_->mutex);
  return chain_->current;
}

bool CompositeAsyncDataReader::Rewind() {
  // The pieces' Rewind calls nothing back, so they run under the lock: no reply can come
  // in between, since none is out.
  std::lock_guard<std::mutex> lock(chain_->mutex);
  if (chain_->reading) return false;
  for (AsyncDataReader* piece : chain_->pieces) {
    if (!piece->Rewind()) return false;
  }
  chain_->current = 0;
  return true;
}

bool CompositeAsyncDataReader::error() const {
  for (const AsyncDataReader* piece : chain_->pieces) {
    if (piece->error()) return true;
  }
  return false;
}

void CompositeAsyncDataReader::ReadToBuffer(int64_t max_bytes, char* buffer,
                                            CountCallback done) {
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(chain_->mutex);
    busy = chain_->reading;
    chain_->reading = true;
  }
  if (busy) {
    done(-1);  // one chain of replies at a time
    return;
  }
  auto state = std::make_shared<ReadState>();
  state->max_bytes = max_bytes;
  state->buffer = buffer;
  state->done = std::move(done);
  ContinueRead(chain_, std::move(state));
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

void CompositeAsyncDataReader::ContinueRead(const std::shared_ptr<Chain>& chain,
                                            std::shared_ptr<ReadState> state) {
  // Pieces that reply before returning would recurse once per piece boundary; the loop
  // takes those replies in place and only an asynchronous reply re-enters.
  while (AsyncDataReader* piece = chain->NextPiece(*state)) {
    // A piece may reply on another thread, even while its ReadToBuffer is still running:
    // the hand-off decides under its lock which side goes on with the read.
    auto handoff = std::make_shared<ReplyHandoff>();
    // The reply holds the chain weakly: a piece the chain owns may keep its reply.
    std::weak_ptr<Chain> weak = chain;
    piece->ReadToBuffer(
        state->max_bytes - state->count, state->buffer + state->count,
        [weak, stop = chain->stop_flag, state, handoff](int64_t n) {
          if (stop && stop->load()) return;
          {
            std::lock_guard<std::mutex> lock(handoff->mutex);
            handoff->replied = true;
            handoff->reply = n;
            if (handoff->in_call) return;
          }
          std::shared_ptr<Chain> alive = weak.lock();
          if (alive == nullptr) {
            state->done(-1);  // the composite is gone
            return;
          }
          if (n < 0 || !alive->TakeReply(n)) {
            alive->Finish(state.get(), n < 0 ? n : -1);
            return;
          }
          state->count += n;
          ContinueRead(alive, state);
        });
    int64_t n = 0;
    {
      std::lock_guard<std::mutex> lock(handoff->mutex);
      handoff->in_call = false;
      if (!handoff->replied) return;  // the reply comes later, or never once stopped
      n = handoff->reply;
    }
    if (n < 0 || !chain->TakeReply(n)) {
      chain->Finish(state.get(), n < 0 ? n : -1);
      return;
    }
    state->count += n;
  }
  chain->Finish(state.get(), state->count);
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
  const std::vector<AsyncDataReader*>& pieces = chain_->pieces;
  auto collector = std::make_shared<LengthCollector>();
  for (size_t i = 0; i < pieces.size(); ++i) {
    ++collector->expected;
    pieces[i]->TotalLengthIfKnown([collector, i](int64_t length) {
      if (collector->lengths.size() <= i) collector->lengths.resize(i + 1, 0);
      collector->lengths[i] = length;
      ++collector->received;
      collector->TryFinish();
    });
  }
  collector->done = std::move(done);
  collector->lengths.resize(pieces.size(), 0);
  collector->TryFinish();
}

}  // namespace cloud
}  // namespace vasko
