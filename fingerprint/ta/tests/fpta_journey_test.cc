// The deliverable program through whole sessions: forked on a private stand-in root with a
// simulated chip on the SPI bus, driven from the C++ client over the non-secure port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/fpta_process.h"
#include "fingerprint/ta/testing/impressions.h"
#include "fingerprint/ta/tests/fpta/fpta_client.h"
#include "fingerprint/ta/tests/fpta_session.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using fpta::FpTaClient;
using fpta::Reply;
using fpta::Chip;
using fpta::kChips;
using fpta::TaSessionTest;

constexpr uint64_t kFinger = 4601;
constexpr uint64_t kStranger = 4611;

class JourneyTest : public TaSessionTest, public ::testing::WithParamInterface<Chip> {
 protected:
  JourneyTest() : TaSessionTest(FPTA_DELIVERABLE) {}
  void SetUp() override { SetChip(GetParam()); }
  // How many of the unseen touches 100 to 103 of kFinger match at the chip's FAR level 21
  // with the trained models: the finger and the models are fixed, so any other count means
  // the chain or the tables changed (the unlock test measures the rates over more fingers).
  int MatchesAtLevel21() const {
    const std::string chip = GetParam().name;
    if (chip == "QSR2650") return 4;
    if (chip == "QSR3420") return 4;
    if (chip == "QSR3530") return 4;
    if (chip == "QSR3430") return 4;
    return 0;
  }
};

// Start-up, the debugging commands refused, and the database round trip of an empty group
// across a restart.
TEST_P(JourneyTest, OpenQueryStoreAndRestart) {
  Start();
  Open();
  const Reply info = Call(30);
  EXPECT_EQ(info.response_length, 232u);
  EXPECT_EQ(info.Word(2), std::stoul(GetParam().id, nullptr, 16));
  EXPECT_EQ(Call(0).result, -511);  // a second init leaves the running TA alone
  for (uint32_t id : {31u, 36u, 40u, 41u, 43u, 44u}) {
    const Reply refused = Call(id, {1, 1, 1});
    EXPECT_EQ(refused.result, -512) << id;
    EXPECT_EQ(refused.response_length, 4u) << id;
  }
  const Reply fids = Call(14);
  EXPECT_EQ(fids.response_length, 28u);
  EXPECT_EQ(fids.Word(6), 0u);
  EXPECT_EQ(Call(11, {0, 1, 0}).result, -509);  // nothing enrolled
  const Reply id_before = Call(25);
  EXPECT_EQ(id_before.response_length, 16u);

  // A challenge 600001 ms old is refused.
  trusty_testing::SetClock(1000LL * 1000000, 0);
  const Reply stale = Call(3);
  ASSERT_EQ(stale.result, 0);
  const std::vector<uint32_t> old_words = TokenWords(stale);
  trusty_testing::SetClock((1000LL + 600001LL) * 1000000, 0);
  EXPECT_EQ(Call(24, old_words).result, -502);

  // An enrolment token is accepted, and ending without an enrolment stores nothing.
  trusty_testing::SetClock(700000LL * 1000000, 0);
  const Reply pre = Call(3);
  ASSERT_EQ(pre.result, 0);
  EXPECT_EQ(Call(24, TokenWords(pre)).result, 0);
  const Reply end = Call(32);
  EXPECT_NE(end.result, 0);
  EXPECT_EQ(end.Word(1), 0u);

  const Reply stored = Call(5);
  EXPECT_EQ(stored.result, 0) << ta_.Stderr();
  EXPECT_EQ(stored.response_length, 12u);
  Restart();
  Open();
  EXPECT_EQ(Call(38).Word(1), 0u);
  EXPECT_EQ(Call(25).response_length, 16u);
  EXPECT_EQ(Call(1).result, 0);
}

