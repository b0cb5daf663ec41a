// The modem AT channel of mmibench: the start-up thread that opens the channels and asks
// the modem once for its version, calibration information and IMEIs, the AT exchange used
// by every AT user of the program, and the text commands to the connectivity and modem-log
// daemons. Thread-safe where noted.
#ifndef FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_
#define FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_

#include <cstddef>

// The detached start-up thread's body; 0.
int modem_init_func();
// Sends `command` and collects the answer lines into `answer` (`size` bytes, no
// terminator): the bytes copied, or -1. A negative `fd` means channel 0. One exchange at a
// time on the process's channels.
int modem_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s);
int tel_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s);
// The next line of the channel's input, or null at its end or on a read error.
char* eng_readline(int fd);
const char* test_modem_get_ver();
int test_modem_getlteconf();
int at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay);
int at_cmd_change_outindevice(int output, int input);
int wcn_send_at(const char* command);
int slogmodem_send(const char* command);
int flush_wcn_log();

#endif  // FACTORY_TEST_MMIBENCH_MODEM_CHANNEL_H_
