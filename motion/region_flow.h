// Utilities over region-flow feature lists shared by the region-flow computation, motion
// estimation and saliency: frame-to-list conversion, IRLS weight access and filtering,
// texturedness, normalisation, long-track intersection and statistics, feature grids and
// their neighbourhoods, and salient-point ellipses.
//
// Free functions without state (apart from one process-wide warning counter) and one small
// statistics class; callable from any thread on lists the caller owns. Null outputs and
// violated size or long-track conditions are fatal checks.
#ifndef MOTION_REGION_FLOW_H_
#define MOTION_REGION_FLOW_H_

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "motion/motion_models.h"
#include "motion/proto/region_flow.pb.h"

namespace video {
namespace stabilization {

using RegionFlowFeatureView = std::vector<RegionFlowFeature*>;
using FeatureGrid = std::vector<std::vector<RegionFlowFeature*>>;
using LocationFunction = std::function<Vector2_f(const RegionFlowFeature&)>;

inline Vector2_f FeatureLocation(const RegionFlowFeature& f) { return {f.x(), f.y()}; }
inline Vector2_f FeatureMatchLocation(const RegionFlowFeature& f) {
  return {f.x() + f.dx(), f.y() + f.dy()};
}

// Fills `list` from the frame; with distance_from_border ≥ 1 only features whose location
// and match location lie that far inside the frame are kept.
void GetRegionFlowFeatureList(const RegionFlowFrame& frame, int distance_from_border,
                              RegionFlowFeatureList* list);

bool IsPointWithinBounds(const Vector2_f& point, float border, int width, int height);

// Euclidean distance of the mean colours (values 0 to 2).
float PatchDescriptorColorDistance(const PatchDescriptor& a, const PatchDescriptor& b);

void ResetRegionFlowFeatureIRLSWeights(float value, RegionFlowFeatureList* list);
double RegionFlowFeatureIRLSSum(const RegionFlowFeatureList& list);
void ClampRegionFlowFeatureIRLSWeights(float lower, float upper,
                                       const RegionFlowFeatureView& features);

// One value per feature: the descriptor's standard deviations over 384 (saturated: times 18,
// at most 1); 1 for a descriptor without variances (warned about at most twice a process).
void ComputeRegionFlowFeatureTexturedness(const RegionFlowFeatureList& list, bool saturate,
                                          std::vector<float>* texturedness);
void TextureFilteredRegionFlowFeatureIRLSWeights(float low_texture_threshold,
                                                 float low_texture_weight,
                                                 RegionFlowFeatureList* list);
void CornerFilteredRegionFlowFeatureIRLSWeights(float threshold, float low_weight,
                                                RegionFlowFeatureList* list);

void GetRegionFlowFeatureIRLSWeights(const RegionFlowFeatureList& list,
                                     std::vector<float>* irls_weights);
void SetRegionFlowFeatureIRLSWeights(const std::vector<float>& irls_weights,
                                     RegionFlowFeatureList* flow_feature_list);
int CountIgnoredRegionFlowFeatures(const RegionFlowFeatureList& list, float threshold);

// Scales the list so that the frame diagonal has length 1.
void NormalizeRegionFlowFeatureList(RegionFlowFeatureList* list);
// Maps locations and match locations through the model; flow becomes their difference.
void TransformRegionFlowFeatureList(const LinearSimilarityModel& model,
                                    RegionFlowFeatureList* list);

// dst becomes src without its features.
void CopyToEmptyFeatureList(RegionFlowFeatureList* src, RegionFlowFeatureList* dst);

// The features of `from` whose track continues in `to`, with flow to the matched feature's
// `to_location`; source_indices (may be null) receives their indices in `from`. Both lists
// must hold long tracks.
void IntersectRegionFlowFeatureList(const RegionFlowFeatureList& to,
                                    const LocationFunction& to_location,
                                    RegionFlowFeatureList* from, RegionFlowFeatureList* result,
                                    std::vector<int>* source_indices);

// Lengths of long feature tracks over the frames added so far.
class TrackLengthStatistics {
 public:
  void AddFeatures(const RegionFlowFeatureList& list);
  // Frames seen for the feature's track; 0 for an unknown track.
  int TrackLength(const RegionFlowFeature& feature) const;
  // The length at `fraction` of all tracks in ascending order (index clamped to the
  // tracks); 0 without tracks.
  int TrackLengthAtPercentile(float fraction) const;

 private:
  std::unordered_map<int, std::pair<int, int>> tracks_;  // id → (frames seen, first frame)
  int frame_ = 0;
};

// One grid per view, ceil(width / grid_resolution) × ceil(height / grid_resolution) cells;
// a feature off the frame goes to the nearest border cell. Tap and size outputs may be null.
void BuildFeatureGrid(float width, float height, float grid_resolution,
                      const std::vector<RegionFlowFeatureView>& feature_views,
                      const LocationFunction& location,
                      std::vector<std::vector<int>>* feature_taps_3,
                      std::vector<std::vector<int>>* feature_taps_5, Vector2_i* grid_size,
                      std::vector<FeatureGrid>* feature_grids);

// For every cell, the cells within `radius` in both directions, row by row.
void ComputeGridTaps(int grid_width, int grid_height, int radius,
                     std::vector<std::vector<int>>* taps);

// Sum of the three channel standard deviations; -1 for fewer than 9 values.
float PatchDescriptorStdDevSum(const PatchDescriptor& descriptor);

// Weights of features the model does not explain (squared residual not below
// `squared_bound`) drop to 1e-10; zero weights stay zero.
void InitializeIrlsWeightsByModel(const LinearSimilarityModel& model, float squared_bound,
                                  RegionFlowFeatureList* flow_feature_list);

void ScaleSalientPoint(float scale_x, float scale_y, SalientPoint* point);

// Axes and angle of the ellipse of [[a, b], [b, c]]; true when the smaller eigenvalue is at
// least 1.5.
bool EllipseFromCovariance(float a, float b, float c, Vector2_f* axis_magnitude, float* angle);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_REGION_FLOW_H_
