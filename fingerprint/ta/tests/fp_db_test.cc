// The template database: golden bytes of the written form, the older versions the reader
// takes, bounds, and the entry operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/libfpalgorithm.h"
#include "fingerprint/ta/testing/standin_root.h"

namespace {

// Big-endian builder of database buffers.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U8(uint8_t v) { b.push_back(v); return *this; }
  Bytes& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }
  Bytes& Fill(size_t n, uint8_t v) { b.insert(b.end(), n, v); return *this; }
};

// A buffer of `version` with one record for group 7 holding one 3-byte template in slot 1.
Bytes WithOneTemplate(uint8_t version, uint32_t algo_version) {
  Bytes x;
  x.U32(0xABAD1DEA).U8(version);
  // Only version 16 names the algorithm version of its templates. Version 2 has no database id, so
  // the reader must draw one.
  if (version == 16) x.U32(algo_version);
  if (version != 2) x.U64(0x1122334455667788ull);
  x.U32(1).U32(0xBEEFF00D).U32(7).U32(0xBADC0FFE).Fill(32, 0x5A);
  if (version >= 4) x.Fill(32, 0x6B);
  x.U32(0).U32(1);
  // The uuid is 32 bytes long, and its first four, read big-endian, are the finger's id, here
  // 0x01020304.
  x.U8(1).U8(2).U8(3).U8(4).Fill(28, 0x77);
  if (version >= 3) x.U64(0xAABBCCDD00112233ull);
  x.U32(3).U8(9).U8(8).U8(7);
  // Slots 2 to 4 are empty, then comes the end marker; tests that patch bytes count back from
  // here.
  x.U32(0).U32(0).U32(0).U32(0xB105F00D);
  return x;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { fp_algo_reset_for_testing(); }
  void TearDown() override {
    if (db_ != nullptr) fp_db_destroy(&db_);
  }
  std::vector<uint8_t> Serialize(const fp_db* db) {
    uint32_t size = 0;
    EXPECT_EQ(fp_db_get_serialized_size(db, &size), 0);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(fp_db_serialize(db, out.data(), size), 0);
    return out;
  }
  // The caller owns the data until fp_db_add_fingerprint succeeds; after a refused add it must be
  // released with fp_free.
  fp_db_template Template(size_t n, uint8_t v) {
    auto* data = static_cast<uint8_t*>(fp_malloc(n));
    std::memset(data, v, n);
    return fp_db_template{data, static_cast<uint32_t>(n)};
  }
  fpta::StandinRoot root_;
  fp_db* db_ = nullptr;
};

TEST_F(DbTest, EmptyDatabaseIs29Bytes) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  // Creation draws a fresh id, so it is fixed here to make the golden bytes predictable. Their
  // fields add up to 4 + 1 + 4 + 8 + 4 + 4 + 4 = 29.
  db_->id = 0x0102030405060708ull;
  const std::vector<uint8_t> expected = Bytes{}
                                            .U32(0xABAD1DEA)
                                            .U8(16)
                                            .U32(7)
                                            .U64(0x0102030405060708ull)
                                            .U32(0)
                                            .U32(0xBEEFF00D)
                                            .U32(0xB105F00D)
                                            .b;
  EXPECT_EQ(Serialize(db_), expected);
  EXPECT_EQ(expected.size(), 29u);
  // The buffer has 30 bytes so that both wrong lengths stay within it. The length must match
  // exactly: one too long is refused like one too short.
  std::vector<uint8_t> longer(30);
  EXPECT_EQ(fp_db_serialize(db_, longer.data(), 30), -507);
  EXPECT_EQ(fp_db_serialize(db_, longer.data(), 28), -507);
  fp_db* back = nullptr;
  ASSERT_EQ(fp_db_create(&back, expected.data(), 29), 0);
  EXPECT_EQ(back->id, 0x0102030405060708ull);
  EXPECT_EQ(back->user, nullptr);
  fp_db_destroy(&back);
}

