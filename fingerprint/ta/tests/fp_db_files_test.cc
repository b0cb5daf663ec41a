// The database and mark files over the stand-in's secure storage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_db_fs.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/mark.h"
#include "fingerprint/ta/testing/standin_root.h"

namespace {

// Stores template databases and calibration marks and compares what a later load brings back. A
// database test first runs fp_db_load_user, because that call fills the empty context_ with the
// group's file names, and then keeps using the same context. A mark test works in the one buffer
// of the shared enhance context, which SetUp creates and TearDown releases. Half-done stores and
// damaged copies are made with direct fp_tee_file calls.
class DbFilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (db_ != nullptr) fp_db_destroy(&db_);
  }
  // A database of group `group` with one template of `bytes` bytes of `value`.
  fp_db* Database(uint32_t group, uint32_t bytes, uint8_t value) {
    fp_db* db = nullptr;
    EXPECT_EQ(fp_db_create(&db, nullptr, 0), 0);
    auto* data = static_cast<uint8_t*>(fp_malloc(bytes));
    std::memset(data, value, bytes);
    const fp_db_template t{data, bytes};
    // The 1 and 2 are the low and high words of the secure user id, 0x0000000200000001. A
    // successful add takes over data, so it is not freed here.
    EXPECT_EQ(fp_db_add_fingerprint(db, group, 1, 2, &t, nullptr), 0);
    return db;
  }
  std::vector<uint8_t> Bytes(const fp_db* db) {
    uint32_t n = 0;
    fp_db_get_serialized_size(db, &n);
    std::vector<uint8_t> out(n);
    fp_db_serialize(db, out.data(), n);
    return out;
  }
  fpta::StandinRoot root_;
  fp_db_file_context context_{};
  fp_db* db_ = nullptr;
};

TEST_F(DbFilesTest, NoFilesGiveAnEmptyDatabase) {
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(db_->user, nullptr);
  EXPECT_STREQ(context_.name, "user_data_7");
  EXPECT_STREQ(context_.bak_name, "user_data_7.bak");
  EXPECT_EQ(fp_db_current_group(), 7u);
}

TEST_F(DbFilesTest, StoreAndLoadBack) {
  fp_db* stored = Database(7, 3000, 0x42);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  uint32_t size = 0;
  ASSERT_EQ(fp_db_store_user(&context_, stored, &size), 0);
  EXPECT_EQ(size, Bytes(stored).size());
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  // The written form includes the database id, which is drawn anew for a new database, so equal
  // bytes mean the stored one came back.
  EXPECT_EQ(Bytes(db_), Bytes(stored));
  // Another group's pair is another file.
  fp_db* other = nullptr;
  ASSERT_EQ(fp_db_load_user(&context_, &other, 8), 0);
  EXPECT_EQ(other->user, nullptr);
  fp_db_destroy(&other);
  fp_db_destroy(&stored);
}

