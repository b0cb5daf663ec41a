#include "factory_test/mmibench/modem_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "cutils/properties.h"
#include "cutils/sockets.h"
#include "factory_test/common/factory_log.h"

namespace {

constexpr int kDefaultTimeoutS = 5;
constexpr int kSocketAttempts = 10;

// The line reader's one buffer: the text read and the cursor to the next unread line.
struct LineReader {
  char buffer[kLineBufferBytes];
  size_t length = 0;  // bytes of text in the buffer
  size_t cursor = 0;  // next unread byte
};

struct Channel {
  ModemState state{};
  std::mutex at_lock;
  // Serialises whole exchanges (write and every read of the answer): the line reader's
  // buffer is shared by every channel and caller.
  std::mutex exchange_lock;
  LineReader reader;
};

Channel& Modem() {
  static Channel* channel = [] {
    auto* c = new Channel;
    c->state.channel_fd[0] = c->state.channel_fd[1] = -1;
    return c;
  }();
  return *channel;
}

bool IsLte() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  return strcmp(value, "1") == 0;
}

// Step 1 of eng_readline on the text in the buffer: a line, or null when none is complete
// (the incomplete rest is moved to the start of the buffer).
char* TakeLine(LineReader& r) {
  while (r.cursor < r.length && (r.buffer[r.cursor] == '\r' || r.buffer[r.cursor] == '\n')) {
    ++r.cursor;
  }
  char* start = r.buffer + r.cursor;
  size_t rest = r.length - r.cursor;
  if (rest == 2 && start[0] == '>' && start[1] == ' ') {
    r.cursor = r.length;
    start[2] = '\0';
    return start;
  }
  for (size_t i = 0; i < rest; ++i) {
    if (start[i] == '\r' || start[i] == '\n') {
      start[i] = '\0';
      r.cursor += i + 1;
      return start;
    }
  }
  memmove(r.buffer, start, rest);
  r.length = rest;
  r.cursor = 0;
  return nullptr;
}

// The name an exchange's log lines begin with, and the texts that differ between the two
// calls that make exchanges.
struct ExchangeTexts {
  const char* who;
  const char* write_error;
  const char* wait_error;
  const char* overflow;
};

constexpr ExchangeTexts kModemTexts = {"modem_send_at",
                                       "%s: mmitest write err, ret=%d, cmd_len=%d\n[%d][%s][%d]\n",
                                       "%s: mmitest select err [%d][%s][%d]\n",
                                       "%s: mmitest  recv too many word, (%d) > (%d)\n\n"};
constexpr ExchangeTexts kTelTexts = {"tel_send_at", "%s: mmitest write err, ret=%d, cmd_len=%d[%d][%s][%d]\n",
                                     "%s: mmitest select err[%d][%s][%d]\n",
                                     "%s: mmitest recv too many word, (%d) > (%d)\n"};

// A line of the exchange, under the name of the call that made it.
#define EXCHANGE_LOG(prio, fmt, ...) __android_log_print(prio, FACTORY_LOG_TAG, fmt, texts.who, ##__VA_ARGS__)

// One exchange, with the exchange lock held by the caller.
int ExchangeLocked(const ExchangeTexts& texts, int fd, const char* command, char* answer, size_t size,
                   int timeout_s) {
  EXCHANGE_LOG(ANDROID_LOG_DEBUG, "%s: [fd:%d] >>>> at_cmd: %s\n", fd, command);
  size_t command_length = strlen(command);
  ssize_t written = write(fd, command, command_length);
  if (written != static_cast<ssize_t>(command_length) || write(fd, "\r", 1) != 1) {
    EXCHANGE_LOG(ANDROID_LOG_ERROR, texts.write_error, static_cast<int>(written),
                 static_cast<int>(command_length), errno, strerror(errno), __LINE__);
    return -1;
  }
  int timeout_ms = (timeout_s < 1 ? kDefaultTimeoutS : timeout_s) * 1000;
  timeout_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    android_platform::Scaled(std::chrono::milliseconds(timeout_ms)))
                                    .count());
  Channel& modem = Modem();
  // Unread lines already in the buffer count as data.
  bool pending = modem.reader.cursor < modem.reader.length;
  for (;;) {
    if (pending) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (ready < 0) {
      EXCHANGE_LOG(ANDROID_LOG_ERROR, texts.wait_error, errno, strerror(errno), __LINE__);
      return -1;
    }
    if (ready == 0) {
      EXCHANGE_LOG(ANDROID_LOG_ERROR, "%s: mmitest select time out\n");
      return -1;
    }
    break;
  }
  size_t copied = 0;
  for (;;) {
    char* line = eng_readline(fd);
    if (line == nullptr) return -1;
    EXCHANGE_LOG(ANDROID_LOG_DEBUG, "%s: mmitest %s [fd:%d] <<<< at_rsp: %s\n", texts.who, fd, line);
    if (strstr(line, "OK") != nullptr) return static_cast<int>(copied);
    if (strstr(line, "ERROR") != nullptr) return -1;
    if (answer == nullptr || size == 0) continue;
    size_t n = strlen(line);
    if (copied + n > size) {
      EXCHANGE_LOG(ANDROID_LOG_ERROR, texts.overflow, static_cast<int>(copied + n), static_cast<int>(size));
      return -1;
    }
    memcpy(answer + copied, line, n);
    copied += n;
  }
}