TEST_F(DbTest, RejectedBuffers) {
  const struct {
    std::vector<uint8_t> bytes;
  } cases[] = {
      {Bytes{}.U32(0xABAD1DEA).b},                          // marker alone: no version
      {Bytes{}.U32(0xABAD1DEB).U8(16).b},                   // bad start
      {Bytes{}.U32(0xABAD1DEA).U8(1).b},                    // old version
      {Bytes{}.U32(0xABAD1DEA).U8(5).b},                    // unknown version
      {Bytes{}.U32(0xABAD1DEA).U8(0).b},
      {Bytes{}.U32(0xABAD1DEA).U8(17).b},
      {Bytes{}.U32(0xABAD1DEA).U8(16).U32(7).U64(1).U32(2).U32(0xBEEFF00D).U32(0xB105F00D).b},  // has user 2
      {Bytes{}.U32(0xABAD1DEA).U8(16).U32(7).U64(1).U32(0).U32(0xBEEFF00E).U32(0xB105F00D).b},
      {Bytes{}.U32(0xABAD1DEA).U8(16).U32(7).U64(1).U32(0).U32(0xBEEFF00D).b},  // no end marker
  };
  for (const auto& c : cases) {
    // A non-null start value shows that a failed create sets the pointer to null. Address 1 must
    // not be read or freed.
    fp_db* db = reinterpret_cast<fp_db*>(1);
    EXPECT_EQ(fp_db_create(&db, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), -507);
    EXPECT_EQ(db, nullptr);
  }
  EXPECT_EQ(fp_db_create(nullptr, nullptr, 0), -501);
  // Null with length 0 asks for an empty database; null with a length is an argument error, -501,
  // not the -507 of bad content.
  EXPECT_EQ(fp_db_create(&db_, nullptr, 4), -501);
  EXPECT_EQ(fp_db_destroy(nullptr), -501);
}

TEST_F(DbTest, OlderVersionsAndUpgrade) {
  for (uint8_t version : {2, 3, 4, 16}) {
    const Bytes x = WithOneTemplate(version, 7);
    ASSERT_EQ(fp_db_create(&db_, x.b.data(), static_cast<uint32_t>(x.b.size())), 0) << int{version};
    ASSERT_NE(db_->user, nullptr);
    EXPECT_EQ(db_->user->group_id, 7u);
    const fp_db_entry& e = db_->user->entries[1];
    EXPECT_EQ(e.state, 1u);
    EXPECT_EQ(e.secure_user_id, version == 2 ? 0u : 0xAABBCCDD00112233ull);
    if (version == 2) {
      EXPECT_NE(db_->id, 0x1122334455667788ull);  // drawn anew
    } else {
      EXPECT_EQ(db_->id, 0x1122334455667788ull);
    }
    if (version >= 4) {
      EXPECT_EQ(db_->user->nonce[0], 0x6B);
    }
    ASSERT_EQ(e.templ.size, 3u);
    EXPECT_EQ(e.templ.data[0], 9);
    uint32_t fid = 0, index = 9;
    ASSERT_EQ(fp_db_fid_from_uuid(e.uuid, &fid), 0);
    EXPECT_EQ(fid, 0x01020304u);
    EXPECT_EQ(fp_db_find_index(db_, 0x01020304u, &index), 0);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(fp_db_find_index(db_, 0x01020305u, &index), -509);
    const std::vector<uint8_t> written = Serialize(db_);
    EXPECT_EQ(written[4], 16);  // written back as version 16
    fp_db_destroy(&db_);
  }
}

