#include "factory_test/mmibench/config.h"

#include <string.h>

FactoryConfig& factory_config() {
  static FactoryConfig config{};
  return config;
}

void clear_factory_config() { memset(&factory_config(), 0, sizeof(FactoryConfig)); }

bool config_has_key(const char* name) {
  const FactoryConfig& config = factory_config();
  for (int i = 0; i < config.key_count && i < kMaxKeys; ++i) {
    if (strcmp(config.key_info[i].name, name) == 0) return true;
  }
  return false;
}

int test_case_support(int case_id) {
  if (case_id < 0 || case_id >= kCaseCount) return 0;
  return factory_config().case_support[case_id].supported;
}
