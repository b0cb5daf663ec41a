#include "factory_test/mmibench/startup.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "cutils/properties.h"
#include "cutils/sockets.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/sensor_hal.h"

namespace {

constexpr const char* kConfigPath = "/vendor/etc/PCBA.conf";
constexpr const char* kModemAlive = "Modem Alive";

struct SensorWord {
  const char* word;
  int index;
};
constexpr SensorWord kSensorWords[] = {
    {"Ts", 0},          {"Acc", 1},       {"Pxy", 2},          {"Lux", 3},
    {"Hde", 4},         {"Hdk", 5},       {"Gyroscope", 6},    {"Magnetic", 7},
    {"Orientation", 8}, {"Pressure", 9},  {"Temperature", 10},
};

struct KeyWord {
  const char* word;
  int number;
  const char* display;
  bool main_key;  // entered only when "qemu.hw.mainkeys" is non-zero
};
constexpr KeyWord kKeyWords[] = {
    {"Power", 0, "Power Key", false},       {"VolumeDown", 1, "Volumedown Key", false},
    {"VolumeUp", 2, "Volumeup Key", false}, {"Camera", 3, "Camera Key", false},
    {"Home", 4, "Homepage Key", true},      {"Menu", 5, "Menu Key", true},
    {"Back", 6, "Back Key", true},
};

bool MainKeysEnabled() {
  char value[PROPERTY_VALUE_MAX];
  property_get("qemu.hw.mainkeys", value, "0");
  return atoi(value) != 0;
}

void CopyField(const char* text, size_t length, size_t limit, char* out) {
  size_t n = length < limit ? length : limit;
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

std::string cmdline_modem_value(const char* cmdline) {
  const char* found = strstr(cmdline, "modem=");
  if (found == nullptr) return "";
  const char* value = found + strlen("modem=");
  size_t length = 0;
  while (value[length] != '\0' && !isspace(static_cast<unsigned char>(value[length]))) ++length;
  return std::string(value, length);
}

void detect_modem_control() {
  // Keeps the tail of the previous read, so "Modem Alive" split across two reads is found.
  const size_t keep = strlen(kModemAlive) - 1;
  for (;;) {
    int fd = socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    while (fd < 0) {
      android_platform::SleepMs(10);
      fd = socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    }
    std::string seen;
    for (;;) {
      char buffer[128];
      ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
      if (seen.find(kModemAlive) != std::string::npos) {
        LOGD("%s: modem alive\n");
        close(fd);
        return;
      }
      if (seen.size() > keep) seen.erase(0, seen.size() - keep);
    }
    close(fd);
  }
}

std::string factrory_parse_cmdline() {
  int fd = open(android_platform::MapPath("/proc/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOGE("%s: open /proc/cmdline failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return "";
  }
  char cmdline[kCmdlineBytes] = {};
  ssize_t n = read(fd, cmdline, kCmdlineBytes - 1);
  close(fd);
  if (n <= 0) {
    LOGE("%s: /proc/cmdline is empty[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return "";
  }
  std::string modem = cmdline_modem_value(cmdline);
  if (strstr(cmdline, "modem=") == nullptr) {
    LOGE("%s: no modem= in /proc/cmdline[%d][%s][%d]\n", 0, "", __LINE__);
    return "";
  }
  LOGD("%s: modem = %s\n", modem.c_str());
  if (modem == "shutdown") detect_modem_control();
  return modem;
}

void test_printlog_thread() {
  char state[PROPERTY_VALUE_MAX];
  property_get("ro.crypto.state", state, "NONE");
  const char* dir = strcmp(state, "encrypted") == 0 ? "/cache/mmibench_log" : "/data/vorlit/mmibench_log";
  std::string host_dir = android_platform::MapPath(dir);
  if (mkdir(host_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    LOGE("%s: mkdir %s failed.[%d][%s][%d]\n", dir, errno, strerror(errno), __LINE__);
    return;
  }
  if (chmod(host_dir.c_str(), 0777) != 0) {
    LOGE("%s: chmod %s failed.[%d][%s][%d]\n", dir, errno, strerror(errno), __LINE__);
    return;
  }
  char last[128], current[128];
  snprintf(last, sizeof(last), "%s/last_mmibench.log", dir);
  snprintf(current, sizeof(current), "%s/mmibench.log", dir);
  std::string host_last = android_platform::MapPath(last);
  std::string host_current = android_platform::MapPath(current);
  if (access(host_last.c_str(), F_OK) == 0 && remove(host_last.c_str()) != 0) {
    LOGE("%s: remove failed.[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return;
  }
  if (access(host_current.c_str(), F_OK) == 0 && rename(host_current.c_str(), host_last.c_str()) != 0) {
    LOGE("%s: rename failed.[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return;
  }
  int fd = open(host_current.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0) {
    LOGE("%s: creat %s failed.[%d][%s][%d]\n", current, errno, strerror(errno), __LINE__);
    return;
  }
  close(fd);
  if (chmod(host_current.c_str(), 0777) != 0) {
    LOGE("%s: chmod %s failed.[%d][%s][%d]\n", current, errno, strerror(errno), __LINE__);
    return;
  }
  // Room for the longest log path and the command around it, so the path is never cut.
  char command[sizeof("logcat -v threadtime -f  & ") + sizeof(current)];
  snprintf(command, sizeof(command), "logcat -v threadtime -f %s & ", current);
  if (android_platform::RunShell(command) != 0) {
    LOGE("%s: system failed.[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return;
  }
  android_platform::RunShell("sync");
}

void feedback_port_paths(std::string* first, std::string* second) {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  bool lte = strcmp(value, "1") == 0;
  *first = lte ? "/dev/stty_lte0" : "/dev/stty_w0";
  *second = lte ? "/dev/stty_lte3" : "/dev/stty_w3";
}

void test_channel_init(int* fd) {
  char buffer[2048];
  for (;;) {
    memset(buffer, 0, sizeof(buffer));
    ssize_t n = read(*fd, buffer, sizeof(buffer));
    if (n <= 0) {
      LOGE("%s: mmitest [fp:%d] read stty_lte0 length error[%d][%s][%d]\n", *fd, errno,
           strerror(errno), __LINE__);
      android_platform::SleepMs(1000);
    }
  }
}

void test_tel_init() {
  static int fds[2] = {-1, -1};
  std::string paths[2];
  feedback_port_paths(&paths[0], &paths[1]);
  for (int i = 0; i < 2; ++i) {
    fds[i] = android_platform::DeviceOpen(paths[i], O_RDWR);
    if (fds[i] < 0) {
      LOGE("%s: open readback channel %d faild[%d][%s][%d]\n", i, errno, strerror(errno), __LINE__);
    }
    try {
      std::thread(test_channel_init, &fds[i]).detach();
    } catch (const std::system_error& e) {
      // No thread left for this port: start-up goes on without its reader.
      int error = e.code().value();
      LOGE("%s: mmitest read %s thread start failed.[%d][%s][%d]\n", paths[i].c_str(), error,
           strerror(error), __LINE__);
    }
  }
}

int parse_string(const char* text, char delimiter, int* value) {
  const char* found = strchr(text, delimiter);
  if (found == nullptr) return 0;
  char field[kNumberFieldChars + 1];
  CopyField(text, static_cast<size_t>(found - text), kNumberFieldChars, field);
  *value = atoi(field);
  return static_cast<int>(found - text);
}

const char* parse_string_ptr(const char* text, char delimiter) {
  const char* found = strchr(text, delimiter);
  if (found == nullptr) {
    LOGE("%s: %s is null!\n", text);
    return nullptr;
  }
  while (*found == delimiter) ++found;
  return found;
}

void parse_string_get(const char* text, char delimiter, char* out) {
  const char* found = strchr(text, delimiter);
  if (found == nullptr) return;
  CopyField(text, static_cast<size_t>(found - text), kTextFieldChars, out);
}

int parse_case_entries(const char* line, int* case_id, int* flag) {
  int id = 0, supported = 0;
  int n = parse_string(line, '\t', &id);
  if (n <= 0) return -1;
  const char* rest = line + n + 1;
  int m = parse_string(rest, '\t', &supported);
  if (m <= 0) return -1;
  *case_id = id;
  *flag = supported;
  return 0;
}

int get_sensor_Num(const char* word) {
  for (const SensorWord& s : kSensorWords) {
    if (strcmp(s.word, word) == 0) return s.index;
  }
  return -1;
}

int get_key_Num(const char* word) {
  for (const KeyWord& k : kKeyWords) {
    if (strcmp(k.word, word) == 0) return k.number;
  }
  return -1;
}

int parse_sensor_entries(const char* line) {
  const char* type_field = parse_string_ptr(line, '\t');
  if (type_field == nullptr) return -1;
  char type[kNameBytes] = {};
  parse_string_get(type_field, '\t', type);
  const char* name_field = parse_string_ptr(type_field, '\t');
  if (name_field == nullptr) return -1;
  int index = get_sensor_Num(type);
  if (index < 0) return 0;
  char name[kNameBytes] = {};
  parse_string_get(name_field, '\n', name);  // stays empty without a newline
  memcpy(factory_config().sensor_name[index], name, kNameBytes);
  return 0;
}

int parse_key_entries(const char* line) {
  const char* word_field = parse_string_ptr(line, '\t');
  if (word_field == nullptr) return -1;
  char word[kNameBytes] = {};
  parse_string_get(word_field, '\t', word);
  const char* code_field = parse_string_ptr(word_field, '\t');
  if (code_field == nullptr) return -1;
  int code = 0;
  parse_string(code_field, '\n', &code);
  int number = get_key_Num(word);
  if (number < 0) LOGE("%s: invalid key\n");
  const KeyWord* known = number >= 0 ? &kKeyWords[number] : nullptr;
  if (known != nullptr && known->main_key && !MainKeysEnabled()) return 0;
  FactoryConfig& config = factory_config();
  if (config.key_count >= kMaxKeys) return 0;
  key_entry& entry = config.key_info[config.key_count++];
  memset(&entry, 0, sizeof(entry));
  entry.key = code;
  snprintf(entry.name, sizeof(entry.name), "%s", word);
  snprintf(entry.display, sizeof(entry.display), "%s", known != nullptr ? known->display : "");
  return 0;
}

int get_tp_dev_name() {
  int fd = open_first_event_node([](int fd, const char* path) {
    int type = check_driver_type(fd);
    if (type != 4 && type != 5) return false;
    char name[kNameBytes] = {};
    if (android_platform::DeviceIoctl(fd, EVIOCGNAME(kNameBytes - 1), name) <= 0) return false;
    __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, "%s: input evt name = %s, dev name = %s\n",
                        "get_tp_dev_name", path, name);
    memcpy(factory_config().sensor_name[0], name, kNameBytes);
    return true;
  });
  if (fd < 0) return -1;
  android_platform::DeviceClose(fd);
  return 1;
}

int parse_config() {
  FILE* file = fopen(android_platform::MapPath(kConfigPath).c_str(), "re");
  if (file == nullptr) {
    LOGE("%s: mmitest open %s failed! %d IN[%d][%s][%d]\n", kConfigPath, __LINE__, errno,
         strerror(errno), __LINE__);
    return -1;
  }
  FactoryConfig& config = factory_config();
  int cases = 0;
  char line[kConfigLineBytes];
  while (fgets(line, sizeof(line), file) != nullptr) {
    const char* kind = nullptr;
    int result = 0;
    if (line[0] == '#') continue;
    if (isdigit(static_cast<unsigned char>(line[0]))) {
      kind = "case";
      int id = 0, flag = 0;
      result = parse_case_entries(line, &id, &flag);
      if (result == 0 && cases < kCaseCount) {
        config.case_support[cases].id = static_cast<uint8_t>(id);
        config.case_support[cases].supported = static_cast<uint8_t>(flag);
        ++cases;
      }
    } else if (strncmp(line, "sensor", 6) == 0) {
      kind = "sensor";
      result = parse_sensor_entries(line);
    } else if (strncmp(line, "key", 3) == 0) {
      kind = "key";
      result = parse_key_entries(line);
    } else {
      LOGD("%s: can't check line = %s\n", line);
      continue;
    }
    if (result < 0) {
      LOGE("%s: mmitest parse %s,buffer=%s return %d.  reload\n", kind, line, result);
      fclose(file);
      return -1;
    }
  }
  fclose(file);
  if (cases < kCaseCount) LOGE("%s: mmitest parse slog.conf failed\n");
  get_tp_dev_name();
  return 0;
}
