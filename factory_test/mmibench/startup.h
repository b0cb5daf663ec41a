// Start-up of mmibench: the kernel command line and the wait for the modem, the log
// capture, the modem feedback ports, and the configuration file /vendor/etc/PCBA.conf.
// Called from main's thread except where a function says it runs as a thread.
#ifndef FACTORY_TEST_MMIBENCH_STARTUP_H_
#define FACTORY_TEST_MMIBENCH_STARTUP_H_

#include <string>

constexpr int kConfigLineBytes = 256;
constexpr int kNumberFieldChars = 9;
constexpr int kTextFieldChars = 63;
constexpr int kCmdlineBytes = 4096;

// Reads /proc/cmdline (up to 4095 bytes) and waits for the modem when "modem=" reads
// "shutdown". The value found ("" when none).
std::string factrory_parse_cmdline();
// The value of "modem=" in a command line: up to the next white space or the end.
std::string cmdline_modem_value(const char* cmdline);
// Connects to the abstract socket "control_modem" (retrying every 10 ms) until the modem
// writes "Modem Alive". No time limit.
void detect_modem_control();

// Log capture: prepares the log directory and files and starts logcat through the shell.
void test_printlog_thread();
// The two modem feedback port paths for the current "persist.modem.l.enable".
void feedback_port_paths(std::string* first, std::string* second);
// Opens both feedback ports and starts a detached reader thread for each.
void test_tel_init();
// Reads and discards a port for ever (a detached thread's body).
void test_channel_init(int* fd);

// Reads /vendor/etc/PCBA.conf into the configuration tables (config.h); 0, or -1 when the
// file cannot be opened or a line is rejected.
int parse_config();
int parse_case_entries(const char* line, int* case_id, int* flag);
int parse_sensor_entries(const char* line);
int parse_key_entries(const char* line);
// Characters before `delimiter` (0 when there is none); the field, up to 9 characters,
// converted with atoi into `value`.
int parse_string(const char* text, char delimiter, int* value);
// Just after the first `delimiter` and its repeats; null (logged) when there is none.
const char* parse_string_ptr(const char* text, char delimiter);
// Copies the characters before `delimiter` (up to 63) into `out` (64 bytes); nothing when
// there is no delimiter.
void parse_string_get(const char* text, char delimiter, char* out);
int get_sensor_Num(const char* word);
int get_key_Num(const char* word);
// 1 when a touch panel device was found and its name stored as sensor_name[0]; else -1.
int get_tp_dev_name();

#endif  // FACTORY_TEST_MMIBENCH_STARTUP_H_
