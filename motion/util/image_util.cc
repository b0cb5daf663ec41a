/*
 * Compares two images by reducing each pixel to its mean channel difference and taking the median,
 * so a few strongly changed pixels hardly move the result.
 */
#include "motion/util/image_util.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/logging.h"

namespace video {
namespace stabilization {

float MedianPixelDifference(const cv::Mat& img_1, const cv::Mat& img_2) {
  CHECK(img_1.size() == img_2.size());
  CHECK(img_1.channels() == img_2.channels());
  CHECK(img_1.depth() == CV_8U && img_2.depth() == CV_8U) << "8-bit images expected.";
  // Two empty images have no pixel that differs; there is no median of nothing to take.
  if (img_1.empty()) return 0;
  const int channels = img_1.channels();
  const float inv_channels = 1.0f / channels;
  std::vector<float> differences;
  differences.reserve(static_cast<size_t>(img_1.rows) * img_1.cols);
  // Pointers are fetched anew for each row because rows of a cv::Mat may be separated by padding.
  for (int r = 0; r < img_1.rows; ++r) {
    const uint8_t* a = img_1.ptr<uint8_t>(r);
    const uint8_t* b = img_2.ptr<uint8_t>(r);
    for (int c = 0; c < img_1.cols; ++c) {
      int sum = 0;
      // The bytes are promoted to int before subtracting, so 10 - 200 gives -190 and does not
      // wrap.
      for (int k = 0; k < channels; ++k, ++a, ++b) sum += std::abs(*a - *b);
      differences.push_back(inv_channels * sum);
    }
  }
  auto middle = differences.begin() + differences.size() / 2;
  // Only the middle element needs its sorted place, which spares a full sort.
  std::nth_element(differences.begin(), middle, differences.end());
  return *middle;
}

}  // namespace stabilization
}  // namespace video
