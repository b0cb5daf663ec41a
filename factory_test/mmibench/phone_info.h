// The two screens of the phone information menu: the software version, and the phone
// information (serial numbers, IMEIs, MAC addresses, the production-line station results of
// the phase-check record and the chip's unique ID), paged. Neither stores a verdict. Main
// thread.
#ifndef FACTORY_TEST_MMIBENCH_PHONE_INFO_H_
#define FACTORY_TEST_MMIBENCH_PHONE_INFO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kPhaseMagic256a = 0x4A583035;
constexpr uint32_t kPhaseMagic256b = 0x4A583039;
constexpr uint32_t kPhaseMagic492 = 0x4A583135;
constexpr int kMaxStationLines = 50;
constexpr size_t kUidChars = 49;

// The phase-check record at the start of the miscdata partition, as last read.
struct PhaseCheck {
  bool valid = false;
  int sn_length = 0;  // 24 or 64
  std::string sn1;
  std::string sn2;
  int station_count = 0;
  std::vector<std::string> station_names;  // as many as the layout holds, at most 50
  uint32_t test_sign = 0;
  uint32_t item = 0;
};

// Reads the record into the process-wide state; true when it is valid.
bool checkPhaseValue();
const PhaseCheck& phase_check();
// Station `index` was not tested when its test-sign bit is set; it passed when its item
// bit is clear. Bits above 31 count as clear.
bool isStationTest(int index, uint32_t test_sign);
bool isStationPass(int index, uint32_t item);

struct InfoEntry {
  int colour;
  std::string text;
};

// The phone information screen's entries: MAC addresses, phase check, serial numbers,
// IMEIs and the unique ID, read afresh.
std::vector<InfoEntry> phone_info_list();
// The station lines of the phase-check state.
std::vector<InfoEntry> getTestsAndResult();
// The serial number text or "Invalid sn1" / "Invalid sn2" into `out` (`size` bytes).
void getSn1(char* out, size_t size);
void getSn2(char* out, size_t size);
// The unique ID (at most 49 characters) or "Invalid" into `out` (`size` bytes).
void getUid(char* out, size_t size);

#endif  // FACTORY_TEST_MMIBENCH_PHONE_INFO_H_
