// The engine's memory and file streams and the model reader over them, on real files in
// the test's own temporary directory.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/data/local_input_stream.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/testing/log_lines.h"
#include "tools/microdata/network_model_writer.h"

namespace speech_data {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Gives each test a private directory and an empty log. Files made through WriteFile are
// remembered in files_ and removed afterwards; a file created in dir_ by other means would keep
// the directory from being removed.
class ModelStreamsTest : public ::testing::Test {
 protected:
  // The log is cleared first because the tests match on its lines, and those of an earlier test
  // would count too. Test name and process id keep the directories of parallel runs apart; mkdir
  // fails on a leftover directory, and the test body is then skipped.
  void SetUp() override {
    platform_testing::ClearLogRecords();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = ::testing::TempDir() + "model_streams_" + info->name() + "_" +
           std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  // The files go first, since rmdir removes empty directories only.
  void TearDown() override {
    for (const auto& path : files_) std::remove(path.c_str());
    rmdir(dir_.c_str());
  }
  // The stream is closed on return, so the whole content is on disk by the time the caller opens
  // the returned path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    files_.push_back(path);
    return path;
  }
  // Since 7 is odd, the bytes run through all 256 values before they repeat: 3, 10, 17 and so on,
  // with 255 first at index 36. A read that is off by a few bytes therefore shows up as a wrong
  // value.
  static std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The file is far smaller than the 1024-byte buffer, so the first fill comes up short, which must
// not count as an error while the 10 bytes last. A failed read at the end leaves the position at
// 10.
TEST_F(ModelStreamsTest, TenByteFileShrinksTheBufferOnce) {
  const auto bytes = Counting(10);
  LocalInputStream stream(WriteFile("ten", bytes).c_str(), 1024);
  EXPECT_TRUE(stream.Read(nullptr, 0));
  uint8_t out[10] = {};
  ASSERT_TRUE(stream.Read(out, 4));
  ASSERT_TRUE(stream.Read(out + 4, 6));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), bytes);
  EXPECT_EQ(stream.Position(), 10u);
  EXPECT_FALSE(stream.Read(out, 1));
  EXPECT_EQ(stream.Position(), 10u);
}

TEST_F(ModelStreamsTest, ReadAcrossTheBufferEndRefillsForTheRest) {
  const auto bytes = Counting(3000);
  LocalInputStream stream(WriteFile("long", bytes).c_str(), 1024);
  std::vector<uint8_t> out(1030);
  ASSERT_TRUE(stream.Read(out.data(), 1000));
  ASSERT_TRUE(stream.Read(out.data() + 1000, 30));  // 24 buffered, then a refill for 6
  EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1030));
  // A read of at least the buffer size goes straight to the file after the buffered rest.
  std::vector<uint8_t> rest(1970);
  // 1030 bytes are consumed by now, so these 1970 end exactly at byte 3000, the end of the file.
  ASSERT_TRUE(stream.Read(rest.data(), rest.size()));
  EXPECT_EQ(rest, std::vector<uint8_t>(bytes.begin() + 1030, bytes.end()));
  EXPECT_EQ(stream.Position(), 3000u);
}

// The second read wants 100 bytes, but 1030 - 1000 = 30 are left. Once it has failed, the stream
// stays failed: even one byte is refused and Peek gives 255, so the 6 bytes of the short refill
// cannot be taken for valid data.
TEST_F(ModelStreamsTest, ShortRefillIsNeverDeliveredAfterAFailedRead) {
  const auto bytes = Counting(1030);
  LocalInputStream stream(WriteFile("short", bytes).c_str(), 1024);
  std::vector<uint8_t> out(1000);
  ASSERT_TRUE(stream.Read(out.data(), 1000));
  EXPECT_FALSE(stream.Read(out.data(), 100));  // 24 buffered, the refill brings only 6
  EXPECT_FALSE(stream.Read(out.data(), 1));
  EXPECT_EQ(stream.Peek(), 255);
}

