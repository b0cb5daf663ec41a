/*
 * Runs the synchronous readers, the string writer and the callback-based composite reader over
 * short texts whose offsets can be counted by hand. Memory readers serve as seekable sources and
 * TrickleReader as an awkward one-byte source, while DeferredPiece holds its reply back until
 * Answer() is called, so a test can act while a read is out. Composites work on raw pointers to
 * their parts, so a test either keeps the parts alive itself or hands their ownership over
 * separately. Reading a composite moves the positions of its parts, which matters wherever parts
 * are used again.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/composite_data_reader.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/tests/request_support.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// A reader that hands out its bytes one at a time, cannot seek, may not know its
// length and may fail at a given offset: the shape of a streamed upload source.
class TrickleReader : public DataReader {
 public:
  // The default of -1 matches no offset a read can start from, so such a reader does not fail.
  TrickleReader(std::string bytes, bool length_known, int64_t fail_at = -1)
      : DataReader(nullptr), bytes_(std::move(bytes)), fail_at_(fail_at) {
    if (length_known) set_total_length(static_cast<int64_t>(bytes_.size()));
  }

 protected:
  // The offset is only looked at here; the base class moves it on by the returned count. A
  // negative return is an error, and 0 together with done is the end.
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    // Checked before the end, so a `fail_at` equal to the text's length fails instead of
    // finishing.
    if (offset() == fail_at_) return -1;
    if (offset() >= static_cast<int64_t>(bytes_.size())) {
      set_done(true);
      return 0;
    }
    // A request for nothing must neither touch the buffer nor count as the end.
    if (max_bytes == 0) return 0;
    buffer[0] = bytes_[static_cast<size_t>(offset())];
    // The last byte already marks the end, so a caller needs no further empty read to learn of it.
    if (offset() + 1 == static_cast<int64_t>(bytes_.size())) set_done(true);
    return 1;
  }

 private:
  std::string bytes_;
  int64_t fail_at_;
};

TEST(MemoryReaderTest, ReadsInPiecesAndStopsAtTheEnd) {
  const std::string text = "0123456789";
  auto reader = MakeMemoryReader(text.data(), 10);
  char buffer[4];
  EXPECT_EQ(reader->Read(4, buffer), 4);
  EXPECT_EQ(reader->Read(4, buffer), 4);
  EXPECT_FALSE(reader->done());
  // 10 bytes in pieces of 4 come as 4, 4 and 2; the short read sets done.
  EXPECT_EQ(reader->Read(4, buffer), 2);
  EXPECT_TRUE(reader->done());
  // A seek past the end stops at the length, and seeking back afterwards clears done.
  EXPECT_EQ(reader->Seek(20), 10);
  EXPECT_EQ(reader->Seek(3), 3);
  EXPECT_FALSE(reader->done());
  std::string rest;
  EXPECT_EQ(reader->ReadRestToString(&rest), 7);
  EXPECT_EQ(rest, "3456789");
}

TEST(MemoryReaderTest, NegativeCountsAndOffsetsAreErrors) {
  const std::string text = "abc";
  auto reader = MakeMemoryReader(text.data(), 3);
  char buffer[1];
  // Read reports an error as 0 bytes plus a status, while Seek below returns -1; a caller of Read
  // has to look at the status to tell an error from the end.
  EXPECT_EQ(reader->Read(-1, buffer), 0);
  EXPECT_TRUE(reader->done());
  EXPECT_EQ(reader->status().error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(reader->Seek(-2), -1);
  EXPECT_EQ(reader->status().error_message(), "Negative offset: -2");
  EXPECT_EQ(reader->offset(), -1);
  // Seeking again clears the error.
  EXPECT_EQ(reader->Seek(0), 0);
  EXPECT_TRUE(reader->ok());
}

TEST(MemoryReaderTest, EmptyRangeIsDoneAtOnce) {
  auto reader = MakeMemoryReader("", 0);
  // Done before the first read, so a loop on done() does not run at all.
  EXPECT_TRUE(reader->done());
  EXPECT_EQ(reader->total_length(), 0);
}

TEST(ReadThroughPatternTest, MemoryAndByteWiseScansAgree) {
  const std::string text = "Header: 1\r\n\r\nbody";
  struct Case {
    const char* name;
    std::unique_ptr<DataReader> reader;
    // After a miss both readers have handed out everything, but only the byte-wise one says it is
    // done, because its source set that with the last byte. Code after a miss cannot rely on
    // done().
    bool done_after_miss;
  };
  std::vector<Case> cases;
  cases.push_back({"memory", MakeMemoryReader(text.data(), static_cast<int64_t>(text.size())),
                   false});
  cases.push_back({"byte-wise", std::make_unique<TrickleReader>(text, true), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    EXPECT_TRUE(c.reader->ReadThroughPattern("\r\n", &line));
    EXPECT_EQ(line, "Header: 1\r\n");
    // "Header: 1" is 9 bytes and the line end 2, so reading goes on at 11.
    EXPECT_EQ(c.reader->offset(), 11);
    EXPECT_TRUE(c.reader->ReadThroughPattern("\r\n", &line));
    EXPECT_EQ(line, "\r\n");
    // A miss still uses up the rest and hands it over in `line`, replacing what was there.
    EXPECT_FALSE(c.reader->ReadThroughPattern("\r\n", &line));
    EXPECT_EQ(line, "body");
    EXPECT_EQ(c.reader->done(), c.done_after_miss);
  }
}

TEST(ReadThroughPatternTest, FindsOverlappingCandidates) {
  // "aab" inside "aaab": a naive restart after the mismatch would miss it.
  TrickleReader reader("xaaab-rest", true);
  std::string out;
  // The third "a" breaks the match, but the last two of them already count as the start of a new
  // one, so the "b" completes it. Reading stops right behind the match, at offset 5.
  EXPECT_TRUE(reader.ReadThroughPattern("aab", &out));
  EXPECT_EQ(out, "xaaab");
  EXPECT_EQ(reader.offset(), 5);
}

TEST(ReadDirectTest, InMemoryBytesAreLentWithoutCopying) {
  const std::string text = "abcdef";
  auto reader = MakeMemoryReader(text.data(), 6);
  const char* data = nullptr;
  EXPECT_EQ(reader->ReadDirect(4, &data), 4);
  // The pointer leads into the caller's own text, so that text has to outlive any use of it.
  EXPECT_EQ(data, text.data());
  EXPECT_FALSE(reader->done());
  EXPECT_EQ(reader->ReadDirect(10, &data), 2);
  EXPECT_EQ(std::string(data, 2), "ef");
  EXPECT_TRUE(reader->done());
  TrickleReader streamed("abc", true);
  // A streamed source has no memory to lend and answers -1 without consuming anything, so the
  // caller can still use Read.
  EXPECT_EQ(streamed.ReadDirect(2, &data), -1);
  EXPECT_EQ(streamed.offset(), 0);
}

TEST(FailedReaderTest, StaysFailed) {
  auto reader = MakeFailedReader(util::NotFoundError("gone"));
  EXPECT_TRUE(reader->done());
  EXPECT_FALSE(reader->CanSeek());
  char buffer[4];
  EXPECT_EQ(reader->Read(4, buffer), 0);
  // A seek does not revive this reader, unlike the memory reader above, whose error a valid seek
  // clears.
  EXPECT_EQ(reader->Seek(0), -1);
  EXPECT_EQ(reader->status().error_message(), "gone");
}

TEST(ReadRestToStringLimitedTest, RefusesMoreThanTheLimit) {
  const std::string text(100, 'x');
  auto exact = MakeMemoryReader(text.data(), 100);
  std::string out;
  // The limit is inclusive: 100 bytes pass a limit of 100.
  EXPECT_TRUE(exact->ReadRestToStringLimited(100, &out).ok());
  EXPECT_EQ(out.size(), 100u);
  TrickleReader unknown(text, false);
  // With the length unknown, the excess can show only while reading. `out` still holds the 100
  // bytes from before and must end up empty, not with a partial text.
  util::Status status = unknown.ReadRestToStringLimited(99, &out);
  EXPECT_EQ(status.error_code(), util::error::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(out.empty());
}

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty reader in the middle makes each pass from the first text to the second cross a
    // component without bytes.
    readers_ = {MakeMemoryReader(a_.data(), 3).release(), MakeMemoryReader("", 0).release(),
                MakeMemoryReader(b_.data(), 5).release()};
  }
  // The composites in these tests get no callback, so the components stay the fixture's to delete.
  void TearDown() override {
    for (DataReader* reader : readers_) delete reader;
  }
  // A failed Read counts 0 bytes, so the count can be appended before ok() is checked; the break
  // then ends the loop on an error.
  std::string ReadAll(DataReader* reader, int64_t piece) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    while (!reader->done()) {
      const int64_t n = reader->Read(piece, buffer.data());
      out.append(buffer.data(), static_cast<size_t>(n));
      if (!reader->ok()) break;
    }
    return out;
  }

  // The memory readers lend these bytes without copying, so the strings must live as long as the
  // readers. SetUp passes their lengths, 3 and 5, as plain numbers.
  const std::string a_ = "abc";
  const std::string b_ = "12345";
  std::vector<DataReader*> readers_;
};

TEST_F(CompositeTest, ReadsComponentsInOrder) {
  // With a first component of 3 bytes, pieces of 2 and 4 straddle its end, 1 lands on every
  // boundary and 100 asks for more than there is.
  for (int64_t piece : {1, 2, 4, 100}) {
    SCOPED_TRACE(piece);
    // The previous round left the components at their ends.
    for (DataReader* reader : readers_) reader->Seek(0);
    CompositeDataReader composite(readers_, nullptr);
    EXPECT_EQ(composite.total_length(), 8);
    EXPECT_TRUE(composite.CanSeek());
    EXPECT_EQ(ReadAll(&composite, piece), "abc12345");
    EXPECT_TRUE(composite.ok());
  }
}

TEST_F(CompositeTest, SeeksForwardAndBack) {
  CompositeDataReader composite(readers_, nullptr);
  // Offset 4 skips the 3 bytes of "abc" and one of "12345".
  EXPECT_EQ(composite.Seek(4), 4);
  std::string rest;
  composite.ReadRestToString(&rest);
  EXPECT_EQ(rest, "2345");
  EXPECT_EQ(composite.Seek(1), 1);
  composite.ReadRestToString(&rest);
  EXPECT_EQ(rest, "bc12345");
  EXPECT_EQ(composite.Seek(0), 0);
  EXPECT_EQ(ReadAll(&composite, 3), "abc12345");
  EXPECT_EQ(composite.Seek(100), 8);
}

TEST_F(CompositeTest, SeekBackAfterSkippingAnUnreadComponent) {
  CompositeDataReader composite(readers_, nullptr);
  ASSERT_EQ(composite.Seek(5), 5);
  // The first seek left the last component at its offset 2. Going back must rewind that one too,
  // or the text would read "bc345".
  ASSERT_EQ(composite.Seek(1), 1);
  std::string rest;
  composite.ReadRestToString(&rest);
  EXPECT_EQ(rest, "bc12345");
}

TEST(CompositeReaderTest, EmptyListIsDoneAtOnce) {
  CompositeDataReader composite({}, nullptr);
  EXPECT_TRUE(composite.done());
  // No components means a known length of 0, not the -1 of an unknown one.
  EXPECT_EQ(composite.total_length(), 0);
  EXPECT_EQ(composite.Seek(3), 0);
}

TEST(CompositeReaderTest, LearnsTheStartOfAComponentAfterOneOfUnknownLength) {
  TrickleReader first("xyz", /*length_known=*/false);
  const std::string second_text = "12";
  auto second = MakeMemoryReader(second_text.data(), 2);
  CompositeDataReader composite({&first, second.get()}, nullptr);
  // One component of unknown length makes the total unknown, and one that cannot seek keeps the
  // whole from seeking; reading in order still works.
  EXPECT_EQ(composite.total_length(), -1);
  EXPECT_FALSE(composite.CanSeek());
  std::string all;
  composite.ReadRestToString(&all);
  EXPECT_EQ(all, "xyz12");
  EXPECT_TRUE(composite.done());
}

