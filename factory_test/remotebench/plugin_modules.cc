#include "factory_test/remotebench/plugin_modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "android_platform/paths.h"
#include "factory_test/common/directory_listing.h"
#include "factory_test/remotebench/command_table.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {

int readFileList(const char* dir, std::vector<std::string>* names) {
  names->clear();
  const std::string host_dir = android_platform::MapPath(dir);
  // Listed in number order, so the same modules are taken, and loaded in the same order, on
  // every phone, whatever order the directory lists them in.
  std::vector<std::string> entries;
  if (!factory_common::ListInNumberOrder(host_dir, &entries)) {
    rb_log(ANDROID_LOG_ERROR, kPluginTag, "Open dir error...");
    return -1;
  }
  for (const std::string& entry : entries) {
    if (static_cast<int>(names->size()) >= kMaxPluginFiles) break;
    struct stat st;
    const std::string host_path = host_dir + "/" + entry;
    if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    rb_log(ANDROID_LOG_DEBUG, kPluginTag, "d_name:%s/%s\n", dir, entry.c_str());
    names->push_back(entry);
  }
  rb_log(ANDROID_LOG_DEBUG, kPluginTag, "file num: %d\n", static_cast<int>(names->size()));
  return static_cast<int>(names->size());
}

void PluginModules::Load(const char* dir) {
  std::vector<std::string> names;
  if (readFileList(dir, &names) < 0) return;
  for (const std::string& name : names) {
    char path[kPluginPathBytes];
    const int n = std::snprintf(path, sizeof(path), "%s/%s", dir, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
      // A cut path would name another file: skip the module.
      rb_log(ANDROID_LOG_ERROR, kPluginTag, "lib path too long, skipped: %s/%s\n", dir, name.c_str());
      continue;
    }
    rb_log(ANDROID_LOG_DEBUG, kPluginTag, "find lib path: %s", path);
    const std::string host_path = android_platform::MapPath(path);
    if (access(host_path.c_str(), R_OK) != 0) continue;
    void* lib = dlopen(host_path.c_str(), RTLD_LAZY);
    if (lib == nullptr) {
      rb_log(ANDROID_LOG_ERROR, kPluginTag, "%s dlopen fail! %s \n", path, dlerror());
      continue;
    }
    using RegisterFn = int (*)(remotebench_callback*);
    auto register_fn = reinterpret_cast<RegisterFn>(dlsym(lib, "register_this_module"));
    if (register_fn == nullptr) {
      const char* error = dlerror();
      rb_log(ANDROID_LOG_ERROR, kPluginTag, "%s dlsym fail! %s\n", path, error != nullptr ? error : "");
      dlclose(lib);
      continue;
    }
    remotebench_callback record = {};
    register_fn(&record);
    if (record.eng_cmd == nullptr) {
      rb_log(ANDROID_LOG_ERROR, kPluginTag, "%s registered no handler\n", path);
      continue;
    }
    modules_.push_back(PluginModule{path, static_cast<uint16_t>(record.id & 0xffff), record.eng_cmd});
  }
}

bool PluginModules::Has(uint16_t id) const {
  for (const PluginModule& m : modules_) {
    if (m.id == id) return true;
  }
  return false;
}

int PluginModules::CallAll(uint16_t id, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size,
                           int none) const {
  int result = none;
  char copy[kAreaSize];
  const size_t copy_len = len > 0 ? static_cast<size_t>(len < kAreaSize ? len : kAreaSize) : 0;
  for (const PluginModule& m : modules_) {
    rb_log(ANDROID_LOG_DEBUG, kPluginTag, "module id: 0x%x\n", m.id);
    if (m.id != id) continue;
    // Each module gets the request as sent, whatever an earlier one did with its copy.
    std::memset(copy, 0, sizeof(copy));
    if (copy_len > 0) std::memcpy(copy, payload, copy_len);
    result = m.handler(copy, len, reinterpret_cast<char*>(rsp), rsp_size);
  }
  return result;
}

int testGpio(const PluginModules& modules, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  const int result = modules.CallAll(7, payload, len, rsp, rsp_size, 0);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench
