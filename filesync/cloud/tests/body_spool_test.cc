// The body spool: bytes come out in the order they went in, whether they waited in
// memory or in the file and however appends and takes interleave; memory stays within
// its limit; the file is given back once drained; a failure keeps what was held.
#include "filesync/cloud/data/body_spool.h"

#include <dirent.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <cstring>

#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/base/client/base/thread_executor.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace cloud {
namespace {

std::string Pattern(size_t length, size_t seed = 0) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 13 + seed + i / 251) & 0xff);
  return bytes;
}

std::string Text(const ByteBuffer& piece) {
  return std::string(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(piece.size()));
}

TEST(BodySpoolTest, BytesComeOutInOrderHoweverAppendsAndTakesInterleave) {
  struct Case {
    const char* name;
    int64_t memory_limit;
    std::vector<size_t> pieces;
    int takes_between;  // takes after each append
  };
  const Case cases[] = {
      {"all in memory", 1 << 20, {100, 0, 200, 5000}, 0},
      {"straddles the limit", 1024, {1000, 100, 3000, 70}, 0},
      {"nothing in memory", 0, {1, 2, 3, 200000}, 0},
      {"drained while it fills", 1024, {700, 700, 700, 700, 700, 700, 700, 700}, 1},
      {"file drained, memory again", 1000, {900, 900, 10, 10, 900, 900}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_testing::TempDir dir;
    BodySpool spool(dir.path(), c.memory_limit);
    std::string sent;
    std::string taken;
    auto take = [&] {
      ByteBuffer piece;
      ASSERT_TRUE(spool.TakeFront(&piece).ok());
      EXPECT_LE(piece.size(), std::max<int64_t>(c.memory_limit, BodySpool::kFilePieceBytes));
      taken += Text(piece);
    };
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = Pattern(c.pieces[i], i);
      sent += piece;
      ASSERT_TRUE(spool.Append(piece.data(), static_cast<int64_t>(piece.size())).ok());
      EXPECT_LE(spool.memory_bytes(), c.memory_limit);
      for (int t = 0; t < c.takes_between; ++t) take();
      EXPECT_EQ(spool.size(), static_cast<int64_t>(sent.size() - taken.size()));
    }
    while (!spool.empty()) take();
    EXPECT_TRUE(taken == sent) << taken.size() << " of " << sent.size();
    EXPECT_LE(spool.most_memory_bytes(), c.memory_limit);
  }
}

TEST(BodySpoolTest, ADrainedFileIsGivenBackAndLeavesNoName) {
  base_testing::TempDir dir;
  BodySpool spool(dir.path(), 10);
  const std::string bytes = Pattern(300000);
  ASSERT_TRUE(spool.Append(bytes.data(), static_cast<int64_t>(bytes.size())).ok());
  EXPECT_EQ(spool.file_bytes(), 300000 - 10);
  EXPECT_EQ(spool.most_file_bytes(), 300000 - 10);
  int names = 0;
  if (DIR* listing = opendir(dir.path().c_str())) {
    while (dirent* entry = readdir(listing)) names += entry->d_name[0] != '.';
    closedir(listing);
  }
  EXPECT_EQ(names, 0) << "the spool file has no name";
  std::string taken;
  ByteBuffer piece;
  do {
    ASSERT_TRUE(spool.TakeFront(&piece).ok());
    taken += Text(piece);
  } while (piece.size() > 0);
  EXPECT_TRUE(taken == bytes);
  EXPECT_EQ(spool.file_bytes(), 0);
  // Bytes after a drained file start at its beginning again: the file does not grow.
  const std::string more = Pattern(5000, 7);
  ASSERT_TRUE(spool.Append(more.data(), static_cast<int64_t>(more.size())).ok());
  EXPECT_EQ(spool.file_bytes(), 5000 - 10);
  EXPECT_EQ(spool.most_file_bytes(), 300000 - 10);
}

TEST(BodySpoolTest, AFileThatCannotBeMadeIsAnErrorAndKeepsWhatWasHeld) {
  base_testing::TempDir dir;
  auto spool = std::make_unique<BodySpool>(dir.path() + "/missing", 100);
  const std::string bytes = Pattern(80);
  ASSERT_TRUE(spool->Append(bytes.data(), 80).ok());
  // Twenty bytes of this one would fit in memory: none of them is kept.
  EXPECT_FALSE(spool->Append(bytes.data(), 80).ok());
  EXPECT_FALSE(spool->Append(bytes.data(), -1).ok());
  EXPECT_EQ(spool->size(), 80);
  std::string written;
  std::unique_ptr<DataWriter> writer = MakeStringWriter(&written);
  ASSERT_TRUE(writer->WriteSpool(std::move(spool)).ok());
  EXPECT_TRUE(written == bytes);
  EXPECT_EQ(writer->size(), 80);
}