TEST_F(DbFilesTest, UncommittedStandbyWriteKeepsThePreviousDatabase) {
  fp_db* first = Database(7, 3000, 0x11);
  fp_db* second = Database(7, 4000, 0x22);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  ASSERT_EQ(fp_db_store_user(&context_, first, nullptr), 0);
  // The second store stops after its standby write (as after a crash before the switch).
  const std::vector<uint8_t> bytes = Bytes(second);
  uint8_t handle = 0;
  ASSERT_EQ(fp_tee_file_open("user_data_7", 0, &handle, 7), 0);
  // The .bak name addresses the standby copy, the plain name the current one. This write does not
  // switch the two, so the load below still reads first, although second is the larger.
  ASSERT_EQ(fp_tee_file_write("user_data_7.bak", handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  EXPECT_EQ(Bytes(db_), Bytes(first));
  // A later store commits.
  ASSERT_EQ(fp_db_store_user(&context_, second, nullptr), 0);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  EXPECT_EQ(Bytes(db_), bytes);
  fp_db_destroy(&first);
  fp_db_destroy(&second);
}

TEST_F(DbFilesTest, LostIndexFallsBackToTheCopies) {
  fp_db* stored = Database(7, 3000, 0x33);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  ASSERT_EQ(fp_db_store_user(&context_, stored, nullptr), 0);
  // Without the index nothing says which copy is current, so the load has to look into the copies
  // themselves.
  ASSERT_EQ(fp_tee_file_delete_native("user_data_index_7"), 0);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  EXPECT_EQ(Bytes(db_), Bytes(stored));
  fp_db_destroy(&stored);
}

TEST_F(DbFilesTest, DamagedFileLeavesNoDatabase) {
  fp_db* stored = Database(7, 3000, 0x44);
  ASSERT_EQ(fp_db_load_user(&context_, &db_, 7), 0);
  ASSERT_EQ(fp_db_store_user(&context_, stored, nullptr), 0);
  std::vector<uint8_t> bytes = Bytes(stored);
  // Turns the first byte of the start marker from 0xAB into 0xAA, so the file no longer parses as
  // a database.
  bytes[0] ^= 1;
  uint8_t handle = 0;
  fp_tee_file_open("user_data_7", 0, &handle, 7);
  ASSERT_EQ(fp_tee_file_write("user_data_7", handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(fp_db_load_user(&context_, &db_, 7), -507);
  // The failed load clears the pointer left by the earlier good one, so no stale database can be
  // stored over the damaged file.
  EXPECT_EQ(db_, nullptr);
  EXPECT_EQ(fp_db_store_user(&context_, nullptr, nullptr), -501);
  fp_db_destroy(&stored);
}

class MarkFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(enhance_context_init(), 0);
    context_ = enhance_context_get();
    ASSERT_NE(context_->mark, nullptr);
    ASSERT_EQ(context_->mark_size, kMarkStoredBytes);
  }
  void TearDown() override { enhance_context_release(); }
  void Fill(uint8_t seed) {
    // The factor 31 is odd, so values repeat only after 256 bytes and different seeds differ at
    // every position; seed 5 starts 5, 36, 67.
    for (uint32_t i = 0; i < context_->mark_size; ++i) context_->mark[i] = static_cast<uint8_t>(seed + i * 31);
  }
  // Writes raw bytes as the mark pair's current copy.
  void WriteCurrent(const std::vector<uint8_t>& bytes) {
    uint8_t handle = 0;
    ASSERT_EQ(fp_tee_file_open("fp_mark_cfg_0", 0, &handle, 0), 0);
    // The next load reads these bytes. An ASSERT here ends only this helper, not the calling test.
    ASSERT_EQ(fp_tee_file_write("fp_mark_cfg_0", handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  }
  fpta::StandinRoot root_;
  enhance_context* context_ = nullptr;
};

TEST_F(MarkFilesTest, NothingStoredLeavesZeros) {
  // Nonzero content first, so the zeros below show that the load clears the buffer even when no
  // file exists.
  Fill(3);
  EXPECT_EQ(fp_load_mark_data_from_file(context_), 0);
  for (uint32_t i = 0; i < context_->mark_size; ++i) ASSERT_EQ(context_->mark[i], 0) << i;
}

TEST_F(MarkFilesTest, SaveAndLoadBack) {
  Fill(5);
  ASSERT_EQ(fp_save_mark_data_to_file(context_), 0);
  EXPECT_EQ(fp_mark_checksum(context_->mark, context_->mark_size), 0);
  // Copied after the save, because the save puts the checksum into the buffer itself.
  const std::vector<uint8_t> saved(context_->mark, context_->mark + context_->mark_size);
  Fill(9);
  ASSERT_EQ(fp_load_mark_data_from_file(context_), 0);
  EXPECT_EQ(std::vector<uint8_t>(context_->mark, context_->mark + context_->mark_size), saved);
}

TEST_F(MarkFilesTest, FlippedChecksumByteLoadsZeros) {
  Fill(7);
  ASSERT_EQ(fp_save_mark_data_to_file(context_), 0);
  std::vector<uint8_t> bytes(context_->mark, context_->mark + context_->mark_size);
  bytes[4] ^= 0x5A;
  WriteCurrent(bytes);
  // The checksum over a saved mark is 0; flipping 0x5A in its byte leaves a remainder of 0x5A,
  // which the load returns.
  EXPECT_EQ(fp_load_mark_data_from_file(context_), 0x5A);
  for (uint32_t i = 0; i < context_->mark_size; ++i) ASSERT_EQ(context_->mark[i], 0) << i;
}

TEST_F(MarkFilesTest, FileSizeLimit) {
  Fill(11);
  ASSERT_EQ(fp_save_mark_data_to_file(context_), 0);
  std::vector<uint8_t> bytes(context_->mark, context_->mark + context_->mark_size);
  bytes.resize(kMarkStoredBytes + 1024, 0);  // the slack is not covered by the checksum
  WriteCurrent(bytes);
  EXPECT_EQ(fp_load_mark_data_from_file(context_), 0);
  // A file of kMarkStoredBytes + 1024 bytes is the largest accepted; one byte more is refused with
  // -507, not cut short.
  bytes.push_back(0);
  WriteCurrent(bytes);
  EXPECT_EQ(fp_load_mark_data_from_file(context_), -507);
}

}  // namespace
