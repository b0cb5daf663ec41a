// Corner extraction over the extraction pyramid and the feature-sufficiency test of
// RegionFlowComputation.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"
#include "motion/util/measure_time.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using CandidateList = std::vector<const float*>;

// Finds, per grid cell, the local maxima of the response image above the cell's threshold,
// strongest first. Tasks write only the scratch pixels and candidate lists of their cells.
class GridFeatureLocator {
 public:
  // Keeps the pointers without owning anything, so the lists and both images must outlive the
  // search. `candidates` needs one list per grid cell, stored row by row, and `scratch` must be a
  // float image of the same size as `responses`.
  GridFeatureLocator(int frame_width, int frame_height, int block_width, int block_height,
                     int grid_width, float quality_level, float min_response,
                     int max_candidates, std::vector<CandidateList>* candidates,
                     const cv::Mat* responses, cv::Mat* scratch)
      : frame_width_(frame_width),
        frame_height_(frame_height),
        block_width_(block_width),
        block_height_(block_height),
        grid_width_(grid_width),
        quality_level_(quality_level),
        min_response_(min_response),
        max_candidates_(max_candidates),
        candidates_(candidates),
        responses_(responses),
        scratch_(scratch) {}

  void operator()(const IndexRange2D& range) const {
    for (unsigned i = range.rows().begin(); i < range.rows().end(); ++i) {
      for (unsigned j = range.cols().begin(); j < range.cols().end(); ++j) LocateInCell(i, j);
    }
  }

 private:
  // Reads the shared response image but writes just this cell's part of `scratch` and this cell's
  // list, which is what lets cells run in parallel without locks.
  void LocateInCell(int i, int j) const {
    const int x0 = block_width_ * j;
    const int y0 = block_height_ * i;
    // The last column and row of cells are cut off at the frame edge: with 640 pixels and blocks
    // of 48, cell 13 covers x from 624 to 639.
    const int x1 = std::min(block_width_ * (j + 1), frame_width_);
    const int y1 = std::min(block_height_ * (i + 1), frame_height_);
    if (x1 <= x0 || y1 <= y0) return;
    const cv::Rect cell(x0, y0, x1 - x0, y1 - y0);
    const cv::Mat a = (*responses_)(cell);
    cv::Mat b = (*scratch_)(cell);
    double max_value = 0;
    cv::minMaxLoc(a, nullptr, &max_value);
    // The limit follows the cell's own maximum, so a weakly textured cell can still offer corners:
    // with quality level 0.1, a cell peaking at 0.5 needs more than 0.05, one peaking at 0.02 more
    // than 0.002, unless `min_response_` is higher.
    const double threshold =
        std::max(max_value * quality_level_, static_cast<double>(min_response_));
    const int w = cell.width;
    const int h = cell.height;
    // The cell's outer ring is copied unchanged, so a ring pixel equals its own entry in `b` and
    // only has to pass the threshold. For cells at most 2 pixels wide or high the ring is the
    // whole cell, so `b` never holds stale scratch values.
    a.row(0).copyTo(b.row(0));
    a.col(0).copyTo(b.col(0));
    a.row(h - 1).copyTo(b.row(h - 1));
    a.col(w - 1).copyTo(b.col(w - 1));
    if (w > 2 && h > 2) {
      const cv::Rect interior(1, 1, w - 2, h - 2);
      cv::Mat b_interior = b(interior);
      // `b_interior` already has the right size and type, so OpenCV writes into the scratch image
      // instead of allocating. A pixel that equals its dilated value is the largest in its 3 × 3
      // window.
      cv::dilate(a(interior), b_interior, cv::Mat::ones(3, 3, CV_8U));
    }
    CandidateList& list = (*candidates_)[i * grid_width_ + j];
    for (int r = 0; r < h; ++r) {
      const float* a_row = a.ptr<float>(r);
      const float* b_row = b.ptr<float>(r);
      for (int c = 0; c < w; ++c) {
        // Pixels tied for the maximum are all listed; the occupancy mask later decides between
        // close ones. The stored pointer carries both the response and, through its address, the
        // position.
        if (b_row[c] > threshold && b_row[c] == a_row[c]) list.push_back(a_row + c);
      }
    }
    // Just the first n entries end up sorted, strongest first. Entries behind them stay in the
    // list in unspecified order and are reached only if the reader goes past n.
    const size_t n = std::min(list.size(), static_cast<size_t>(std::max(max_candidates_, 0)));
    std::partial_sort(list.begin(), list.begin() + n, list.end(),
                      [](const float* p, const float* q) { return *p > *q; });
  }

