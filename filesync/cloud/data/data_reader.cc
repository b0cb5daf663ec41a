/*
 * Implements the common reader calls on top of a few overridable hooks, together with a reader
 * over bytes in memory and one that only reports a failure. The public calls keep the position:
 * ReadSome returns a count and its caller adds it to offset_, which must happen before the next
 * ReadSome because implementations may use offset() as their position. Errors are kept in status_,
 * and setting a bad one also sets done_, which is what ends the read loops.
 */
#include "filesync/cloud/data/data_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vasko {
namespace cloud {
namespace {

constexpr int64_t kScratchBytes = 8192;

class MemoryReader : public DataReader {
 public:
  // Borrows `data`, which must stay valid as long as the reader is used; `on_destroy` is the place
  // to release it.
  MemoryReader(const char* data, int64_t length, OnDestroy on_destroy)
      : DataReader(std::move(on_destroy)), data_(data), length_(length) {
    set_total_length(length);
  }
  // Owns `text`; the bytes stay in place because the string is never changed.
  explicit MemoryReader(std::string text)
      : DataReader(nullptr), owned_(std::move(text)), data_(owned_.data()),
        length_(static_cast<int64_t>(owned_.size())) {
    set_total_length(length_);
  }

  bool CanSeek() const override { return true; }

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    const int64_t left = length_ - offset();
    if (left <= 0) {
      set_done(true);
      return 0;
    }
    const int64_t count = std::min(max_bytes, left);
    if (count > 0) std::memcpy(buffer, data_ + offset(), static_cast<size_t>(count));
    // Done is set by the read that takes the last byte, so no further empty read is needed to find
    // the end.
    if (max_bytes >= left) set_done(true);
    return count;
  }

  // A target past the end lands on the end: Seek(15) over 10 bytes returns 10. A composite relies
  // on this short result to go on to its next component.
  int64_t SeekTo(int64_t offset) override { return std::min(offset, length_); }

  int64_t PeekContiguous(const char** data) const override {
    if (offset() < 0) return -1;
    const int64_t start = std::min(offset(), length_);
    *data = data_ + start;
    return length_ - start;
  }

  bool ScanForPattern(const std::string& pattern, std::string* out) override {
    const int64_t start = std::max<int64_t>(0, std::min(offset(), length_));
    const char* begin = data_ + start;
    const char* end = data_ + length_;
    const char* hit = pattern.empty() ? begin
                                      : std::search(begin, end, pattern.begin(), pattern.end());
    // An empty pattern at the end of the data also gives hit == end, yet counts as found, hence
    // the second test.
    if (hit == end && !pattern.empty()) {
      out->append(begin, end);
      return false;
    }
    out->append(begin, hit + pattern.size());
    return true;
  }

 private:
  // Must stay declared before data_: members are initialised in declaration order, and data_
  // points into this string.
  const std::string owned_;
  const char* const data_;
  const int64_t length_;
};

class FailedReader : public DataReader {
 public:
  FailedReader(const util::Status& status, OnDestroy on_destroy)
      : DataReader(std::move(on_destroy)), failure_(status) {
    set_status(status.ok() ? util::UnknownError("Failed reader") : status);
  }

 protected:
  int64_t ReadSome(int64_t, char*) override { return 0; }
  // Seek clears the status before calling this, so the failure has to be put back. If failure_ is
  // an OK status, Seek supplies an error of its own because the result is negative.
  int64_t SeekTo(int64_t) override {
    set_status(failure_);
    return -1;
  }

 private:
  const util::Status failure_;
};

}  // namespace

DataReader::DataReader(OnDestroy on_destroy) : on_destroy_(std::move(on_destroy)) {}

// The callback runs after the derived class's members are destroyed, so it must not use the reader
// itself.
DataReader::~DataReader() {
  if (on_destroy_) on_destroy_();
}

// An OK status does not clear done_; that is left to Seek and set_done.
void DataReader::set_status(const util::Status& status) {
  status_ = status;
  if (!status.ok()) done_ = true;
}

void DataReader::set_total_length(int64_t length) {
  total_length_ = length;
  if (length == 0) done_ = true;
}

int64_t DataReader::Read(int64_t max_bytes, char* buffer) {
  if (max_bytes < 0) {
    set_status(util::InvalidArgumentError("negative read"));
    return 0;
  }
  int64_t count = 0;
  // A ReadSome that returns 0 without setting done or an error is simply called again, so an
  // implementation must eventually make progress or end the stream.
  while (count < max_bytes && !done_) {
    const int64_t got = ReadSome(max_bytes - count, buffer + count);
    if (got < 0) {
      set_status(util::InternalError("Internal Error"));
      return 0;
    }
    offset_ += got;
    count += got;
  }
  return count;
}

int64_t DataReader::ReadIntoString(int64_t max_bytes, std::string* out) {
  if (max_bytes < 0) {
    set_status(util::InvalidArgumentError("Invalid Argument"));
    return 0;
  }
  if (total_length_ >= 0 && offset_ >= 0 && total_length_ > offset_) {
    const int64_t wanted = std::min(max_bytes, total_length_ - offset_);
    // Reserving is only a hint: a length beyond what memory holds is not an error here.
    if (wanted < (int64_t{1} << 30)) out->reserve(out->size() + static_cast<size_t>(wanted));
  }
  // The nothrow form turns a failed allocation into a status instead of an exception.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratchBytes]);
  if (!scratch) {
    set_status(util::ResourceExhaustedError("out of memory"));
    return 0;
  }
  int64_t count = 0;
  while (count < max_bytes && !done_) {
    const int64_t got = ReadSome(std::min(kScratchBytes, max_bytes - count), scratch.get());
    if (got < 0) {
      set_status(util::InternalError("Internal Error"));
      return 0;
    }
    offset_ += got;
    out->append(scratch.get(), static_cast<size_t>(got));
    count += got;
  }
  return count;
}

