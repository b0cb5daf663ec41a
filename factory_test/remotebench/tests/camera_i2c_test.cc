#include "factory_test/remotebench/camera_i2c.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/kernel_modules.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/tests/frame.h"
#include "sys/system_properties.h"
#include "sys/system_properties_testing.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

class CameraI2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    platform_testing::ClearSystemProperties();
    android_platform_testing::ResetKernelModules();
    android_platform::SetTimeScale(0.001);
  }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  void InstallCamera(const char* built, const std::string& phone_path) {
    std::filesystem::create_directories(root_.Host(std::filesystem::path(phone_path).parent_path().string()));
    std::filesystem::copy_file(built, root_.Host(phone_path));
  }
  std::string CameraCalls(const std::string& phone_path) {
    void* lib = dlopen(root_.Host(phone_path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return "(not loaded)";
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(lib, "test_camera_calls"));
    std::string text = calls();
    dlclose(lib);
    return text;
  }
  int Send(CameraTest& cam, std::vector<uint8_t> payload) {
    return cam.testmipiCamParal(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }

  factory_testing::FactoryRoot root_{false};
  uint8_t rsp_[2048] = {};
};

TEST_F(CameraI2cTest, LibraryPathFollowsTheVariantPropertiesThenTheDefaults) {
  char path[200];
  EXPECT_EQ(find_cam_lib_path(nullptr, 0), 1);
  EXPECT_EQ(find_cam_lib_path(path, sizeof(path)), 0);
  EXPECT_STREQ(path, "/system/lib/hw/camera.default.so");  // nothing readable: the last choice
  root_.Write("/vendor/lib/hw/camera.default.so", "x");
  find_cam_lib_path(path, sizeof(path));
  EXPECT_STREQ(path, "/vendor/lib/hw/camera.default.so");

  __system_property_set("ro.hardware", "missing");
  __system_property_set("ro.board.platform", "sc98");
  root_.Write("/system/lib/hw/camera.sc98.so", "x");
  find_cam_lib_path(path, sizeof(path));
  EXPECT_STREQ(path, "/system/lib/hw/camera.sc98.so");
  root_.Write("/vendor/lib/hw/camera.sc98.so", "x");
  find_cam_lib_path(path, sizeof(path));
  EXPECT_STREQ(path, "/vendor/lib/hw/camera.sc98.so");
}

TEST_F(CameraI2cTest, StartGrabAndStopASelectedSensor) {
  const std::string lib = "/vendor/lib/hw/camera.default.so";
  InstallCamera(TEST_CAMERA_FILE, lib);
  CameraTest cam(nullptr);
  EXPECT_EQ(Send(cam, {4, 1}), 0);
  EXPECT_EQ(cam.sensor_id(), 1);
  EXPECT_EQ(Send(cam, {1, 0}), 0);
  EXPECT_EQ(Send(cam, {2, 0}), 768);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(rsp_[767], static_cast<uint8_t>(767 + 1));
  EXPECT_EQ(Send(cam, {3, 0}), 0);
  EXPECT_EQ(cam.sensor_id(), 0);
  EXPECT_EQ(Send(cam, {9, 0}), 0);
  EXPECT_EQ(CameraCalls(lib), "init 1;read 614400;deinit;");

  EXPECT_EQ(Send(cam, {4, 9}), 0);
  EXPECT_EQ(Send(cam, {1, 0}), -1);  // the library refuses sensor 9
  EXPECT_EQ(Send(cam, {4}), -1);     // no sensor byte
  EXPECT_EQ(Send(cam, {}), -1);
}

TEST_F(CameraI2cTest, MissingLibraryOrEntryFailsAndSkdStepAnswersOne) {
  std::vector<std::string> closes;
  CameraTest cam([&closes] { closes.push_back("inputClose"); });
  EXPECT_EQ(Send(cam, {1, 0}), -1);
  EXPECT_TRUE(Logged("load:module=/system/lib/hw/camera.default.so"));
  EXPECT_EQ(Send(cam, {2, 0}), -1);
  EXPECT_EQ(Send(cam, {3, 0}), -1);
  EXPECT_EQ(Send(cam, {0x20, 3}), 1);  // nothing loaded: nothing stopped
  EXPECT_TRUE(closes.empty());

  InstallCamera(TEST_CAMERA_NODEINIT_FILE, "/vendor/lib/hw/camera.default.so");
  EXPECT_EQ(Send(cam, {1, 0}), -1);
  EXPECT_TRUE(Logged("eng_tst_camera_init is null"));
}

TEST_F(CameraI2cTest, SkdCloseStopsTheSensorAndKeyInput) {
  const std::string lib = "/system/lib/hw/camera.default.so";
  InstallCamera(TEST_CAMERA_FILE, lib);
  std::vector<std::string> closes;
  CameraTest cam([&closes] { closes.push_back("inputClose"); });
  EXPECT_EQ(Send(cam, {0x20, 1}), 1);
  EXPECT_EQ(rsp_[0], 0);
  EXPECT_EQ(Send(cam, {0x20, 3}), 1);
  EXPECT_EQ(closes, (std::vector<std::string>{"inputClose"}));
  EXPECT_EQ(CameraCalls(lib), "deinit;");
}

class TestDriverTest : public CameraI2cTest {
 protected:
  void AddDriver() {
    root_.Write("/system/lib/modules/remotebench.ko", std::string(100, 'k'));
    root_.Write("/dev/remotebench", "i2c-test-driver\n1 0x36 0x0f 0x5a\n");
  }
  int Iic(std::vector<uint8_t> payload) {
    return testIIC(driver_, payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }
  TestDriver driver_;
};

TEST_F(TestDriverTest, ReadsARegisterThroughTheLoadedModule) {
  AddDriver();
  EXPECT_EQ(Iic({0x36, 0x0f, 0x01, 0x00}), 2);
  EXPECT_EQ(rsp_[0], 0x00);
  EXPECT_EQ(rsp_[1], 0x5a);
  EXPECT_EQ(android_platform_testing::KernelModuleCalls(),
            (std::vector<std::string>{"init_module size=100 params="}));
  const auto requests = android_platform_testing::TestDriverRequests();
  ASSERT_EQ(requests.size(), 1u);
  const std::array<uint8_t, 26> expected = {1, 0, 0x36, 0, 0x0f, 0, 8, 0, 0, 4, 0, 0, 0,
                                            0, 0, 0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(requests[0], expected);

  // The module stays loaded: a second read does not load it again.
  EXPECT_EQ(Iic({0x36, 0x10, 0x01, 0x01}), -1);  // nothing answers at register 0x10
  EXPECT_TRUE(Logged("already opened: cnt = 2"));
  EXPECT_EQ(android_platform_testing::KernelModuleCalls().size(), 1u);
  EXPECT_EQ(Iic({0x36, 0x0f, 0x01}), -1);  // no acknowledge byte
}

TEST_F(TestDriverTest, ModuleFileMissingOrRejected) {
  EXPECT_EQ(driver_.drvOpen(), -1);
  EXPECT_TRUE(Logged("load file '/system/lib/modules/remotebench.ko' fail"));
  uint8_t value = 0;
  EXPECT_EQ(driver_.drvI2CRead(1, 0x36, 0x0f, &value), -1);
  EXPECT_TRUE(Logged("uninialize!"));

  AddDriver();
  android_platform_testing::ScriptInitModule({EPERM});
  EXPECT_EQ(driver_.drvOpen(), -1);
  EXPECT_TRUE(Logged("init_module '/system/lib/modules/remotebench.ko' fail"));
}

TEST_F(TestDriverTest, DeviceThatDoesNotOpenUnloadsTheModuleRetryingWhileBusy) {
  root_.Write("/system/lib/modules/remotebench.ko", "k");
  android_platform_testing::ScriptDeleteModule({EAGAIN, EAGAIN, 0});
  EXPECT_EQ(driver_.drvOpen(), -2);
  EXPECT_EQ(android_platform_testing::KernelModuleCalls(),
            (std::vector<std::string>{"init_module size=1 params=", "delete_module remotebench flags=0x800",
                                      "delete_module remotebench flags=0x800",
                                      "delete_module remotebench flags=0x800"}));
  EXPECT_FALSE(Logged("Unable to unload"));

  android_platform_testing::ResetKernelModules();
  android_platform_testing::ScriptDeleteModule(std::vector<int>(12, EAGAIN));
  EXPECT_EQ(driver_.drvOpen(), -2);
  EXPECT_EQ(android_platform_testing::KernelModuleCalls().size(), 11u);  // one load, ten tries
  EXPECT_TRUE(Logged("Unable to unload driver module \"remotebench\""));
}

}  // namespace
}  // namespace remotebench
