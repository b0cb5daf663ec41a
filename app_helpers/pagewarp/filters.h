// Pixel operations shared by the detector, the rectifier and the enhancement modes. Each one
// sizes its output (an output already of the right size keeps its buffer) and returns false
// only when that allocation fails. Single-threaded; inputs and outputs are the caller's.
#ifndef APP_HELPERS_PAGEWARP_FILTERS_H_
#define APP_HELPERS_PAGEWARP_FILTERS_H_

#include "app_helpers/pagewarp/image.h"

namespace pagewarp {

// Nearest-neighbour resize to (int)(width x sx) by (int)(height x sy); enlarges as well.
bool resizeNearest(const GrayImage& src, float sx, float sy, GrayImage* dst);
bool resizeNearest(const RgbImage& src, float sx, float sy, RgbImage* dst);

// Separable 5-tap Gaussian (sigma 1), mirrored at the borders without repeating the edge
// pixel. `dst` may be `src`. Images narrower or lower than 4 pixels mirror as far as they
// reach and clamp beyond that.
bool gaussianBlur5(const GrayImage& src, GrayImage* dst);

// 3x3 Sobel derivatives along x and along y, in signed 16 bits.
bool sobelX(const GrayImage& src, ShortImage* dst);
bool sobelY(const GrayImage& src, ShortImage* dst);

// Keeps a pixel when it is at least both neighbours at +-(dx, dy), else 0; neighbours outside
// the image take no part.
bool suppressNonMaxima(const GrayImage& src, int dx, int dy, GrayImage* dst);
// The maximum of each pixel and its neighbours at +-(dx, dy).
bool dilateAlong(const GrayImage& src, int dx, int dy, GrayImage* dst);

// Along each row, the maximum over window / 2 pixels on each side, clipped to the row.
bool slidingMax(const GrayImage& src, int window, GrayImage* dst);
bool transpose(const GrayImage& src, GrayImage* dst);
// Keeps the pixels equal to the maximum of their `columns` x `rows` window (plateaus whole).
bool keepLocalMaxima(const GrayImage& src, int columns, int rows, GrayImage* dst);

// Pixels >= t become 255, the others 0.
void thresholdAtLeast(int t, GrayImage* image);
// The largest level t with at least n pixels >= t (0 when the image has fewer than n
// pixels); 256 for n <= 0.
int upperTailLevel(const GrayImage& image, int n);
int maxValue(const GrayImage& image);
// Each pixel becomes the mean of the (2r + 1)^2 window around it, clipped to the image.
bool boxMean(GrayImage* image, int radius);

// Rounds halves to the even neighbour, symmetric around 0.
int roundHalfEven(float x);

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_FILTERS_H_
