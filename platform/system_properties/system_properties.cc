#include "sys/system_properties.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "sys/system_properties_testing.h"

namespace {

struct PropertyTable {
  std::mutex mu;
  bool loaded = false;
  std::map<std::string, std::string> values;
};

PropertyTable& Table() {
  static PropertyTable* table = new PropertyTable;
  return *table;
}

bool Fits(const std::string& value) { return value.size() < PROP_VALUE_MAX; }

bool LoadLocked(PropertyTable& table, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string value = line.substr(eq + 1);
    if (Fits(value)) table.values[line.substr(0, eq)] = value;
  }
  return true;
}

// Called with the mutex held: reads the environment's file once.
void EnsureLoadedLocked(PropertyTable& table) {
  if (table.loaded) return;
  table.loaded = true;
  const char* path = getenv("PLATFORM_PROPERTIES_FILE");
  if (path != nullptr && *path != '\0') LoadLocked(table, path);
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (name == nullptr) return 0;
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  EnsureLoadedLocked(table);
  auto it = table.values.find(name);
  if (it == table.values.end()) return 0;
  memcpy(value, it->second.c_str(), it->second.size() + 1);
  return static_cast<int>(it->second.size());
}

extern "C" int __system_property_set(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return -1;
  std::string v = value != nullptr ? value : "";
  if (!Fits(v)) return -1;
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  EnsureLoadedLocked(table);
  table.values[name] = std::move(v);
  return 0;
}

namespace platform_testing {

void ClearSystemProperties() {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  table.loaded = true;
  table.values.clear();
}

void ResetSystemPropertiesToEnvironment() {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  table.loaded = false;
  table.values.clear();
}

bool LoadSystemPropertiesFile(const std::string& path) {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  table.loaded = true;
  return LoadLocked(table, path);
}

std::map<std::string, std::string> SystemProperties() {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  EnsureLoadedLocked(table);
  return table.values;
}

}  // namespace platform_testing
