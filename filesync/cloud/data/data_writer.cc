#include "filesync/cloud/data/data_writer.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace vasko {
namespace cloud {
namespace {

constexpr int64_t kCopyBufferBytes = 4096;

class StringWriter : public DataWriter {
 public:
  explicit StringWriter(std::string* target) : target_(target ? target : &own_) {}

 protected:
  util::Status BeginImpl() override {
    target_->clear();
    return util::Status();
  }
  util::Status ClearImpl() override {
    target_->clear();
    return util::Status();
  }
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    target_->append(bytes, static_cast<size_t>(count));
    return util::Status();
  }
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override {
    return MakeMemoryReader(target_->data(), static_cast<int64_t>(target_->size()),
                            std::move(on_destroy));
  }

 private:
  std::string own_;
  std::string* const target_;
};

}  // namespace

void DataWriter::Begin() {
  size_ = 0;
  status_ = BeginImpl();
  began_ = status_.ok();
}

void DataWriter::End() {
  // An earlier failure stays: bytes that were refused or lost leave the body short.
  const util::Status ended = EndImpl();
  if (status_.ok()) status_ = ended;
}

void DataWriter::Clear() {
  size_ = 0;
  status_ = ClearImpl();
}

util::Status DataWriter::Write(int64_t count, const char* bytes) {
  if (!began_) {
    VLOG(1) << "AutoBegin";
    Begin();
  }
  if (!status_.ok()) return status_;
  if (count < 0) return util::InvalidArgumentError("attempted negative write");
  status_ = WriteImpl(count, bytes);
  if (status_.ok()) size_ += count;
  return status_;
}

util::Status DataWriter::WriteSpool(std::unique_ptr<BodySpool> spool) {
  if (!began_) Begin();
  if (!status_.ok() || spool == nullptr || spool->empty()) return status_;
  const util::Status result = WriteSpoolImpl(std::move(spool));
  if (!result.ok() && status_.ok()) status_ = result;
  return status_;
}

util::Status DataWriter::WriteSpoolImpl(std::unique_ptr<BodySpool> spool) {
  return WritePiecesOf(spool.get());
}

util::Status DataWriter::WritePiecesOf(BodySpool* spool) {
  ByteBuffer piece;
  for (;;) {
    const util::Status read = spool->TakeFront(&piece);
    if (!read.ok()) return read;
    if (piece.size() == 0) return util::Status();
    const util::Status written =
        Write(piece.size(), reinterpret_cast<const char*>(piece.data()));
    if (!written.ok()) return written;
  }
}

util::Status DataWriter::CopyFromReader(DataReader* reader, int64_t max_bytes) {
  if (!status_.ok()) return status_;
  if (!reader->done()) {
    int64_t wanted = max_bytes < 0 ? INT64_MAX : max_bytes;
    if (reader->total_length() >= 0 && reader->offset() >= 0) {
      wanted = std::min(wanted, reader->total_length() - reader->offset());
    }
    int64_t copied = 0;
    // A reader that holds its bytes in memory is copied from in place.
    const char* direct = nullptr;
    const int64_t count = reader->ReadDirect(wanted, &direct);
    if (count >= 0) {
      if (count > 0) Write(count, direct);
      copied = wanted;
    }
    char buffer[kCopyBufferBytes];
    while (copied < wanted && !reader->done() && status_.ok()) {
      const int64_t got = reader->Read(std::min(kCopyBufferBytes, wanted - copied), buffer);
      if (got > 0) Write(got, buffer);
      copied += got;
      if (!reader->ok()) break;
    }
  }
  if (!reader->ok()) status_ = reader->status();
  return status_;
}

std::unique_ptr<DataReader> DataWriter::ToReader(DataReader::OnDestroy on_destroy) {
  if (!status_.ok()) {
    LOG(ERROR) << "Error from bad writer: " << status_.ToString();
    return MakeFailedReader(status_, std::move(on_destroy));
  }
  return ToReaderImpl(std::move(on_destroy));
}

std::unique_ptr<DataWriter> MakeStringWriter(std::string* target) {
  return std::make_unique<StringWriter>(target);
}

std::unique_ptr<DataWriter> MakeStringWriter() {
  return std::make_unique<StringWriter>(nullptr);
}

}  // namespace cloud
}  // namespace vasko