// Sends `command` on `fd` and stores the answer terminated at its length in `out`.
int AskInto(int fd, const char* command, char* out, size_t size, int timeout_s = 0) {
  int n = modem_send_at(fd, command, out, size - 1, timeout_s);
  if (n >= 0) out[n] = '\0';
  return n;
}

int AppendBit(char* info, size_t size, int n) {
  size_t length = static_cast<size_t>(n);
  if (length + 4 <= size) memcpy(info + length, "BIT", 4);
  return n;
}

int SendToDaemon(const char* name, const char* text) {
  int fd = -1;
  for (int attempt = 1; attempt <= kSocketAttempts && fd < 0; ++attempt) {
    android_platform::SleepMs(10);
    fd = socket_local_client(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (fd >= 0) break;
    if (attempt < kSocketAttempts) {
      LOGE("%s: connect <%s> faild, try again...[%d][%s][%d]\n", name, errno, strerror(errno), __LINE__);
    } else {
      LOGE("%s: connect <%s> faild[%d][%s][%d]\n", name, errno, strerror(errno), __LINE__);
    }
  }
  if (fd < 0) return -1;
  ssize_t n = write(fd, text, strlen(text) + 1);
  if (n > 0) {
    LOGD("%s: send AT cmd success!\n");
  } else {
    LOGE("%s: send AT cmd failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  }
  close(fd);
  return 0;
}

}  // namespace

ModemState& modem_state() { return Modem().state; }
std::mutex& at_channel_lock() { return Modem().at_lock; }

void reset_modem_state() {
  Channel& modem = Modem();
  std::lock_guard<std::mutex> lock(modem.exchange_lock);
  ModemState& s = modem.state;
  for (std::atomic<int>& channel : s.channel_fd) {
    int fd = channel.exchange(-1);
    if (fd >= 0) android_platform::DeviceClose(fd);
  }
  s.channel_count = 0;
  s.modem_ready = 0;
  s.s_modem_conf = 0;
  memset(s.channel_path, 0, sizeof(s.channel_path));
  for (char* answer : {s.modem_version, s.cali_info, s.cali_info1, s.cali_info2}) {
    memset(answer, 0, kModemAnswerBytes);
  }
  memset(s.imei1, 0, sizeof(s.imei1));
  memset(s.imei2, 0, sizeof(s.imei2));
  modem.reader.length = modem.reader.cursor = 0;
}

char* eng_readline(int fd) {
  LineReader& r = Modem().reader;
  if (r.cursor < r.length) {
    if (char* line = TakeLine(r)) return line;
  } else {
    r.length = r.cursor = 0;
  }
  for (;;) {
    if (r.length >= kLineBufferBytes - 1) {
      // A full buffer without a line end: its content is dropped.
      r.length = r.cursor = 0;
    }
    ssize_t n = read(fd, r.buffer + r.length, kLineBufferBytes - 1 - r.length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    r.length += static_cast<size_t>(n);
    r.buffer[r.length] = '\0';
    if (char* line = TakeLine(r)) return line;
  }
}

int modem_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s) {
  Channel& modem = Modem();
  const int channel0 = modem.state.channel_fd[0].load();
  if (fd < 0 && channel0 > 0) fd = channel0;
  if (command == nullptr) {
    LOGE("%s: error param[%d][%s][%d]\n", EINVAL, strerror(EINVAL), __LINE__);
    return -1;
  }
  std::lock_guard<std::mutex> lock(modem.exchange_lock);
  return ExchangeLocked(kModemTexts, fd, command, answer, size, timeout_s);
}

int tel_send_at(int fd, const char* command, char* answer, size_t size, int timeout_s) {
  if (command == nullptr) {
    LOGE("%s: error param\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(Modem().exchange_lock);
  return ExchangeLocked(kTelTexts, fd, command, answer, size, timeout_s);
}

bool modem_answers_ready() { return Modem().state.modem_ready.load(std::memory_order_acquire) != 0; }

const char* test_modem_get_ver() { return modem_answers_ready() ? Modem().state.modem_version : ""; }
int modem_is_lte() { return IsLte() ? 1 : 0; }

int test_modem_getlteconf() { return modem_answers_ready() ? Modem().state.s_modem_conf : 0; }

int at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay) {
  if (volume > 9) volume = 9;
  LOGD("%s: mmitest en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d\n", enable, mode, volume,
       type, format, delay);
  char command[96];
  snprintf(command, sizeof(command), "AT+JXVLOOP=%d,%d,%d,%d,%d,%d", enable, mode, volume, type,
           format, delay);
  modem_send_at(-1, command, nullptr, 0, 0);
  return 0;
}

int at_cmd_change_outindevice(int output, int input) {
  char command[64];
  snprintf(command, sizeof(command), "AT+JXVLOOP=4,,,,,,%d,%d", output, input);
  modem_send_at(-1, command, nullptr, 0, 0);
  return 0;
}

int wcn_send_at(const char* command) { return SendToDaemon("wcnd", command); }
int slogmodem_send(const char* command) { return SendToDaemon("slogmodem", command); }

int flush_wcn_log() {
  wcn_send_at("wcn poweron");
  wcn_send_at("wcn at+flushwcnlog");
  return slogmodem_send("SAVE_LAST_LOG WCN");
}

int modem_init_func() {
  ModemState& s = Modem().state;
  bool lte = IsLte();
  const char* count_property = lte ? "ro.modem.l.count" : "ro.modem.w.count";
  char value[PROPERTY_VALUE_MAX];
  property_get(count_property, value, "");
  const int count = atoi(value);
  snprintf(s.channel_path[0], sizeof(s.channel_path[0]), "%s", lte ? "/dev/stty_lte1" : "/dev/stty_w1");
  snprintf(s.channel_path[1], sizeof(s.channel_path[1]), "%s", lte ? "/dev/stty_lte4" : "/dev/stty_w4");
  LOGD("%s: mmitest get %s = %d\n", count_property, count);
  // Only one or two SIM channels exist: another count is refused before the items see it.
  if (count != 1 && count != 2) return 0;
  s.channel_count = count;
  for (int i = 0; i < count; ++i) {
    // A channel that cannot be opened is retried without end, backing off from 1 ms to 1 s.
    long wait_ms = 1;
    for (;;) {
      int fd = android_platform::DeviceOpen(s.channel_path[i], O_RDWR);
      LOGD("%s: open %s = %d\n", s.channel_path[i], fd);
      if (fd >= 1) {
        s.channel_fd[i] = fd;
        break;
      }
      if (fd >= 0) android_platform::DeviceClose(fd);
      android_platform::SleepMs(wait_ms);
      wait_ms = std::min(wait_ms * 2, 1000L);
    }
  }
  std::lock_guard<std::mutex> lock(at_channel_lock());
  int fd0 = s.channel_fd[0];
  char scratch[kModemAnswerBytes];
  if (modem_send_at(fd0, "AT", scratch, sizeof(scratch), 0) < 0) return 0;
  if (count == 2 && modem_send_at(fd0, "AT+SMMSWAP=0", scratch, sizeof(scratch), 0) < 0) {
    return 0;
  }
  int n = AskInto(fd0, "AT+CGMR", s.modem_version, sizeof(s.modem_version));
  if (n < 0) return 0;
  LOGD("%s: get modem version[%d]: %s\n", n, s.modem_version);
  struct Cali {
    const char* command;
    char* out;
    const char* log;
  } calis[] = {{"AT+SGMR=1,0,3,0", s.cali_info, "%s: get cali info[%d]: %s\n"},
               {"AT+SGMR=1,0,3,1", s.cali_info1, "%s: get cali info1[%d]: %s\n"},
               {"AT+SGMR=1,0,3,3", s.cali_info2, "%s: get cali info2[%d]: %s\n"}};
  for (int i = 0; i < (lte ? 3 : 2); ++i) {
    // Room for "BIT" and the terminator after the answer.
    n = modem_send_at(fd0, calis[i].command, calis[i].out, kModemAnswerBytes - 4, 0);
    if (n < 0) return 0;
    calis[i].out[n] = '\0';
    AppendBit(calis[i].out, kModemAnswerBytes, n);
    LOGD(calis[i].log, n, calis[i].out);
  }
  n = AskInto(fd0, "AT+CGSN", s.imei1, sizeof(s.imei1));
  if (n < 0) return 0;
  LOGD("%s: get imei[%d]: %s\n", n, s.imei1);
  if (count == 2) {
    n = AskInto(s.channel_fd[1], "AT+CGSN", s.imei2, sizeof(s.imei2));
    if (n < 0) return 0;
    LOGD("%s: get imei[%d]: %s\n", n, s.imei2);
  }
  if (!lte) {
    for (int i = 0; i < count; ++i) {
      if (modem_send_at(s.channel_fd[i], "AT+SFUN=2", scratch, sizeof(scratch), 10) < 0) {
        LOGE("%s: AT+SFUN=2 open sim card %d failed\n", i);
      }
    }
  } else {
    char answer[512];
    n = AskInto(fd0, "AT+JXCAPABILITY=51,0", answer, sizeof(answer));
    const char* found = n >= 0 ? strstr(answer, "JXCAPABILITY") : nullptr;
    const char* colon = found != nullptr ? strchr(found, ':') : nullptr;
    if (colon != nullptr) {
      int values[3] = {-1, -1, -1};
      char* p = const_cast<char*>(colon + 1);
      for (int& v : values) {
        char* end = nullptr;
        v = static_cast<int>(strtol(p, &end, 10));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
      }
      if (values[0] == 51 && values[1] == 0) {
        s.s_modem_conf = values[2];
        LOGD("%s: s_modem_conf = %d\n", s.s_modem_conf);
      }
    }
  }
  // Hands the answers over to the items: nothing above is written again.
  s.modem_ready.store(1, std::memory_order_release);
  return 0;
}

#undef EXCHANGE_LOG