// Peek must not consume: the read after it gets the same first byte, and the position moves only
// then. At the end Peek returns 255, which the five bytes here (3, 10, 17, 24, 31) cannot be
// confused with.
TEST_F(ModelStreamsTest, PeekFillsFromIndexOneAndKeepsThePosition) {
  const auto bytes = Counting(5);
  LocalInputStream stream(WriteFile("five", bytes).c_str(), 1024);
  EXPECT_EQ(stream.Peek(), bytes[0]);
  EXPECT_EQ(stream.Position(), 0u);
  uint8_t b = 0;
  ASSERT_TRUE(stream.Read(&b, 1));
  EXPECT_EQ(b, bytes[0]);
  EXPECT_EQ(stream.Position(), 1u);
  uint8_t rest[4] = {};
  ASSERT_TRUE(stream.Read(rest, 4));
  EXPECT_EQ(rest[3], bytes[4]);
  EXPECT_EQ(stream.Peek(), 255);
  EXPECT_EQ(stream.Position(), 5u);
}

// Positions run 1, 11, 12, 2012, 2013: each skip counts from the logical position, not from where
// the buffered file has been read to. A seek beyond the end succeeds, so it is the next read that
// reports the end.
TEST_F(ModelStreamsTest, SkipUsesTheBufferThenSeeks) {
  const auto bytes = Counting(4000);
  LocalInputStream stream(WriteFile("skip", bytes).c_str(), 1024);
  uint8_t b = 0;
  ASSERT_TRUE(stream.Read(&b, 1));
  ASSERT_TRUE(stream.Skip(10));  // inside the buffer
  ASSERT_TRUE(stream.Read(&b, 1));
  EXPECT_EQ(b, bytes[11]);
  ASSERT_TRUE(stream.Skip(2000));  // the buffered rest, then a seek
  ASSERT_TRUE(stream.Read(&b, 1));
  EXPECT_EQ(b, bytes[2012]);
  EXPECT_EQ(stream.Position(), 2013u);
  EXPECT_TRUE(stream.Skip(100000));  // past the end of the file
  EXPECT_FALSE(stream.Read(&b, 1));
}

// A failed open does not abort. It is logged with the system error, 2 being ENOENT, and every
// later call on the stream reports failure. The reader turns the same condition into result 1.
TEST_F(ModelStreamsTest, MissingFileLogsAndEveryReadFails) {
  const std::string path = dir_ + "/absent";
  LocalInputStream stream(path.c_str(), 1024);
  EXPECT_FALSE(stream.is_open());
  EXPECT_THAT(voxlet_testing::LogLines("native"),
              Contains(HasSubstr("Check failed: fp_ != nullptr Failed to open " + path +
                                 " for read: Error 2")));
  uint8_t b = 0;
  EXPECT_FALSE(stream.Read(&b, 1));
  EXPECT_FALSE(stream.Skip(1));
  EXPECT_EQ(stream.Peek(), 255);
  qel::NeuralNetworkConfig config;
  std::unique_ptr<qel::NetworkConfigLoader> reader(NewModelReader(&config));
  EXPECT_EQ(reader->ReadFromFile(path), 1);
  EXPECT_THAT(voxlet_testing::LogLines("native"),
              Contains(HasSubstr("Unable to read model from stream.")));
}

// Builds a record with two layers whose sizes chain, 3 to 4 and then 4 to 2, matching the 3 and 2
// given for the network. Just the version differs between callers.
std::vector<uint8_t> SmallModel(uint16_t version) {
  return microdata::NetworkConfigRecord(version, 3, 2, 2, [](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    e.member = microdata::DnnRecord(i == 0 ? 3 : 4, i == 0 ? 4 : 2, 0, offset);
    e.connections = {{0, 1}};
    return e;
  });
}