  int frame_width_, frame_height_, block_width_, block_height_, grid_width_;
  float quality_level_, min_response_;
  int max_candidates_;
  std::vector<CandidateList>* candidates_;
  const cv::Mat* responses_;
  cv::Mat* scratch_;
};

// The mask pixel of a frame position, or false when it lies off the mask.
bool MaskCell(const cv::Mat& mask, float x, float y, float mask_scale, int* mx, int* my) {
  const float fx = x * mask_scale;
  const float fy = y * mask_scale;
  // Written as a negated conjunction so that NaN fails too. Checking before the cast also keeps
  // the conversion to int within range.
  if (!(fx >= 0 && fy >= 0 && fx < mask.cols && fy < mask.rows)) return false;
  *mx = static_cast<int>(fx);
  *my = static_cast<int>(fy);
  return true;
}

// Marking two pixels to each side keeps later features more than 2 / mask_scale away in x or y.
// With a scale of 0.2, a feature at x = 52 falls in column 10 and marks columns 8 to 12, which
// blocks x from 40 up to 65 in those rows.
void MarkMask(int mx, int my, cv::Mat* mask) {
  for (int r = std::max(0, my - 2); r <= std::min(my + 2, mask->rows - 1); ++r) {
    uint8_t* row = mask->ptr<uint8_t>(r);
    for (int c = std::max(0, mx - 2); c <= std::min(mx + 2, mask->cols - 1); ++c) row[c] = 1;
  }
}

}  // namespace

bool AddFeatureIfFree(float x, float y, float response, int track_id, const cv::Mat& patch,
                      float mask_scale, cv::Mat* mask, FrameTrackingData* data) {
  int mx = 0;
  int my = 0;
  if (!MaskCell(*mask, x, y, mask_scale, &mx, &my)) return false;
  if (mask->at<uint8_t>(my, mx) != 0) return false;
  // Marking comes after both tests, so a rejected position leaves the mask as it was.
  MarkMask(mx, my, mask);
  data->features.emplace_back(x, y);
  data->corner_responses.push_back(response);
  data->track_ids.push_back(track_id);
  // One entry goes into each list per feature, even if the patch is empty; skipping it would shift
  // the patches against the features.
  if (data->neighborhoods != nullptr) data->neighborhoods->push_back(patch);
  return true;
}

