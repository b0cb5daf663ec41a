#include "factory_test/mmibench/result_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "android_platform/paths.h"
#include "base/replace_file.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/mmibench/config.h"

uint8_t pcba_bin[kImageBytes];
uint8_t phone_bin[kImageBytes];
uint8_t pcba_phone = 0;

namespace {

constexpr int kProposedCases[] = {26, 25, 27, 51, 52, 54, 41};

std::mutex& FileMutex() {
  static std::mutex mu;
  return mu;
}

uint8_t* CurrentImage() { return pcba_phone == 1 ? pcba_bin : phone_bin; }

int OpenPhonePath(const char* path, int flags, mode_t mode = 0) {
  return open(android_platform::MapPath(path).c_str(), flags | O_CLOEXEC, mode);
}

// The image of a fresh file: record n = {stage, n, supported flag of case n, not tested};
// the display case is not a board case.
void InitialImage(uint8_t* image, bool board) {
  for (int n = 0; n < kCaseCount; ++n) {
    image[4 * n] = board ? 1 : 0;
    image[4 * n + 1] = static_cast<uint8_t>(n);
    image[4 * n + 2] = static_cast<uint8_t>(test_case_support(n));
    image[4 * n + 3] = RL_NA;
  }
  if (board) image[2] = 0;
}

// Writes a whole image over the file through a synced temporary: a failure or a power cut
// leaves the old file whole, never a cut one. 0, or a negative errno (logged by the caller).
int ReplaceImage(const char* path, const uint8_t* image, mode_t mode) {
  return replace_file_contents(android_platform::MapPath(path).c_str(), image, kImageBytes, mode);
}

// Creates one fresh image file; false (logged) when it could not be created or written. A
// file that is not whole on storage is not left behind, so the next start creates it again.
bool CreateImage(const char* path, bool board) {
  uint8_t image[kImageBytes];
  InitialImage(image, board);
  ReplaceFile file;
  int rc = replace_file_begin(&file, android_platform::MapPath(path).c_str(), 0777);
  if (rc != 0) {
    if (board) {
      LOGE("%s: mmitest,create %s failed.[%d][%s][%d]\n", path, -rc, strerror(-rc), __LINE__);
    } else {
      LOGE("%s: mmitest create %s failed.[%d][%s][%d]\n", path, -rc, strerror(-rc), __LINE__);
    }
    return false;
  }
  rc = replace_file_finish(&file, replace_file_write(&file, image, sizeof(image)));
  if (rc != 0) {
    if (board) {
      LOGE("%s: mmitest %s write_len = %d.[%d][%s][%d]\n", path, 0, -rc, strerror(-rc), __LINE__);
    } else {
      LOGE("%s: mmitest write %s failed! write_len = %d.[%d][%s][%d]\n", path, 0, -rc, strerror(-rc),
           __LINE__);
    }
    return false;
  }
  return true;
}

// A record read from a file is whole when it carries its file's stage and its own case id
// and a supported flag of 0 or 1.
bool RecordIsWhole(const uint8_t* image, int n, bool board) {
  const uint8_t* record = image + 4 * n;
  return record[0] == (board ? 1 : 0) && record[1] == n && record[2] <= 1;
}

// Reads one result file into `image`. A file that is cut or damaged is logged and rebuilt:
// its whole records stay, every other record is made anew from the supported-item list with
// its result not tested, and the overall verdict is cleared (a result is missing); the
// rebuilt image is written back. Without this the missing records would keep whatever the
// image held (zeros in a fresh process: "not supported"), and a phone whose tests never ran
// could pass. False when the read failed.
bool ReadImage(int fd, const char* path, uint8_t* image, bool board) {
  uint8_t read_image[kImageBytes];
  ssize_t len = read(fd, read_image, kImageBytes);
  if (len < 0) return false;
  uint8_t rebuilt[kImageBytes];
  InitialImage(rebuilt, board);
  int damaged = 0;
  for (int n = 0; n < kCaseCount; ++n) {
    if (4 * n + 4 <= len && RecordIsWhole(read_image, n, board)) {
      memcpy(rebuilt + 4 * n, read_image + 4 * n, 4);
    } else {
      ++damaged;
    }
  }
  if (damaged == 0) {
    memcpy(image, read_image, kImageBytes);
    return true;
  }
  rebuilt[kImageBytes - 1] = RL_NA;
  memcpy(image, rebuilt, kImageBytes);
  LOGE("%s: %s damaged, len = %d of %d, %d records rebuilt as not tested\n", path, static_cast<int>(len),
       kImageBytes, damaged);
  struct stat st;
  const mode_t mode = fstat(fd, &st) == 0 ? (st.st_mode & 07777) : 0777;
  const int rc = ReplaceImage(path, image, mode);
  if (rc != 0) LOGE("%s: write %s failed,len = %d[%d][%s][%d]\n", path, 0, -rc, strerror(-rc), __LINE__);
  return true;
}

bool Exists(const char* path) { return access(android_platform::MapPath(path).c_str(), F_OK) == 0; }

}  // namespace

