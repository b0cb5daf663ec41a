// Board checks of remotebench: the memory card mount (sub-command 8), the SIM (9), the
// charger (18) and the real-time clock (23). Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_BOARD_TESTS_H_
#define FACTORY_TEST_REMOTEBENCH_BOARD_TESTS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace remotebench {

// The platform's AT-command call: slot, command, answer buffer and its size; 0 on success.
using AtSender = std::function<int(int slot, const char* command, char* answer, int size)>;

// `tcardIsMount`: 1 when the mounted card shows in the mount table, 0 when not, -1 when the
// table cannot be read. `mount_path` gets the last mount path read.
int tcardIsMount(std::string* mount_path);
// Sub-command 8: 0 when the card mounted, else -1 (an unreadable mount table too).
int testTCard(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);
// Sub-command 9: "AT+EUICC?" to the slot in byte 0; 0 when the first digit after "EUICC" is 0.
int testSIM(const AtSender& send, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);
// Sub-command 23: 1 and 4 read the clock (0 or -1); 3 checks that it runs: one byte, 0 when
// the seconds moved on by 3 in 3 s, else 1.
int testRTC(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

int batEnableCharger(int enable);
int batGetRealTimeCurrent();
int batGetFGUCurrent();
int batStatus();
// Sub-command 18: 1 enables charging, 2 checks the current, 3 disables charging.
int testCharger(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_BOARD_TESTS_H_
