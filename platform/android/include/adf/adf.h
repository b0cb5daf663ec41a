// The Atomic Display Framework user library, as the factory test's graphics back end calls
// it. On this host it is simulated (devices_testing.h: SetAdfDevices): by default no device
// exists. Functions return 0 or a descriptor on success and a negative errno value on
// failure. Thread-compatible.
#ifndef PLATFORM_ANDROID_ADF_ADF_H_
#define PLATFORM_ANDROID_ADF_ADF_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t adf_id_t;

#define ADF_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define ADF_FORMAT_RX24 ADF_FOURCC('R', 'X', '2', '4')
#define ADF_FORMAT_RG16 ADF_FOURCC('R', 'G', '1', '6')

#define ADF_DPMS_ON 0
#define ADF_DPMS_OFF 3

struct adf_device {
  adf_id_t id;
  int fd;
};

struct adf_mode_info {
  uint16_t hdisplay;
  uint16_t vdisplay;
};

struct adf_interface_data {
  struct adf_mode_info current_mode;
};

// Lists the devices into a malloc'ed array (*ids, freed by the caller); their number.
ssize_t adf_devices(adf_id_t** ids);
int adf_device_open(adf_id_t id, int flags, struct adf_device* dev);
void adf_device_close(struct adf_device* dev);
int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                       size_t n_formats, adf_id_t* interface,
                                       adf_id_t* overlay_engine);
// -EALREADY when the engine is already attached.
int adf_device_attach(struct adf_device* dev, adf_id_t overlay_engine, adf_id_t interface);
// A descriptor of the interface.
int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags);
int adf_get_interface_data(int fd, struct adf_interface_data* data);
void adf_free_interface_data(struct adf_interface_data* data);
int adf_interface_blank(int fd, uint8_t mode);
// A buffer descriptor (mappable) with its offset and pitch.
int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                      uint32_t* offset, uint32_t* pitch);
// Posts a buffer; a release fence descriptor.
int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                              uint32_t format, int buf_fd, uint32_t offset, uint32_t pitch,
                              int acquire_fence);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_ANDROID_ADF_ADF_H_