bool is_proposed_case(int case_id) {
  for (int id : kProposedCases) {
    if (id == case_id) return true;
  }
  return false;
}

void save_result(uint8_t case_id, uint8_t verdict) {
  if (verdict != RL_PASS && verdict != RL_FAIL) return;
  if (case_id >= kCaseCount) return;
  CurrentImage()[4 * case_id + 3] = verdict;
  if (is_proposed_case(case_id)) pcba_bin[4 * case_id + 3] = verdict;
}

void update_overall_verdict(uint8_t* image) {
  int counted = 0;
  int passed = 0;
  for (int n = 0; n < kCaseCount - 1; ++n) {
    const uint8_t* record = image + 4 * n;
    if (record[2] != 1 || is_proposed_case(record[1])) continue;
    ++counted;
    if (record[3] == RL_FAIL) {
      image[kImageBytes - 1] = RL_FAIL;
      return;
    }
    if (record[3] == RL_PASS) ++passed;
  }
  // With no counted case the verdict stays as it was: an untested phone is never PASS.
  if (counted > 0 && passed == counted) image[kImageBytes - 1] = RL_PASS;
}

void write_bin(const char* path) {
  int fd = OpenPhonePath(path, O_RDWR);
  if (fd < 0) {
    LOGE("%s: mmitest open %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    return;
  }
  struct stat st;
  const mode_t mode = fstat(fd, &st) == 0 ? (st.st_mode & 07777) : 0777;
  close(fd);
  std::lock_guard<std::mutex> lock(FileMutex());
  uint8_t* image = CurrentImage();
  update_overall_verdict(image);
  // The image replaces the file whole: a cut write would leave records that read as not
  // supported.
  const int rc = ReplaceImage(path, image, mode);
  if (rc != 0) {
    LOGE("%s: write %s failed,len = %d[%d][%s][%d]\n", path, 0, -rc, strerror(-rc), __LINE__);
  } else {
    LOGD("%s: %s pcba_phone = %d,len = %d\n", path, pcba_phone, kImageBytes);
  }
}

void read_bin() {
  int phone_fd = OpenPhonePath(kPhoneResultFile, O_RDWR);
  if (phone_fd < 0) {
    LOGE("%s: mmitest open %s failed[%d][%s][%d]\n", kPhoneResultFile, errno, strerror(errno),
         __LINE__);
    return;
  }
  std::lock_guard<std::mutex> lock(FileMutex());
  if (!ReadImage(phone_fd, kPhoneResultFile, phone_bin, false)) {
    LOGE("%s: read %s failed,len = %d[%d][%s][%d]\n", kPhoneResultFile, -1, errno, strerror(errno),
         __LINE__);
  } else {
    int pcba_fd = OpenPhonePath(kPcbaResultFile, O_RDWR);
    if (pcba_fd < 0) {
      LOGE("%s: mmitest open %s failed[%d][%s][%d]\n", kPcbaResultFile, errno, strerror(errno),
           __LINE__);
    } else {
      if (!ReadImage(pcba_fd, kPcbaResultFile, pcba_bin, true)) {
        LOGE("%s: read %s failed, len = %d[%d][%s][%d]\n", kPcbaResultFile, -1, errno, strerror(errno),
             __LINE__);
      }
      close(pcba_fd);
    }
  }
  close(phone_fd);
}

void test_result_mkdir() {
  if (chmod(android_platform::MapPath("/productinfo").c_str(), 0777) != 0) {
    LOGE("%s: mmitest chmod /productinfo failed.[%d][%s][%d]\n", errno, strerror(errno),
         __LINE__);
    return;
  }
  if (!Exists(kPcbaResultFile) && !CreateImage(kPcbaResultFile, true)) return;
  if (!Exists(kPhoneResultFile)) CreateImage(kPhoneResultFile, false);
}
