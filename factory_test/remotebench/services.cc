#include "factory_test/remotebench/services.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "cutils/properties.h"
#include "factory_test/common/directory_listing.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

// Reads the status property of `name`; false when it is unset or empty.
bool ServiceStatus(const char* name, char* status) {
  char key[128];
  std::snprintf(key, sizeof(key), "init.svc.%s", name);
  status[0] = '\0';
  return property_get(key, status, "") > 0;
}

int EnsureService(const char* func, const char* name, const char* wanted, const char* request) {
  char status[PROPERTY_VALUE_MAX];
  for (int requests = 0; requests < 3; ++requests) {
    if (!ServiceStatus(name, status)) return -1;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): svc '%s' status = %s\n", func, name, status);
    if (std::strcmp(status, wanted) == 0) return 0;
    property_set(request, name);
    android_platform::SleepMs(200);
  }
  return -1;  // three requests made: no further read
}

// The value of the status file's "Name:" field (the first line), without its line end.
bool StatusName(const std::string& status_path, std::string* name) {
  FILE* f = std::fopen(status_path.c_str(), "r");
  if (f == nullptr) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Error opening '%s' (%s)", "utilGetPidByName", status_path.c_str(),
           std::strerror(errno));
    return false;
  }
  char line[128];
  bool read = std::fgets(line, sizeof(line), f) != nullptr;
  if (!read) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Error fgets '%s' (%s)", "utilGetPidByName", status_path.c_str(),
           std::strerror(errno));
  }
  std::fclose(f);
  if (!read || std::strncmp(line, "Name:", 5) != 0) return false;
  const char* p = line + 5;
  while (*p == ' ' || *p == '\t') ++p;
  *name = std::string(p, std::strcspn(p, "\r\n"));
  return true;
}

}  // namespace

int utilEnableService(const char* name) { return EnsureService(__func__, name, "running", "ctl.start"); }

int utilDisableService(const char* name) { return EnsureService(__func__, name, "stopped", "ctl.stop"); }

pid_t utilGetPidByName(const char* name) {
  const std::string proc = android_platform::MapPath("/proc");
  // In number order, so that of several processes with the name the lowest pid is taken
  // whatever order /proc lists them in.
  std::vector<std::string> entries;
  if (!factory_common::ListInNumberOrder(proc, &entries)) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): opendir '/proc' fail: %s(%d)\n", __func__, std::strerror(errno),
           errno);
    return -1;
  }
  for (const std::string& entry : entries) {
    if (!std::isdigit(static_cast<unsigned char>(entry[0]))) continue;
    const std::string path = proc + "/" + entry;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string process_name;
    // The name must match whole: "system_server_helper" is not "system_server".
    if (StatusName(path + "/status", &process_name) && process_name == name) {
      return static_cast<pid_t>(std::atoi(entry.c_str()));
    }
  }
  return -1;
}

int utilSignalProcess(pid_t pid, int signal) {
  char cmd[64];
  std::snprintf(cmd, sizeof(cmd), "kill -%d %d", signal, static_cast<int>(pid));
  return android_platform::RunShell(cmd);
}

}  // namespace remotebench
