#include "factory_test/remotebench/camera_i2c.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/kernel_modules.h"
#include "android_platform/paths.h"
#include "cutils/properties.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr char kModuleFile[] = "/system/lib/modules/remotebench.ko";
constexpr char kModuleName[] = "remotebench";
constexpr char kDriverDevice[] = "/dev/remotebench";
constexpr int kUnloadTries = 10;

constexpr char kCameraPrefix[] = "camera";
const char* const kVariantProperties[] = {"ro.hardware", "ro.product.board", "ro.board.platform", "ro.arch"};
constexpr char kVendorHw[] = "/vendor/lib/hw";
constexpr char kSystemHw[] = "/system/lib/hw";

bool Readable(const char* phone_path) { return access(android_platform::MapPath(phone_path).c_str(), R_OK) == 0; }

}  // namespace

// ---- test driver ------------------------------------------------------------------------

TestDriver::~TestDriver() {
  if (fd_ >= 0) android_platform::DeviceClose(fd_);
}

int TestDriver::drvOpen() {
  if (fd_ >= 0) {
    ++open_count_;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): already opened: cnt = %d\n", __func__, open_count_);
    return 0;
  }
  std::ifstream in(android_platform::MapPath(kModuleFile), std::ios::binary);
  if (!in) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): load file '%s' fail: %s\n", "insmod", kModuleFile,
           std::strerror(errno != 0 ? errno : ENOENT));
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): install driver '%s' error!\n", __func__, kModuleFile);
    return -1;
  }
  {
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (android_platform::InitModule(image.data(), image.size(), "") != 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): init_module '%s' fail: %s\n", "insmod", kModuleFile,
             std::strerror(errno));
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): install driver '%s' error!\n", __func__, kModuleFile);
      return -1;
    }
  }  // the file image is freed here
  android_platform::SleepMs(100);
  fd_ = android_platform::DeviceOpen(kDriverDevice, O_RDWR);
  if (fd_ >= 0) {
    open_count_ = 1;
    return 0;
  }
  rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): open '%s' error: %s\n", __func__, kDriverDevice, std::strerror(errno));
  int rc = -1;
  for (int tries = 0; tries < kUnloadTries; ++tries) {
    rc = android_platform::DeleteModule(kModuleName, O_NONBLOCK);
    if (rc == 0 || errno != EAGAIN) break;
    android_platform::SleepMs(500);
  }
  if (rc != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Unable to unload driver module \"%s\": %s\n", "rmmod", kModuleName,
           std::strerror(errno));
  }
  return -2;
}

int TestDriver::drvI2CRead(int bus, int address, int reg, uint8_t* value) {
  if (fd_ < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): uninialize!\n", __func__);
    return -1;
  }
  // The whole block is zeroed: the driver sees no stale stack bytes.
  uint8_t block[android_platform::kTestDriverBlockBytes] = {};
  block[0] = static_cast<uint8_t>(bus);
  block[2] = static_cast<uint8_t>(address);
  block[3] = static_cast<uint8_t>(address >> 8);
  block[4] = static_cast<uint8_t>(reg);
  block[5] = static_cast<uint8_t>(reg >> 8);
  block[6] = 8;
  block[9] = 4;
  const int rc = android_platform::DeviceIoctl(fd_, android_platform::kTestDriverI2cRead, block);
  if (rc < 0) rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): ioctl error: %s\n", __func__, std::strerror(errno));
  *value = block[10];
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): data = 0x%x, 0x%x\n", __func__, block[10], block[11]);
  return rc;
}

void TestDriver::drvClose() {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "[ %s ++ ]\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "[ %s -- ]\n", __func__);
}