// Enrolment from real captures of a synthetic finger, touch by touch, stored; after a restart
// an unseen impression authenticates with a token the key file verifies.
TEST_P(JourneyTest, EnrolRestartAndAuthenticate) {
  Start();
  Open();
  EXPECT_EQ(Call(14).Word(6), 0u);
  trusty_testing::SetClock(9000LL * 1000000, 0);
  const Reply end = Enrol(kFinger, 0);
  ASSERT_EQ(end.result, 0) << ta_.Stderr();
  const uint32_t fid = end.Word(1);
  EXPECT_NE(fid, 0u);
  ASSERT_EQ(Call(5).result, 0);
  Reply fids = Call(14);
  EXPECT_EQ(fids.Word(6), 1u);
  EXPECT_EQ(fids.Word(1), fid);
  ASSERT_NO_FATAL_FAILURE(HostileTraffic(1));

  Restart();
  Open();
  fids = Call(14);
  EXPECT_EQ(fids.Word(6), 1u);
  EXPECT_EQ(fids.Word(1), fid);
  const Reply db_id = Call(25);
  ASSERT_EQ(db_id.result, 0);
  trusty_testing::SetClock(50000LL * 1000000, 0);
  const uint64_t operation_id = 0x1122334455667788ull;
  ASSERT_EQ(Call(11, {0, static_cast<uint32_t>(operation_id), static_cast<uint32_t>(operation_id >> 32)}).result, 0);
  // At the chips' FAR level 21 (1 in 10^7) the library accepts as many of these four touches
  // as MatchesAtLevel21 says for the chip. Every reply is checked as
  // far as its decision allows: a match carries the fid and a token the key file verifies,
  // a no-match neither.
  int matches = 0;
  for (uint64_t pose = 100; pose < 104; ++pose) {
    ASSERT_EQ(Touch(kFinger, pose), 0) << ta_.Stderr();
    const Reply auth = Call(12);
    ASSERT_EQ(auth.result, 0) << ta_.Stderr();
    EXPECT_EQ(auth.response_length, 109u);
    const uint8_t* token = auth.data.data() + 36;
    if (auth.Word(1) == 1) {
      ++matches;
      EXPECT_EQ(auth.Word(7), fid);
      EXPECT_EQ(fpta::Little64(token + 1), operation_id);
      EXPECT_EQ(std::memcmp(token + 17, db_id.data.data() + 8, 8), 0);  // authenticator id
      EXPECT_EQ(fpta::Big64(token + 21) & 0xFFFFFFFFu, 2u);               // type, big-endian
      EXPECT_EQ(fpta::Big64(token + 29), 50000u);                         // capture time, ms
      const std::vector<uint8_t> mac = fpta::SodiumHmac(ta_.standin().Key(), token, 37);
      EXPECT_EQ(std::memcmp(mac.data(), token + 37, 32), 0);
    } else {
      EXPECT_LE(static_cast<int32_t>(auth.Word(1)), 0);
      EXPECT_EQ(auth.Word(7), 0u);
      EXPECT_EQ(token[0], 0u);
    }
  }
  EXPECT_EQ(matches, MatchesAtLevel21());
  // Two updates: the first only parks the capture.
  const Reply parked = Call(37);
  EXPECT_EQ(parked.result, 0);
  EXPECT_EQ(parked.response_length, 8u);
  EXPECT_EQ(parked.Word(1), 0u);
  EXPECT_LE(Call(37).Word(1), 1u);
  EXPECT_EQ(Call(13).result, 0);
}

// Waiting for a finger arms the chip; the finger-present query counts the zones the placed
// finger covers and none once it is lifted; a chip that stops answering fails the wait.
TEST_P(JourneyTest, WaitForFingerAndPresence) {
  Start();
  Open();
  const Reply wait = Call(6, {1});
  EXPECT_EQ(wait.result, 0) << ta_.Stderr();
  EXPECT_EQ(wait.response_length, 4u);
  Place(kFinger, 0);
  const Reply present = Call(7);
  EXPECT_EQ(present.response_length, 8u);
  EXPECT_GT(present.Word(1) & 0xFFFF, 0u);
  EXPECT_EQ(Call(8).result, 0) << ta_.Stderr();
  Lift();
  EXPECT_EQ(Call(7).Word(1) & 0xFFFF, 0u);
  EXPECT_EQ(Call(8).result, 8);  // the flat field fails the quality gate
  WriteChip("bus 2 finger none\nbus 2 fail -5");
  EXPECT_EQ(Call(6, {1}).result, -510);
  Lift();
  EXPECT_EQ(Call(6, {1}).result, 0);
}

