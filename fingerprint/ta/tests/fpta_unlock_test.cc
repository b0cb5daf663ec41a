// A finger enrolled through the deliverable unlocks every supported chip, and strangers stay
// within the FAR the TA asks for. Only the non-secure port is used; the file-configured
// simulated chip renders the synthetic fingers. Per chip, three fingers are enrolled in turn
// from fresh touches, each on a fresh TA (the one-finger case of a phone), and then:
// - every touch the enrolment took authenticates;
// - the finger's unseen touches authenticate with a false-reject rate of at most 5%;
// - strangers' touches are accepted no more often than the TA's FAR level allows: the count
//   lies within the 99th percentile of the binomial count at the level's nominal rate.
// Every accepted touch after those (unseen or a stranger's) is followed by the update command,
// as the phone's side runs it after every match: the stored finger then learns from the touches
// it accepted, one capture late. The touches the enrolment took are checked without it: they
// render the very images the enrolment saw, which no phone sees twice, and folding them in
// would fill the record with near copies of itself (twice the templates, covering nothing new,
// while the thresholds are read at the larger template count).
// The counts and their one-sided 95% Clopper-Pearson bounds go to the test's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fingerprint/ta/tests/fpta_session.h"
#include "fingerprint/testing/fptrain/binomial_bounds.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using fpta::Chip;
using fpta::kChips;
using fpta::Reply;
using fpta::TaSessionTest;
using fptrain::BinomialTail;
using fptrain::UpperBound95;

// The FAR level every chip set asks of the matcher (their `ver_far`), and its nominal
// false-accept rate, one in 10^7.
constexpr uint32_t kTaFarLevel = 21;
constexpr double kTaNominalFar = 1e-7;

constexpr uint64_t kFirstUnseenPose = 100;
constexpr uint64_t kStrangerPoses = 10;

// The population: fingers first, first + 17, ...; each with its unseen touches and the touches
// of its strangers (finger + 1000 s for s = 1, 2, ...). The defaults keep the test to seconds;
// a larger measurement sets FPTA_UNLOCK_FINGERS, FPTA_UNLOCK_FIRST_FINGER, FPTA_UNLOCK_UNSEEN
// and FPTA_UNLOCK_STRANGERS in the environment.
struct Population {
  uint64_t fingers = 3;
  uint64_t first_finger = 7001;
  uint64_t unseen = 20;
  uint64_t strangers = 4;
};

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

Population ThePopulation() {
  Population p;
  p.fingers = FromEnvironment("FPTA_UNLOCK_FINGERS", p.fingers);
  p.first_finger = FromEnvironment("FPTA_UNLOCK_FIRST_FINGER", p.first_finger);
  p.unseen = FromEnvironment("FPTA_UNLOCK_UNSEEN", p.unseen);
  p.strangers = FromEnvironment("FPTA_UNLOCK_STRANGERS", p.strangers);
  return p;
}

struct Counts {
  uint32_t tried = 0;
  uint32_t accepted = 0;
};

class UnlockTest : public TaSessionTest, public ::testing::WithParamInterface<Chip> {
 protected:
  UnlockTest() : TaSessionTest(FPTA_DELIVERABLE) {}
  void SetUp() override { SetChip(GetParam()); }

  // One authentication of a fresh touch, followed by the update command when it matched and
  // `learn` is set; false when the capture itself failed.
  bool Authenticate(uint64_t finger, uint64_t pose, uint32_t fid, bool learn, Counts* counts) {
    const int32_t capture = Touch(finger, pose);
    EXPECT_EQ(capture, 0) << "finger " << finger << " pose " << pose << "\n" << ta_.Stderr();
    if (capture != 0) return false;
    const Reply auth = Call(12);
    EXPECT_EQ(auth.result, 0) << ta_.Stderr();
    ++counts->tried;
    if (auth.Word(1) == 1) {
      ++counts->accepted;
      EXPECT_EQ(auth.Word(7), fid);
      if (!learn) return true;
      const Reply update = Call(37);
      EXPECT_EQ(update.result, 0) << ta_.Stderr();
      EXPECT_EQ(update.response_length, 8u);
      EXPECT_LE(update.Word(1), 1u);
    } else {
      EXPECT_EQ(auth.Word(7), 0u);
      EXPECT_EQ(auth.data[36], 0u);  // no token
    }
    return true;
  }
};

