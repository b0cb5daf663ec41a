/*
 * Packs a frame's tracked features into a sparse grid, laid out like a compressed-column matrix.
 * Features are snapped to cells and ordered by column, then row; flow is stored in cell units,
 * with a row index per feature and a start offset per column. PackFlow sorts a copy of the list,
 * takes out the camera's motion if one is given, and then fills the arrays in one pass. Sorting
 * and packing both find cells through DomainLocation with the same scales, which is why the order
 * checks in the packing loop hold.
 */
#include "motion/flow_packager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

// (int)(v + 0.5) truncated toward zero, then clamped to [0, size − 1]. The conversion of
// a value outside the int range (or NaN) is undefined, so such values are clamped first:
// NaN and −∞ go to cell 0, +∞ to the last cell.
int GridCoordinate(float position, float scale, int size) {
  // Adding 0.5 rounds to the nearest cell. With a scale of 0.4, position 101 gives 40.9 and cell
  // 40, while 102 gives 41.3 and cell 41.
  const float v = position * scale + 0.5f;
  if (!(v >= 0.0f)) return 0;  // negative or NaN
  // Reached near the far edge too: in 256 columns at scale 0.4, position 639.9 gives 256.46 and is
  // put in column 255.
  if (v >= static_cast<float>(size)) return std::max(size - 1, 0);
  return std::min(static_cast<int>(v), size - 1);
}

}  // namespace

FlowPackager::FlowPackager(const FlowPackagerOptions& options) : options_(options) {
  // An empty domain has no cell to put a feature in (and no last column to clamp to).
  CHECK(options.domain_width() >= 1 && options.domain_height() >= 1)
      << "The packing domain needs at least one column and one row.";
  // Keeps row and column numbers within 0 to 255, so that each fits in one byte.
  if (options_.binary_tracking_data_support()) {
    CHECK(options.domain_width() <= 256);
    CHECK(options.domain_height() <= 256);
  }
}

Vector2_i FlowPackager::DomainLocation(const RegionFlowFeature& feature, float scale_x,
                                       float scale_y, int domain_width, int domain_height) {
  return {GridCoordinate(feature.x(), scale_x, domain_width),
          GridCoordinate(feature.y(), scale_y, domain_height)};
}

void FlowPackager::SortFeaturesByDomainLocation(float scale_x, float scale_y,
                                                RegionFlowFeatureList* feature_list) const {
  CHECK(feature_list != nullptr);
  const int width = options_.domain_width();
  const int height = options_.domain_height();
  auto* features = feature_list->mutable_feature();
  // Sorts the pointers inside the repeated field, so no feature message is copied. std::sort is
  // not stable: features that share a cell come out in no particular order.
  std::sort(features->pointer_begin(), features->pointer_end(),
            [&](const RegionFlowFeature* a, const RegionFlowFeature* b) {
              const Vector2_i la = DomainLocation(*a, scale_x, scale_y, width, height);
              const Vector2_i lb = DomainLocation(*b, scale_x, scale_y, width, height);
              // Compares integer cells, not raw positions. A NaN position has already become cell
              // 0, so the ordering stays valid for std::sort.
              return la.x < lb.x || (la.x == lb.x && la.y < lb.y);
            });
}

