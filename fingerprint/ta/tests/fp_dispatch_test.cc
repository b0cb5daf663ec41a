// The request entry and the command table, in process: lengths, ids, the request copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/standin_root.h"

namespace {

// A request area as it arrives: length word, response length word, command data; the
// rest of the 3064 bytes zero.
struct Area {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRequestAreaBytes, 0);
  size_t received = 8;

  Area(uint32_t length, uint32_t response_length, const std::vector<uint32_t>& data) {
    Put(0, length);
    Put(4, response_length);
    for (size_t i = 0; i < data.size(); ++i) Put(8 + 4 * i, data[i]);
    received = 8 + 4 * data.size();
  }
  void Put(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  uint32_t Word(size_t at) const {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  int32_t Serve() { return fp_ta_entry(bytes.data(), received); }
};

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override { fp_config_deinit(); }
  fpta::StandinRoot root_;
};

TEST_F(DispatchTest, EveryIdReachesItsOwnRow) {
  for (uint32_t id = 0; id < kCommandCount; ++id) {
    EXPECT_EQ(fp_cmd_table[id].cmd_id, id);
    Area area(4, 0, {id});
    area.Serve();
    EXPECT_EQ(area.Word(8), kResponseIdBase + id) << "command " << id;
    fp_config_deinit();
  }
  EXPECT_STREQ(fp_cmd_table[21].name, "TCI_FP_CMD_GET_IMGAGE_DIMENTION");
  EXPECT_STREQ(fp_cmd_table[40].name, "TCI_FP_CMD_RETRIVE_IMAGE");
  EXPECT_STREQ(fp_cmd_table[43].name, "TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE");
  EXPECT_STREQ(fp_cmd_table[44].name, "TCI_FP_CMD_SEND_BLOCK_TO_TA");
}

// Whatever a command's handler leaves in the response length word, the reply never claims
// more than the 3056 bytes of response data, also when the client's request claimed more.
TEST_F(DispatchTest, HandlersNeverAnswerMoreThanTheResponseArea) {
  for (uint32_t id = 0; id < kCommandCount; ++id) {
    if (id == 1) continue;  // deinit: nothing to end here
    for (uint32_t claimed : {3057u, 0xABCDu, 0xFFFFFFFFu}) {
      Area area(4, claimed, {id});
      area.Serve();
      EXPECT_LE(area.Word(4), kResponseDataBytes) << "command " << id << " claimed " << claimed;
    }
    fp_config_deinit();
  }
  fp_db_destroy(&g_fp_session.user_db);  // what the load command made; no deinit ran
}

TEST_F(DispatchTest, UnknownIdsLeaveTheAreaAlone) {
  for (uint32_t id : {45u, 46u, 0xFFFFFFFFu}) {
    Area area(4, 0xABCD, {id});
    EXPECT_EQ(area.Serve(), FP_ERR_UNKNOWN_COMMAND);
    EXPECT_EQ(area.Word(4), 0xABCDu);
    EXPECT_EQ(area.Word(8), id);
  }
}

TEST_F(DispatchTest, DataLengthMustFitTheAreaAndWhatArrived) {
  struct Case {
    uint32_t length;
    size_t received;
    int32_t result;
  } cases[] = {
      {3065, kRequestAreaBytes, FP_ERR_DATA_LENGTH},  // over the area
      {0xFFFFFFFF, kRequestAreaBytes, FP_ERR_DATA_LENGTH},
      {16, 12, FP_ERR_DATA_LENGTH},  // past the received bytes
      {5, 12, FP_ERR_DATA_LENGTH},
      {4, 12, 0},
      {3056, kRequestAreaBytes, 0},  // the most a 3064-byte area holds
      {3057, kRequestAreaBytes, FP_ERR_DATA_LENGTH},
      {0, 4, FP_ERR_DATA_LENGTH},  // not even a response length word
      // Shorter than a command id: the zeroed copy would read as command 0 (init), or as
      // whatever the bytes that did arrive make of it.
      {0, 12, FP_ERR_DATA_LENGTH},
      {3, 12, FP_ERR_DATA_LENGTH},
  };
  for (const Case& c : cases) {
    Area area(c.length, 0x77, {2});
    area.received = c.received;
    EXPECT_EQ(area.Serve(), c.result) << c.length << " of " << c.received;
    if (c.result != 0) {
      EXPECT_EQ(area.Word(4), 0x77u) << c.length << " of " << c.received << ": no handler ran";
      EXPECT_EQ(area.Word(8), 2u) << c.length << " of " << c.received << ": no handler ran";
    }
  }
  EXPECT_EQ(fp_config, nullptr) << "init never ran";
}

// Ta-config (39) takes words 1 to 3 as dual mode, library count mode and gesture switch,
// and get-TEE-info (30) shows the count mode as response word 56: a short request after a
// long one must read zeros where it sent nothing.
TEST_F(DispatchTest, ShortRequestAfterALongOneReadsZeros) {
  ASSERT_EQ(fp_config_init(0x3420, 0), 0);
  auto count_mode = [] {
    Area info(4, 0, {30});
    EXPECT_EQ(info.Serve(), 0);
    EXPECT_EQ(info.Word(8), kResponseIdBase + 30);
    return info.Word(8 + 56 * 4);
  };
  std::vector<uint32_t> long_data(700, 0xAAAAAAAA);
  long_data[0] = 39;
  long_data[1] = 0;
  Area first(static_cast<uint32_t>(4 * long_data.size()), 0, long_data);
  ASSERT_EQ(first.Serve(), 0);
  EXPECT_EQ(count_mode(), 0xAAAAAAAAu);

  Area second(8, 0, {39, 0});
  ASSERT_EQ(second.Serve(), 0);
  EXPECT_EQ(count_mode(), 0u);
  ASSERT_NE(fp_config, nullptr);
  EXPECT_EQ(fp_config->gesture_enable, 0u);
}

}  // namespace
