// The staged body: a body read whole from its asynchronous source, in place or with the
// replies coming from another thread, is read back through its reader, again from the
// first byte and from any offset; a failed, oversized or dropped reply fails the staging.
#include "filesync/cloud/data/staged_body.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace cloud {
namespace {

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
  const std::string body = PatternedBytes(300000);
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
