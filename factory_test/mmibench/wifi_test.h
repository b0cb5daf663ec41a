// The Wi-Fi test item (case 22, "> Test WiFi") and its pretest. Main thread.
#ifndef FACTORY_TEST_MMIBENCH_WIFI_TEST_H_
#define FACTORY_TEST_MMIBENCH_WIFI_TEST_H_

#include "factory_test/common/wifi_hw.h"

constexpr int kWifiCase = 22;

// The access points of the last completed Wi-Fi test.
int wifi_ap_count();
const AccessPoint* wifi_access_points();
// Parses one scan result line (BSSID, frequency, signal, flags, SSID at tabs).
AccessPoint parse_scan_line(const char* line);

#endif  // FACTORY_TEST_MMIBENCH_WIFI_TEST_H_
