// Init and deinit over the simulated chips: what init creates, what a second init and an
// unknown chip leave alone, and that deinit releases everything.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/testing/sim_rig.h"

namespace {

struct Chip {
  const char* name;
  uint16_t hw_id;
  uint32_t revision_word;
};

const Chip kChips[] = {
    {"QSR2650", 0x2650, 0x001500},
    {"QSR3430", 0x3430, 0x100000},
    {"QSR3420", 0x3420, 0x000000},
    {"QSR3530", 0x3530, 0x000000},
};

// Runs command `id` (0 init, 1 deinit) with an empty request.
int32_t RunCommand(uint32_t id, uint32_t* length) {
  std::vector<uint32_t> request(766, 0);
  std::vector<uint32_t> response(764, 0);
  request[0] = id;
  const int32_t rc = fp_cmd_dispatch(request.data(), response.data(), length);
  EXPECT_EQ(response[0], kResponseIdBase + id);
  return rc;
}

TEST(TaInitTest, InitCreatesTheSessionAndDeinitReleasesIt) {
  for (const Chip& chip : kChips) {
    fpta::SimRig rig(chip.hw_id, chip.revision_word);
    const int baseline = fp_live_allocation_count();
    uint32_t length = 0;
    ASSERT_EQ(RunCommand(0, &length), 0) << chip.name << rig.Log();
    EXPECT_EQ(length, 4u);
    ASSERT_NE(g_fp_module, nullptr);
    ASSERT_NE(fp_config, nullptr);
    EXPECT_NE(g_fp_session.user_db, nullptr);
    EXPECT_EQ(g_fp_session.active_group, -1);
    EXPECT_EQ(g_fp_session.capture_time_ms, ~uint64_t{0});
    EXPECT_EQ(last_identified_index, -1);

    // A second init answers -511 and keeps the running module and database.
    fp_module* module = g_fp_module;
    fp_db* db = g_fp_session.user_db;
    const int live = fp_live_allocation_count();
    EXPECT_EQ(RunCommand(0, &length), FP_ERR_CONFIG_EXISTS) << chip.name;
    EXPECT_EQ(g_fp_module, module);
    EXPECT_EQ(g_fp_session.user_db, db);
    EXPECT_EQ(fp_live_allocation_count(), live);

    EXPECT_EQ(RunCommand(1, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(g_fp_module, nullptr);
    EXPECT_EQ(fp_config, nullptr);
    EXPECT_EQ(g_fp_session.user_db, nullptr);
    EXPECT_EQ(fp_live_allocation_count(), baseline) << chip.name;
  }
}

// Deinit ends the algorithm module, and the candidates unpacked into it end with it: the
// next session must unpack afresh, never trust candidates a former module held.
TEST(TaInitTest, DeinitLeavesNoCandidatesBehind) {
  fpta::SimRig rig(0x3430, 0x100000);
  uint32_t length = 0;
  ASSERT_EQ(RunCommand(0, &length), 0) << rig.Log();
  candidates_dirty = 0;  // as after a complete load of the group's candidates
  EXPECT_EQ(RunCommand(1, &length), 0);
  EXPECT_EQ(candidate_count, 0);
  EXPECT_EQ(candidates_dirty, 1u);
}

TEST(TaInitTest, UnknownChipFailsAndKeepsNothing) {
  fpta::SimRig rig(0x1234, 0);
  const int baseline = fp_live_allocation_count();
  uint32_t length = 0;
  EXPECT_EQ(RunCommand(0, &length), FP_ERR_SENSOR);
  EXPECT_EQ(g_fp_module, nullptr);
  EXPECT_EQ(fp_config, nullptr);
  EXPECT_EQ(fp_live_allocation_count(), baseline);
  // Deinit after a failed init is harmless.
  EXPECT_EQ(RunCommand(1, &length), 0);
}

}  // namespace
