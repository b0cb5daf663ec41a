/*
 * Brings the Wi-Fi driver and wpa_supplicant up, scans for access points over the supplicant's
 * control socket, and takes both down again. A scan run loads the kernel module, starts the
 * service through init properties, connects, sends the commands and keeps the result lines for
 * wifi_scan_lines. The connection and the last scan live in one process-wide object that the
 * functions share without a lock, so calls must not overlap. Phone paths go through Host before a
 * direct file call, while shell commands and log lines get them unmapped. Waiting is done by
 * polling with sleeps, so starting and stopping can block for many seconds.
 */
#include "factory_test/common/wifi_hw.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "base/replace_file.h"
#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "wpa_ctrl.h"

// The call sites pass no argument for the leading %s of their formats, so FT_LOG has to supply it.
// A new message must start with that %s too, or its arguments shift by one.
#define WLOGD(fmt, ...) FT_LOG(ANDROID_LOG_DEBUG, WIFI_LOG_TAG, fmt, ##__VA_ARGS__)
#define WLOGE(fmt, ...) FT_LOG(ANDROID_LOG_ERROR, WIFI_LOG_TAG, fmt, ##__VA_ARGS__)

namespace {

constexpr const char* kServiceName = "wpa_supplicant";
// Init publishes the state of the service here; the code below acts on "running" and "stopped" and
// treats other values as still in between.
constexpr const char* kStatusProperty = "init.svc.wpa_supplicant";
constexpr const char* kConfigFile = "/data/misc/wifi/wpa_supplicant.conf";
constexpr const char* kConfigTemplate = "/vendor/etc/wifi/wpa_supplicant.conf";
constexpr const char* kEntropyFile = "/data/misc/wifi/entropy.bin";
constexpr const char* kSocketDir = "/data/system/wpa_supplicant";
constexpr const char* kDriverModule = "/lib/modules/kwelwl_ng.ko";
constexpr uid_t kSystemUid = 1000;
constexpr gid_t kWifiGid = 1010;
constexpr size_t kReplyBytes = 4096;
constexpr size_t kPathBytes = 4096;

// A fixed placeholder entropy block.
constexpr unsigned char kDummyKey[21] = {0x02, 0x11, 0xbe, 0x33, 0x43, 0x35, 0x68,
                                         0x47, 0x84, 0x99, 0xa9, 0x2b, 0x1c, 0xd3,
                                         0xee, 0xff, 0xf1, 0xe2, 0xf3, 0xf4, 0xf5};

// State of the one supplicant connection. Commands go over ctrl, while monitor is the handle
// attached for the supplicant's unsolicited events, which keeps those out of command replies. Null
// handles and -1 descriptors mean closed; 0 would be a valid descriptor.
struct Connection {
  wpa_ctrl* ctrl = nullptr;
  wpa_ctrl* monitor = nullptr;
  int exit_sockets[2] = {-1, -1};
  ScanLines scan{};
};

// Created on first use and never freed, so references into it, such as the one wifi_scan_lines
// returns, hold until the process ends.
Connection& Conn() {
  static Connection* connection = new Connection;
  return *connection;
}

std::string Host(const char* path) { return android_platform::MapPath(path); }

// The buffer must have room for PROPERTY_VALUE_MAX bytes. An unset property reads as an empty
// string, which matches neither "running" nor "stopped".
void GetStatus(char* value) { property_get(kStatusProperty, value, ""); }

// Repeats an open that a signal interrupted. O_CLOEXEC is added for every caller so that programs
// started meanwhile do not inherit the descriptor; mode matters only with flags that create a
// file.
int RetryingOpen(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Mode 0660 and owner system:wifi; on failure the file is removed. 0 or -1.
int SetModeAndOwner(const char* path) {
  std::string host = Host(path);
  // chmod sets exactly 0660, whatever the umask is. If this or the ownership step fails, the file
  // is removed, because the ensure functions accept an existing accessible file without looking at
  // its mode or owner again.
  if (chmod(host.c_str(), 0660) < 0) {
    WLOGE("%s: Error changing permissions of %s to 0660: %s[%d][%s][%d]\n", path, strerror(errno),
          errno, strerror(errno), __LINE__);
    unlink(host.c_str());
    return -1;
  }
  // Ownership is recorded, never performed, on this host.
  if (android_platform::RunShell("chown " + std::to_string(kSystemUid) + ":" +
                                 std::to_string(kWifiGid) + " " + path) != 0) {
    WLOGE("%s: Error changing group ownership of %s to %d: %s[%d][%s][%d]\n", path,
          static_cast<int>(kWifiGid), strerror(errno), errno, strerror(errno), __LINE__);
    unlink(host.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// Refers to the live result, not a copy: the next wifi_ScanAP clears and refills it, so a caller
// who needs the lines longer must copy them.
const ScanLines& wifi_scan_lines() { return Conn().scan; }

// Returns 0 when the file is usable, was made accessible by chmod, or was newly written. Any
// access error other than EACCES leads to creation, unlike the config file, where only ENOENT
// does.
int ensure_entropy_file_exists() {
  std::string host = Host(kEntropyFile);
  if (access(host.c_str(), R_OK | W_OK) == 0) return 0;
  if (errno == EACCES) {
    if (chmod(host.c_str(), 0660) != 0) {
      WLOGE("%s: Cannot set RW to \"%s\": %s[%d][%s][%d]\n", kEntropyFile, strerror(errno), errno,
            strerror(errno), __LINE__);
      return -1;
    }
    return 0;
  }
  // Made whole beside its name and renamed into place: a torn file would count as existing.
  ReplaceFile file;
  int rc = replace_file_begin(&file, host.c_str(), 0660);
  if (rc != 0) {
    WLOGE("%s: Cannot create \"%s\": %s[%d][%s][%d]\n", kEntropyFile, strerror(-rc), -rc, strerror(-rc),
          __LINE__);
    return -1;
  }
  // The write's result is passed into replace_file_finish, and only the result of finish is
  // tested. These calls report errors as negative errno values, hence strerror(-rc) instead of
  // errno.
  rc = replace_file_finish(&file, replace_file_write(&file, kDummyKey, sizeof(kDummyKey)));
  if (rc != 0) {
    WLOGE("%s: Cannot write \"%s\": %s[%d][%s][%d]\n", kEntropyFile, strerror(-rc), -rc, strerror(-rc),
          __LINE__);
    unlink(host.c_str());
    return -1;
  }
  return SetModeAndOwner(kEntropyFile);
}

// Leaves an existing readable and writable file untouched, so settings already in it survive; only
// a missing one is copied from the template. An access error other than EACCES or ENOENT fails
// without creating anything.
int ensure_config_file_exists(const char* config_file) {
  std::string host = Host(config_file);
  if (access(host.c_str(), R_OK | W_OK) == 0) return 0;
  if (errno == EACCES) {
    if (chmod(host.c_str(), 0660) != 0) {
      WLOGE("%s: Cannot set RW to \"%s\": %s[%d][%s][%d]\n", config_file, strerror(errno), errno,
            strerror(errno), __LINE__);
      return -1;
    }
    return 0;
  }
  if (errno != ENOENT) {
    WLOGE("%s: Cannot access \"%s\": %s[%d][%s][%d]\n", config_file, strerror(errno), errno,
          strerror(errno), __LINE__);
    return -1;
  }
  // Opened before the destination is begun, so a missing template leaves no half-made file to
  // clear away.
  int src = RetryingOpen(Host(kConfigTemplate), O_RDONLY);
  if (src < 0) {
    WLOGE("%s: Cannot open \"%s\": %s[%d][%s][%d]\n", kConfigTemplate, strerror(errno), errno,
          strerror(errno), __LINE__);
    return -1;
  }
  // The copy is made whole beside its name and renamed into place: a torn copy would count as
  // existing and never be made again.
  ReplaceFile dst;
  int rc = replace_file_begin(&dst, host.c_str(), 0660);
  if (rc != 0) {
    WLOGE("%s: Cannot create \"%s\": %s[%d][%s][%d]\n", config_file, strerror(-rc), -rc, strerror(-rc),
          __LINE__);
    close(src);
    return -1;
  }
  char buffer[2048];
  // Copies in pieces of up to 2048 bytes; a 5000-byte template takes reads of 2048, 2048 and 904,
  // then a 0 that ends the loop. A read error aborts the replacement at once, while a write error
  // leaves the loop with rc set and goes through replace_file_finish.
  for (;;) {
    ssize_t n = read(src, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      WLOGE("%s: Error reading \"%s\": %s[%d][%s][%d]\n", kConfigTemplate, strerror(errno), errno,
            strerror(errno), __LINE__);
      close(src);
      replace_file_abort(&dst);
      return -1;
    }
    if (n == 0) break;
    rc = replace_file_write(&dst, buffer, static_cast<size_t>(n));
    if (rc != 0) break;
  }
  close(src);
  rc = replace_file_finish(&dst, rc);
  if (rc != 0) {
    WLOGE("%s: Error writing \"%s\": %s[%d][%s][%d]\n", config_file, strerror(-rc), -rc, strerror(-rc),
          __LINE__);
    unlink(host.c_str());
    return -1;
  }
  return SetModeAndOwner(config_file);
}

// Returns 0 once the service reports "running", at once if it already does, and -1 if it reports
// "stopped" or 200 polls of 100 ms, about 20 seconds, pass first. The config file is required; a
// failure to make the entropy file is only logged.
int wifi_start_supplicant(int p2p) {
  (void)p2p;
  char status[PROPERTY_VALUE_MAX];
  WLOGE("%s: wifi_start_supplicant0[%d][%s][%d]\n", 0, "", __LINE__);
  GetStatus(status);
  if (strcmp(status, "running") == 0) return 0;
  WLOGE("%s: wifi_start_supplicant1[%d][%s][%d]\n", 0, "", __LINE__);
  if (ensure_config_file_exists(kConfigFile) < 0) {
    WLOGE("%s: Wi-Fi will not be enabled[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return -1;
  }
  WLOGE("%s: wifi_start_supplicant2[%d][%s][%d]\n", 0, "", __LINE__);
  if (ensure_entropy_file_exists() < 0) {
    WLOGE("%s: Wi-Fi entropy file was not created[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  }
  WLOGE("%s: wifi_start_supplicant3[%d][%s][%d]\n", 0, "", __LINE__);
  Connection& c = Conn();
  // Stale control sockets are not cleaned up here: the supplicant control library of this
  // build (Debian's) has no cleanup call; it removes its client sockets when they close.
  c.exit_sockets[0] = c.exit_sockets[1] = -1;
  const prop_info* info = __system_property_find(kStatusProperty);
  // The serial is taken before the start request, because it changes with each write to the
  // property. A "stopped" left from an earlier run has the old serial and is therefore not
  // mistaken for the outcome of this start.
  uint32_t serial = info != nullptr ? __system_property_serial(info) : 0;
  WLOGE("%s: wifi_start_supplicant4[%d][%s][%d]\n", 0, "", __LINE__);
  char interface[PROPERTY_VALUE_MAX];
  property_get("wifi.interface", interface, "sta");
  property_set("ctl.start", kServiceName);
  WLOGE("%s: supplicant_name = %s[%d][%s][%d]\n", kServiceName, 0, "", __LINE__);
  sched_yield();
  WLOGE("%s: wifi_start_supplicant5[%d][%s][%d]\n", 0, "", __LINE__);
  for (int i = 0; i < 200; ++i) {
    // The property may not exist until init first runs the service, so the lookup is repeated; the
    // serial to compare with is then 0.
    if (info == nullptr) info = __system_property_find(kStatusProperty);
    if (info != nullptr && __system_property_serial(info) != serial) {
      GetStatus(status);
      if (strcmp(status, "running") == 0) {
        WLOGE("%s: wifi_start_supplicant6[%d][%s][%d]\n", 0, "", __LINE__);
        return 0;
      }
      if (strcmp(status, "stopped") == 0) return -1;
    }
    android_platform::SleepMs(100);
  }
  WLOGE("%s: wifi_start_supplicant7[%d][%s][%d]\n", 0, "", __LINE__);
  return -1;
}

// Asks init to stop the service and polls 50 times at 100 ms, about 5 seconds. Only the exact
// state "stopped" counts: with the property unset the status is empty, so the request is still
// sent and waited for.
int wifi_stop_supplicant(int p2p) {
  (void)p2p;
  char status[PROPERTY_VALUE_MAX];
  GetStatus(status);
  if (strcmp(status, "stopped") == 0) return 0;
  property_set("ctl.stop", kServiceName);
  sched_yield();
  for (int i = 0; i < 50; ++i) {
    GetStatus(status);
    if (strcmp(status, "stopped") == 0) return 0;
    android_platform::SleepMs(100);
  }
  WLOGE("%s: Failed to stop supplicant[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  return -1;
}

// Resets each handle after closing it, so a repeated call, or one after a connect that got only
// half way, does not close anything twice.
void wifi_close_sockets() {
  Connection& c = Conn();
  if (c.ctrl != nullptr) wpa_ctrl_close(c.ctrl);
  if (c.monitor != nullptr) wpa_ctrl_close(c.monitor);
  c.ctrl = c.monitor = nullptr;
  for (int& fd : c.exit_sockets) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Opens two connections to the same path, one for commands and one for events. It refuses unless
// the service reports "running", and a failure after the first open closes both again, so the
// result is a full connection or none.
int wifi_connect_on_socket_path(const char* path) {
  Connection& c = Conn();
  char status[PROPERTY_VALUE_MAX];
  GetStatus(status);
  if (strcmp(status, "running") != 0) {
    WLOGE("%s: Supplicant not running, cannot connect[%d][%s][%d]\n", 0, "", __LINE__);
    return -1;
  }
  c.ctrl = wpa_ctrl_open(path);
  if (c.ctrl == nullptr) {
    WLOGE("%s: Unable to open connection to supplicant on \"%s\": %s[%d][%s][%d]\n", path,
          strerror(errno), errno, strerror(errno), __LINE__);
    return -1;
  }
  c.monitor = wpa_ctrl_open(path);
  // The socket pair is made last, so on any failure here there is no new pair to close; the
  // descriptors are set to -1 and only the control handles are left for wifi_close_sockets.
  if (c.monitor == nullptr || wpa_ctrl_attach(c.monitor) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.exit_sockets) != 0) {
    c.exit_sockets[0] = c.exit_sockets[1] = -1;
    wifi_close_sockets();
    return -1;
  }
  return 0;
}

// Uses a socket file named after the interface if the supplicant's directory exists, and the
// "@android:wpa_" name otherwise. With wifi.interface unset the latter is "@android:wpa_sta".
// Output longer than size is cut off.
void wifi_control_path(char* out, size_t size) {
  char interface[PROPERTY_VALUE_MAX];
  property_get("wifi.interface", interface, "sta");
  if (access(Host(kSocketDir).c_str(), F_OK) == 0) {
    snprintf(out, size, "%s/%s", Host(kSocketDir).c_str(), interface);
  } else {
    snprintf(out, size, "@android:wpa_%s", interface);
  }
}

int wifi_connect_to_supplicant() {
  char path[kPathBytes];
  wifi_control_path(path, sizeof(path));
  return wifi_connect_on_socket_path(path);
}

// On entry reply_len holds the buffer size; once a reply has arrived it holds the reply's length
// without the terminator, also when that reply is a FAIL. Returns 0, -2 on a timeout, and -1 for a
// missing connection, bad arguments, a failed request or a FAIL reply. A 4096-byte buffer takes at
// most 4095 bytes of reply.
int wifi_send_command(const char* command, char* reply, size_t* reply_len) {
  Connection& c = Conn();
  if (c.ctrl == nullptr || reply == nullptr || reply_len == nullptr || *reply_len == 0) return -1;
  // One byte stays free so the reply is always terminated inside the buffer.
  size_t room = *reply_len - 1;
  int ret = wpa_ctrl_request(c.ctrl, command, strlen(command), reply, &room, nullptr);
  if (ret == -2) {
    __android_log_print(ANDROID_LOG_DEBUG, WIFI_LOG_TAG, "'%s' command timed out.\n", command);
    // A timeout also puts one byte into the socket pair, for whoever reads its other end. Only an
    // interrupted write is repeated; any other error is ignored and -2 is still returned.
    for (;;) {
      ssize_t n = write(c.exit_sockets[0], "T", 1);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    return -2;
  }
  if (ret < 0) return -1;
  reply[room] = '\0';
  *reply_len = room;
  if (strncmp(reply, "FAIL", 4) == 0) return -1;
  return 0;
}

int wifi_command(const char* command, char* reply, size_t* reply_len) {
  return wifi_send_command(command, reply, reply_len);
}

// Closes the sockets, then waits up to about 5 seconds for the service to be "stopped". It does
// not ask for the stop itself, so wifi_stop_supplicant has to come first, and it returns without a
// sign if the time runs out.
void wifi_close_supplicant_connection() {
  wifi_close_sockets();
  char status[PROPERTY_VALUE_MAX];
  for (int i = 0; i < 50; ++i) {
    GetStatus(status);
    if (strcmp(status, "stopped") == 0) return;
    android_platform::SleepMs(100);
  }
}

// A return of 0 says only that the module was loaded. Failures to start the supplicant or to
// connect do not change it; they show up later, when wifi_ScanAP finds no control connection and
// returns -1.
int wifiOpen() {
  char command[256];
  snprintf(command, sizeof(command), "insmod %s", kDriverModule);
  int status = android_platform::RunShell(command);
  if (status != 0) {
    WLOGE("%s: load wifi driver failed, status = %d[%d][%s][%d]\n", status, errno, strerror(errno), __LINE__);
    return -1;
  }
  WLOGD("%s: load wifi driver success\n[%d][%s][%d]\n", 0, "", __LINE__);
  if (wifi_start_supplicant(0) != 0) {
    WLOGE("%s: wifi_start_supplicant failed\n[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  }
  android_platform::SleepMs(2000);
  wifi_connect_to_supplicant();
  return 0;
}

// Clears the previous result first, so a failed scan leaves no old lines behind. Failures of the
// first two commands are only logged; the return value is that of SCAN_RESULTS.
int wifi_ScanAP() {
  static const char* const kCommands[] = {"IFNAME=wlan0 REMOVE_NETWORK all", "IFNAME=wlan0 SCAN",
                                          "IFNAME=wlan0 SCAN_RESULTS"};
  static const char* const kLogs[] = {"%s: wifi_command buffer1 = %s,len=%d\n[%d][%s][%d]\n",
                                      "%s: wifi_command buffer2 = %s,len=%d\n[%d][%s][%d]\n",
                                      "%s: wifi_command buffer3 = %s,len=%d\n[%d][%s][%d]\n"};
  Connection& c = Conn();
  c.scan = ScanLines{};
  char reply[kReplyBytes];
  int ret = 0;
  for (int i = 0; i < 3; ++i) {
    // SCAN only starts a scan and replies at once, so the results are fetched after three seconds.
    if (i == 2) android_platform::SleepMs(3000);
    size_t len = sizeof(reply);
    reply[0] = '\0';
    ret = wifi_command(kCommands[i], reply, &len);
    WLOGD(kLogs[i], ret == 0 ? reply : "", ret == 0 ? static_cast<int>(len) : ret, errno,
          strerror(errno), __LINE__);
    if (i == 2 && ret != 0) {
      WLOGE("%s: wifi_command failed ret= %d\n[%d][%s][%d]\n", ret, errno, strerror(errno), __LINE__);
      return ret;
    }
  }
  // Every line is counted; the header is skipped and at most 15 lines are kept.
  char* save = nullptr;
  // strtok_r cuts up reply in place and skips empty lines. A header followed by 20 networks gives
  // counted 21 and kept 15; a line too long for its slot is cut short.
  for (char* line = strtok_r(reply, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
    ++c.scan.counted;
    if (c.scan.counted == 1 || c.scan.kept >= kMaxApLines) continue;
    snprintf(c.scan.lines[c.scan.kept], kApLineBytes, "%s", line);
    WLOGD("%s: wifiinfo[%d]=%s\n\n", c.scan.kept, c.scan.lines[c.scan.kept]);
    ++c.scan.kept;
  }
  return ret;
}

// The order matters: the supplicant is stopped and its sockets closed before the driver it uses is
// unloaded. A failed stop does not end the sequence, and its result is returned only if rmmod
// succeeds; otherwise the result is -1. With a supplicant that never stops, both waits run out,
// about 10 seconds.
int wifiClose() {
  int stopped = wifi_stop_supplicant(0);
  if (stopped != 0) WLOGE("%s: wifi_stop_supplicant failed\n[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  wifi_close_supplicant_connection();
  char command[256];
  snprintf(command, sizeof(command), "rmmod %s", kDriverModule);
  int status = android_platform::RunShell(command);
  if (status != 0) {
    WLOGE("%s: unload wifi driver failed, status = %d[%d][%s][%d]\n", status, errno, strerror(errno), __LINE__);
    return -1;
  }
  WLOGD("%s: wificlose ret=%d\n[%d][%s][%d]\n", stopped, errno, strerror(errno), __LINE__);
  return stopped;
}

// Leaves the driver loaded and the connection open after a scan, whether it succeeded or not, so
// the caller still has to call wifiClose. The lines found are read through wifi_scan_lines.
int eng_wifi_scan_start() {
  if (wifiOpen() != 0) return -1;
  if (wifi_ScanAP() != 0) return -1;
  WLOGD("%s: eng_wifi_scan_start exit\n");
  return 0;
}

#undef WLOGD
#undef WLOGE