TEST_F(DbTest, OtherAlgorithmVersionFailsOnlyWithTemplates) {
  const Bytes with = WithOneTemplate(16, 3);
  // The buffer names algorithm version 3 where the current one is 7, as in the golden bytes, so
  // its template is refused with -513.
  EXPECT_EQ(fp_db_create(&db_, with.b.data(), static_cast<uint32_t>(with.b.size())), -513);
  EXPECT_EQ(db_, nullptr);
  // The same version 3, but all five slot states are 0: with no template that depends on the
  // algorithm, the record is accepted.
  const Bytes without =
      Bytes{}.U32(0xABAD1DEA).U8(16).U32(3).U64(5).U32(1).U32(0xBEEFF00D).U32(7).U32(0xBADC0FFE).Fill(64, 0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0xB105F00D);
  EXPECT_EQ(fp_db_create(&db_, without.b.data(), static_cast<uint32_t>(without.b.size())), 0);
}

TEST_F(DbTest, TruncationsAndHugeSizes) {
  const Bytes whole = WithOneTemplate(16, 7);
  // Every proper prefix of the 168 bytes must fail, length 0 included: a non-null buffer of no
  // bytes is not a request for an empty database.
  for (size_t n = 0; n < whole.b.size(); ++n) {
    fp_db* db = nullptr;
    EXPECT_NE(fp_db_create(&db, whole.b.data(), static_cast<uint32_t>(n)), 0) << n;
    EXPECT_EQ(db, nullptr);
  }
  // A template size that would wrap 32-bit offsets.
  Bytes x = WithOneTemplate(16, 7);
  // Counted back from the end: three empty slots and the end marker take 16 bytes, the template 3
  // and its size field 4, so 168 - 23 = 145.
  const size_t size_at = x.b.size() - 4 * 4 - 3 - 4;
  // The size becomes 0xFFFFFFFD. Added in 32 bits to the data offset 149 it wraps to 146, inside
  // the buffer, so a bounds test on that sum would pass.
  x.b[size_at] = 0xFF;
  x.b[size_at + 1] = 0xFF;
  x.b[size_at + 2] = 0xFF;
  x.b[size_at + 3] = 0xFD;
  EXPECT_EQ(fp_db_create(&db_, x.b.data(), static_cast<uint32_t>(x.b.size())), -507);
  Bytes bad_state = WithOneTemplate(16, 7);
  // This is the high byte of the state word, which becomes 0x02000000, neither the 0 of an empty
  // slot nor the 1 of a used one.
  bad_state.b[bad_state.b.size() - 8] = 2;  // the last entry's state
  EXPECT_EQ(fp_db_create(&db_, bad_state.b.data(), static_cast<uint32_t>(bad_state.b.size())), -507);
}

