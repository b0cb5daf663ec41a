// Output features of RegionFlowComputation: the tracked features of a pair copied into a
// feature list, and colour patch descriptors of the listed features.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/logging.h"
#include "motion/region_flow.h"
#include "motion/region_flow_computation.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

// Fills the descriptors of the features of its range; each index writes only its own
// feature.
class PatchDescriptorInvoker {
 public:
  PatchDescriptorInvoker(const cv::Mat* rgb_frame, const cv::Mat* prev_rgb_frame, int radius,
                         RegionFlowFeatureList* list)
      : rgb_frame_(rgb_frame), prev_rgb_frame_(prev_rgb_frame), radius_(radius), list_(list) {}

  void operator()(const IndexRange& range) const {
    for (unsigned i = range.begin(); i < range.end(); ++i) {
      RegionFlowFeature* feature = list_->mutable_feature(i);
      ComputePatchDescriptor(*rgb_frame_,
                             cv::Point(static_cast<int>(feature->x() + 0.5f),
                                       static_cast<int>(feature->y() + 0.5f)),
                             radius_, feature->mutable_feature_descriptor());
      if (prev_rgb_frame_ != nullptr) {
        ComputePatchDescriptor(*prev_rgb_frame_,
                               cv::Point(static_cast<int>(feature->x() + feature->dx() + 0.5f),
                                         static_cast<int>(feature->y() + feature->dy() + 0.5f)),
                               radius_, feature->mutable_second_descriptor());
      }
    }
  }

 private:
  const cv::Mat* rgb_frame_;
  const cv::Mat* prev_rgb_frame_;
  int radius_;
  RegionFlowFeatureList* list_;
};

}  // namespace

bool IsPointOutOfFrame(const Vector2_f& p, int width, int height) {
  return p.x < 0 || p.y < 0 || p.x > width - 1 || p.y > height - 1;
}

void ComputePatchDescriptor(const cv::Mat& frame, const cv::Point& location, int radius,
                            PatchDescriptor* descriptor) {
  CHECK(descriptor);
  CHECK_EQ(frame.type(), CV_8UC3);
  CHECK_GE(radius, 0);
  descriptor->clear_data();
  descriptor->mutable_data()->Reserve(9);
  // The patch is clipped to the frame so that a location near the edge never reads
  // outside it; inside the frame this is the full (2r + 1)² square.
  const cv::Rect patch =
      cv::Rect(location.x - radius, location.y - radius, 2 * radius + 1, 2 * radius + 1) &
      cv::Rect(0, 0, frame.cols, frame.rows);
  const int64_t n = patch.area();
  if (n == 0) {
    for (int k = 0; k < 9; ++k) descriptor->add_data(0);
    return;
  }
  int64_t sums[3] = {0, 0, 0};
  int64_t products[6] = {0, 0, 0, 0, 0, 0};
  for (int y = patch.y; y < patch.y + patch.height; ++y) {
    const cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
    for (int x = patch.x; x < patch.x + patch.width; ++x) {
      const cv::Vec3b& p = row[x];
      int k = 0;
      for (int c1 = 0; c1 < 3; ++c1) {
        sums[c1] += p[c1];
        for (int c2 = c1; c2 < 3; ++c2) products[k++] += p[c1] * p[c2];
      }
    }
  }
  const float inv_n = 1.0f / static_cast<float>(n);
  for (int c = 0; c < 3; ++c) descriptor->add_data(sums[c] * inv_n);
  int k = 0;
  for (int c1 = 0; c1 < 3; ++c1) {
    for (int c2 = c1; c2 < 3; ++c2) {
      // The product of two sums needs 64 bits from radius 7 on.
      const int64_t c = static_cast<int64_t>(inv_n * static_cast<float>(-sums[c1] * sums[c2])) +
                        products[k++];
      descriptor->add_data(c * inv_n);
    }
  }
}

void ComputePatchDescriptors(const cv::Mat& rgb_frame, const cv::Mat* prev_rgb_frame,
                             int patch_descriptor_radius,
                             RegionFlowFeatureList* flow_feature_list) {
  CHECK(flow_feature_list != nullptr);
  RegionFlowFeatureList* const list = flow_feature_list;
  CHECK_EQ(rgb_frame.depth(), CV_8U);
  CHECK_EQ(rgb_frame.channels(), 3);
  const int rows = rgb_frame.rows;
  const int cols = rgb_frame.cols;
  if (prev_rgb_frame != nullptr) {
    CHECK_EQ(prev_rgb_frame->depth(), CV_8U);
    CHECK_EQ(prev_rgb_frame->channels(), 3);
    CHECK_EQ(prev_rgb_frame->rows, rows);
    CHECK_EQ(prev_rgb_frame->cols, cols);
  }
  CHECK_LE(patch_descriptor_radius, flow_feature_list->distance_from_border());
  // One feature is far less work than handing a task to the pool, so the features go out
  // in 32 chunks: a few per worker, which keeps the workers evenly loaded. Every feature
  // still writes only its own descriptor, so the chunking never changes the list.
  const unsigned count = static_cast<unsigned>(list->feature_size());
  const unsigned grain = std::max(1u, (count + 31) / 32);
  ParallelFor(0, count, grain,
              PatchDescriptorInvoker(&rgb_frame, prev_rgb_frame, patch_descriptor_radius, list));
}

float RegionFlowComputation::FillFeatureList(const std::vector<const TrackedFeature*>& features,
                                             TrackedFeatureList* output,
                                             RegionFlowFeatureList* list) const {
  CHECK(list != nullptr);
  const int border = list->distance_from_border();
  list->mutable_feature()->Reserve(static_cast<int>(features.size()));
  double sum = 0;
  for (const TrackedFeature* tracked : features) {
    const Vector2_f match{tracked->point.x + tracked->flow.x, tracked->point.y + tracked->flow.y};
    // The border test of feature lists (the same bounds on both ends of the flow).
    if (border >= 1 && (!IsPointWithinBounds(tracked->point, border, input_width_, input_height_) ||
                        !IsPointWithinBounds(match, border, input_width_, input_height_))) {
      continue;
    }
    RegionFlowFeature* feature = list->add_feature();
    feature->set_x(tracked->point.x);
    feature->set_y(tracked->point.y);
    feature->set_dx(tracked->flow.x);
    feature->set_dy(tracked->flow.y);
    feature->set_tracking_error(tracked->tracking_error);
    feature->set_corner_response(tracked->corner_response);
    feature->set_flags(tracked->flags);
    if (long_track_data_ != nullptr) feature->set_track_id(tracked->track_id);
    switch (options_.irls_weight_mode()) {
      case RegionFlowComputationOptions::IRLS_WEIGHT_CONSTANT:
        feature->set_irls_weight(1.0f);
        break;
      case RegionFlowComputationOptions::IRLS_WEIGHT_INLIER_VOTES:
        // A feature without regions counted has no votes to share.
        feature->set_irls_weight(
            tracked->vote_count > 0 ? 2.0f * tracked->irls_weight / tracked->vote_count : 0.0f);
        break;
      default:
        break;
    }
    sum += static_cast<double>(tracked->flow.x) * tracked->flow.x +
           static_cast<double>(tracked->flow.y) * tracked->flow.y;
    if (output != nullptr) output->push_back(*tracked);
  }
  if (list->feature_size() == 0) return 0;
  const float magnitude = static_cast<float>(std::sqrt(sum / list->feature_size()));
  if (magnitude < 0.25f) list->set_is_duplicated(true);
  return magnitude;
}

}  // namespace stabilization
}  // namespace video
