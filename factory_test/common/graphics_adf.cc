// The Atomic Display Framework back end: one or two display buffers of the first working
// device, each with a shadow buffer drawn into when the display is turned by 180 degrees.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "adf/adf.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"

namespace {

// Both images have the same size and pitch. `offset` is where the pixels begin within the mapping
// of `fd`.
struct AdfSurface {
  GRSurface base{};    // the mapped display buffer
  GRSurface shadow{};  // drawn into when rotating
  std::vector<uint8_t> shadow_memory;
  int fd = -1;
  uint32_t offset = 0;
  uint32_t pitch = 0;
};

class AdfBackend : public GraphicsBackend {
 public:
  // gr_exit calls Exit before destroying the object, so Exit runs twice and has to tolerate that.
  ~AdfBackend() override { Exit(); }

  // Tries the devices in order and keeps the first that initialises. The id array is allocated by
  // adf_devices and freed on each path.
  GRSurface* Init() override {
    format_ = ADF_FORMAT_RX24;
    adf_id_t* ids = nullptr;
    ssize_t n_dev = adf_devices(&ids);
    LOGI("%s: adf_ui_init n_dev_ids = %d\n", static_cast<int>(n_dev));
    if (n_dev <= 0) {
      if (n_dev < 0) LOGE("%s: enumerating adf devices failed: %s\n", strerror(static_cast<int>(-n_dev)));
      free(ids);
      return nullptr;
    }
    bool opened = false;
    for (ssize_t i = 0; i < n_dev && !opened; ++i) {
      int err = DeviceInit(ids[i]);
      if (err == 0) {
        opened = true;
      } else {
        LOGE("%s: initializing adf device %u failed: %s\n", ids[i], strerror(-err));
      }
    }
    free(ids);
    if (!opened) return nullptr;
    // Switches the display off and on again before the first surface is handed out.
    Blank(true);
    Blank(false);
    return Current();
  }

  // Needs a successful Init, as `n_surfaces_` is 0 without one and the modulo would divide by
  // zero. The drawn shadow must be turned into the display buffer before the post.
  GRSurface* Flip() override {
    AdfSurface& surf = surfaces_[current_];
    if (Rotating()) gr_rotate_180(&surf.base, &surf.shadow);
    int fence = adf_interface_simple_post(intf_fd_, engine_, static_cast<uint32_t>(surf.base.width),
                                          static_cast<uint32_t>(surf.base.height), format_,
                                          surf.fd, surf.offset, surf.pitch, -1);
    // The fence is closed unused, so Flip does not wait for the frame to be shown.
    if (fence >= 0) close(fence);
    // Two buffers alternate 0, 1, 0; with one, (0 + 1) % 1 stays 0.
    if (!gr_get_tp_flag()) current_ = (current_ + 1) % n_surfaces_;
    return Current();
  }

  void Blank(bool blank) override {
    if (intf_fd_ >= 0) adf_interface_blank(intf_fd_, blank ? ADF_DPMS_OFF : ADF_DPMS_ON);
  }

  // Resetting the count and the descriptor makes a repeated call do nothing.
  void Exit() override {
    for (int i = 0; i < n_surfaces_; ++i) ReleaseSurface(surfaces_[i]);
    n_surfaces_ = 0;
    if (intf_fd_ >= 0) close(intf_fd_);
    intf_fd_ = -1;
  }

 private:
  bool Rotating() const { return gr_rotate_type() == 2; }

  GRSurface* Current() {
    AdfSurface& surf = surfaces_[current_];
    return Rotating() ? &surf.shadow : &surf.base;
  }

  static void ReleaseSurface(AdfSurface& surf) {
    if (surf.base.data != nullptr) {
      // munmap needs the address and length that mmap had, so the offset is taken off again. Pitch
      // 1920, height 800 and offset 4096 give 1540096 bytes.
      munmap(surf.base.data - surf.offset,
             static_cast<size_t>(surf.pitch) * surf.base.height + surf.offset);
    }
    surf.base.data = nullptr;
    surf.shadow_memory.clear();
    surf.shadow.data = nullptr;
    if (surf.fd >= 0) close(surf.fd);
    surf.fd = -1;
  }

