// Wi-Fi supplicant control shared by mmibench and remotebench: the supplicant service
// (start, stop), its configuration and entropy files, the control connection and commands,
// and the scan run of the Wi-Fi test. Log tag "WifiHW".
//
// Threads: everything on one thread; the connection is process-wide and one test at a time
// uses it.
#ifndef FACTORY_TEST_COMMON_WIFI_HW_H_
#define FACTORY_TEST_COMMON_WIFI_HW_H_

#include <cstddef>

#ifdef FACTORY_BUILTIN_FONT
constexpr int kMaxApLines = 14;  // remotebench keeps 14 scan result lines
#else
constexpr int kMaxApLines = 15;
#endif
constexpr int kApLineBytes = 200;  // 199 characters and the terminator
constexpr int kMaxAccessPoints = 20;

struct AccessPoint {
  char bssid[32];
  char ssid[64];
  int signal;
  int frequency;
};

// The scan result lines kept by the last wifi_ScanAP and the lines counted (header
// included).
struct ScanLines {
  char lines[kMaxApLines][kApLineBytes];
  int kept;
  int counted;
};
const ScanLines& wifi_scan_lines();

int ensure_entropy_file_exists();
int ensure_config_file_exists(const char* config_file);
int wifi_start_supplicant(int p2p);
int wifi_stop_supplicant(int p2p);
int wifi_connect_on_socket_path(const char* path);
int wifi_connect_to_supplicant();
// The control socket path for the current interface: "/data/system/wpa_supplicant/<if>"
// when that directory exists, otherwise the abstract "@android:wpa_<if>".
void wifi_control_path(char* out, size_t size);
// 0; -1 on failure or a reply beginning with "FAIL"; -2 on time-out. `reply_len` in: the
// buffer's size; out: the reply's length. The reply is terminated inside the buffer.
int wifi_send_command(const char* command, char* reply, size_t* reply_len);
int wifi_command(const char* command, char* reply, size_t* reply_len);
void wifi_close_sockets();
void wifi_close_supplicant_connection();
int wifiOpen();
int wifi_ScanAP();
int wifiClose();
int eng_wifi_scan_start();

#endif  // FACTORY_TEST_COMMON_WIFI_HW_H_
