#include "factory_test/mmibench/mac_address.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "base/replace_file.h"
#include "factory_test/common/factory_log.h"

namespace {

constexpr const char* kBtDir = "/data/misc/bluedroid/";
constexpr const char* kWifiDir = "/data/misc/wifi/";
constexpr const char* kMacFormat = "%02x:%02x:%02x:%02x:%02x:%02x";

bool Exists(const char* path) { return access(android_platform::MapPath(path).c_str(), F_OK) == 0; }

bool IsZero(const uint8_t mac[6]) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

// Makes the working directory of `bluetooth`'s radio when missing; false when it cannot.
bool MakeWorkingDir(bool bluetooth) {
  const char* dir = bluetooth ? kBtDir : kWifiDir;
  std::string host = android_platform::MapPath(dir);
  if (access(host.c_str(), F_OK) == 0) return true;
  if (mkdir(host.c_str(), 0666) == 0) return true;
  if (bluetooth) {
    LOGE("%s: mkdir /data/misc/bluedroid/ failed.\n");
  } else {
    LOGE("%s: mkdir /data/misc/wifi/ failed.\n");
  }
  return false;
}

void SetMode666(const char* path) {
  char command[128];
  snprintf(command, sizeof(command), "chmod 666 %s", path);
  android_platform::RunShell(command);
}

// Replaces the working copy whole: a cut file would read as no address, and the phone would
// take another one that its paired devices do not know. 0 or a negative errno.
int ReplaceWorkingCopy(const char* path, const char* text, size_t size) {
  return replace_file_contents(android_platform::MapPath(path).c_str(), text, size, 0666);
}

// Reads `path` when it exists; true when it held an address.
bool TryFile(const char* path, uint8_t mac[6]) {
  read_mac_from_file(path, mac);
  return !IsZero(mac);
}

}  // namespace

std::string mac_to_text(const uint8_t mac[6]) {
  char text[18];
  snprintf(text, sizeof(text), kMacFormat, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

uint32_t get_seed() {
  uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(android_platform::WallMicros()));
  LOGD("%s: generate seed: %lu\n", static_cast<unsigned long>(seed));
  return seed;
}

void create_random_mac(uint8_t mac[6]) {
  LOGD("%s: generate random mac\n");
  srand(get_seed());
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(rand() & 0xff);
  for (int i = 0; i < 3; ++i) mac[i] = kRandomMacPrefix[i];
}

void read_mac_from_file(const char* path, uint8_t mac[6]) {
  FILE* f = fopen(android_platform::MapPath(path).c_str(), "r");
  if (f == nullptr) return;
  unsigned int v[6];
  int fields = fscanf(f, kMacFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  fclose(f);
  if (fields != 6) {
    memset(mac, 0, 6);
    return;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  LOGD("%s: mac from configuration file %s: %s\n", path, mac_to_text(mac).c_str());
}

void write_mac_to_file(const char* path, const uint8_t mac[6]) {
  if (!MakeWorkingDir(strcmp(path, kBtMacWorking) == 0)) return;
  std::string text = mac_to_text(mac);
  const int rc = ReplaceWorkingCopy(path, text.data(), text.size());
  if (rc != 0) {
    LOGE("%s: write mac to configuration file %s failed.[%d][%s][%d]\n", path, -rc, strerror(-rc), __LINE__);
    return;
  }
  LOGD("%s: write mac to configuration file: %s\n", text.c_str());
  SetMode666(path);
}

void force_replace_file(const char* working_path, const char* factory_path) {
  FILE* in = fopen(android_platform::MapPath(factory_path).c_str(), "r");
  if (in == nullptr) return;
  char line[100] = {};
  if (fgets(line, sizeof(line), in) == nullptr) line[0] = '\0';
  fclose(in);
  if (!MakeWorkingDir(strcmp(factory_path, kBtMacFactory) == 0)) return;
  const int rc = ReplaceWorkingCopy(working_path, line, strlen(line));
  if (rc != 0) {
    LOGE("%s: force_replace_config_file open fail.[%d][%s][%d]\n", -rc, strerror(-rc), __LINE__);
    return;
  }
  SetMode666(working_path);
  LOGD("%s: force_replace_config_file: %s\n", line);
}

void generate_bt_mac(uint8_t mac[6]) {
  if (Exists(kBtMacWorking)) {
    LOGD("%s: bt configuration file exists\n");
    if (TryFile(kBtMacWorking, mac)) return;
  }
  if (Exists(kBtMacFactory)) {
    LOGD("%s: bt factory configuration file exists\n");
    if (TryFile(kBtMacFactory, mac)) {
      force_replace_file(kBtMacWorking, kBtMacFactory);
      return;
    }
  }
  create_random_mac(mac);
  write_mac_to_file(kBtMacWorking, mac);
}

void generate_wifi_mac(uint8_t mac[6]) {
  if (Exists(kWifiMacFactory)) {
    LOGD("%s: wifi factory configuration file exists\n");
    if (TryFile(kWifiMacFactory, mac)) {
      force_replace_file(kWifiMacWorking, kWifiMacFactory);
      return;
    }
  }
  if (Exists(kWifiMacWorking)) {
    LOGD("%s: wifi configuration file exists\n");
    if (TryFile(kWifiMacWorking, mac)) return;
  }
  create_random_mac(mac);
  write_mac_to_file(kWifiMacWorking, mac);
}