TEST(CompositeReaderTest, ComponentErrorBecomesTheCompositeError) {
  TrickleReader failing("abcdef", true, /*fail_at=*/2);
  CompositeDataReader composite({&failing}, nullptr);
  std::string out;
  composite.ReadRestToString(&out);
  // The component fails after "ab". Its bare -1 becomes an INTERNAL status, which the composite
  // takes over, and done is set so that read loops end.
  EXPECT_EQ(composite.status().error_code(), util::error::INTERNAL);
  EXPECT_TRUE(composite.done());
}

TEST(CompositeReaderTest, SeekingBackOverAFailedComponentIsAnErrorNotACrash) {
  // An upload body whose first part failed: re-seeking it for a redirect answers an
  // error status instead of stopping the process.
  const std::string text = "0123";
  auto first = MakeMemoryReader(text.data(), 4);
  auto second = MakeMemoryReader(text.data(), 4);
  CompositeDataReader composite({first.get(), second.get()}, nullptr);
  ASSERT_EQ(composite.Seek(6), 6);
  // The error is set after the composite has passed this component, so it comes to light only when
  // a seek goes back over it.
  first->set_status(util::DataLossError("disk went away"));
  EXPECT_EQ(composite.Seek(1), -1);
  EXPECT_EQ(composite.status().error_message(), "disk went away");
}