// A stranger's touch earns no match and no token; the spent enrolment token authorises no
// second enrolment; with dual mode on, a second enrolment of the same finger identifies each
// touch against the enrolled one first.
TEST_P(JourneyTest, ImpostorSpentTokenAndDualMode) {
  std::vector<uint32_t> spent;
  const Reply end = StartAndEnrol(kFinger, &spent);
  ASSERT_EQ(end.result, 0) << ta_.Stderr();
  const uint32_t fid = end.Word(1);
  EXPECT_EQ(Call(24, spent).result, -501);

  ASSERT_EQ(Call(11, {0, 0x99, 0}).result, 0);
  for (uint64_t pose = 0; pose < 3; ++pose) {
    ASSERT_EQ(Touch(kStranger, pose), 0) << ta_.Stderr();
    const Reply auth = Call(12);
    EXPECT_EQ(auth.result, 0);
    EXPECT_EQ(auth.response_length, 109u);
    EXPECT_LE(static_cast<int32_t>(auth.Word(1)), 0) << pose;
    EXPECT_EQ(auth.Word(7), 0u);
    EXPECT_EQ(auth.data[36], 0u);  // no token
  }
  EXPECT_EQ(Call(27).Word(1), 0u);  // nobody identified
  EXPECT_EQ(Call(13).result, 0);
  ASSERT_NO_FATAL_FAILURE(HostileTraffic(1));

  // Dual mode (the parameter sets' default, set again through the TA-config command): each
  // touch of the second enrolment is identified against the stored finger before it is
  // added; status 3 ends it as already enrolled (nothing added) where a touch matches at FAR
  // level 21, otherwise the enrolment completes as a second finger.
  ASSERT_EQ(Call(39, {1, 1, 1}).result, 0);
  EXPECT_EQ(Call(30).Word(55), 1u);
  std::vector<int32_t> statuses;
  const Reply again = Enrol(kFinger, 200, nullptr, &statuses);
  ASSERT_FALSE(statuses.empty());
  for (int32_t status : statuses) EXPECT_TRUE(status == 0 || status == 1 || status == 3) << status;
  if (statuses.back() == 3) {
    EXPECT_EQ(Call(14).Word(6), 1u);  // already enrolled: nothing added
  } else {
    ASSERT_EQ(again.result, 0) << ta_.Stderr();
    EXPECT_NE(again.Word(1), fid);
    EXPECT_EQ(Call(14).Word(6), 2u);
  }
}