void RegionFlowComputation::ExtractCorners(const std::vector<cv::Mat>& extraction_pyramid,
                                           int max_features, float mask_scale, cv::Mat* mask,
                                           FrameTrackingData* data) {
  CHECK(data != nullptr);
  CHECK(mask != nullptr);
  CHECK(feature_tmp_image_1_.get() != nullptr);
  CHECK(feature_tmp_image_2_.get() != nullptr);
  // The mask is read and marked byte by byte.
  CHECK_EQ(mask->type(), CV_8UC1);
  const TrackingOptions& tracking = options_.tracking_options();
  const float block_size = tracking.block_size();
  CHECK(block_size > 0) << "Need positive block size";
  int block_width = 0;
  int block_height = 0;
  // Values below 1 are fractions of the frame: 0.25 on 640 × 480 gives blocks of 160 × 120. Larger
  // values are the side of a square block in pixels, truncated.
  if (block_size < 1.0f) {
    block_height = static_cast<int>(block_size * frame_height_);
    block_width = static_cast<int>(block_size * frame_width_);
  } else {
    block_height = block_width = static_cast<int>(block_size);
  }
  // A small fraction of a small frame truncates to 0, which would make the grid size below a
  // division by zero.
  block_width = std::max(block_width, 1);
  block_height = std::max(block_height, 1);

  const TrackingOptions::CornerExtractionMethod method = tracking.corner_extraction_method();
  const bool harris = method == TrackingOptions::EXTRACTION_HARRIS;
  const bool fast = method == TrackingOptions::EXTRACTION_FAST;
  const float quality_level = harris ? tracking.harris_settings().quality_level()
                                     : tracking.min_eig_val_settings().quality_level();
  // Harris responses can be negative, so the floor is set far down and the share of the cell
  // maximum decides in practice.
  const float min_response = harris ? -100.0f : tracking.min_eig_val_settings().min_response();
  cv::Ptr<cv::FastFeatureDetector> fast_detector;
  if (fast) {
    fast_detector = cv::FastFeatureDetector::create(tracking.fast_settings().threshold(), true,
                                                    cv::FastFeatureDetector::TYPE_9_16);
  }
  const float response_scale = options_.corner_response_scale();

  cv::Mat& responses = *feature_tmp_image_1_;
  cv::Mat& scratch = *feature_tmp_image_2_;
  const int num_levels = static_cast<int>(extraction_pyramid.size());
  // Features already in `data` count towards the limit, and a coarser level is searched only while
  // the finer ones have left room.
  for (int e = 0; e < num_levels && static_cast<int>(data->features.size()) < max_features;
       ++e) {
    const cv::Mat& level = extraction_pyramid[e];
    // Multiplying by 2^e takes a level position back to working pixels: (30, 20) on level 2
    // becomes (120, 80).
    const int scale = 1 << e;
    const int rows = level.rows;
    const int cols = level.cols;
    if (e == 0) {
      CHECK_EQ(rows, frame_height_);
      CHECK_EQ(cols, frame_width_);
    } else {
      CHECK_EQ(rows, (extraction_pyramid[e - 1].rows + 1) / 2);
      CHECK_EQ(cols, (extraction_pyramid[e - 1].cols + 1) / 2);
    }
    // The corner scores and the grid search read 8-bit grey levels only.
    CHECK_EQ(level.type(), CV_8UC1);

    if (fast) {
      std::vector<cv::KeyPoint> keypoints;
      {
        std::optional<ScopedTimeMeasurement> timing;
        if (e == 0) timing.emplace(__FILE__, "Corner extraction");
        fast_detector->detect(level, keypoints);
      }
      // Stable order so that runs repeat when responses tie.
      std::stable_sort(keypoints.begin(), keypoints.end(),
                       [](const cv::KeyPoint& a, const cv::KeyPoint& b) {
                         // Sorting uses the raw score; the cap at 1 is applied only when a feature
                         // is stored, so strong corners keep their order.
                         return a.response > b.response;
                       });
      // No limit is tested here, so a level may overshoot `max_features`. The final cut drops from
      // the end, which is where the weakest corners of this level are.
      for (const cv::KeyPoint& keypoint : keypoints) {
        const float x = std::trunc(keypoint.pt.x * scale);
        const float y = std::trunc(keypoint.pt.y * scale);
        AddFeatureIfFree(x, y, std::min(1.0f, keypoint.response), -1, cv::Mat(), mask_scale, mask,
                         data);
      }
      continue;
    }

    // OpenCV's corner scores need at least a 3 × 3 neighbourhood.
    if (level.rows < 3 || level.cols < 3) break;
    if (e == 0) {
      // The scoring of the full-size level is the costly part; it is timed when profiling.
      ScopedTimeMeasurement timing(__FILE__, "Corner extraction");
      if (harris) {
        cv::cornerHarris(level, responses, 3, 3, 0.04);
      } else {
        cv::cornerMinEigenVal(level, responses, 3, 3);
      }
    } else {
      // The coarse scores borrow the top left of the scratch image, which is free until the grid
      // search overwrites it. They must be copied out before that.
      cv::Mat level_response = scratch(cv::Rect(0, 0, level.cols, level.rows));
      if (harris) {
        cv::cornerHarris(level, level_response, 3, 3, 0.04);
      } else {
        cv::cornerMinEigenVal(level, level_response, 3, 3);
      }
      // Clearing first removes the previous level's scores; the samples are then spread `scale`
      // pixels apart, so the same full-size grid search serves every level.
      responses.setTo(0);
      for (int r = 0; r < level.rows && r * scale < frame_height_; ++r) {
        const float* src = level_response.ptr<float>(r);
        float* dst = responses.ptr<float>(r * scale);
        for (int c = 0; c < level.cols && c * scale < frame_width_; ++c) dst[c * scale] = src[c];
      }
    }

    int bw = block_width;
    int bh = block_height;
    // Each round searches the same responses with cells of half the size, rounded up. Corners
    // hidden below a strong neighbour's threshold get a chance, while those already taken are
    // refused by the mask.
    for (int k = 0; k < tracking.block_levels(); ++k) {
      const int grid_width = static_cast<int>(std::ceil(frame_width_ / static_cast<float>(bw)));
      const int grid_height =
          static_cast<int>(std::ceil(frame_height_ / static_cast<float>(bh)));
      const int remaining = max_features - static_cast<int>(data->features.size());
      // An overshoot makes this negative, and the reserve below would turn it into a huge size.
      if (remaining < 0) break;
      std::vector<CandidateList> candidates(grid_width * grid_height);
      for (CandidateList& list : candidates) list.reserve(remaining);
      GridFeatureLocator locator(frame_width_, frame_height_, bw, bh, grid_width, quality_level,
                                 min_response, remaining, &candidates, &responses, &scratch);
      ParallelFor2D(0, grid_height, 0, grid_width, 1, locator);

      std::vector<size_t> read(candidates.size(), 0);
      bool another_pass = true;
      // Each pass takes one candidate per cell, which spreads the features over the frame instead
      // of filling up one textured spot. The limit is tested between passes, so a pass can exceed
      // it by up to a cell count.
      while (another_pass && static_cast<int>(data->features.size()) < max_features) {
        another_pass = false;
        for (size_t cell = 0; cell < candidates.size(); ++cell) {
          const CandidateList& list = candidates[cell];
          if (read[cell] >= list.size()) continue;
          const float* p = list[read[cell]++];
          if (list.size() - read[cell] >= 2) another_pass = true;
          // The position is recovered from the address, so `responses` must not be reallocated
          // while the lists are in use. With a row step of 2560 bytes, offset 7720 gives y = 3 and
          // x = 40 / 4 = 10.
          const size_t offset = reinterpret_cast<const uint8_t*>(p) - responses.data;
          const int y = static_cast<int>(offset / responses.step[0]);
          const int x = static_cast<int>((offset % responses.step[0]) / sizeof(float));
          if (x < 2 || x > frame_width_ - 2 || y < 2 || y > frame_height_ - 2) continue;
          AddFeatureIfFree(x, y, std::min(1.0f, *p * response_scale), -1, cv::Mat(), mask_scale,
                           mask, data);
        }
      }
      bh = (bh + 1) / 2;
      bw = (bw + 1) / 2;
    }
  }

  // Cutting from the back keeps the features that were in `data` before the call and the earliest
  // corners found.
  if (static_cast<int>(data->features.size()) > max_features) {
    const size_t n = std::max(max_features, 0);
    data->features.resize(n);
    data->corner_responses.resize(n);
    data->track_ids.resize(n);
    // The patch list stays parallel to the features.
    if (data->neighborhoods != nullptr && data->neighborhoods->size() > n) {
      data->neighborhoods->resize(n);
    }
  }
}