TEST(CompositeReaderTest, DeleteReadersCallbackFreesTheComponents) {
  int destroyed = 0;
  auto* readers = new std::vector<DataReader*>{
      MakeMemoryReader("a", 1, [&destroyed] { ++destroyed; }).release(),
      MakeMemoryReader("b", 1, [&destroyed] { ++destroyed; }).release()};
  {
    auto composite = MakeCompositeReader(*readers, DeleteReadersCallback(readers));
    std::string all;
    composite->ReadRestToString(&all);
    EXPECT_EQ(all, "ab");
  }
  // Checked after the composite is gone. Exactly 2 means that neither reader was leaked or freed
  // twice.
  EXPECT_EQ(destroyed, 2);
}

TEST(StringWriterTest, CountsAndTurnsIntoAReader) {
  std::string target;
  auto writer = MakeStringWriter(&target);
  EXPECT_TRUE(writer->Write(3, "abc").ok());
  EXPECT_TRUE(writer->Write(4, "defg").ok());
  EXPECT_EQ(writer->size(), 7);
  // A negative count is refused for this call only: the writer stays ok and keeps its 7 bytes.
  EXPECT_EQ(writer->Write(-1, "x").error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_TRUE(writer->ok());
  auto reader = writer->ToReader();
  std::string all;
  reader->ReadRestToString(&all);
  EXPECT_EQ(all, "abcdefg");
  // Clearing empties the caller's string as well as the count, so the reader is read out first.
  writer->Clear();
  EXPECT_EQ(writer->size(), 0);
  EXPECT_TRUE(target.empty());
}

TEST(StringWriterTest, CopiesFromAReaderAndTakesItsError) {
  auto writer = MakeStringWriter();
  const std::string text(10000, 'q');
  auto reader = MakeMemoryReader(text.data(), 10000);
  EXPECT_TRUE(writer->CopyFromReader(reader.get(), 6000).ok());
  EXPECT_EQ(writer->size(), 6000);
  // A length of -1 copies what is left, here 4000 bytes, because the first copy left the reader at
  // 6000.
  EXPECT_TRUE(writer->CopyFromReader(reader.get(), -1).ok());
  EXPECT_EQ(writer->size(), 10000);
  TrickleReader failing("abc", true, 1);
  EXPECT_EQ(writer->CopyFromReader(&failing, -1).error_code(), util::error::INTERNAL);
  // The end of the writes keeps the failure: a body with bytes missing is not whole.
  writer->End();
  EXPECT_EQ(writer->status().error_code(), util::error::INTERNAL);
  // The reader made from a failed writer carries the same error, so the loss cannot pass for a
  // short body.
  auto bad = writer->ToReader();
  EXPECT_EQ(bad->status().error_code(), util::error::INTERNAL);
}

TEST(CompositeAsyncReaderTest, FillsBuffersAcrossPieces) {
  const std::string three = "abc";
  const std::string five = "12345";
  auto first = MakeMemoryReader(three.data(), 3);
  auto second = MakeMemoryReader(five.data(), 5);
  DataReaderAdapter a(first.get());
  DataReaderAdapter b(second.get());
  CompositeAsyncDataReader composite({&a, &b}, {}, nullptr);
  char buffer[4];
  std::vector<int64_t> counts;
  std::string bytes;
  for (int i = 0; i < 3; ++i) {
    // The bytes are saved inside the callback because the next round overwrites the buffer. The
    // replies are "abc1", "2345" and then 0 for the end.
    composite.ReadToBuffer(4, buffer, [&](int64_t n) {
      counts.push_back(n);
      if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    });
  }
  EXPECT_EQ(counts, (std::vector<int64_t>{4, 4, 0}));
  EXPECT_EQ(bytes, "abc12345");
  int64_t length = 0;
  composite.TotalLengthIfKnown([&](int64_t n) { length = n; });
  EXPECT_EQ(length, 8);
}

TEST(CompositeAsyncReaderTest, DeferredRepliesContinueTheRead) {
  auto* first = new DeferredPiece("abc");
  auto* second = new DeferredPiece("12345");
  std::vector<std::unique_ptr<AsyncDataReader>> owned;
  owned.emplace_back(first);
  owned.emplace_back(second);
  CompositeAsyncDataReader composite({first, second}, std::move(owned), nullptr);
  char buffer[4];
  // -100 is neither a count nor one of the error values, so it means that no reply has come yet.
  int64_t result = -100;
  composite.ReadToBuffer(4, buffer, [&](int64_t n) { result = n; });
  // A short reply does not end the piece: the composite asks it again for the missing byte and
  // moves on only when it answers 0.
  EXPECT_TRUE(first->Answer());   // 3 bytes
  EXPECT_TRUE(first->Answer());   // 0: exhausted, on to the next piece
  EXPECT_TRUE(second->Answer());  // 1 byte
  EXPECT_EQ(result, 4);
  EXPECT_EQ(std::string(buffer, 4), "abc1");
  int64_t length = -100;
  composite.TotalLengthIfKnown([&](int64_t n) { length = n; });
  EXPECT_EQ(length, -100);  // waits for both answers
  first->Answer();
  EXPECT_EQ(length, -100);
  second->Answer();
  EXPECT_EQ(length, 8);
}

TEST(CompositeAsyncReaderTest, StopFlagDropsTheReply) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  DeferredPiece piece("abc");
  CompositeAsyncDataReader composite({&piece}, {}, stop);
  char buffer[4];
  bool called = false;
  composite.ReadToBuffer(4, buffer, [&](int64_t) { called = true; });
  // The flag is raised between the read and its reply, so the callback is dropped altogether;
  // nobody may wait for it after a stop.
  stop->store(true);
  piece.Answer();
  EXPECT_FALSE(called);
}

