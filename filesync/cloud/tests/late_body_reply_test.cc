// A request destroyed while its asynchronous body is being read: the read's reply may come
// later, from the content source's thread, and still write the bytes it read into the
// buffer it was given before it answers. That buffer must still be there.
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/tests/held_exchange_transport.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/cloud/transport/http_transport.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// The read a source has not answered yet: where its bytes go and whom to tell. It is
// kept by the test, as a content source keeps its caller's reply, not by the source.
struct OutstandingRead {
  char* buffer = nullptr;
  int64_t max_bytes = 0;
  AsyncDataReader::CountCallback done;

  // Answers as a content source does: the bytes first, into the buffer, then the count.
  void Answer(char fill) {
    AsyncDataReader::CountCallback reply = std::move(done);
    std::memset(buffer, fill, static_cast<size_t>(max_bytes));
    reply(max_bytes);
  }
};

// A source whose reads are answered only when the test says so; its length too, when
// `length` is given a place to wait in.
class LateSource : public AsyncDataReader {
 public:
  explicit LateSource(std::shared_ptr<OutstandingRead> outstanding,
                      std::shared_ptr<CountCallback> length = nullptr)
      : outstanding_(std::move(outstanding)), length_(std::move(length)) {}

  bool error() const override { return false; }
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override {
    outstanding_->buffer = buffer;
    outstanding_->max_bytes = max_bytes;
    outstanding_->done = std::move(done);
  }
  void TotalLengthIfKnown(CountCallback done) override {
    if (length_ == nullptr) {
      done(-1);
      return;
    }
    *length_ = std::move(done);
  }

 private:
  const std::shared_ptr<OutstandingRead> outstanding_;
  const std::shared_ptr<CountCallback> length_;
};

// Run under the address sanitizer, a reply that writes into a buffer freed with the
// request is reported as a use after free.
TEST(LateBodyReplyTest, AReplyAfterTheRequestWentAwayWritesIntoALiveBuffer) {
  TransportLayerConfig config;
  store_testing::HeldExchangeTransport transport(config.default_transport_options());
  auto outstanding = std::make_shared<OutstandingRead>();
  std::unique_ptr<HttpRequest> request = transport.NewHttpRequest(kHttpPut);
  request->set_url("https://127.0.0.1:1/upload");
  request->set_async_content_source(std::make_unique<LateSource>(outstanding));
  bool completed = false;
  request->ExecuteAsync([&completed](HttpRequest*) { completed = true; });
  ASSERT_TRUE(outstanding->done) << "the body was not read";
  request.reset();
  outstanding->Answer('x');
  // The request went away before its exchange: no completion comes.
  EXPECT_FALSE(completed);
}

// A length that comes after the request went away reaches nothing of it: no header is
// added to a freed request and no staging starts (the address sanitizer tells the first).
TEST(LateBodyReplyTest, ALengthAfterTheRequestWentAwayTouchesNothing) {
  TransportLayerConfig config;
  store_testing::HeldExchangeTransport transport(config.default_transport_options());
  auto outstanding = std::make_shared<OutstandingRead>();
  auto length = std::make_shared<AsyncDataReader::CountCallback>();
  std::unique_ptr<HttpRequest> request = transport.NewHttpRequest(kHttpPut);
  request->set_url("https://127.0.0.1:1/upload");
  request->set_async_content_source(std::make_unique<LateSource>(outstanding, length));
  bool completed = false;
  request->ExecuteAsync([&completed](HttpRequest*) { completed = true; });
  ASSERT_TRUE(*length) << "the length was not asked";
  request.reset();
  AsyncDataReader::CountCallback reply = std::move(*length);
  reply(5);
  EXPECT_FALSE(outstanding->done) << "a staging started for a request that is gone";
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
