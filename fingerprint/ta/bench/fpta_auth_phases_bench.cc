// One authentication through the deliverable program, per chip and by phase, after a real
// enrolment of a synthetic finger from the simulated chip: the capture (command 8, the
// chip's frames through calibration, enhancement and the quality estimate), the identify
// (command 12 against the enrolled finger, an unseen touch) and the token (the HMAC check
// of an authorize-enrol token, command 24; at the chips' FAR level 21 no synthetic touch is
// accepted, so command 12 never signs one). The baseline is the round trip of a command
// that does no work (get-authenticator-version), in the same process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/fpta_process.h"
#include "fingerprint/ta/tests/fpta/fpta_client.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

struct Chip {
  const char* name;
  const char* id;
  const char* revision;
};
const Chip kChips[] = {
    {"QSR2650", "2650", "001500"}, {"QSR3430", "3430", "100000"}, {"QSR3420", "3420", "000000"}, {"QSR3530", "3530", "000000"}};
constexpr uint64_t kFinger = 4601;

// A running deliverable with one enrolled finger on `chip`, made once per chip.
class Session {
 public:
  explicit Session(const Chip& chip) : chip_(chip), ta_(FPTA_DELIVERABLE) {}
  bool Open() {
    Place(-1);
    if (!ta_.Start() || !client_.Connect(ta_.root(), kNonSecurePortName)) return false;
    if (Result(0) != 0 || Result(2, {0}) != 0 || Result(34) != 0) return false;
    trusty_testing::SetClock(9000LL * 1000000, 0);
    if (Result(24, TokenWords()) != 0 || Result(9) != 0) return false;
    uint32_t progress = 0;
    for (int pose = 0; pose < 60 && progress < 100; ++pose) {
      if (Capture(pose) != 0) continue;
      auto step = client_.Call(10, {});
      if (!step || step->result != 0) return false;
      progress = step->Word(2);
    }
    return progress == 100 && Result(32) == 0 && Result(11, {0, 0x55, 0}) == 0;
  }
  // Places pose `pose` of the finger (-1: lifts it).
  void Place(int pose) {
    std::ofstream file(ta_.root() + "/fpchip");
    file << "bus 2 id " << chip_.id << "\nbus 2 rev " << chip_.revision << "\n";
    file << (pose < 0 ? std::string("bus 2 finger none") : "bus 2 finger " + std::to_string(kFinger) + " " + std::to_string(pose)) << "\n";
  }
  int32_t Capture(int pose) {
    Place(pose);
    return Result(8);
  }
  int32_t Result(uint32_t id, const std::vector<uint32_t>& words = {}) {
    auto reply = client_.Call(id, words);
    return reply ? reply->result : -9999;
  }
  // The authorize-enrol words of a token minted for a fresh challenge.
  std::vector<uint32_t> TokenWords() {
    auto pre = client_.Call(3, {});
    if (!pre) return {};
    const uint64_t challenge = pre->Word(2) | (uint64_t{pre->Word(3)} << 32);
    auto token = fpta::MakeToken(ta_.standin().Key(), challenge, 77);
    std::vector<uint32_t> words = {69};
    token.resize(72, 0);
    for (size_t i = 0; i < token.size(); i += 4) words.push_back(fpta::GetWord(&token[i]));
    return words;
  }

 private:
  Chip chip_;
  fpta::FpTaProcess ta_;
  fpta::FpTaClient client_;
};

Session* SessionFor(int chip, benchmark::State& state) {
  static std::map<int, std::unique_ptr<Session>> sessions;
  auto& session = sessions[chip];
  if (session == nullptr) {
    session = std::make_unique<Session>(kChips[chip]);
    if (!session->Open()) {
      state.SkipWithError("the enrolment through the TA failed");
      session.reset();
      return nullptr;
    }
  }
  state.SetLabel(kChips[chip].name);
  return session.get();
}

void BM_Capture(benchmark::State& state) {
  Session* s = SessionFor(static_cast<int>(state.range(0)), state);
  if (s == nullptr) return;
  int pose = 100;
  for (auto _ : state) {
    if (s->Capture(pose++ % 8 + 100) != 0) state.SkipWithError("capture refused");
  }
}

void BM_Identify(benchmark::State& state) {
  Session* s = SessionFor(static_cast<int>(state.range(0)), state);
  if (s == nullptr) return;
  if (s->Capture(100) != 0) state.SkipWithError("capture refused");
  for (auto _ : state) {
    if (s->Result(12) != 0) state.SkipWithError("authenticate failed");
  }
}

void BM_TokenCheck(benchmark::State& state) {
  Session* s = SessionFor(static_cast<int>(state.range(0)), state);
  if (s == nullptr) return;
  std::vector<uint32_t> words = s->TokenWords();
  for (auto _ : state) {
    const int32_t rc = s->Result(24, words);
    if (rc != 0) state.SkipWithError(("token refused: " + std::to_string(rc)).c_str());
  }
}

void BM_BaselineRoundTrip(benchmark::State& state) {
  Session* s = SessionFor(static_cast<int>(state.range(0)), state);
  if (s == nullptr) return;
  for (auto _ : state) {
    if (s->Result(28) != 0) state.SkipWithError("get-authenticator-version failed");
  }
}

BENCHMARK(BM_BaselineRoundTrip)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Identify)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokenCheck)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