// A request sent again rewinds its body; while a piece's reply is still out the composite
// cannot go back (the reply would go on from the first piece again and send "abca"): the
// rewind is refused, and the read goes on as it began.
TEST(CompositeAsyncReaderTest, ARewindWhileAReadIsOutIsRefused) {
  DeferredPiece first("abc");
  DeferredPiece second("12345");
  CompositeAsyncDataReader composite({&first, &second}, {}, nullptr);
  char buffer[4];
  int64_t result = -100;
  composite.ReadToBuffer(4, buffer, [&](int64_t n) { result = n; });
  EXPECT_FALSE(composite.Rewind()) << "a read is out";
  EXPECT_TRUE(first.Answer());   // 3 bytes
  EXPECT_TRUE(first.Answer());   // 0: exhausted
  EXPECT_TRUE(second.Answer());  // 1 byte
  EXPECT_EQ(result, 4);
  EXPECT_EQ(std::string(buffer, 4), "abc1");
  EXPECT_EQ(composite.current_piece(), 1u);
  // Once the reply is in, the body can be sent again from its first byte.
  EXPECT_TRUE(composite.Rewind());
  EXPECT_EQ(composite.current_piece(), 0u);
  result = -100;
  composite.ReadToBuffer(4, buffer, [&](int64_t n) { result = n; });
  // The first piece again gives 3 bytes and then 0, so the rewind has set the pieces back as well
  // as the index of the current one.
  EXPECT_TRUE(first.Answer());
  EXPECT_TRUE(first.Answer());
  EXPECT_TRUE(second.Answer());
  EXPECT_EQ(result, 4);
  EXPECT_EQ(std::string(buffer, 4), "abc1");
}

