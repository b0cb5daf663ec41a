/*
 * Holds a process-wide table of named string properties behind the C property calls, together with
 * the controls tests use to fill, empty and watch it. Lookups, sets and the snapshot lock the
 * table and first load the file named by the environment if that is still due. File lines and
 * direct sets share one store step that advances the entry's serial, but only direct sets notify
 * the watcher. The table and the watcher have separate mutexes, which are never held together.
 */
#include "sys/system_properties.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "sys/system_properties_testing.h"

namespace {

}  // namespace

// One property; its address is the handle __system_property_find returns, stable for the
// life of the table (std::map never moves its nodes).
struct prop_info {
  std::string value;
  // A new entry's first store makes this 1, so short of wraparound a serial of 0 means a null
  // handle.
  uint32_t serial = 0;
};

namespace {

struct PropertyTable {
  std::mutex mu;
  std::mutex watcher_mu;
  platform_testing::PropertyWatcher watcher;
  bool loaded = false;
  std::map<std::string, prop_info> values;
};

// Sets a value and advances its serial, as a property write does. Called with the mutex held.
void StoreLocked(PropertyTable& table, const std::string& name, std::string value) {
  // Creates a missing entry, but updates an existing one in place, so handles found earlier see
  // the new value and serial.
  prop_info& info = table.values[name];
  info.value = std::move(value);
  ++info.serial;
}

PropertyTable& Table() {
  // Never deleted, so the table can still be used while other static objects are destroyed at
  // exit.
  static PropertyTable* table = new PropertyTable;
  return *table;
}

// Strictly less, which leaves room for the terminating NUL in a caller's PROP_VALUE_MAX buffer.
bool Fits(const std::string& value) { return value.size() < PROP_VALUE_MAX; }

// Merges the file over the present entries, a later duplicate winning; false means only that the
// file did not open, as unusable lines are skipped.
bool LoadLocked(PropertyTable& table, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // The first '=' splits the line, so "a=b=c" stores "b=c" under "a".
    if (eq == std::string::npos || eq == 0) continue;
    std::string value = line.substr(eq + 1);
    if (Fits(value)) StoreLocked(table, line.substr(0, eq), value);
  }
  return true;
}

// Called with the mutex held: reads the environment's file once.
void EnsureLoadedLocked(PropertyTable& table) {
  if (table.loaded) return;
  // Set before reading, so a file that cannot be opened is not tried again on each call.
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
  memcpy(value, it->second.value.c_str(), it->second.value.size() + 1);
  return static_cast<int>(it->second.value.size());
}

extern "C" int __system_property_set(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return -1;
  std::string v = value != nullptr ? value : "";
  if (!Fits(v)) return -1;
  PropertyTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    EnsureLoadedLocked(table);
    StoreLocked(table, name, v);
  }
  // The watcher is copied and then called with no lock held, because it may set properties itself
  // and std::mutex is not recursive.
  platform_testing::PropertyWatcher watcher;
  {
    std::lock_guard<std::mutex> lock(table.watcher_mu);
    watcher = table.watcher;
  }
  if (watcher) watcher(name, v);
  return 0;
}

extern "C" const prop_info* __system_property_find(const char* name) {
  if (name == nullptr) return nullptr;
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  EnsureLoadedLocked(table);
  auto it = table.values.find(name);
  // The handle survives later sets but not a clear of the table, which destroys the entry.
  return it == table.values.end() ? nullptr : &it->second;
}

extern "C" uint32_t __system_property_serial(const prop_info* info) {
  if (info == nullptr) return 0;
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  return info->serial;
}

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  int n = __system_property_get(key, value);
  // An entry with an empty value is treated like a missing one: both get the default.
  if (n > 0 || value == nullptr) return n;
  if (default_value == nullptr) return 0;
  size_t len = strnlen(default_value, PROP_VALUE_MAX - 1);
  memcpy(value, default_value, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

extern "C" int property_set(const char* key, const char* value) {
  return __system_property_set(key, value);
}

namespace platform_testing {

void ClearSystemProperties() {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  // Marking the table loaded keeps the next lookup from filling it from the environment's file.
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
  std::map<std::string, std::string> values;
  for (const auto& entry : table.values) values[entry.first] = entry.second.value;
  return values;
}

void SetPropertyWatcher(PropertyWatcher watcher) {
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> lock(table.watcher_mu);
  table.watcher = std::move(watcher);
}

}  // namespace platform_testing
