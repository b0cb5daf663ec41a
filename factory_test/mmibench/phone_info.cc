/*
 * Builds and draws the software version screen and the paged phone information screen.
 * checkPhaseValue decodes the phase-check record from miscdata into one process-wide state; the
 * serial-number getters and getTestsAndResult then answer from that state without touching
 * storage, so checkPhaseValue has to run before them. phone_info_list makes that call itself, adds
 * the MAC addresses, IMEIs and UID, and returns coloured lines, which test_phone_info_show fetches
 * once and draws page by page. Unreadable serial numbers, station results or UID become texts such
 * as "Invalid sn1" or "NOT TEST" rather than error returns.
 */
#include "factory_test/mmibench/phone_info.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "android_platform/paths.h"
#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/mac_address.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

// Where the fields of one record layout lie.
struct PhaseLayout {
  size_t size;
  size_t sn_offset[2];
  size_t sn_length;
  size_t count_offset;
  size_t names_offset;
  // Slots are fixed: name i starts at names_offset + i * name_length, so name 2 of the 256-byte
  // layout starts at 76.
  size_t name_length;
  // Also the end of the name table, which bounds how many names are read.
  size_t sign_offset;
  size_t item_offset;
  size_t bits_bytes;  // 2 or 4
};

// The fields must not overlap: in the 256-byte layout the serial numbers fill bytes 4 to 51, the
// count 52 to 55 and the two bit words 252 to 255.
constexpr PhaseLayout kLayout256 = {256, {4, 28}, 24, 52, 56, 10, 252, 254, 2};
constexpr PhaseLayout kLayout492 = {492, {4, 68}, 64, 132, 136, 15, 484, 488, 4};

// Tried in this order; the first node that opens is the one read, even if its text turns out to
// hold no ID.
constexpr const char* kUidNodes[] = {"/sys/class/misc/kwel_efuse_otp/uid",
                                     "/sys/class/misc/kwel_otp_ap_efuse/uid"};

// Built on first use and not locked, so it relies on the main-thread rule of the header.
PhaseCheck& State() {
  static PhaseCheck state;
  return state;
}