// The same with the replies on another thread, as a transport's body thread gives them,
// while the request's thread tries to send the body again: every rewind is refused until
// the read has answered, and the read is the one that began.
TEST(CompositeAsyncReaderTest, RepliesOnAnotherThreadAndARewindMeetUnderTheLock) {
  DeferredPiece first("abc");
  DeferredPiece second("12345");
  CompositeAsyncDataReader composite({&first, &second}, {}, nullptr);
  char buffer[4];
  // Atomic because the callback stores it on the other thread while this one polls it.
  std::atomic<int64_t> result{-100};
  composite.ReadToBuffer(4, buffer, [&](int64_t n) { result = n; });
  std::thread replies([&] {
    first.Answer();
    first.Answer();
    second.Answer();
  });
  while (result.load() == -100) {
    // A rewind may rightly succeed if the reply lands between the loop's check and this call; the
    // result is then 4 all the same once the thread has been joined.
    if (composite.Rewind()) break;
  }
  // The join comes before the checks, so the buffer is no longer being written when it is
  // compared.
  replies.join();
  EXPECT_EQ(result.load(), 4) << "a rewind went through while the read was out";
  EXPECT_EQ(std::string(buffer, 4), "abc1");
}

// A composite destroyed with a piece's reply still out (its request went): the reply
// touches nothing of it, and the reader is told the read failed.
TEST(CompositeAsyncReaderTest, AReplyAfterTheCompositeIsGoneTouchesNothingOfIt) {
  DeferredPiece piece("abc");
  // Result and buffer are declared outside the block because the late reply still runs the
  // callback that writes to them.
  int64_t result = -100;
  char buffer[4];
  {
    auto* owned_piece = new DeferredPiece("xyz");
    std::vector<std::unique_ptr<AsyncDataReader>> owned;
    owned.emplace_back(owned_piece);
    // The first piece is only borrowed and outlives the composite, so it can answer late; the
    // second is freed together with it.
    auto composite = std::make_unique<CompositeAsyncDataReader>(
        std::vector<AsyncDataReader*>{&piece, owned_piece}, std::move(owned), nullptr);
    composite->ReadToBuffer(4, buffer, [&](int64_t n) { result = n; });
  }
  EXPECT_TRUE(piece.Answer());
  EXPECT_EQ(result, -1);
}

