// The classic framebuffer back end: "/dev/graphics/fb0", double-buffered by panning when its
// memory holds two screens, otherwise single-buffered through a memory surface.
#include <errno.h>
#include <linux/fb.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "android_platform/devices.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"

namespace {

using android_platform::DeviceClose;
using android_platform::DeviceIoctl;
using android_platform::DeviceOpen;

// Outside touch-drawing mode, displayed_next_ is the index of the surface being drawn, which the
// next Flip shows. Init shows buffer 0 and hands out surface 1; from then on a double-buffered
// Flip shows the drawn surface and hands out the other. Single-buffered, surface 1 lies in memory_
// and stays the draw surface throughout.
class FbdevBackend : public GraphicsBackend {
 public:
  ~FbdevBackend() override { Exit(); }

  GRSurface* Init() override {
    fd_ = DeviceOpen("/dev/graphics/fb0", O_RDWR);
    if (fd_ < 0) {
      perror("cannot open fb0");
      return nullptr;
    }
    if (DeviceIoctl(fd_, FBIOGET_FSCREENINFO, &fix_) < 0 ||
        DeviceIoctl(fd_, FBIOGET_VSCREENINFO, &var_) < 0) {
      perror("failed to get fb0 info");
      Exit();
      return nullptr;
    }
    printf("fb0 reports (possibly inaccurate):\n"
           "  vi.bits_per_pixel = %d\n"
           "  vi.red.offset   = %3d   .length = %3d\n"
           "  vi.green.offset = %3d   .length = %3d\n"
           "  vi.blue.offset  = %3d   .length = %3d\n",
           var_.bits_per_pixel, var_.red.offset, var_.red.length, var_.green.offset,
           var_.green.length, var_.blue.offset, var_.blue.length);
    map_size_ = fix_.smem_len;
    void* bits = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (bits == MAP_FAILED) {
      // mapped_ is still null here, so Exit closes the descriptor without unmapping anything.
      perror("failed to mmap framebuffer");
      Exit();
      return nullptr;
    }
    mapped_ = static_cast<uint8_t*>(bits);
    memset(mapped_, 0, map_size_);
    int height = static_cast<int>(var_.yres);
    surfaces_[0] = {static_cast<int>(var_.xres), height, static_cast<int>(fix_.line_length),
                    static_cast<int>(var_.bits_per_pixel / 8), mapped_};
    size_t screen = static_cast<size_t>(fix_.line_length) * var_.yres;
    // Both surfaces share size, row stride and pixel size; only the data pointer is replaced
    // below.
    surfaces_[1] = surfaces_[0];
    // With 256-byte lines and 32 rows a screen takes 8192 bytes, so 16384 bytes of memory allow
    // panning and anything less uses memory_.
    if (map_size_ >= screen * 2) {
      double_buffered_ = true;
      surfaces_[1].data = mapped_ + screen;
    } else {
      double_buffered_ = false;
      memory_.assign(screen, 0);
      surfaces_[1].data = memory_.data();
    }
    memset(surfaces_[1].data, 0, screen);
    ShowBuffer(0);
    printf("framebuffer: %d (%d x %d)\n", fd_, surfaces_[0].width, surfaces_[0].height);
    Blank(true);
    Blank(false);
    return &surfaces_[1];
  }

  GRSurface* Flip() override {
    if (double_buffered_) {
      // The surface drawn so far is shown and the other becomes the draw surface; in
      // touch-drawing mode drawing stays on the shown surface.
      GRSurface* next = gr_get_tp_flag() ? &surfaces_[displayed_next_]
                                         : &surfaces_[1 - displayed_next_];
      // Must follow the choice of next, because it changes displayed_next_: with index 1, surface
      // 0 is handed out, buffer 1 is shown and the index becomes 0.
      ShowBuffer(displayed_next_);
      return next;
    }
    memcpy(mapped_, memory_.data(), memory_.size());
    return &surfaces_[1];
  }

  void Blank(bool blank) override {
    if (fd_ < 0) return;
    long mode = blank ? FB_BLANK_POWERDOWN : FB_BLANK_UNBLANK;
    // FBIOBLANK takes the mode itself as its argument, not a pointer to it, hence the cast.
    if (DeviceIoctl(fd_, FBIOBLANK, reinterpret_cast<void*>(mode)) < 0) perror("ioctl(): blank");
  }

  // May run more than once: the pointer and descriptor are reset after release, so the
  // destructor's call does nothing harmful after a failed Init. Surfaces handed out earlier must
  // not be used afterwards.
  void Exit() override {
    if (mapped_ != nullptr) munmap(mapped_, map_size_);
    mapped_ = nullptr;
    if (fd_ >= 0) DeviceClose(fd_);
    fd_ = -1;
    memory_.clear();
  }

 private:
  // Pans by whole screens: with yres 32, buffer 1 starts at row 32. A failed pan is only logged
  // and the index still moves on. In touch-drawing mode the index stays, so the same buffer is
  // shown again.
  void ShowBuffer(int n) {
    if (!double_buffered_) return;
    var_.yoffset = static_cast<uint32_t>(n) * var_.yres;
    var_.bits_per_pixel = static_cast<uint32_t>(surfaces_[0].pixel_bytes * 8);
    if (DeviceIoctl(fd_, FBIOPUT_VSCREENINFO, &var_) < 0) perror("active fb swap failed");
    if (!gr_get_tp_flag()) displayed_next_ = 1 - n;
  }

  int fd_ = -1;
  fb_fix_screeninfo fix_{};
  fb_var_screeninfo var_{};
  uint8_t* mapped_ = nullptr;
  size_t map_size_ = 0;
  GRSurface surfaces_[2]{};
  std::vector<uint8_t> memory_;
  bool double_buffered_ = false;
  int displayed_next_ = 0;
};

}  // namespace

std::unique_ptr<GraphicsBackend> open_fbdev_backend() { return std::make_unique<FbdevBackend>(); }
