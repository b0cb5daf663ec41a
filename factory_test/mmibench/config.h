// The configuration tables of mmibench, filled once from /vendor/etc/PCBA.conf by
// parse_config before the first menu is drawn and only read afterwards: supported cases,
// keys and sensor device names.
#ifndef FACTORY_TEST_MMIBENCH_CONFIG_H_
#define FACTORY_TEST_MMIBENCH_CONFIG_H_

#include <cstdint>

constexpr int kCaseCount = 64;
constexpr int kMaxKeys = 128;
constexpr int kSensorCount = 11;
constexpr int kNameBytes = 64;

struct case_entry {
  uint8_t id;         // case id as written in the file
  uint8_t supported;  // 1 when supported
};

struct key_entry {
  int32_t key;    // key code
  int32_t state;  // owned by the key test
  char name[kNameBytes];     // configuration name ("Power", "Menu", ...)
  char display[kNameBytes];  // display name ("Power Key", ...)
};

struct FactoryConfig {
  case_entry case_support[kCaseCount];
  key_entry key_info[kMaxKeys];
  int key_count;
  char sensor_name[kSensorCount][kNameBytes];
};

// The program's one configuration.
FactoryConfig& factory_config();
// Empties it (before a parse, and for tests).
void clear_factory_config();
// True when a key line named `name` was stored.
bool config_has_key(const char* name);
// The supported flag of the entry at position `case_id` (0 for ids outside 0 to 63).
int test_case_support(int case_id);

#endif  // FACTORY_TEST_MMIBENCH_CONFIG_H_
