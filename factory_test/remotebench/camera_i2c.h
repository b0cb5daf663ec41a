// The camera and I2C tests of remotebench. The camera test drives three test entries of the
// platform's camera library, loaded at run time; the I2C test reads one register through
// the program's own test kernel module and its device "/dev/remotebench".
//
// Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_CAMERA_I2C_H_
#define FACTORY_TEST_REMOTEBENCH_CAMERA_I2C_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace remotebench {

// The test kernel module, loaded once; its device stays open for the process.
class TestDriver {
 public:
  TestDriver() = default;
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  // 0, -1 when the module cannot be loaded, -2 when its device does not open.
  int drvOpen();
  // Reads register `reg` of `address` on `bus` into `value`: the request's result, or -1.
  int drvI2CRead(int bus, int address, int reg, uint8_t* value);
  // Logs only: the device and the module stay.
  void drvClose();

 private:
  int fd_ = -1;
  int open_count_ = 0;
};

// `testIIC` (sub-command 17): payload address, register, bus, acknowledge flag; answers 00
// and the value read (result 2), or -1.
int testIIC(TestDriver& driver, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

// `find_cam_lib_path`: the camera library's phone path into `path`; 0, or 1 without a buffer.
int find_cam_lib_path(char* path, size_t size);

class CameraTest {
 public:
  inline static constexpr int kFrameBytes = 614400;
  inline static constexpr int kAnswerBytes = 768;

  // `input_close` ends key input (the SKD step's close does).
  explicit CameraTest(std::function<void()> input_close) : input_close_(std::move(input_close)) {}

  // `loadlibrary_camera_so`: 0 or -1.
  int loadlibrary_camera_so();
  // `testmipiCamParal` (sub-commands 5 and 6).
  int testmipiCamParal(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);
  int sensor_id() const { return sensor_id_; }

 private:
  using ReadBuf = int (*)(void** buf_ptr_addr, int capacity, int* size);
  using Init = int (*)(int sensor_id, int, int);
  using Deinit = int (*)();

  std::function<void()> input_close_;
  int sensor_id_ = 0;
  ReadBuf read_buf_ = nullptr;
  Init init_ = nullptr;
  Deinit deinit_ = nullptr;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_CAMERA_I2C_H_
