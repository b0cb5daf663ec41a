#include "factory_test/mmibench/result_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "android_platform/paths.h"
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

bool WriteAll(int fd, const uint8_t* data, size_t size, ssize_t* written) {
  *written = write(fd, data, size);
  return *written == static_cast<ssize_t>(size);
}

// Creates one fresh image file; false (logged) when it could not be created or written.
bool CreateImage(const char* path, uint8_t stage, bool board) {
  uint8_t image[kImageBytes];
  for (int n = 0; n < kCaseCount; ++n) {
    image[4 * n] = stage;
    image[4 * n + 1] = static_cast<uint8_t>(n);
    image[4 * n + 2] = static_cast<uint8_t>(test_case_support(n));
    image[4 * n + 3] = RL_NA;
  }
  if (board) image[2] = 0;  // the display case is not a board case
  int fd = OpenPhonePath(path, O_RDWR | O_CREAT | O_EXCL, 0777);
  if (fd < 0) {
    if (board) {
      LOGE("%s: mmitest,create %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    } else {
      LOGE("%s: mmitest create %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    }
    return false;
  }
  ssize_t written = 0;
  bool ok = WriteAll(fd, image, sizeof(image), &written);
  if (!ok) {
    if (board) {
      LOGE("%s: mmitest %s write_len = %d.[%d][%s][%d]\n", path, static_cast<int>(written), errno,
           strerror(errno), __LINE__);
    } else {
      LOGE("%s: mmitest write %s failed! write_len = %d.[%d][%s][%d]\n", path,
           static_cast<int>(written), errno, strerror(errno), __LINE__);
    }
  } else if (fsync(fd) != 0) {
    // Not on storage: after a power cut the file could be empty, and an existing file is
    // never created again.
    LOGE("%s: fsync %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    LOGE("%s: close %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    ok = false;
  }
  return ok;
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
  {
    std::lock_guard<std::mutex> lock(FileMutex());
    uint8_t* image = CurrentImage();
    update_overall_verdict(image);
    ssize_t len = pwrite(fd, image, kImageBytes, 0);
    if (len != kImageBytes) {
      LOGE("%s: write %s failed,len = %d[%d][%s][%d]\n", path, static_cast<int>(len), errno,
           strerror(errno), __LINE__);
    } else if (fsync(fd) != 0) {
      // The verdicts may not be on storage: logged as the failed write it is.
      LOGE("%s: fsync %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    } else {
      LOGD("%s: %s pcba_phone = %d,len = %d\n", path, pcba_phone, static_cast<int>(len));
    }
  }
  if (close(fd) != 0) LOGE("%s: close %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
}

void read_bin() {
  int phone_fd = OpenPhonePath(kPhoneResultFile, O_RDWR);
  if (phone_fd < 0) {
    LOGE("%s: mmitest open %s failed[%d][%s][%d]\n", kPhoneResultFile, errno, strerror(errno),
         __LINE__);
    return;
  }
  std::lock_guard<std::mutex> lock(FileMutex());
  ssize_t len = read(phone_fd, phone_bin, kImageBytes);
  if (len < 0) {
    LOGE("%s: read %s failed,len = %d[%d][%s][%d]\n", kPhoneResultFile, static_cast<int>(len),
         errno, strerror(errno), __LINE__);
  } else {
    // A file shorter than an image keeps the rest of its image as it was in memory; the cut
    // file is damage, so it is logged.
    if (len < kImageBytes) {
      LOGE("%s: read %s short, len = %d of %d\n", kPhoneResultFile, static_cast<int>(len), kImageBytes);
    }
    int pcba_fd = OpenPhonePath(kPcbaResultFile, O_RDWR);
    if (pcba_fd < 0) {
      LOGE("%s: mmitest open %s failed[%d][%s][%d]\n", kPcbaResultFile, errno, strerror(errno),
           __LINE__);
    } else {
      len = read(pcba_fd, pcba_bin, kImageBytes);
      if (len < 0) {
        LOGE("%s: read %s failed, len = %d[%d][%s][%d]\n", kPcbaResultFile,
             static_cast<int>(len), errno, strerror(errno), __LINE__);
      } else if (len < kImageBytes) {
        LOGE("%s: read %s short, len = %d of %d\n", kPcbaResultFile, static_cast<int>(len), kImageBytes);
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
  if (!Exists(kPcbaResultFile) && !CreateImage(kPcbaResultFile, 1, true)) return;
  if (!Exists(kPhoneResultFile)) CreateImage(kPhoneResultFile, 0, false);
}