// A source that answers each read with the next of `replies` (a count, or the bytes of the
// body for a positive one), in place or from another thread.
class ScriptedSource : public AsyncDataReader {
 public:
  static constexpr int64_t kDrop = std::numeric_limits<int64_t>::min();
  ScriptedSource(std::string body, std::vector<int64_t> replies, ThreadExecutor* replier)
      : body_(std::move(body)), replies_(std::move(replies)), replier_(replier) {}
  bool error() const override { return false; }
  void TotalLengthIfKnown(CountCallback done) override { done(static_cast<int64_t>(body_.size())); }
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override {
    int64_t count = next_ < replies_.size() ? replies_[next_++] : 0;
    if (count > 0 && count <= max_bytes) {
      count = std::min<int64_t>(count, static_cast<int64_t>(body_.size()) - at_);
      std::memcpy(buffer, body_.data() + at_, static_cast<size_t>(count));
      at_ += count;
    }
    if (count == kDrop) return;  // the reply is dropped, as a stopped executor drops it
    if (replier_ == nullptr) {
      done(count);
    } else {
      replier_->PostTask(VASKO_TRACE_SITE("ScriptedSource"), [done, count] { done(count); });
    }
  }

 private:
  const std::string body_;
  const std::vector<int64_t> replies_;
  ThreadExecutor* const replier_;
  size_t next_ = 0;
  int64_t at_ = 0;
};

TEST(StagedBodyTest, AStagedBodyIsReadWholeAndCanBeReadAgain) {
  const std::string body = Pattern(300000);
  std::vector<int64_t> pieces;
  for (int64_t left = 300000; left > 0; left -= kStagedBodyReadBytes) {
    pieces.push_back(std::min(left, kStagedBodyReadBytes));
  }
  pieces.push_back(0);
  struct Case {
    const char* name;
    bool from_another_thread;
    std::vector<int64_t> replies;
    bool ok;
  };
  const Case cases[] = {
      {"in place", false, pieces, true},
      {"from another thread", true, pieces, true},
      {"a failed read", true, {1000, -1}, false},
      {"more than asked", false, {kStagedBodyReadBytes + 1}, false},
      {"a read dropped unanswered", false, {1000, ScriptedSource::kDrop}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_testing::TempDir dir;
    ThreadExecutor replier("replier", nullptr);
    auto staged = std::make_shared<std::promise<std::pair<util::Status, std::unique_ptr<BodySpool>>>>();
    auto result = staged->get_future();
    std::shared_ptr<BodyStaging> staging;
    StageAsyncBody(std::make_unique<ScriptedSource>(body, c.replies,
                                                    c.from_another_thread ? &replier : nullptr),
                   dir.path(), 100000,
                   [staged](util::Status status, std::unique_ptr<BodySpool> spool) {
                     staged->set_value({status, std::move(spool)});
                   },
                   &staging);
    auto [status, spool] =
        hang_guard::AwaitValue(std::move(result), "the staging", std::chrono::seconds(10));
    EXPECT_EQ(status.ok(), c.ok) << status.ToString();
    if (!c.ok) {
      EXPECT_EQ(spool, nullptr);
      continue;
    }
    ASSERT_NE(spool, nullptr);
    EXPECT_EQ(spool->memory_bytes(), 100000);
    std::unique_ptr<DataReader> reader = MakeSpoolReader(std::move(spool));
    EXPECT_EQ(reader->total_length(), 300000);
    for (int pass = 0; pass < 2; ++pass) {
      std::string read;
      std::vector<char> buffer(16384);
      while (!reader->done()) {
        const int64_t n = reader->Read(static_cast<int64_t>(buffer.size()), buffer.data());
        ASSERT_TRUE(reader->ok());
        read.append(buffer.data(), static_cast<size_t>(n));
      }
      EXPECT_TRUE(read == body) << "pass " << pass << ": " << read.size();
      // A request sent again reads its body from the first byte.
      ASSERT_EQ(reader->Seek(0), 0);
    }
    EXPECT_EQ(reader->Seek(250000), 250000);
    char tail[100];
    EXPECT_EQ(reader->Read(100, tail), 100);
    EXPECT_EQ(std::string(tail, 100), body.substr(250000, 100));
  }
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
