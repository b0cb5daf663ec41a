// Blur score of RegionFlowComputation: the inverse of a high percentile of the corner
// response over the frame's textured, unsaturated pixels.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"

namespace video {
namespace stabilization {

// Leaves two results for ComputeBlurScore: the unfiltered corner response in blur_tmp_1_, zeroed
// around saturated pixels, and a blur_mask_ that is nonzero where the box-filtered response
// reaches the threshold.
void RegionFlowComputation::ComputeBlurMask(const cv::Mat& frame) {
  CHECK(blur_tmp_1_ != nullptr && blur_tmp_2_ != nullptr && blur_mask_ != nullptr)
      << "The blur score needs compute_blur_score at construction.";
  CHECK_EQ(frame.type(), CV_8UC1);
  const auto& options = options_.blur_score_options();
  cv::Mat& corners = *blur_tmp_1_;
  cv::Mat& filtered = *blur_tmp_2_;
  cv::Mat& mask = *blur_mask_;
  cv::cornerMinEigenVal(frame, corners, 3, 3, cv::BORDER_REFLECT_101);
  cv::compare(frame, 245, mask, cv::CMP_GE);
  // Grows the saturated area by up to two pixels each way. A frame with 5 or fewer rows or columns
  // keeps the mask ungrown, as the inner range would be a single line or empty.
  if (mask.rows > 5 && mask.cols > 5) {
    cv::Mat inner = mask(cv::Range(2, mask.rows - 2), cv::Range(2, mask.cols - 2));
    cv::dilate(inner, inner, cv::Mat::ones(5, 5, CV_8U), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT);
  }
  corners.setTo(0, mask);
  // OpenCV refuses a filter side below 1; such a side filters nothing.
  const int box = std::max(options.box_filter_size(), 1);
  cv::boxFilter(corners, filtered, CV_32F, cv::Size(box, box), cv::Point(-1, -1), true,
                cv::BORDER_REFLECT_101);

  // Rounding up lets 8 cells cover the side: 100 rows give cells of 13, the last starting at 91
  // with 9 rows. With 10 rows the cell is 2, so starts from 10 on are skipped.
  const int cell_h = static_cast<int>(std::ceil(frame.rows * 0.125));
  const int cell_w = static_cast<int>(std::ceil(frame.cols * 0.125));
  std::vector<float> maxima;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const int y = i * cell_h;
      const int x = j * cell_w;
      if (y >= frame.rows || x >= frame.cols) continue;
      const cv::Rect cell(x, y, std::min(cell_w, frame.cols - x), std::min(cell_h, frame.rows - y));
      double max_value = 0;
      cv::minMaxLoc(filtered(cell), nullptr, &max_value);
      maxima.push_back(static_cast<float>(max_value));
    }
  }
  float v = 0;
  if (!maxima.empty()) {
    // With all 64 cells in use this is index 48 in sorted order, so a few very strong corners do
    // not set the threshold.
    auto at = maxima.begin() + static_cast<int>(maxima.size() * 0.75);
    std::nth_element(maxima.begin(), at, maxima.end());
    v = *at;
  }
  const float threshold = std::max(v * options.relative_threshold(), options.absolute_threshold());
  cv::compare(filtered, threshold, mask, cv::CMP_GE);
}

float RegionFlowComputation::ComputeBlurScore(const cv::Mat& frame) {
  ComputeBlurMask(frame);
  const cv::Mat& corners = *blur_tmp_1_;
  const cv::Mat& mask = *blur_mask_;
  std::vector<float> values;
  values.reserve(static_cast<size_t>(frame.rows) * frame.cols);
  for (int r = 0; r < frame.rows; ++r) {
    const float* c = corners.ptr<float>(r);
    const uint8_t* m = mask.ptr<uint8_t>(r);
    for (int x = 0; x < frame.cols; ++x) {
      if (m[x] != 0) values.push_back(c[x]);
    }
  }
  // A percentile of 0.5 over 1000 values gives k = 500. An empty mask gives k = 0 with size 0,
  // which the test below catches.
  const size_t k = static_cast<size_t>(options_.blur_score_options().score_percentile() *
                                       values.size());
  // Also a percentile of 1 or more: no value lies at or past the end.
  if (k >= values.size()) return 1e10f;
  std::nth_element(values.begin(), values.begin() + k, values.end());
  const float c = values[k];
  // A response of 0.01 scores 100; a response near zero gets the cap instead of a division by
  // zero.
  return c > 1e-10f ? 1.0f / c : 1e10f;
}

}  // namespace stabilization
}  // namespace video