bool RegionFlowComputation::HasSufficientFeatures(const RegionFlowFeatureList& list) const {
  // A grid size below 1 would leave no cell (and divide the cover by zero).
  const int n_grid = std::max(options_.min_feature_cover_grid(), 1);
  std::vector<uint8_t> occupied(n_grid * n_grid, 0);
  // Feature positions are in input pixels, hence the input size and not the working size. With an
  // 8 × 8 grid on 640 × 480, (100, 100) maps to (1.25, 1.67) and marks cell 1 · 8 + 1 = 9.
  const float scale_x = static_cast<float>(n_grid) / input_width_;
  const float scale_y = static_cast<float>(n_grid) / input_height_;
  for (const RegionFlowFeature& feature : list.feature()) {
    const float cx = scale_x * feature.x();
    const float cy = scale_y * feature.y();
    // A position off the frame (or NaN) marks nothing but still counts as a feature.
    if (!(cx >= 0 && cy >= 0 && cx < n_grid && cy < n_grid)) continue;
    occupied[static_cast<int>(cy) * n_grid + static_cast<int>(cx)] = 1;
  }
  int cells = 0;
  // Flags are 0 or 1, so a crowded cell counts once.
  for (uint8_t o : occupied) cells += o;
  const float cover = static_cast<float>(cells) / (n_grid * n_grid);
  const int n = list.feature_size();
  // The bounds differ: a count equal to the requirement is enough, but the cover must exceed its
  // minimum. With a minimum of 0.25, 16 of 64 cells fail and 17 pass.
  const bool sufficient =
      !(n < options_.min_feature_requirement() || cover <= options_.min_feature_cover());
  if (!sufficient) {
    VLOG(1) << "!! Insufficient features: " << n
            << " required: " << options_.min_feature_requirement() << " cover: " << cover
            << " required: " << options_.min_feature_cover();
  } else {
    VLOG(1) << "Sufficient features: " << n;
  }
  VLOG(1) << (sufficient ? "Has sufficient " : "Insufficient ") << " features: " << n;
  return sufficient;
}

}  // namespace stabilization
}  // namespace video