TEST_P(UnlockTest, EnrolledFingerUnlocksAndStrangersStayWithinTheFar) {
  const Population population = ThePopulation();
  Counts enrolled, unseen, strangers;
  for (uint64_t k = 0; k < population.fingers; ++k) {
    const uint64_t finger = population.first_finger + 17 * k;
    SCOPED_TRACE("finger " + std::to_string(finger));
    Start();
    Open();
    trusty_testing::SetClock(9000LL * 1000000, 0);
    std::vector<uint64_t> poses;
    const Reply end = Enrol(finger, 0, nullptr, nullptr, &poses);
    ASSERT_EQ(end.result, 0) << ta_.Stderr();
    const uint32_t fid = end.Word(1);
    ASSERT_FALSE(poses.empty());
    ASSERT_EQ(Call(11, {0, 0x42, 0}).result, 0) << ta_.Stderr();

    Counts own;
    for (const uint64_t pose : poses) Authenticate(finger, pose, fid, /*learn=*/false, &own);
    EXPECT_EQ(own.accepted, own.tried) << "touches the enrolment took must unlock";
    enrolled.tried += own.tried;
    enrolled.accepted += own.accepted;
    Counts own_unseen, own_strangers;
    for (uint64_t pose = kFirstUnseenPose; pose < kFirstUnseenPose + population.unseen; ++pose) {
      Authenticate(finger, pose, fid, /*learn=*/true, &own_unseen);
    }
    for (uint64_t s = 1; s <= population.strangers; ++s) {
      for (uint64_t pose = 0; pose < kStrangerPoses; ++pose) {
        Authenticate(finger + 1000 * s, 300 + pose, fid, /*learn=*/true, &own_strangers);
      }
    }
    // Per finger, so that a rate can be traced to the fingers that make it.
    std::printf("%s finger %llu: enrolled touches %u/%u, unseen touches %u/%u, strangers %u/%u accepted\n",
                GetParam().name, static_cast<unsigned long long>(finger), own.accepted, own.tried,
                own_unseen.accepted, own_unseen.tried, own_strangers.accepted, own_strangers.tried);
    unseen.tried += own_unseen.tried;
    unseen.accepted += own_unseen.accepted;
    strangers.tried += own_strangers.tried;
    strangers.accepted += own_strangers.accepted;
    EXPECT_EQ(Call(13).result, 0);
    client_.reset();
    EXPECT_TRUE(ta_.Stop()) << ta_.EndedBy() << "\n" << ta_.Stderr();
  }

  const uint32_t rejected = unseen.tried - unseen.accepted;
  std::printf("%s at FAR level %u: enrolled touches %u/%u accepted; unseen touches %u/%u accepted "
              "(FRR %.3f, 95%% upper bound %.3f); strangers %u/%u accepted (FAR %.2e, 95%% upper bound "
              "%.2e, nominal %.0e)\n",
              GetParam().name, kTaFarLevel, enrolled.accepted, enrolled.tried, unseen.accepted, unseen.tried,
              unseen.tried ? static_cast<double>(rejected) / unseen.tried : 0.0, UpperBound95(unseen.tried, rejected),
              strangers.accepted, strangers.tried,
              strangers.tried ? static_cast<double>(strangers.accepted) / strangers.tried : 0.0,
              UpperBound95(strangers.tried, strangers.accepted), kTaNominalFar);
  EXPECT_EQ(enrolled.accepted, enrolled.tried);
  EXPECT_EQ(unseen.tried, population.fingers * population.unseen);
  EXPECT_LE(rejected * 20, unseen.tried) << "false-reject rate above 5%";
  EXPECT_EQ(strangers.tried, population.fingers * population.strangers * kStrangerPoses);
  EXPECT_GE(BinomialTail(strangers.tried, strangers.accepted, kTaNominalFar), 0.01)
      << strangers.accepted << " of " << strangers.tried << " strangers accepted: above the nominal FAR";
}

INSTANTIATE_TEST_SUITE_P(Chips, UnlockTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip>& info) { return std::string(info.param.name); });

}  // namespace
