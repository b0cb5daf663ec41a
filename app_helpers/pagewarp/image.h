// The rectifier's rasters: a width, a height and owned, row-major elements without padding.
// GrayImage and RgbImage hold pages, ShortImage gradients, FloatImage float planes and 3x3
// matrices, MomentGrid the line-fitting moments of the detector. Plain values owned by one
// thread at a time; nothing is shared.
#ifndef APP_HELPERS_PAGEWARP_IMAGE_H_
#define APP_HELPERS_PAGEWARP_IMAGE_H_

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace pagewarp {

struct Rgb {
  uint8_t r, g, b;
};
static_assert(sizeof(Rgb) == 3, "RgbImage rows are packed R, G, B bytes");

// The six line-fitting sums of one accumulator cell, in this order.
struct Moments {
  float count, sumX, sumY, sumXX, sumXY, sumYY;
};

template <typename T>
class Image {
 public:
  // Largest width x height accepted: the byte size must stay within a signed 32-bit count.
  static constexpr int64_t kMaxElements = std::numeric_limits<int32_t>::max() / sizeof(T);

  Image() = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  // Frees the old elements and allocates width x height new, uninitialised ones; an image
  // that already has this size keeps its elements. Returns false, leaving the image empty, for
  // a negative or too large size or when memory runs out.
  bool resize(int width, int height) {
    if (width == width_ && height == height_ && (data_ || width == 0 || height == 0)) return true;
    data_.reset();
    width_ = height_ = 0;
    const int64_t count = static_cast<int64_t>(width) * height;
    if (width < 0 || height < 0 || count > kMaxElements) return false;
    if (count > 0) {
      data_.reset(new (std::nothrow) T[static_cast<size_t>(count)]);
      if (!data_) return false;
    }
    width_ = width;
    height_ = height;
    return true;
  }

  bool copyFrom(const Image& other) {
    if (!resize(other.width_, other.height_)) return false;
    std::copy(other.data(), other.data() + other.size(), data());
    return true;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int64_t size() const { return static_cast<int64_t>(width_) * height_; }
  bool empty() const { return size() == 0; }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* row(int y) { return data_.get() + static_cast<int64_t>(y) * width_; }
  const T* row(int y) const { return data_.get() + static_cast<int64_t>(y) * width_; }
  T& at(int x, int y) { return row(y)[x]; }
  const T& at(int x, int y) const { return row(y)[x]; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<T[]> data_;
};

using GrayImage = Image<uint8_t>;
using RgbImage = Image<Rgb>;
using ShortImage = Image<int16_t>;
using FloatImage = Image<float>;
using MomentGrid = Image<Moments>;

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_IMAGE_H_
