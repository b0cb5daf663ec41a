/*
 * Turns column-packed motion data into normalised motion vectors and derives the same frame for
 * the opposite time direction. Decoding first repairs the aspect ratio, then validates the packed
 * arrays, and only then computes scales and walks the columns, because the divisions and index
 * reads rely on that check. Reversal consumes such a frame and needs its aspect ratio to tell
 * which moved vectors still lie in the domain.
 */
#include "motion/tracking.h"

#include <algorithm>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

bool PositionBefore(const MotionVector& a, const MotionVector& b) {
  return a.position.x < b.position.x ||
         (a.position.x == b.position.x && a.position.y < b.position.y);
}

// Whether the packed columns can be walked without reading out of range: starts
// non-decreasing from 0 up to the entry count, two floats per entry, ids empty or one per
// entry.
bool PackedMotionDataIsConsistent(const TrackingData& tracking_data) {
  if (tracking_data.domain_width() < 1 || tracking_data.domain_height() < 1) return false;
  const TrackingData::MotionData& data = tracking_data.motion_data();
  const int entries = data.row_indices_size();
  if (data.vector_data_size() != 2 * entries) return false;
  if (data.track_ids_size() != 0 && data.track_ids_size() != entries) return false;
  if (data.col_starts_size() == 0) return entries == 0;
  int previous = 0;
  // Equal neighbouring starts mark an empty column: starts 0, 2, 2, 3 give column 0 entries 0 and
  // 1, column 1 none and column 2 entry 2.
  for (int start : data.col_starts()) {
    if (start < previous || start > entries) return false;
    previous = start;
  }
  return true;
}

}  // namespace

Vector2_f NormalizedDomain(float aspect_ratio) {
  if (aspect_ratio >= 1) return {1.0f, 1.0f / aspect_ratio};
  return {aspect_ratio, 1.0f};
}

void BuildMotionVectorFrame(const TrackingData& tracking_data,
                            MotionVectorFrame* motion_vector_frame) {
  CHECK(motion_vector_frame != nullptr);
  float aspect = tracking_data.frame_aspect();
  // A NaN aspect passes neither bound test; it is reset like an out-of-range one.
  if (aspect > 10 || static_cast<double>(aspect) < 0.1 || !(aspect == aspect)) {
    LOG(ERROR) << "Aspect ratio : " << aspect << " is out of bounds. "
               << "Resetting to 1.0.";
    aspect = 1.0f;
  }
  MotionVectorFrame& frame = *motion_vector_frame;
  const int flags = tracking_data.frame_flags();
  frame.valid_background = (flags & kFrameFlagInvalidBackground) == 0;
  frame.is_duplicated = (flags & kFrameFlagDuplicated) != 0;
  frame.use_position_matching = (flags & kFrameFlagPositionMatching) != 0;
  frame.aspect_ratio = aspect;
  frame.vectors.clear();
  const TrackingData::MotionData& data = tracking_data.motion_data();
  if (!PackedMotionDataIsConsistent(tracking_data)) {
    LOG(ERROR) << "Inconsistent packed motion data (domain " << tracking_data.domain_width()
               << " x " << tracking_data.domain_height() << ", " << data.row_indices_size()
               << " rows, " << data.vector_data_size() << " vector values, "
               << data.track_ids_size() << " track ids, " << data.col_starts_size()
               << " column starts); the frame has no vectors.";
    frame.background_model = Homography();
    return;
  }

  // The scales match NormalizedDomain: aspect 2 with a 320 x 160 domain gives sx = sy = 1/320, so
  // point (160, 80) lands on (0.5, 0.25).
  const float sx = std::min(aspect, 1.0f) / static_cast<float>(tracking_data.domain_width());
  const float sy = (aspect >= 1 ? 1.0f / aspect : 1.0f) /
                   static_cast<float>(tracking_data.domain_height());
  const Homography& camera = tracking_data.camera_homography();
  const Homography to_domain =
      HomographyAdapter::FromAffine(AffineAdapter::FromArgs(0, 0, sx, 0, 0, sy));
  const Homography from_domain =
      HomographyAdapter::FromAffine(AffineAdapter::FromArgs(0, 0, 1.0f / sx, 0, 0, 1.0f / sy));
  // Normalised points are taken to domain units, moved by the camera and scaled back, so the model
  // agrees with the per-vector background below.
  frame.background_model = ComposeThree(to_domain, camera, from_domain);
  frame.vectors.reserve(data.row_indices_size());
  const bool has_ids = data.track_ids_size() != 0;
  // The last start only closes the final column. Ascending columns give the x order; within a
  // column the y order is that of the stored row indices.
  for (int c = 0; c + 1 < data.col_starts_size(); ++c) {
    for (int k = data.col_starts(c); k < data.col_starts(c + 1); ++k) {
      const float x = static_cast<float>(c);
      const float y = static_cast<float>(data.row_indices(k));
      MotionVector v;
      // The camera displacement is taken in domain units and then scaled per axis; for an invalid
      // background the field keeps its default.
      if (frame.valid_background) {
        const Vector2_f b = HomographyAdapter::TransformPoint(camera, {x, y});
        v.background = {sx * (b.x - x), sy * (b.y - y)};
      }
      v.object = {sx * data.vector_data(2 * k), sy * data.vector_data(2 * k + 1)};
      if (has_ids) v.track_id = data.track_ids(k);
      v.position = {sx * x, sy * y};
      frame.vectors.push_back(v);
    }
  }
}

// The output must be a different object from the input, since its vectors are cleared before the
// input's are read.
void ReverseMotionVectorFrame(const MotionVectorFrame& input, MotionVectorFrame* output) {
  CHECK(output != nullptr);
  output->background_model = HomographyAdapter::Invert(input.background_model);
  output->valid_background = input.valid_background;
  output->is_duplicated = input.is_duplicated;
  output->use_position_matching = input.use_position_matching;
  output->duration_ms = input.duration_ms;
  output->aspect_ratio = input.aspect_ratio;
  output->vectors.clear();
  output->vectors.reserve(input.vectors.size());
  const Vector2_f extent = NormalizedDomain(input.aspect_ratio);
  for (const MotionVector& v : input.vectors) {
    MotionVector r;
    // A vector at (0.5, 0.4) with background (0.02, 0) and object (0.01, -0.1) moves to (0.53,
    // 0.3); its negated parts lead back to the start.
    r.position = {v.position.x + v.background.x + v.object.x,
                  v.position.y + v.background.y + v.object.y};
    r.background = {-v.background.x, -v.background.y};
    r.object = {-v.object.x, -v.object.y};
    r.track_id = v.track_id;
    // Written as a negated inside test so that a NaN position is dropped too; points on the border
    // stay.
    if (!(r.position.x >= 0 && r.position.x <= extent.x && r.position.y >= 0 &&
          r.position.y <= extent.y)) {
      continue;
    }
    std::vector<MotionVector>& out = output->vectors;
    // Moved vectors can overtake each other. Those still in order are appended; the others, equal
    // positions included, are inserted by binary search.
    if (out.empty() || PositionBefore(out.back(), r)) {
      out.push_back(r);
    } else {
      out.insert(std::lower_bound(out.begin(), out.end(), r, PositionBefore), r);
    }
  }
}

}  // namespace stabilization
}  // namespace video