int64_t DataReader::ReadRestToString(std::string* out) {
  out->clear();
  return ReadIntoString(std::numeric_limits<int64_t>::max(), out);
}

util::Status DataReader::ReadRestToStringLimited(int64_t limit, std::string* out) {
  out->clear();
  ReadIntoString(limit, out);
  if (!ok()) return status_;
  // With a limit of 10 and 11 bytes in memory, the first read takes 10 and leaves done_ false; the
  // extra read then gets a byte, and the caller receives an error and an empty string rather than
  // a cut body.
  if (!done_) {
    // One more byte tells a body of exactly `limit` bytes from a longer one.
    char extra;
    if (Read(1, &extra) > 0) {
      out->clear();
      set_status(util::ResourceExhaustedError("Body exceeds " + std::to_string(limit) +
                                              " bytes"));
    }
  }
  return status_;
}

// Hands out a pointer into the reader's own storage instead of copying, so the bytes are usable
// only while that storage lives. A -1 for lack of contiguous bytes leaves the status as it was.
int64_t DataReader::ReadDirect(int64_t max_bytes, const char** data) {
  if (max_bytes < 0 || !status_.ok()) return -1;
  const int64_t available = PeekContiguous(data);
  if (available < 0) return -1;
  const int64_t count = std::min(max_bytes, available);
  offset_ += count;
  if (count == available) done_ = true;
  return count;
}

bool DataReader::ReadThroughPattern(const std::string& pattern, std::string* out) {
  out->clear();
  const int64_t start = offset_;
  const bool found = ScanForPattern(pattern, out);
  // Some scans advance offset_ themselves and others, such as the one over memory, do not. Setting
  // it from the start and the bytes in `out` suits both, provided a scan appends exactly what it
  // consumed: start 5 and 12 bytes give 17.
  offset_ = start + static_cast<int64_t>(out->size());
  return found;
}

int64_t DataReader::Seek(int64_t target) {
  if (target < 0) {
    set_status(util::InvalidArgumentError("Negative offset: " + std::to_string(target)));
    offset_ = -1;
    return -1;
  }
  // After reading 10 of 10 bytes, Seek(4) makes the reader readable again, while Seek(10) leaves
  // it done. An offset below 0 is the mark of an earlier failed seek.
  if (target < offset_ || offset_ < 0) done_ = false;
  status_ = util::Status();
  offset_ = SeekTo(target);
  // Guarantees that a negative result comes with an error status even when SeekTo set none.
  if (offset_ < 0 && status_.ok()) {
    set_status(util::UnknownError("Could not seek to " + std::to_string(target)));
  }
  return offset_;
}

int64_t DataReader::SeekTo(int64_t) {
  set_status(util::UnimplementedError("Reader cannot seek to offset"));
  return -1;
}

bool DataReader::ScanForPattern(const std::string& pattern, std::string* out) {
  if (pattern.empty()) return true;
  // Knuth-Morris-Pratt: after a mismatch the match resumes at the longest suffix of what
  // was read that is a prefix of the pattern, so overlapping candidates are found and
  // no byte past the end of the first occurrence is read.
  std::vector<size_t> fallback(pattern.size(), 0);
  // fallback[i] is the length of the longest proper prefix of the pattern that also ends at i;
  // "aab" gives 0, 1, 0.
  for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  // Searching "aaab" for "aab", the third 'a' fails against 'b', matched drops from 2 to 1 and
  // rises to 2 again, and the 'b' completes the match.
  size_t matched = 0;
  while (!done_) {
    char byte;
    const int64_t got = ReadSome(1, &byte);
    if (got < 0) {
      set_status(util::InternalError("Internal Error"));
      return false;
    }
    // No byte was delivered, so `byte` must not be used; the loop condition decides whether the
    // stream has ended.
    if (got == 0) continue;
    // Keeps the offset current for readers whose ReadSome depends on it.
    ++offset_;
    out->push_back(byte);
    while (matched > 0 && byte != pattern[matched]) matched = fallback[matched - 1];
    if (byte == pattern[matched]) ++matched;
    if (matched == pattern.size()) return true;
  }
  return false;
}

std::unique_ptr<DataReader> MakeMemoryReader(const char* data, int64_t length,
                                             DataReader::OnDestroy on_destroy) {
  return std::make_unique<MemoryReader>(data, length, std::move(on_destroy));
}

std::unique_ptr<DataReader> MakeOwnedStringReader(std::string text) {
  return std::make_unique<MemoryReader>(std::move(text));
}

std::unique_ptr<DataReader> MakeFailedReader(const util::Status& status,
                                             DataReader::OnDestroy on_destroy) {
  return std::make_unique<FailedReader>(status, std::move(on_destroy));
}

// Takes over both the vector, which must come from new, and the readers in it. Copies of the
// callback share the same pointer, so only one of them may run, and only once.
DataReader::OnDestroy DeleteReadersCallback(std::vector<DataReader*>* readers) {
  return [readers]() {
    for (DataReader* reader : *readers) delete reader;
    delete readers;
  };
}

}  // namespace cloud
}  // namespace vasko
