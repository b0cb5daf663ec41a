// The modem AT channel of mmibench: the start-up thread that opens the channels and asks
// the modem once for its version, calibration information and IMEIs, the AT exchange used
// by every AT user of the program, and the text commands to the connectivity and modem-log
// daemons. Thread-safe where noted.
#ifndef FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_
#define FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr size_t kModemAnswerBytes = 1024;
constexpr size_t kImeiBytes = 128;
constexpr size_t kLineBufferBytes = 2048;

// What the start-up thread learnt from the modem; written once by it, read by the items.
// The channel count, the channels' descriptors and the ready flag are atomic: items read
// them while the thread may still be opening the channels (the count is known before they
// open and is only ever 1 or 2 once published; a channel not open yet is -1).
//
// The answers (`modem_version`, `cali_info*`, `imei1/2`, `s_modem_conf`) are plain data that
// the start-up thread fills line by line while the items may already run: they belong to
// that thread until it sets `modem_ready` after the last of them. A reader checks
// modem_answers_ready() first and reads none of them while it is false (the items then
// show them empty, as before the modem answered); test_modem_get_ver and
// test_modem_getlteconf do so themselves.
struct ModemState {
  std::atomic<int> channel_count;
  char channel_path[2][64];
  std::atomic<int> channel_fd[2];
  char modem_version[kModemAnswerBytes];
  char cali_info[kModemAnswerBytes];
  char cali_info1[kModemAnswerBytes];
  char cali_info2[kModemAnswerBytes];
  char imei1[kImeiBytes];
  char imei2[kImeiBytes];
  int s_modem_conf;
  std::atomic<uint8_t> modem_ready;
};

ModemState& modem_state();
// True once the start-up sequence completed and its answers may be read (an acquire of
// `modem_ready`). Any thread.
bool modem_answers_ready();
// 1 when the phone's modem is the LTE one ("persist.modem.l.enable" is "1"), else 0.
int modem_is_lte();
// The AT channel lock: held by the start-up sequence and the telephony item's set-up.
std::mutex& at_channel_lock();
// Forgets the channels and answers (tests).
void reset_modem_state();

// The detached start-up thread's body; 0.
int modem_init_func();
// Sends `command` and collects the answer lines into `answer` (`size` bytes, no
// terminator): the bytes copied, or -1. A negative `fd` means channel 0. One exchange at a
// time on the process's channels.
int modem_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s);
int tel_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s);
// The next line of the channel's input, or null at its end or on a read error.
char* eng_readline(int fd);
// The modem's version, or "" while the start-up sequence has not completed.
const char* test_modem_get_ver();
// The LTE configuration, or 0 while the start-up sequence has not completed.
int test_modem_getlteconf();
int at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay);
int at_cmd_change_outindevice(int output, int input);
int wcn_send_at(const char* command);
int slogmodem_send(const char* command);
int flush_wcn_log();

#endif  // FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_