// Assembles from the highest byte down, whatever the host's byte order: the bytes 34 12 give
// 0x1234.
uint32_t LittleEndian(const uint8_t* p, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

// The text of a fixed field: up to its first zero byte or its length.
std::string Field(const uint8_t* p, size_t length) {
  const char* text = reinterpret_cast<const char*>(p);
  // A full field has no terminator; strnlen stops at the field's end instead of running into the
  // next one.
  return std::string(text, strnlen(text, length));
}

// The cast keeps bytes of 0x80 and up from reaching isalnum as negative values, which is
// undefined; the last test then refuses them in any locale. A field of 0xFF bytes is therefore no
// text.
bool StartsAlphanumeric(const std::string& text) {
  return !text.empty() && isalnum(static_cast<unsigned char>(text[0])) && static_cast<unsigned char>(text[0]) < 0x80;
}

std::string MiscPath() {
  char dir[PROPERTY_VALUE_MAX];
  property_get("ro.product.partitionpath", dir, "");
  char path[512];
  size_t n = strlen(dir);
  // A slash is added unless the property already ends in one. With the property unset the path is
  // "/miscdata".
  snprintf(path, sizeof(path), "%s%smiscdata", dir, n > 0 && dir[n - 1] == '/' ? "" : "/");
  return path;
}

// Reads `size` bytes from the start of `path`; false when it cannot be opened or is short.
bool ReadStart(const std::string& path, uint8_t* out, size_t size) {
  int fd = open(android_platform::MapPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOGE("%s: fail to open miscdata! %d IN[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
    return false;
  }
  size_t got = 0;
  // read may return fewer bytes than asked, so the loop goes on until the buffer is full. End of
  // file or an error other than EINTR leaves `got` short, and the result is false.
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

void Copy(const std::string& text, char* out, size_t size) {
  if (size == 0) return;
  snprintf(out, size, "%s", text.c_str());
}

// An invalid record and a field that does not start with an ASCII letter or digit give the same
// `invalid` text; the log line tells them apart.
void SerialNumber(const std::string& field, const char* invalid, const char* logs[3], char* out,
                  size_t size) {
  const PhaseCheck& s = State();
  if (!s.valid) {
    LOGD(logs[0]);
    Copy(invalid, out, size);
  } else if (!StartsAlphanumeric(field)) {
    LOGD(logs[1]);
    Copy(invalid, out, size);
  } else {
    LOGD(logs[2]);
    Copy(field, out, size);
  }
}

}  // namespace

// Refers to the live state, so a later checkPhaseValue changes what the caller holds.
const PhaseCheck& phase_check() { return State(); }

// The bit is inverted: with test_sign 0x4, station 2 returns false and stations 0 and 1 return
// true. The range test comes first because shifting by a negative count or by 32 and more is
// undefined.
bool isStationTest(int index, uint32_t test_sign) {
  bool not_tested = index >= 0 && index < 32 && ((test_sign >> index) & 1u) != 0;
  LOGD("%s: station %d tested: %d\n", index, not_tested ? 0 : 1);
  return !not_tested;
}

// Looks at the item bit alone, which can be clear for an untested station too, so
// getTestsAndResult asks isStationTest first.
bool isStationPass(int index, uint32_t item) {
  bool failed = index >= 0 && index < 32 && ((item >> index) & 1u) != 0;
  LOGD("%s: station %d passed: %d\n", index, failed ? 0 : 1);
  return !failed;
}

bool checkPhaseValue() {
  PhaseCheck& s = State();
  // Cleared before anything is read, so a failed read cannot leave serial numbers or station names
  // of an earlier one behind.
  s = PhaseCheck{};
  std::string path = MiscPath();
  LOGD("%s: misc_path: %s\n", path.c_str());
  uint8_t magic_bytes[4];
  const PhaseLayout* layout = nullptr;
  // The magic picks the layout; the record is then read again from its first byte, which is why
  // the layouts' offsets count the magic.
  if (ReadStart(path, magic_bytes, sizeof(magic_bytes))) {
    uint32_t magic = LittleEndian(magic_bytes, 4);
    if (magic == kPhaseMagic256a || magic == kPhaseMagic256b) layout = &kLayout256;
    if (magic == kPhaseMagic492) layout = &kLayout492;
  }
  uint8_t record[492];
  // A record shorter than its layout is refused like an unknown one.
  if (layout != nullptr && ReadStart(path, record, layout->size)) {
    s.valid = true;
    s.sn_length = static_cast<int>(layout->sn_length);
    s.sn1 = Field(record + layout->sn_offset[0], layout->sn_length);
    s.sn2 = Field(record + layout->sn_offset[1], layout->sn_length);
    s.station_count = static_cast<int32_t>(LittleEndian(record + layout->count_offset, 4));
    // Whole name slots before the sign word: (252 - 56) / 10 = 19, or (484 - 136) / 15 = 23. A
    // count of 30 in the smaller layout yields 19 names, while station_count keeps the 30.
    size_t room = (layout->sign_offset - layout->names_offset) / layout->name_length;
    size_t names = s.station_count > 0 ? static_cast<size_t>(s.station_count) : 0;
    if (names > room) names = room;
    if (names > kMaxStationLines) names = kMaxStationLines;
    for (size_t i = 0; i < names; ++i) {
      s.station_names.push_back(Field(record + layout->names_offset + i * layout->name_length, layout->name_length));
      LOGD("%s: pStationName[%d]= %s; %d IN\n\n", static_cast<int>(i), s.station_names.back().c_str(), __LINE__);
    }
    s.test_sign = LittleEndian(record + layout->sign_offset, layout->bits_bytes);
    s.item = LittleEndian(record + layout->item_offset, layout->bits_bytes);
    LOGD("%s: StationNum = %d; iTestSign: %u; iItem: %u; %d IN \n\n", s.station_count, s.test_sign, s.item,
         __LINE__);
  }
  LOGD("%s: mmitest phase_check=%s\n", s.valid ? "Valid" : "Invalid");
  return s.valid;
}

std::vector<InfoEntry> getTestsAndResult() {
  const PhaseCheck& s = State();
  std::vector<InfoEntry> lines;
  if (!s.valid || s.station_count == 0) {
    LOGD("%s: mmitest out of Result1\n");
    lines.push_back({CL_RED, "NOT TEST"});
    return lines;
  }
  // A negative count gives no lines at all, unlike a count of zero.
  if (s.station_count < 0) return lines;
  // The first name stands for the whole table: if it is not text, no station is listed.
  if (s.station_names.empty() || !StartsAlphanumeric(s.station_names[0])) {
    LOGD("%s: mmitest out of Result2 %d IN\n", __LINE__);
    lines.push_back({CL_RED, "NOT TEST"});
    return lines;
  }
  for (size_t i = 0; i < s.station_names.size(); ++i) {
    int index = static_cast<int>(i);
    const char* result = "NOT TEST";
    int colour = CL_WHITE;
    if (isStationTest(index, s.test_sign)) {
      bool pass = isStationPass(index, s.item);
      result = pass ? "PASS" : "FAILED";
      colour = pass ? CL_GREEN : CL_RED;
    }
    char text[64];
    snprintf(text, sizeof(text), "%s %s\n", s.station_names[i].c_str(), result);
    lines.push_back({colour, text});
  }
  return lines;
}

void getSn1(char* out, size_t size) {
  static const char* logs[3] = {"%s: mmitest out of sn11\n", "%s: mmitest out of sn12\n", "%s: mmitest out of sn13\n"};
  SerialNumber(State().sn1, "Invalid sn1", logs, out, size);
}

void getSn2(char* out, size_t size) {
  static const char* logs[3] = {"%s: mmitest out of sn21\n", "%s: mmitest out of sn22\n", "%s: mmitest out of sn23\n"};
  SerialNumber(State().sn2, "Invalid sn2", logs, out, size);
}

void getUid(char* out, size_t size) {
  // Written first, so the early returns below leave "Invalid" in `out`.
  Copy("Invalid", out, size);
  int fd = -1;
  const char* node = nullptr;
  for (const char* candidate : kUidNodes) {
    fd = open(android_platform::MapPath(candidate).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      node = candidate;
      break;
    }
  }
  LOGD("%s: fd: %d! %d IN\n", fd, __LINE__);
  if (fd < 0) {
    LOGE("%s: can't get fstat! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
    return;
  }
  // One byte more than is read, so the text is terminated even when 50 bytes arrive.
  char data[51] = {};
  ssize_t n = read(fd, data, 50);
  close(fd);
  if (n < 0) n = 0;
  data[n] = '\0';
  LOGD("%s: %s data read ret: %d, size: %d, data: %s\n", node, static_cast<int>(n), 50, data);
  // The ID follows the first ':' and the one character after it, up to the line's end.
  const char* colon = strchr(data, ':');
  // With the colon as the last character, colon + 2 would lie past the terminator. For "UID: 0A1B"
  // the colon is at 3 and the copy starts at 5, giving "0A1B".
  if (colon == nullptr || colon[1] == '\0') return;
  const char* start = colon + 2;
  std::string uid(start, strcspn(start, "\r\n"));
  if (uid.size() > kUidChars) uid.resize(kUidChars);
  LOGD("%s: mmitest out of uid: %s! uid length: %d! %d IN\n", uid.c_str(), static_cast<int>(uid.size()), __LINE__);
  if (!StartsAlphanumeric(uid)) {
    LOGD("%s: mmitest out of uid: %s! %d IN\n", uid.c_str(), __LINE__);
    return;
  }
  Copy(uid, out, size);
}

int test_version_show() {
  ui_fill_locked();
  ui_show_title("=== Phone Software Version ===");
  ui_set_color(CL_WHITE);
  char value[PROPERTY_VALUE_MAX];
  char text[300];
  property_get("ro.product.model", value, "");
  snprintf(text, sizeof(text), "BB Chip: %s", value);
  int row = ui_show_text(2, 0, text) + 1;
  property_get("ro.build.version.release", value, "");
  snprintf(text, sizeof(text), "Android Version:%s", value);
  row = ui_show_text(row, 0, text) + 1;
  int fd = open(android_platform::MapPath("/proc/version").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOGE("%s: open %s fail![%d][%s][%d]\n", "/proc/version", errno, strerror(errno), __LINE__);
  } else {
    char kernel[257] = {};
    ssize_t n = read(fd, kernel, 256);
    if (n < 0) {
      LOGE("%s: read error[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
      kernel[0] = '\0';
    }
    close(fd);
    LOGD("%s: kernelver: %s\n", kernel);
    row = ui_show_text(row, 0, kernel) + 1;
  }
  const char* modem = test_modem_get_ver();
  LOGD("%s: modemver: %s\n", modem);
  ui_show_text(row, 0, modem);
  gr_flip();
  // Other results are ignored, so the screen stays until RL_FAIL comes.
  while (ui_handle_button(nullptr, nullptr, "Back") != RL_FAIL) {
  }
  return 0;
}

std::vector<InfoEntry> phone_info_list() {
  uint8_t mac[6] = {};
  generate_bt_mac(mac);
  std::string bt = mac_to_text(mac);
  LOGD("%s: mmitest info_show Local MAC address:%s\n", bt.c_str());
  // Reuses the buffer, so the Bluetooth text has to be made before this call. From here on `mac`
  // holds the WIFI address, which the check in the list below depends on.
  generate_wifi_mac(mac);
  std::string wifi = mac_to_text(mac);
  LOGD("%s: mmitest info_show Local MAC address:%s\n", wifi.c_str());
  checkPhaseValue();
  char sn1[80], sn2[80], uid[64];
  getSn1(sn1, sizeof(sn1));
  LOGD("%s: mmitest sn1=%s\n", sn1);
  getSn2(sn2, sizeof(sn2));
  LOGD("%s: mmitest sn2=%s\n", sn2);
  getUid(uid, sizeof(uid));
  // The IMEIs are the start-up thread's until it has completed: empty before.
  const ModemState& modem = modem_state();
  const bool ready = modem_answers_ready();
  auto imei = [ready](const char* text, size_t size) {
    return ready ? std::string(text, strnlen(text, size)) : std::string();
  };
  // The red colour depends on the exact texts getSn1 and getSn2 write on failure, so both places
  // have to change together. The WIFI address is refused when the lowest bit of its first byte,
  // the multicast mark, is set: 0x01 is invalid, 0x02 is accepted.
  std::vector<InfoEntry> list = {
      {CL_WHITE, "SN:"},
      {strcmp(sn1, "Invalid sn1") == 0 ? CL_RED : CL_GREEN, sn1},
      {strcmp(sn2, "Invalid sn2") == 0 ? CL_RED : CL_GREEN, sn2},
      {CL_WHITE, "IMEI:"},
      {CL_GREEN, imei(modem.imei1, sizeof(modem.imei1))},
      {CL_GREEN, imei(modem.imei2, sizeof(modem.imei2))},
      {CL_WHITE, "Bluetooth Mac:"},
      {CL_GREEN, bt},
      {CL_WHITE, "WIFI Mac:"},
      (mac[0] & 1u) != 0 ? InfoEntry{CL_RED, "Invalid WIFI Mac"} : InfoEntry{CL_GREEN, wifi},
      {CL_WHITE, "Phasecheck Result:"},
  };
  for (InfoEntry& line : getTestsAndResult()) list.push_back(std::move(line));
  list.push_back({CL_WHITE, "UID:"});
  list.push_back({CL_GREEN, uid});
  return list;
}

int test_phone_info_show() {
  ui_fill_locked();
  ui_show_title("> Phone Info Test");
  ui_set_color(CL_WHITE);
  // Turning pages does not read the sources again. The fixed entries keep the list from being
  // empty, so list[index] below exists even without station lines.
  const std::vector<InfoEntry> list = phone_info_list();

  const int max_rows = ui_layout().max_rows;
  const bool paged = static_cast<int>(list.size()) >= max_rows;
  size_t page_start = 0;
  for (;;) {
    size_t index = page_start;
    int row = 2;
    for (;;) {
      ui_set_color(list[index].colour);
      row = ui_show_text(row, 0, list[index].text.c_str());
      // Tested after drawing, so `index` is left on the last entry shown and a page holds at least
      // one.
      if (index + 1 >= list.size() || row - 2 >= max_rows) break;
      ++index;
    }
    gr_flip();
    int key = ui_wait_button(nullptr, paged ? "Next" : nullptr, "Back");
    if (key == KEY_VIR_NEXT_PAGE || key == KEY_VOLUMEDOWN) {
      ui_fill_locked();
      ui_set_color(CL_TITLE_BG);
      ui_show_title("> Phone Info Test");
      // With 14 entries, a page that ended at index 9 is followed by one starting at 10; once
      // index 13 was shown, 14 >= 14 leads back to the first page.
      if (index + 1 >= list.size()) {
        page_start = 0;
        LOGD("%s: turn to the first page\n");
      } else {
        page_start = index + 1;
        LOGD("%s: turn to the next page\n");
      }
    } else if (key == KEY_VIR_FAIL || key == KEY_POWER || key == KEY_BACK) {
      LOGD("%s: exist\n");
      return 0;
    } else {
      // page_start is unchanged, so the same page is drawn again.
      LOGE("%s: the key is unexpected![%d][%s][%d]\n", key, "", __LINE__);
    }
  }
}