TEST_F(DbTest, AddRemoveAndIds) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  uint64_t first_id = db_->id;
  for (uint32_t i = 0; i < 5; ++i) {
    // Sizes run from 100 to 104, so a size later tells which slot a template came from.
    fp_db_template t = Template(100 + i, static_cast<uint8_t>(i));
    uint32_t index = 9;
    ASSERT_EQ(fp_db_add_fingerprint(db_, 3, 0x1234, 0x5678, &t, &index), 0);
    EXPECT_EQ(index, i);
    EXPECT_NE(db_->id, first_id);
    // Keeps the previous id rather than the very first, so each add is checked to have changed it
    // again.
    first_id = db_->id;
  }
  fp_db_template sixth = Template(10, 0);
  EXPECT_EQ(fp_db_add_fingerprint(db_, 3, 0, 0, &sixth, nullptr), -506);
  fp_free(sixth.data);
  fp_db_template other = Template(10, 0);
  // A database holds one group. Its slots are full here too, so -501 instead of -506 shows that
  // the group is checked first.
  EXPECT_EQ(fp_db_add_fingerprint(db_, 4, 0, 0, &other, nullptr), -501);
  fp_free(other.data);
  uint64_t sid = 0;
  EXPECT_EQ(fp_db_get_secure_user_id(db_, 3, 2, &sid), 0);
  EXPECT_EQ(sid, 0x0000567800001234ull);
  EXPECT_EQ(fp_db_get_secure_user_id(db_, 4, 2, &sid), -509);
  uint32_t count = 0;
  EXPECT_EQ(fp_db_get_fingerprint_count(db_, 3, &count), 0);
  EXPECT_EQ(count, 5u);
  // Counting an unknown group is no error but gives 0, unlike the secure user id lookup above.
  EXPECT_EQ(fp_db_get_fingerprint_count(db_, 4, &count), 0);
  EXPECT_EQ(count, 0u);

  // Round trip of the full database.
  const std::vector<uint8_t> bytes = Serialize(db_);
  fp_db* back = nullptr;
  ASSERT_EQ(fp_db_create(&back, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(Serialize(back), bytes);
  fp_db_destroy(&back);

  // Removal wipes the data before release.
  fp_db_template* ref = nullptr;
  ASSERT_EQ(fp_db_get_template_ref(db_, 3, 1, &ref), 0);
  EXPECT_EQ(fp_db_remove_fingerprint(db_, 3, 5), -501);
  EXPECT_EQ(fp_db_remove_fingerprint(db_, 4, 1), -509);
  ASSERT_EQ(fp_db_remove_fingerprint(db_, 3, 1), 0);
  EXPECT_EQ(db_->user->entries[1].state, 0u);
  EXPECT_EQ(db_->user->entries[1].uuid[0], 0xCC);
  EXPECT_EQ(db_->user->entries[1].templ.data, nullptr);
  uint32_t indices[5] = {};
  ASSERT_EQ(fp_db_get_indices(db_, 3, indices, 5, &count), 0);
  EXPECT_EQ(count, 4u);
  // Removal does not move later fingers down: slots 0, 2, 3 and 4 keep their numbers.
  EXPECT_EQ(indices[0], 0u);
  EXPECT_EQ(indices[1], 2u);
  // A short array is filled up to its capacity and the call still succeeds; the count is then 2,
  // not the 4 present.
  ASSERT_EQ(fp_db_get_indices(db_, 3, indices, 2, &count), 0);
  EXPECT_EQ(count, 2u);
  fp_db_template got[2];
  const uint32_t want[2] = {0, 1};
  EXPECT_EQ(fp_db_get_templates(db_, 3, want, 2, got), -509);
  const uint32_t beyond[1] = {5};
  EXPECT_EQ(fp_db_get_templates(db_, 3, beyond, 1, got), -501);
  const uint32_t present[2] = {0, 4};
  ASSERT_EQ(fp_db_get_templates(db_, 3, present, 2, got), 0);
  EXPECT_EQ(got[1].size, 104u);

  // The last removal changes the id and drops the record.
  for (uint32_t i : {0u, 2u, 3u}) ASSERT_EQ(fp_db_remove_fingerprint(db_, 3, i), 0);
  const uint64_t before = db_->id;
  ASSERT_EQ(fp_db_remove_fingerprint(db_, 3, 4), 0);
  EXPECT_NE(db_->id, before);
  EXPECT_EQ(db_->user, nullptr);
  // With the record gone even a valid slot number answers -509, as for an unknown group.
  EXPECT_EQ(fp_db_remove_fingerprint(db_, 3, 0), -509);
  EXPECT_EQ(Serialize(db_).size(), 29u);
}

TEST_F(DbTest, DeleteUser) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  fp_db_template t = Template(20, 1);
  ASSERT_EQ(fp_db_add_fingerprint(db_, 3, 0, 0, &t, nullptr), 0);
  EXPECT_EQ(fp_db_delete_user(db_, 4), -509);
  EXPECT_EQ(fp_db_delete_user(db_, 3), 0);
  EXPECT_EQ(db_->user, nullptr);
  // The first delete dropped the record, so repeating it reports not found rather than success.
  EXPECT_EQ(fp_db_delete_user(db_, 3), -509);
  EXPECT_EQ(fp_db_delete_user(nullptr, 3), -501);
  uint64_t id = 0;
  EXPECT_EQ(fp_db_get_db_id(nullptr, &id), -501);
}

}  // namespace