int testIIC(TestDriver& driver, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  int result = -1;
  if (len >= 4 && rsp_size >= 2) {
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "addr = %02X, reg = %02X, bus = %02X, ack = %d\n", payload[0], payload[1],
           payload[2], payload[3]);
    uint8_t value = 0;
    if (driver.drvOpen() == 0 && driver.drvI2CRead(payload[2], payload[0], payload[1], &value) >= 0) {
      rsp[0] = 0;
      rsp[1] = value;
      result = 2;
    }
    driver.drvClose();
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

// ---- camera -----------------------------------------------------------------------------

int find_cam_lib_path(char* path, size_t size) {
  if (path == nullptr || size == 0) return 1;
  for (const char* property : kVariantProperties) {
    char variant[PROPERTY_VALUE_MAX] = {};
    if (property_get(property, variant, "") <= 0 || variant[0] == '\0') continue;
    for (const char* dir : {kVendorHw, kSystemHw}) {
      std::snprintf(path, size, "%s/%s.%s.so", dir, kCameraPrefix, variant);
      if (Readable(path)) return 0;
    }
  }
  std::snprintf(path, size, "%s/%s.default.so", kVendorHw, kCameraPrefix);
  if (!Readable(path)) std::snprintf(path, size, "%s/%s.default.so", kSystemHw, kCameraPrefix);
  return 0;
}

int CameraTest::loadlibrary_camera_so() {
  char path[200];
  find_cam_lib_path(path, sizeof(path));
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s(): path =%s\n\n", __func__, path);
  void* lib = dlopen(android_platform::MapPath(path).c_str(), RTLD_NOW);
  if (lib == nullptr) {
    const char* error = dlerror();
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): load:module=%s \n %s", __func__, path,
           error != nullptr ? error : "unknow");
    return -1;
  }
  read_buf_ = reinterpret_cast<ReadBuf>(dlsym(lib, "remotebench_read_cam_buf"));
  if (read_buf_ == nullptr) {
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): atcamera_get_image_from_buf is null\n", __func__);
    return -1;
  }
  init_ = reinterpret_cast<Init>(dlsym(lib, "remotebench_camera_init"));
  if (init_ == nullptr) {
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): eng_tst_camera_init is null\n", __func__);
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "eng_tst_camera_init.");
  deinit_ = reinterpret_cast<Deinit>(dlsym(lib, "remotebench_camera_deinit"));
  if (deinit_ == nullptr) {
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): eng_tst_camera_init is null\n", __func__);
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "eng_tst_camera_deinit.");
  return 0;
}

int CameraTest::testmipiCamParal(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  if (len < 1) return -1;
  const int p0 = payload[0];
  const int p1 = len >= 2 ? payload[1] : 0;
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag,
         "testmipiCamParal  data[0] = %d, data[1] = %d,  rsp_size =%d, sensor_id=%d \n\n", p0, p1, rsp_size,
         sensor_id_);
  if ((p0 == 4 || p0 == 0x20) && len < 2) return -1;
  auto frame = std::make_unique<uint8_t[]>(kFrameBytes);  // freed before the answer
  int result = 0;
  switch (p0) {
    case 1:
      result = loadlibrary_camera_so() == 0 && init_(sensor_id_, 0, 0) >= 0 ? 0 : -1;
      break;
    case 2: {
      void* buf = frame.get();
      int size = 0;
      if (read_buf_ == nullptr || rsp_size < kAnswerBytes || read_buf_(&buf, kFrameBytes, &size) < 0 ||
          buf == nullptr) {
        result = -1;
        break;
      }
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testmipiCamParal  rec_image_size = %d\n\n", size);
      std::memcpy(rsp, buf, kAnswerBytes);
      result = kAnswerBytes;
      break;
    }
    case 3:
      sensor_id_ = 0;
      result = deinit_ != nullptr && deinit_() >= 0 ? 0 : -1;
      break;
    case 4:
      sensor_id_ = p1;
      break;
    case 0x20:
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]", "skd_testCamParal");
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testCamParal  data[0] = %d, sensor_id=%d", p0, sensor_id_);
      if (loadlibrary_camera_so() == 0) {  // without the library there is no entry point to call
        if (p1 == 3) {
          deinit_();
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testCamParal close.........");
          if (input_close_) input_close_();
        } else if (p1 == 1) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testCamParal test camera 1");
        } else if (p1 == 0) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testCamParal test camera 0");
        }
      }
      rsp[0] = 0;
      result = 1;
      break;
    default:
      break;
  }
  return result;
}

}  // namespace remotebench
