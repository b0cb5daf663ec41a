// Long-track ids and records, and the per-frame feature-list maintenance that goes with
// them.
#include <climits>
#include <unordered_set>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"

namespace video {
namespace stabilization {

// Hands out 0, 1, 2 and so on, storing a fresh record for each. After INT_MAX the counter becomes
// -1, so the next call logs the error, returns 0 and continues with 1; a reused id then overwrites
// its former record.
int LongTrackData::CreateTrackId(int tag, float value) {
  int id = next_track_id_;
  if (id < 0) {
    // Tested before any increment, so the counter never overflows.
    LOG(ERROR) << "Exhausted maximum possible ids. RegionFlowComputation "
               << "instance lifetime is likely to be too long. Consider "
               << "chunking the input.";
    id = 0;
  }
  records_[id] = Record{tag, value};
  next_track_id_ = id == INT_MAX ? -1 : id + 1;
  return id;
}

// An unknown id yields -1 here, whereas GetTrackValue and UpdateTrackValue abort on one.
int LongTrackData::GetTrackTag(int id) const {
  auto it = records_.find(id);
  return it == records_.end() ? -1 : it->second.tag;
}

float LongTrackData::GetTrackValue(int id) const {
  auto it = records_.find(id);
  CHECK(it != records_.end()) << "No record for track id " << id;
  return it->second.value;
}

void LongTrackData::UpdateTrackValue(int id, float value) {
  auto it = records_.find(id);
  CHECK(it != records_.end()) << "No record for track id " << id;
  // A negative stored value stays negative whatever motion arrives. Otherwise old and new weigh
  // the same: a stored 4 updated with 2 becomes 3.
  if (it->second.value >= 0) it->second.value = 0.5f * value + 0.5f * it->second.value;
}

void RegionFlowComputation::RetainTrackedFeatures(const TrackedFeatureList& tracked_features,
                                                  FrameTrackingData* data) {
  CHECK(long_track_data_ != nullptr);
  CHECK(data != nullptr);
  std::unordered_set<int> ids;
  for (const TrackedFeature& feature : tracked_features) ids.insert(feature.track_id);
  long_track_data_->RetainRecords([&ids](int id) { return ids.count(id) > 0; });
  // Walks from the back because RemoveFeature shifts later entries down; going forward would skip
  // the entry after each removal. A feature beyond the end of track_ids counts as id -1 and goes
  // too, unless tracked_features itself holds -1.
  for (int i = static_cast<int>(data->features.size()) - 1; i >= 0; --i) {
    const int id = i < static_cast<int>(data->track_ids.size()) ? data->track_ids[i] : -1;
    if (ids.count(id) == 0) RemoveFeature(data, i);
  }
}

void RemoveFeature(FrameTrackingData* data, int index) {
  CHECK(data != nullptr);
  CHECK(index >= 0 && index < static_cast<int>(data->features.size()));
  // A list too short to hold the index is left alone, so side lists may be empty while the filled
  // ones stay parallel.
  auto erase = [index](auto* list) {
    if (index < static_cast<int>(list->size())) list->erase(list->begin() + index);
  };
  erase(&data->features);
  erase(&data->feature_source_ids);
  erase(&data->corner_responses);
  erase(&data->track_ids);
  if (data->neighborhoods != nullptr) erase(data->neighborhoods.get());
}

void RemoveFeaturesOutsideMask(FrameTrackingData* data) {
  CHECK(data != nullptr);
  if (data->mask.empty()) return;
  CHECK_EQ(data->mask.type(), CV_8UC1);
  for (int i = static_cast<int>(data->features.size()) - 1; i >= 0; --i) {
    // Adding half a pixel makes the cast below round to the nearest mask pixel: x = 4.6 becomes
    // 5.1 and reads column 5.
    const float x = data->features[i].x + 0.5f;
    const float y = data->features[i].y + 0.5f;
    // A position off the mask counts as masked out; it would be read outside the image.
    const bool inside = x >= 0 && y >= 0 && x < data->mask.cols && y < data->mask.rows;
    if (!inside ||
        data->mask.at<uint8_t>(static_cast<int>(y), static_cast<int>(x)) == 0) {
      RemoveFeature(data, i);
    }
  }
}

void ReserveFeatures(FrameTrackingData* data, int n) {
  CHECK(data != nullptr);
  data->features.reserve(n);
  data->corner_responses.reserve(n);
  data->track_ids.reserve(n);
}

void ExtractFeaturePatch(const cv::Mat& image, const cv::Point2f& center, int size,
                         cv::Mat* patch) {
  CHECK(patch != nullptr);
  // An empty or non-grey patch could not be compared with the patch test's grey norm.
  CHECK_GT(size, 0);
  CHECK_EQ(image.type(), CV_8UC1);
  patch->create(size, size, CV_8UC1);
  // The centre may be fractional: pixels are interpolated, and parts beyond the image edge repeat
  // its border pixels.
  cv::getRectSubPix(image, cv::Size(size, size), center, *patch, -1);
}

}  // namespace stabilization
}  // namespace video