void FlowPackager::PackFlow(const RegionFlowFeatureList& feature_list,
                            const CameraMotion* camera_motion,
                            TrackingData* tracking_data) const {
  CHECK(tracking_data);
  // Both sizes are divisors below.
  CHECK_GT(feature_list.frame_width(), 0);
  CHECK_GT(feature_list.frame_height(), 0);
  const int domain_width = options_.domain_width();
  const int domain_height = options_.domain_height();
  const float scale_x = (1.0f / feature_list.frame_width()) * domain_width;
  const float scale_y = (1.0f / feature_list.frame_height()) * domain_height;

  RegionFlowFeatureList sorted = feature_list;
  SortFeaturesByDomainLocation(scale_x, scale_y, &sorted);

  tracking_data->set_domain_width(domain_width);
  tracking_data->set_domain_height(domain_height);
  tracking_data->set_frame_aspect(static_cast<float>(feature_list.frame_width()) /
                                  static_cast<float>(feature_list.frame_height()));
  tracking_data->set_feature_count(feature_list.feature_size());

  // Assumes there is no background model; the flag is cleared only where a camera homography is
  // written.
  int flags = kTrackingFlagNoBackgroundModel;
  bool correct_flow = false;
  if (camera_motion != nullptr) {
    tracking_data->set_average_motion_magnitude(camera_motion->average_magnitude());
    correct_flow = true;
    if (camera_motion->type() <= 2) {
      Homography frame_model;
      ExtractHomography(*camera_motion, &frame_model);
      // Rewrites the camera model in grid units: cell to pixel, pixel through the model, pixel
      // back to cell. At a scale of 0.4 a camera shift of 5 pixels becomes a shift of 2 cells.
      const Homography to_grid =
          HomographyAdapter::FromAffine(AffineAdapter::FromArgs(0, 0, scale_x, 0, 0, scale_y));
      const Homography from_grid = HomographyAdapter::FromAffine(
          AffineAdapter::FromArgs(0, 0, 1.0f / scale_x, 0, 0, 1.0f / scale_y));
      *tracking_data->mutable_camera_homography() =
          ComposeThree(to_grid, frame_model, from_grid);
      flags = 0;
    }
  }
  if (feature_list.is_duplicated()) flags |= kTrackingFlagDuplicated;
  tracking_data->set_frame_flags(flags);

  TrackingData::MotionData* data = tracking_data->mutable_motion_data();
  data->set_num_vectors(sorted.feature_size());
  // One start per column plus an end marker; -1 means that no feature has been seen in the column.
  std::vector<int> col_start(domain_width + 1, -1);
  const Homography& background = tracking_data->camera_homography();
  int last_col = -1;
  int last_row = -1;
  for (const RegionFlowFeature& feature : sorted.feature()) {
    const Vector2_i loc = DomainLocation(feature, scale_x, scale_y, domain_width, domain_height);
    float fx = feature.dx() * scale_x;
    float fy = feature.dy() * scale_y;
    if (correct_flow) {
      // The background displacement is taken at the cell, not at the exact feature position. Only
      // the cell is stored, so a reader can compute the same displacement and add it back.
      const Vector2_f p = {static_cast<float>(loc.x), static_cast<float>(loc.y)};
      const Vector2_f q = HomographyAdapter::TransformPoint(background, p);
      fx -= q.x - p.x;
      fy -= q.y - p.y;
    }
    data->add_vector_data(fx);
    data->add_vector_data(fy);
    data->add_row_indices(loc.y);
    // Track ids run parallel to the row indices, one per feature.
    if (sorted.long_tracks()) data->add_track_ids(feature.track_id());
    const int curr_col = loc.x;
    if (curr_col == last_col) {
      if (!(last_row <= loc.y)) LOG(FATAL) << "Check failed: last_row <= loc.y() ";
    } else {
      CHECK(last_col < curr_col);
      CHECK(-1 == col_start[curr_col]);
      // Index of the entry just appended, the first one in this column. This counts from 0 only if
      // the motion data was empty when the call began.
      col_start[curr_col] = data->row_indices_size() - 1;
      last_col = curr_col;
    }
    last_row = loc.y;
  }
  col_start[0] = 0;
  col_start[domain_width] = sorted.feature_size();
  // Runs from right to left so that an empty column takes the start of its right neighbour and
  // gets length 0. With four columns, two features in column 1 and one in column 3, the starts go
  // from 0, 0, -1, 2, 3 to 0, 0, 2, 2, 3. A list without features gives all zeros.
  for (int c = domain_width - 1; c > 0; --c) {
    if (col_start[c] < 0) col_start[c] = col_start[c + 1];
  }
  for (int start : col_start) data->add_col_starts(start);

  for (int c = 0; c < domain_width; ++c) {
    // Checks the finished arrays through the column starts, as a reader would walk them. Columns
    // with fewer than two entries are skipped by the loop bound.
    for (int r = data->col_starts(c); r < data->col_starts(c + 1) - 1; ++r) {
      CHECK(data->row_indices(r) <= data->row_indices(r + 1));
    }
  }
  CHECK(data->vector_data_size() == 2 * data->row_indices_size());
}

}  // namespace stabilization
}  // namespace video