// Steps 1 and 2 from the Python client: it enrols from real captures and stores, the TA is
// restarted on the same storage, and it authenticates; its tokens are minted and checked
// with Python's hmac and with openssl dgst.
TEST_P(JourneyTest, PythonClientEnrolsAndAuthenticatesAcrossARestart) {
  Start();
  client_.reset();
  auto run = [&](const char* half) {
    const std::string finger = std::to_string(kFinger);
    const std::string matches = std::to_string(MatchesAtLevel21());
    return ta_.RunAsPeer("", [&] {
      ::execl(FPTA_PYTHON, FPTA_PYTHON, FPTA_PY_JOURNEY, half, GetParam().id, GetParam().revision, finger.c_str(),
              matches.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  };
  ASSERT_EQ(run("enrol"), 0) << ta_.Stderr();
  Restart();
  client_.reset();
  EXPECT_EQ(run("authenticate"), 0) << ta_.Stderr();
}

// A crash in the middle of a commit: the second enrolment's database is written to the
// standby copy and the TA is killed before the switch; after a restart the first database
// loads whole. A commit that fails answers -507 and changes nothing; a later store succeeds;
// removal, store and a restart leave the group empty.
TEST_P(JourneyTest, CrashMidCommitKeepsTheFirstDatabase) {
  const Reply first = StartAndEnrol(kFinger);
  ASSERT_EQ(first.result, 0) << ta_.Stderr();
  const uint32_t fid = first.Word(1);
  ASSERT_EQ(Call(5).result, 0);
  // The round's own store (5) commits the database again and switches the copies, so the
  // copies are read after it.
  HostileTraffic(1);
  // The index names the current copy of group 0's database; the other is the standby.
  const std::string index = Stored("user_data_index_0");
  const std::string current = index.substr(0, index.find('\0'));
  ASSERT_TRUE(current == "user_data_0_0" || current == "user_data_1_0") << current;
  const std::string standby = current == "user_data_0_0" ? "user_data_1_0" : "user_data_0_0";
  const std::string stored = Stored(current);

  RestartWithFaults("kill-after-commit " + standby + "\n");
  Open();
  trusty_testing::SetClock(20000LL * 1000000, 0);
  const Reply second = Enrol(kStranger, 0);
  ASSERT_EQ(second.result, 0) << ta_.Stderr();
  // Killed after the standby copy is committed, before the switch.
  ASSERT_FALSE(client_->Call(5, {})) << current << " " << ta_.Stderr();
  const int status = ta_.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(Stored("user_data_index_0"), index);
  EXPECT_EQ(Stored(current), stored);
  EXPECT_GT(Stored(standby).size(), stored.size());  // the second database, never switched to

  RestartWithFaults("");
  Open();
  Reply fids = Call(14);
  EXPECT_EQ(fids.Word(6), 1u);
  EXPECT_EQ(fids.Word(1), fid);
  EXPECT_EQ(Call(11, {0, 0x77, 0}).result, 0);  // one candidate: the first finger
  ASSERT_EQ(Touch(kFinger, 100), 0) << ta_.Stderr();
  EXPECT_EQ(Call(12).response_length, 109u);
  EXPECT_EQ(Call(13).result, 0);

  RestartWithFaults("fail-commit " + standby + "\n");
  Open();
  HostileTraffic(2);  // its store fails too and leaves both copies as they are
  EXPECT_EQ(Call(4, {0, fid}).result, 0);
  EXPECT_EQ(Call(5).result, -507);
  EXPECT_EQ(Stored("user_data_index_0"), index);
  EXPECT_EQ(Stored(current), stored);

  RestartWithFaults("");
  Open();
  EXPECT_EQ(Call(14).Word(6), 1u);  // the failed commit changed nothing
  EXPECT_EQ(Call(4, {0, fid}).result, 0);
  EXPECT_EQ(Call(5).result, 0);
  Restart();
  Open();
  EXPECT_EQ(Call(14).Word(6), 0u);
}

// Hostile traffic on its own, then a deinit; the journeys above also run rounds of it
// between their steps.
TEST_P(JourneyTest, HostileTrafficLeavesTheTaServing) {
  Start();
  Open();
  HostileTraffic(0);
  EXPECT_TRUE(ta_.running());
  EXPECT_EQ(Call(30).response_length, 232u);
  EXPECT_EQ(Call(1).result, 0);
}

INSTANTIATE_TEST_SUITE_P(Chips, JourneyTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip>& info) { return std::string(info.param.name); });

// Enrolment on the debug build, the image of each touch sent in and injected: the finger is
// stored under a fingerprint id that survives a restart, and removal empties the group.
class DebugJourneyTest : public TaSessionTest {
 protected:
  DebugJourneyTest() : TaSessionTest(FPTA_DEBUG_PROGRAM) {}
  void SetUp() override { SetChip(kChips[2]); }
};

TEST_F(DebugJourneyTest, EnrolStoreRestartAndRemove) {
  Start();
  Open();
  trusty_testing::SetClock(9000LL * 1000000, 0);
  const Reply pre = Call(3);
  ASSERT_EQ(pre.result, 0);
  ASSERT_EQ(Call(24, TokenWords(pre)).result, 0);
  ASSERT_EQ(Call(9).result, 0) << ta_.Stderr();
  uint32_t progress = 0;
  for (uint64_t n = 0; n < 60 && progress < 100; ++n) {
    Inject(fpta::ImpressionPixels(4601, n, 56, 64));
    const Reply step = Call(10);
    ASSERT_EQ(step.result, 0) << ta_.Stderr();
    EXPECT_EQ(step.response_length, 36u);
    progress = step.Word(2);
  }
  ASSERT_EQ(progress, 100u);
  const Reply end = Call(32);
  ASSERT_EQ(end.result, 0) << ta_.Stderr();
  const uint32_t fid = end.Word(1);
  EXPECT_NE(fid, 0u);
  EXPECT_EQ(Call(24, TokenWords(pre)).result, -501);  // the enrolment spent its challenge
  ASSERT_EQ(Call(5).result, 0);

  Restart();
  Open();
  const Reply fids = Call(14);
  EXPECT_EQ(fids.Word(6), 1u);
  EXPECT_EQ(fids.Word(1), fid);
  EXPECT_EQ(Call(11, {0, 0x55, 0}).result, 0) << ta_.Stderr();
  Inject(fpta::ImpressionPixels(4601, 100, 56, 64));
  const Reply auth = Call(12);
  EXPECT_EQ(auth.response_length, 109u);
  // A match carries the fid and a token over the operation id; anything else carries neither.
  if (auth.Word(1) == 1) {
    EXPECT_EQ(auth.Word(7), fid);
    EXPECT_EQ(fpta::Little64(auth.data.data() + 37), 0x55u);
  } else {
    EXPECT_EQ(auth.Word(7), 0u);
    EXPECT_EQ(auth.data[36], 0u);
  }
  EXPECT_EQ(Call(13).result, 0);

  EXPECT_EQ(Call(4, {0, 0}).result, 0);
  ASSERT_EQ(Call(5).result, 0);
  Restart();
  Open();
  EXPECT_EQ(Call(14).Word(6), 0u);
}

// A template load that meets a storage failure leaves the group unloaded: the load answers
// the error, and enrolment, removal and store are refused until a load succeeds, so the
// failure can never be stored over the enrolled fingers. After a clean restart both fingers
// and the database id are back.
class FailedLoadTest : public TaSessionTest {
 protected:
  FailedLoadTest() : TaSessionTest(FPTA_DELIVERABLE) {}
  void SetUp() override { SetChip(kChips[2]); }
  static uint64_t DbId(const Reply& reply) { return fpta::Little64(reply.data.data() + 8); }
};

TEST_F(FailedLoadTest, EnrolmentRemovalAndStoreAreRefusedUntilALoadSucceeds) {
  const Reply first = StartAndEnrol(kFinger);
  ASSERT_EQ(first.result, 0) << ta_.Stderr();
  const Reply second = Enrol(kStranger, 0);
  ASSERT_EQ(second.result, 0) << ta_.Stderr();
  ASSERT_EQ(Call(5).result, 0);
  const uint64_t db_id = DbId(Call(25));

  // The first storage session of the process is the load's read of the index, the first size
  // query is the database copy's, and the second read is the copy's bytes.
  for (const char* fault : {"storage_open_session 1 -40\n", "storage_get_file_size 1 -40\n",
                            "storage_read 2 -40\n", "host_read 2 -40\n"}) {
    RestartWithFaults(fault);
    ASSERT_EQ(Call(0).result, 0) << fault << ta_.Stderr();
    ASSERT_EQ(Call(2, {0}).result, 0);
    EXPECT_EQ(Call(34).result, -501) << fault;
    EXPECT_NE(Call(9).result, 0) << fault;                     // start enrolment
    EXPECT_NE(Call(4, {0, first.Word(1)}).result, 0) << fault;  // remove one finger
    EXPECT_NE(Call(5).result, 0) << fault;                      // store
    EXPECT_EQ(Call(14).Word(6), 0u) << fault;                  // nothing loaded to list

    RestartWithFaults("");
    Open();
    const Reply fids = Call(14);
    EXPECT_EQ(fids.Word(6), 2u) << fault;
    EXPECT_EQ(fids.Word(1), first.Word(1)) << fault;
    EXPECT_EQ(fids.Word(2), second.Word(1)) << fault;
    EXPECT_EQ(DbId(Call(25)), db_id) << fault;
  }
}

// A stored copy that stays unreadable (a directory where the host keeps the file) fails
// every load, also after a restart. Removing all fingers is the way out: it answers success,
// the user enrols again, and after a restart the new finger is there alone.
TEST_F(FailedLoadTest, RemovingAllFingersIsTheWayOutOfAnUnreadableCopy) {
  ASSERT_EQ(StartAndEnrol(kFinger).result, 0) << ta_.Stderr();
  ASSERT_EQ(Enrol(kStranger, 0).result, 0) << ta_.Stderr();
  ASSERT_EQ(Call(5).result, 0);
  const std::string index = Stored("user_data_index_0");
  const std::string current = ta_.root() + "/storage/" + std::getenv("FPTA_APP_UUID") + "/" + index;
  ASSERT_EQ(::unlink(current.c_str()), 0) << current;
  ASSERT_EQ(::mkdir(current.c_str(), 0700), 0);
  for (int restart = 0; restart < 2; ++restart) {
    Restart();
    ASSERT_EQ(Call(0).result, 0) << ta_.Stderr();
    ASSERT_EQ(Call(2, {0}).result, 0);
    EXPECT_EQ(Call(34).result, -501);
    EXPECT_NE(Call(5).result, 0);
  }
  EXPECT_EQ(Call(4, {0, 0}).result, 0) << ta_.Stderr();
  EXPECT_EQ(Call(14).Word(6), 0u);
  trusty_testing::SetClock(60000LL * 1000000, 0);
  const Reply again = Enrol(kFinger, 0);
  ASSERT_EQ(again.result, 0) << ta_.Stderr();
  ASSERT_EQ(Call(5).result, 0);
  Restart();
  Open();
  const Reply fids = Call(14);
  EXPECT_EQ(fids.Word(6), 1u);
  EXPECT_EQ(fids.Word(1), again.Word(1));
}

}  // namespace
