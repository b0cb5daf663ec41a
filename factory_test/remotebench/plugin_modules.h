// Plug-in modules: shared libraries in /vendor/lib/remotebench that answer sub-commands of
// their choosing (the program asks them for sub-commands 7 and 21).
//
// `Load` runs once during start-up on the main thread; modules are never unloaded and the
// directory is not read again. Calls run on the main thread; not thread-safe.
#ifndef FACTORY_TEST_REMOTEBENCH_PLUGIN_MODULES_H_
#define FACTORY_TEST_REMOTEBENCH_PLUGIN_MODULES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "factory_test/remotebench/remotebench_plugin.h"

namespace remotebench {

inline constexpr char kPluginDir[] = "/vendor/lib/remotebench";
// The phone path of a module ("<dir>/<name>") must fit this buffer with its zero.
inline constexpr size_t kPluginPathBytes = 50;
inline constexpr int kMaxPluginFiles = 50;

// `readFileList`: the names of the regular files in the phone directory `dir`, in the order
// the directory gives them, at most 50. Returns the count, or -1 when it cannot be opened.
int readFileList(const char* dir, std::vector<std::string>* names);

struct PluginModule {
  std::string path;  // phone path, for logs
  uint16_t id;
  remotebench_handler handler;
};

class PluginModules {
 public:
  // `remotebench_modules_load`: loads every module of `dir` in directory order. Unreadable
  // files, paths too long for the 50-byte buffer, libraries that do not load and libraries
  // without `register_this_module` are logged and skipped.
  void Load(const char* dir = kPluginDir);

  const std::vector<PluginModule>& modules() const { return modules_; }

  // Calls, in load order, every module registered for `id` with a private copy of the payload.
  // Returns the last module's result, or `none` when no module has that id.
  int CallAll(uint16_t id, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size, int none) const;
  bool Has(uint16_t id) const;

 private:
  std::vector<PluginModule> modules_;
};

// `testGpio` (sub-command 7): answered by the modules only; 0 when none has id 7.
int testGpio(const PluginModules& modules, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_PLUGIN_MODULES_H_
