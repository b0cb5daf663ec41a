// A camera library for the camera test's tests: the three test entries, each recorded in
// the text that `test_camera_calls` returns. Frames hold byte i = (i + sensor id) & 0xff.
// Built with CAMERA_NO_DEINIT it lacks the stop entry.
#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string g_calls;
int g_sensor = 0;
}  // namespace

extern "C" {

const char* test_camera_calls() { return g_calls.c_str(); }

int remotebench_camera_init(int sensor_id, int, int) {
  g_calls += "init " + std::to_string(sensor_id) + ";";
  g_sensor = sensor_id;
  return sensor_id == 9 ? -1 : 0;
}

int remotebench_read_cam_buf(void** buf, int capacity, int* size) {
  g_calls += "read " + std::to_string(capacity) + ";";
  auto* bytes = static_cast<unsigned char*>(*buf);
  for (int i = 0; i < capacity; ++i) bytes[i] = static_cast<unsigned char>(i + g_sensor);
  *size = capacity;
  return 0;
}

#ifndef CAMERA_NO_DEINIT
int remotebench_camera_deinit() {
  g_calls += "deinit;";
  return 0;
}
#endif
}