// Loads the same bytes through both kinds of stream and compares the results, so a fault in the
// buffering of the file stream would show as differing weights.
TEST_F(ModelStreamsTest, ModelFileReadsAsFromMemory) {
  const auto bytes = SmallModel(3);
  qel::NeuralNetworkConfig from_file;
  std::unique_ptr<qel::NetworkConfigLoader> file_reader(NewModelReader(&from_file));
  ASSERT_EQ(file_reader->ReadFromFile(WriteFile("model", bytes)), 2);
  qel::NeuralNetworkConfig from_memory;
  std::unique_ptr<qel::NetworkConfigLoader> memory_reader(NewModelReader(&from_memory));
  BufferInputStream stream(bytes.data(), bytes.size());
  ASSERT_EQ(memory_reader->Load(&stream), 2);
  // The record must be consumed to its last byte, with nothing left over.
  EXPECT_EQ(stream.Position(), bytes.size());
  // Stops the test on a mismatch, because the loop indexes both models with the count of the
  // first.
  ASSERT_EQ(from_file.fields.layers_size, from_memory.fields.layers_size);
  for (uint32_t i = 0; i < from_file.fields.layers_size; ++i) {
    // The cast is unchecked and holds because SmallModel writes a DnnRecord for each layer.
    const auto& a = static_cast<const qel::DnnLayerConfig&>(*from_file.fields.layers[i]->fields.config);
    const auto& b =
        static_cast<const qel::DnnLayerConfig&>(*from_memory.fields.layers[i]->fields.config);
    const qel::QelMatrix& ma = a.fields.weight_matrices[0];
    const qel::QelMatrix& mb = b.fields.weight_matrices[0];
    // Equal counts keep memcmp inside both matrices; it compares the 4-byte values bit for bit.
    ASSERT_EQ(ma.ElementCount(), mb.ElementCount());
    EXPECT_EQ(std::memcmp(ma.values(), mb.values(), ma.ElementCount() * 4), 0);
  }
}

// A request beyond the end is refused whole: nothing is consumed, and unlike the file stream this
// one goes on working, as the Skip(2) after two failures shows. The exact list of log lines also
// proves that the empty read and the Peek at the end log nothing.
TEST_F(ModelStreamsTest, BufferStreamFailsPastItsEndWithItsMessages) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  BufferInputStream stream(bytes.data(), bytes.size());
  uint8_t out[4] = {};
  EXPECT_TRUE(stream.Read(out, 0));
  EXPECT_FALSE(stream.Read(out, 4));
  EXPECT_EQ(stream.Position(), 0u);
  EXPECT_FALSE(stream.Skip(4));
  ASSERT_TRUE(stream.Skip(2));
  EXPECT_EQ(stream.Peek(), 3);
  ASSERT_TRUE(stream.Read(out, 1));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(stream.Peek(), 255);  // the end is guarded
  EXPECT_THAT(voxlet_testing::LogLines("MicroData"),
              ::testing::ElementsAre("Tried to read more data than was provided in buffer.",
                                     "Tried to ignore more data than was provided in buffer."));
}

// A null pointer is fatal even with length 0. The empty pattern accepts any message.
TEST_F(ModelStreamsTest, BufferStreamOnNullIsFatal) {
  EXPECT_DEATH(BufferInputStream(nullptr, 0), "");
}

// Result 2 is a loaded model, 1 a stream that ended too soon, and 0 a model newer than version 3
// while updating is on. With updating on, version 2 is raised to 3; with it off, the stored
// version is accepted and kept, be it older or newer.
TEST_F(ModelStreamsTest, ReaderResults) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool update;
    int result;
    // The version expected in the config after loading; not compared when the result is 1.
    uint16_t version;
  };
  std::vector<uint8_t> truncated = SmallModel(3);
  truncated.pop_back();
  const Case cases[] = {
      {"current", SmallModel(3), true, 2, 3},
      {"older, upgraded", SmallModel(2), true, 2, 3},
      {"older, upgrade off", SmallModel(2), false, 2, 2},
      {"newer", SmallModel(4), true, 0, 4},
      {"newer, upgrade off", SmallModel(4), false, 2, 4},
      {"one byte short", truncated, true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a message logged by one cannot satisfy the check of another.
    platform_testing::ClearLogRecords();
    qel::NeuralNetworkConfig config;
    std::unique_ptr<qel::NetworkConfigLoader> reader(NewModelReader(&config));
    reader->SetUpdateToLatest(c.update);
    BufferInputStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(reader->Load(&stream), c.result);
    if (c.result == 1) {
      EXPECT_THAT(voxlet_testing::LogLines("native"),
                  Contains(HasSubstr("Unable to read model from stream.")));
    } else {
      EXPECT_EQ(config.fields.version, c.version);
    }
  }
}

TEST_F(ModelStreamsTest, ReaderChecksItsArguments) {
  EXPECT_DEATH(NewModelReader(nullptr), "model != nullptr");
  qel::NeuralNetworkConfig config;
  std::unique_ptr<qel::NetworkConfigLoader> reader(NewModelReader(&config));
  EXPECT_DEATH(reader->Load(nullptr), "model_stream != nullptr");
}

}  // namespace
}  // namespace speech_data
