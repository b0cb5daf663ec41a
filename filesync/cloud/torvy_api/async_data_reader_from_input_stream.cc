#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

namespace {
constexpr char kReader[] = "AsyncDataReaderFromInputStream";
}  // namespace

AsyncDataReaderFromInputStream::AsyncDataReaderFromInputStream(
    ContentInput input, ContentSource* source, MetricsDelegate* metrics, PlatformDelegate* platform,
    SharedReadStatus read_status, int64_t offset, int64_t length)
    : input_(input),
      source_(source),
      metrics_(metrics),
      platform_(platform),
      read_status_(read_status != nullptr ? std::move(read_status) : MakeSharedReadStatus()),
      state_(std::make_shared<State>()),
      total_length_(length),
      start_offset_(offset) {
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
  const int64_t count = std::max<int64_t>(0, std::min(max_bytes, state_->remaining));
  // A missing platform delegate is reported at construction; reads then go on.
  if (platform_ != nullptr && !platform_->IsBackgroundSyncingEnabled()) {
    done(-1);
    return;
  }
  if (count == 0) {
    done(0);
    return;
  }
  if (error()) {
    done(-1);
    return;
  }
  source_->Read(state_->offset, count, 1, input_,
                [state = state_, read_status = read_status_, metrics = metrics_, buffer, count,
                 done = std::move(done)](Status status, ByteBuffer bytes) {
                  if (status == Status::SUCCESS && bytes.size() > count) {
                    // The destination holds `count` bytes: more would overrun it.
                    VASKO_LOG_ERROR(
                        "Read to buffer returned %lld bytes, more than the %lld asked for.",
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
                    read_status->store(status);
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
