// Image comparison of the motion library.
//
// Pure function; callable from any thread.
#ifndef MOTION_UTIL_IMAGE_UTIL_H_
#define MOTION_UTIL_IMAGE_UTIL_H_

#include <opencv2/core.hpp>

namespace video {
namespace stabilization {

// The median over all pixels of the mean absolute difference of the channels of two 8-bit
// images of equal size and channel count (fatal otherwise); for an even count the upper of
// the two middle values; 0 for empty images.
float MedianPixelDifference(const cv::Mat& img_1, const cv::Mat& img_2);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_UTIL_IMAGE_UTIL_H_
