// The simulated Atomic Display Framework: devices, one interface and one overlay engine
// each, memfd buffers, and posts that write a PNG of the posted buffer.
#include "adf/adf.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "android_platform/devices_testing.h"
#include "android_platform/paths.h"
#include "devices_internal.h"

using android_platform::internal::AdfState;
using android_platform::internal::LockedAdf;
using android_platform::internal::RecordAdfCall;

extern "C" {

ssize_t adf_devices(adf_id_t** ids) {
  AdfState state = LockedAdf();
  int error_number = RecordAdfCall("adf_devices", 0);
  if (error_number != 0) return -error_number;
  *ids = nullptr;
  if (state.count <= 0) return 0;
  *ids = static_cast<adf_id_t*>(calloc(static_cast<size_t>(state.count), sizeof(adf_id_t)));
  if (*ids == nullptr) return -ENOMEM;
  for (int i = 0; i < state.count; ++i) (*ids)[i] = static_cast<adf_id_t>(i);
  return state.count;
}

int adf_device_open(adf_id_t id, int flags, struct adf_device* dev) {
  (void)flags;
  AdfState state = LockedAdf();
  int error_number = RecordAdfCall("adf_device_open", static_cast<long>(id));
  if (error_number != 0) return -error_number;
  if (static_cast<int>(id) >= state.count) return -ENODEV;
  dev->id = id;
  dev->fd = eventfd(0, EFD_CLOEXEC);
  return dev->fd < 0 ? -errno : 0;
}

void adf_device_close(struct adf_device* dev) {
  if (dev->fd >= 0) close(dev->fd);
  dev->fd = -1;
}

int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                       size_t n_formats, adf_id_t* interface,
                                       adf_id_t* overlay_engine) {
  (void)dev;
  int error_number = RecordAdfCall("adf_find_simple_post_configuration", 0);
  if (error_number != 0) return -error_number;
  for (size_t i = 0; i < n_formats; ++i) {
    if (formats[i] == ADF_FORMAT_RX24 || formats[i] == ADF_FORMAT_RG16) {
      *interface = 0;
      *overlay_engine = 0;
      return 0;
    }
  }
  return -ENODEV;
}

int adf_device_attach(struct adf_device* dev, adf_id_t overlay_engine, adf_id_t interface) {
  (void)dev;
  (void)overlay_engine;
  (void)interface;
  int error_number = RecordAdfCall("adf_device_attach", 0);
  return error_number != 0 ? -error_number : -EALREADY;
}

int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags) {
  (void)dev;
  (void)flags;
  int error_number = RecordAdfCall("adf_interface_open", static_cast<long>(id));
  if (error_number != 0) return -error_number;
  int fd = eventfd(0, EFD_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int adf_get_interface_data(int fd, struct adf_interface_data* data) {
  (void)fd;
  AdfState state = LockedAdf();
  int error_number = RecordAdfCall("adf_get_interface_data", 0);
  if (error_number != 0) return -error_number;
  data->current_mode.hdisplay = static_cast<uint16_t>(state.width);
  data->current_mode.vdisplay = static_cast<uint16_t>(state.height);
  return 0;
}

void adf_free_interface_data(struct adf_interface_data* data) { memset(data, 0, sizeof(*data)); }

int adf_interface_blank(int fd, uint8_t mode) {
  (void)fd;
  int error_number = RecordAdfCall("adf_blank", mode);
  return error_number != 0 ? -error_number : 0;
}

int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                      uint32_t* offset, uint32_t* pitch) {
  (void)fd;
  int error_number = RecordAdfCall("adf_buffer_alloc", 0);
  if (error_number != 0) return -error_number;
  uint32_t bytes = format == ADF_FORMAT_RG16 ? 2 : 4;
  int buffer = memfd_create("adf-buffer", MFD_CLOEXEC);
  if (buffer < 0) return -errno;
  *offset = 0;
  *pitch = w * bytes;
  if (ftruncate(buffer, static_cast<off_t>(*pitch) * h) != 0) {
    close(buffer);
    return -EIO;
  }
  return buffer;
}

int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                              uint32_t format, int buf_fd, uint32_t offset, uint32_t pitch,
                              int acquire_fence) {
  (void)fd;
  (void)overlay_engine;
  (void)acquire_fence;
  int error_number = RecordAdfCall("adf_post", static_cast<long>(offset));
  if (error_number != 0) return -error_number;
  if (format == ADF_FORMAT_RX24) {
    size_t size = static_cast<size_t>(offset) + static_cast<size_t>(pitch) * h;
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, buf_fd, 0);
    if (map != MAP_FAILED) {
      android_platform_testing::WritePng(android_platform::internal::NextAdfDump(),
                                         static_cast<const uint8_t*>(map) + offset,
                                         static_cast<int>(w), static_cast<int>(h),
                                         static_cast<int>(pitch));
      munmap(map, size);
    }
  }
  int fence = eventfd(0, EFD_CLOEXEC);
  return fence < 0 ? -errno : fence;
}

}  // extern "C"