// A composite destroyed while a piece it owns still keeps the reply of a read that will
// never come: the piece goes with the composite (the reply held the composite's pieces,
// and they held the reply, so neither was ever freed).
TEST(CompositeAsyncReaderTest, AnOwnedPieceKeepingAReplyGoesWithTheComposite) {
  // The flag lives outside the block, so it can be read after the composite and its piece are
  // gone.
  auto gone = std::make_shared<bool>(false);
  {
    DeferredPiece* piece = nullptr;
    std::unique_ptr<CompositeAsyncDataReader> composite = CompositeOwningTrackedPiece(gone, &piece);
    char buffer[4];
    composite->ReadToBuffer(4, buffer, [](int64_t) {});
  }
  EXPECT_TRUE(*gone);
}

TEST(CompositeAsyncReaderTest, LengthsAndErrors) {
  struct Case {
    std::vector<int64_t> lengths;
    int64_t total;
  };
  // A single unknown length makes the sum unknown even between known ones, while an empty piece
  // simply adds 0 and no pieces give 0.
  for (const Case& c : std::vector<Case>{{{10, -1, 5}, -1}, {{10, 0, 5}, 15}, {{}, 0}}) {
    std::vector<std::unique_ptr<DataReader>> readers;
    std::vector<std::unique_ptr<AsyncDataReader>> owned;
    std::vector<AsyncDataReader*> pieces;
    for (int64_t length : c.lengths) {
      // A length of -1 becomes a 3-byte source that does not tell its length.
      auto reader = std::make_unique<TrickleReader>(std::string(length < 0 ? 3 : length, 'x'),
                                                    length >= 0);
      owned.push_back(std::make_unique<DataReaderAdapter>(std::move(reader)));
      // The raw pointer stays valid when `owned` is moved into the composite below, since only the
      // owning pointers move and not the adapters.
      pieces.push_back(owned.back().get());
    }
    CompositeAsyncDataReader composite(pieces, std::move(owned), nullptr);
    int64_t total = -100;
    composite.TotalLengthIfKnown([&](int64_t n) { total = n; });
    EXPECT_EQ(total, c.total);
  }
  // A failing piece stops the read with a negative count and stays current.
  TrickleReader failing("abcdef", true, 2);
  DataReaderAdapter adapter(&failing);
  CompositeAsyncDataReader composite({&adapter}, {}, nullptr);
  char buffer[8];
  int64_t result = 0;
  composite.ReadToBuffer(8, buffer, [&](int64_t n) { result = n; });
  // The failure comes at offset 2 of the 8 bytes asked for, and the reply is an error instead of a
  // short count of 2.
  EXPECT_LT(result, 0);
  EXPECT_EQ(composite.current_piece(), 0u);
  EXPECT_TRUE(composite.error());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