  // Returns 0 or a negative error. After a failure the surface holds no mapping, shadow memory or
  // open descriptor, so it needs no release.
  int SurfaceInit(const adf_mode_info& mode, AdfSurface& surf) {
    LOGI("%s: adf_ui_init pdata->intf_fd = %d, mode->hdisplay = %d, mode->vdisplay = %d~\n",
         intf_fd_, mode.hdisplay, mode.vdisplay);
    surf.fd = adf_interface_simple_buffer_alloc(intf_fd_, mode.hdisplay, mode.vdisplay, format_,
                                                &surf.offset, &surf.pitch);
    if (surf.fd < 0) return surf.fd;
    LOGI("%s: adf_ui_init surf->fd = %d, surf->offset = %d, surf->pitch = %d!\n", surf.fd,
         static_cast<int>(surf.offset), static_cast<int>(surf.pitch));
    int pixel_bytes = format_ == ADF_FORMAT_RG16 ? 2 : 4;
    // The allocator's pitch becomes row_bytes and may exceed width x pixel_bytes.
    surf.base = {mode.hdisplay, mode.vdisplay, static_cast<int>(surf.pitch), pixel_bytes, nullptr};
    surf.shadow = surf.base;
    surf.shadow_memory.assign(static_cast<size_t>(surf.pitch) * mode.vdisplay, 0);
    surf.shadow.data = surf.shadow_memory.data();
    void* map = mmap(nullptr, static_cast<size_t>(surf.pitch) * mode.vdisplay + surf.offset,
                     PROT_WRITE, MAP_SHARED, surf.fd, 0);
    if (map == MAP_FAILED) {
      // Saved before close, which may overwrite errno.
      int err = -errno;
      surf.shadow_memory.clear();
      surf.shadow.data = nullptr;
      close(surf.fd);
      surf.fd = -1;
      return err;
    }
    surf.base.data = static_cast<uint8_t*>(map) + surf.offset;
    return 0;
  }

  int InterfaceInit() {
    adf_interface_data data;
    int err = adf_get_interface_data(intf_fd_, &data);
    if (err < 0) return err;
    err = SurfaceInit(data.current_mode, surfaces_[0]);
    if (err < 0) {
      adf_free_interface_data(&data);
      return err;
    }
    n_surfaces_ = 1;
    // The second buffer is optional: without it `n_surfaces_` stays 1 and each Flip returns the
    // same surface.
    if (SurfaceInit(data.current_mode, surfaces_[1]) == 0) n_surfaces_ = 2;
    current_ = 0;
    adf_free_interface_data(&data);
    return 0;
  }

  // On success `intf_fd_` stays open for posting, while the device handle is closed either way. On
  // failure `intf_fd_` is negative, so Init can try the next device.
  int DeviceInit(adf_id_t id) {
    adf_device dev{};
    int err = adf_device_open(id, O_RDWR, &dev);
    if (err < 0) return err;
    adf_id_t intf_id = 0;
    err = adf_find_simple_post_configuration(&dev, &format_, 1, &intf_id, &engine_);
    if (err == 0) {
      err = adf_device_attach(&dev, engine_, intf_id);
      // An engine already attached to this interface is as good as a new attachment.
      if (err == -EALREADY) err = 0;
    }
    if (err == 0) {
      intf_fd_ = adf_interface_open(&dev, intf_id, O_RDWR);
      if (intf_fd_ < 0) {
        err = intf_fd_;
      } else {
        err = InterfaceInit();
        if (err < 0) {
          close(intf_fd_);
          intf_fd_ = -1;
        }
      }
    }
    adf_device_close(&dev);
    return err;
  }

  uint32_t format_ = ADF_FORMAT_RX24;
  adf_id_t engine_ = 0;
  int intf_fd_ = -1;
  AdfSurface surfaces_[2];
  // Entries below this count hold buffers, and `current_` stays below it while any exist.
  int n_surfaces_ = 0;
  int current_ = 0;
};

}  // namespace

// Construction touches no device; that begins with Init.
std::unique_ptr<GraphicsBackend> open_adf_backend() { return std::make_unique<AdfBackend>(); }
