// The rectifier's rasters: a width, a height and owned, row-major elements without padding.
// GrayImage and RgbImage hold pages, ShortImage gradients, FloatImage float planes and 3x3
// matrices, MomentGrid the line-fitting moments of the detector. Plain values owned by one
// thread at a time; nothing is shared.
#ifndef APP_HELPERS_PAGEWARP_IMAGE_H_
#define APP_HELPERS_PAGEWARP_IMAGE_H_

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

namespace pagewarp {

struct Rgb {
  uint8_t r, g, b;
};
static_assert(sizeof(Rgb) == 3, "RgbImage rows are packed R, G, B bytes");

// The six line-fitting sums of one accumulator cell, in this order.
struct Moments {
  float count, sumX, sumY, sumXX, sumXY, sumYY;
};

// Largest width x height each buffer accepts; larger requests allocate nothing.
template <typename T>
constexpr int64_t MaxElementsOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return 2147483647;  // 2^31 - 1
  if constexpr (std::is_same_v<T, Rgb>) return 1431655765;      // (2^32 - 1) / 3
  if constexpr (std::is_same_v<T, int16_t>) return 1073741823;  // 2^30 - 1
  if constexpr (std::is_same_v<T, float>) return 1073741823;    // 2^30 - 1
  if constexpr (std::is_same_v<T, Moments>) return 178956970;   // (2^32 - 1) / 24
  return 0;
}

template <typename T>
class Image {
 public:
  static constexpr int64_t kMaxElements = MaxElementsOf<T>();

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
