// The Bluetooth and Wi-Fi MAC addresses of the phone information screen. Each comes from a
// factory copy under /productinfo or a working copy under /data that the connectivity stack
// reads; the factory address is copied into the working copy when needed, and a random
// address with a fixed prefix is made when neither file holds one. Main thread.
#ifndef FACTORY_TEST_MMIBENCH_MAC_ADDRESS_H_
#define FACTORY_TEST_MMIBENCH_MAC_ADDRESS_H_

#include <cstdint>
#include <string>

// The first three bytes of every random address: locally administered and unicast
// (bit 1 set, bit 0 clear in the first byte), so no maker's block is taken.
constexpr uint8_t kRandomMacPrefix[3] = {0x02, 0x4d, 0x42};
static_assert((kRandomMacPrefix[0] & 0x03) == 0x02, "random addresses are local and unicast");

constexpr const char* kBtMacFactory = "/productinfo/btmac.txt";
constexpr const char* kBtMacWorking = "/data/misc/bluedroid/btmac.txt";
constexpr const char* kWifiMacFactory = "/productinfo/wifimac.txt";
constexpr const char* kWifiMacWorking = "/data/misc/wifi/wifimac.txt";

// Fill `mac` with the radio's address: for Bluetooth the working copy wins, for Wi-Fi the
// factory copy.
void generate_bt_mac(uint8_t mac[6]);
void generate_wifi_mac(uint8_t mac[6]);
// A file that cannot be opened leaves `mac` unchanged; six fields set it; anything else
// zeroes it.
void read_mac_from_file(const char* path, uint8_t mac[6]);
// Writes the address text (17 characters, no line end) to a working copy, mode 0666.
void write_mac_to_file(const char* path, const uint8_t mac[6]);
// Copies the first line of the factory file into the working file.
void force_replace_file(const char* working_path, const char* factory_path);
void create_random_mac(uint8_t mac[6]);
// The address as the files and the screen show it: "aa:bb:cc:dd:ee:ff".
std::string mac_to_text(const uint8_t mac[6]);
// Seconds x 1,000,000 + microseconds of the wall clock, wrapping at 32 bits.
uint32_t get_seed();

#endif  // FACTORY_TEST_MMIBENCH_MAC_ADDRESS_H_
