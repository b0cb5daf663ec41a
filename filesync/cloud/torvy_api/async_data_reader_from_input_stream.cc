#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

namespace {
constexpr char kReader[] = "AsyncDataReaderFromInputStream";
}  // namespace

AsyncDataReaderFromInputStream::AsyncDataReaderFromInputStream(
    ContentInput input, ContentSource* source, MetricsDelegate* metrics, PlatformDelegate* platform,
    SharedReadStatus read_status, int64_t offset, int64_t length, Executor* executor)
    : input_(input),
      source_(source),
      metrics_(metrics),
      platform_(platform),
      read_status_(read_status != nullptr ? std::move(read_status) : MakeSharedReadStatus()),
      state_(std::make_shared<State>()),
      total_length_(length),
      start_offset_(offset),
      executor_(executor) {
  state_->input = input_;
  state_->source = source_;
  state_->metrics = metrics_;
  state_->platform = platform_;
  state_->read_status = read_status_;
  state_->offset = offset;
  state_->remaining = length;
  if (input_ == nullptr)
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "input");
  if (platform_ == nullptr) {
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "platform");
  }
  if (offset < 0)
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "offset >= 0");
  if (length < 0)
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "length >= 0");
  if (source_ == nullptr) {
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "source");
    read_status_->store(Status::INVALID_ARGUMENT);
  }
}

bool AsyncDataReaderFromInputStream::error() const {
  return read_status_->load() != Status::SUCCESS;
}

void AsyncDataReaderFromInputStream::ReadToBuffer(int64_t max_bytes, char* buffer,
                                                  CountCallback done) {
  if (executor_ == nullptr) {
    ReadNow(state_, max_bytes, buffer, std::move(done));
    return;
  }
  std::weak_ptr<State> weak = state_;
  PostToExecutor(executor_, VASKO_TRACE_SITE("AsyncDataReaderFromInputStream::ReadToBuffer"),
                 [weak, max_bytes, buffer, done = std::move(done)]() mutable {
                   std::shared_ptr<State> state = weak.lock();
                   if (state == nullptr) {
                     done(-1);
                     return;
                   }
                   ReadNow(state, max_bytes, buffer, std::move(done));
                 });
}

void AsyncDataReaderFromInputStream::ReadNow(const std::shared_ptr<State>& state,
                                             int64_t max_bytes, char* buffer,
                                             CountCallback done) {
  const int64_t count = std::max<int64_t>(0, std::min(max_bytes, state->remaining));
  // A missing platform delegate is reported at construction; reads then go on.
  if (state->platform != nullptr && !state->platform->IsBackgroundSyncingEnabled()) {
    done(-1);
    return;
  }
  if (count == 0) {
    done(0);
    return;
  }
  if (state->read_status->load() != Status::SUCCESS) {
    done(-1);
    return;
  }
  state->source->Read(
      state->offset, count, 1, state->input,
      [state, buffer, count, done = std::move(done)](Status status, ByteBuffer bytes) {
        MetricsDelegate* metrics = state->metrics;
        if (status == Status::SUCCESS && bytes.size() > count) {
          // The destination holds `count` bytes: more would overrun it.
          VASKO_LOG_ERROR("Read to buffer returned %lld bytes, more than the %lld asked for.",
                          static_cast<long long>(bytes.size()), static_cast<long long>(count));
          status = Status::FILE_IO_ERROR;
        }
        if (status != Status::SUCCESS) {
          VASKO_LOG_ERROR("Read to buffer failed with status %s",
                          vasko::Status_Name(status).c_str());
          if (bytes.size() != 0) {
            VASKO_LOG_ERROR("Read to buffer failed but buffer is not empty.");
            TORVY_STORE_ASSERT_FAILED(metrics, kReader, kTorvyStoreSourceFile, "false");
          }
          state->read_status->store(status);
          done(-1);
          return;
        }
        const int64_t size = bytes.size();
        state->offset += size;
        state->remaining -= size;
        if (size > 0) std::memcpy(buffer, bytes.data(), static_cast<size_t>(size));
        done(size);
      });
}

bool AsyncDataReaderFromInputStream::Rewind() {
  // A failed read stays failed: its status is what the upload reports.
  if (error()) return false;
  state_->offset = start_offset_;
  state_->remaining = total_length_;
  return true;
}

void AsyncDataReaderFromInputStream::TotalLengthIfKnown(CountCallback done) {
  if (total_length_ < 0) {
    TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "total_length_ >= 0");
  }
  if (total_length_ >= 0 && total_length_ != kUnlimitedLength) {
    done(total_length_);
    return;
  }
  int64_t size = -1;
  if (source_ == nullptr || source_->GetSize(input_, &size) != Status::SUCCESS) {
    done(-1);
    return;
  }
  if (size < 0) TORVY_STORE_ASSERT_FAILED(metrics_, kReader, kTorvyStoreSourceFile, "size >= 0");
  // The body runs from the start offset to the end of the content.
  done(std::max<int64_t>(0, size - std::max<int64_t>(0, start_offset_)));
}

}  // namespace cloud
}  // namespace vasko
