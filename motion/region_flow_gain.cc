// Gain correction of RegionFlowComputation: brings a grey frame's brightness to a
// reference frame's by a mean ratio or by a gain-bias fit to percentile matches of
// co-located patches.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"
#include "motion/tone_estimation.h"
#include "motion/tone_models.h"

namespace video {
namespace stabilization {

// Brings the brightness of a grey input frame to that of a reference frame. GainCorrectFrame
// either takes the ratio of the two means as the gain or fits a gain-bias model: it lays a grid of
// patches, masks clipped pixels in both frames, matches intensity percentiles patch by patch and
// checks the fitted model for stability. The accepted model is then applied through a 256-entry
// lookup table. The grid's border distance also sets the patch radius, so grid and matching depend
// on each other.
void InitializeGainPatchGrid(int width, int height, float size_fraction, float step_x_fraction,
                             float step_y_fraction, RegionFlowFeatureList* result) {
  CHECK(result != nullptr);
  result->Clear();
  result->set_frame_width(width);
  result->set_frame_height(height);
  const int diagonal = static_cast<int>(std::hypot(static_cast<double>(width), height) *
                                        size_fraction);
  // The frame-size terms keep a patch inside small frames. For 640x480 and a size fraction of 0.1,
  // the diagonal part is 80, the smallest of 239, 319 and 80, so the radius is 40.
  const int radius = std::max(1, std::min({height / 2 - 1, width / 2 - 1, diagonal}) / 2);
  result->set_distance_from_border(radius);
  // A step of at least 1 keeps the loops below moving when a small fraction truncates to 0.
  const int step_y = std::max(1, static_cast<int>(height * step_y_fraction));
  const int step_x = std::max(1, static_cast<int>(width * step_x_fraction));
  for (int y = radius; y < height - radius; y += step_y) {
    for (int x = radius; x < width - radius; x += step_x) {
      RegionFlowFeature* feature = result->add_feature();
      feature->set_x(x);
      feature->set_y(y);
      // Zero displacement makes both frames be sampled at the same place.
      feature->set_dx(0);
      feature->set_dy(0);
    }
  }
}

void ComputeClipMask(const ClipMaskOptions& options, const cv::Mat& frame, GreyClipMask* mask) {
  CHECK(mask != nullptr);
  CHECK_EQ(frame.channels(), 1);
  CHECK_EQ(frame.depth(), CV_8U);
  // Exposure options are fractions of full scale, while pixels are compared on the 0 to 255 scale.
  // Values equal to a limit count as unclipped.
  mask->min_exposure = options.min_exposure() * 255;
  mask->max_exposure = options.max_exposure() * 255;
  mask->mask.create(frame.size(), CV_8UC1);
  // One channel can never exceed max_clipped_channels ≥ 1; a bound of 0 marks clipped
  // pixels.
  for (int r = 0; r < frame.rows; ++r) {
    const uint8_t* src = frame.ptr<uint8_t>(r);
    uint8_t* dst = mask->mask.ptr<uint8_t>(r);
    for (int c = 0; c < frame.cols; ++c) {
      const int clipped = (src[c] < mask->min_exposure || src[c] > mask->max_exposure) ? 1 : 0;
      dst[c] = clipped > options.max_clipped_channels() ? 1 : 0;
    }
  }
  const int diameter = options.clip_mask_diameter();
  const int r = static_cast<int>(std::ceil(diameter * 0.5));
  // Grows clipped areas so that pixels close to them are excluded too. The inner view shares the
  // mask's storage, so the result lands in the mask itself, while a band of r pixels along the
  // border is not written. A diameter of 5 gives r = 3; frames too small to leave an inner area
  // skip the step.
  if (diameter > 0 && 2 * r < frame.rows && 2 * r < frame.cols) {
    cv::Mat inner = mask->mask(cv::Range(r, frame.rows - r), cv::Range(r, frame.cols - r));
    cv::dilate(inner, inner, cv::Mat::ones(diameter, diameter, CV_8U));
  }
}

void ComputeToneMatches(const ToneMatchOptions& options, const RegionFlowFeatureList& grid,
                        const cv::Mat& curr_frame, const cv::Mat& prev_frame,
                        const GreyClipMask& curr_mask, const GreyClipMask& prev_mask,
                        ColorToneMatches* matches) {
  CHECK(matches != nullptr);
  CHECK_EQ(curr_frame.channels(), 1);
  CHECK_EQ(prev_frame.channels(), 1);
  matches->clear();
  matches->resize(1);
  const int r = options.patch_radius();
  const int side = 2 * r + 1;
  const int area = side * side;
  const cv::Rect curr_bounds(0, 0, curr_frame.cols, curr_frame.rows);
  const cv::Rect prev_bounds(0, 0, prev_frame.cols, prev_frame.rows);
  const LogIntensityTable& table = GetLogIntensityTable();
  int extracted = 0;
  for (const RegionFlowFeature& feature : grid.feature()) {
    const cv::Point curr_centre(static_cast<int>(feature.x() + 0.5f),
                                static_cast<int>(feature.y() + 0.5f));
    const cv::Point prev_centre(static_cast<int>(feature.x() + feature.dx() + 0.5f),
                                static_cast<int>(feature.y() + feature.dy() + 0.5f));
    const cv::Rect curr_rect =
        cv::Rect(curr_centre.x - r, curr_centre.y - r, side, side) & curr_bounds;
    const cv::Rect prev_rect =
        cv::Rect(prev_centre.x - r, prev_centre.y - r, side, side) & prev_bounds;
    // Both patches must lie fully inside their frames. Equal sizes plus one full area prove it for
    // the pair, and the histograms below then cover the same number of pixels.
    if (curr_rect.size() != prev_rect.size() || curr_rect.area() != area) continue;
    // The mask holds 0 or 1, so its sum over the area is the clipped fraction.
    const float curr_clipped = static_cast<float>(cv::sum(curr_mask.mask(curr_rect))[0]) / area;
    const float prev_clipped = static_cast<float>(cv::sum(prev_mask.mask(prev_rect))[0]) / area;
    if (!(curr_clipped < options.max_clipped_fraction() &&
          prev_clipped < options.max_clipped_fraction())) {
      continue;
    }
    ++extracted;
    int curr_hist[256] = {0};
    int prev_hist[256] = {0};
    for (int y = 0; y < side; ++y) {
      const uint8_t* c_row = curr_frame.ptr<uint8_t>(curr_rect.y + y) + curr_rect.x;
      const uint8_t* p_row = prev_frame.ptr<uint8_t>(prev_rect.y + y) + prev_rect.x;
      for (int x = 0; x < side; ++x) {
        ++curr_hist[c_row[x]];
        ++prev_hist[p_row[x]];
      }
    }
    // Running sums turn the histograms into sorted cumulative counts, which the binary search
    // below requires.
    for (int i = 1; i < 256; ++i) {
      curr_hist[i] += curr_hist[i - 1];
      prev_hist[i] += prev_hist[i - 1];
    }
    // The patch is stored even if all its percentiles are skipped, so the number of stored patches
    // tells how many passed the clipping test.
    PatchToneMatch patch;
    // Samples start at the minimum percentile and stop one step short of the maximum: 0.1 to 0.9
    // in 8 steps gives 0.1, 0.2 and so on up to 0.8.
    const float step = (options.max_percentile() - options.min_percentile()) /
                       std::max(options.percentile_steps(), 1);
    float p = options.min_percentile();
    for (int k = 0; k < options.percentile_steps(); ++k, p += step) {
      // The percentile is the first intensity whose cumulative count reaches this value. With
      // radius 2 the area is 25, so p = 0.5 asks for 12.5 and finds the intensity of the 13th
      // darkest pixel.
      const float count = p * area;
      const int i_curr =
          static_cast<int>(std::lower_bound(curr_hist, curr_hist + 256, count) - curr_hist);
      const int i_prev =
          static_cast<int>(std::lower_bound(prev_hist, prev_hist + 256, count) - prev_hist);
      // A percentile above 1 asks for more pixels than the patch has, and the search then returns
      // 256.
      if (i_curr > 255 || i_prev > 255) continue;
      if (!(curr_mask.min_exposure <= i_curr && i_curr <= curr_mask.max_exposure &&
            prev_mask.min_exposure <= i_prev && i_prev <= prev_mask.max_exposure)) {
        continue;
      }
      ToneMatch* match = patch.add_tone_match();
      if (options.log_domain()) {
        match->set_curr_val(table.Log(std::clamp(i_curr, 0, 255)) *
                            LogIntensityTable::kInvMaxLog);
        match->set_prev_val(table.Log(std::clamp(i_prev, 0, 255)) *
                            LogIntensityTable::kInvMaxLog);
      } else {
        match->set_curr_val(i_curr / 255.0f);
        match->set_prev_val(i_prev / 255.0f);
      }
    }
    (*matches)[0].push_back(patch);
  }
  VLOG(1) << "Extracted fraction: "
          << static_cast<float>(extracted) / std::max(1, grid.feature_size());
}

void MapImageThroughToneModel(const GainBiasModel& model, const cv::Mat& input,
                              cv::Mat* output) {
  CHECK(output != nullptr);
  CHECK_EQ(input.channels(), 1);
  CHECK_EQ(output->channels(), 1);
  cv::Mat ramp(1, 256, CV_8UC3);
  // The ramp holds each grey level once, in three equal channels, so the model is evaluated 256
  // times whatever the image size.
  for (int i = 0; i < 256; ++i) ramp.at<cv::Vec3b>(0, i) = cv::Vec3b(i, i, i);
  cv::Mat table(1, 256, CV_8UC1);
  ToneMapImage(model, 0, /*normalize=*/true, ramp, &table);
  cv::LUT(input, table, *output);
}

// Returns false when no usable model is found, and calibrated_frame is then left untouched, since
// it is first written after the last check.
bool RegionFlowComputation::GainCorrectFrame(const cv::Mat& reference_frame,
                                             const cv::Mat& input_frame, float reference_mean,
                                             float input_mean, cv::Mat* calibrated_frame) {
  CHECK(calibrated_frame != nullptr);
  CHECK_EQ(reference_frame.rows, input_frame.rows);
  CHECK_EQ(reference_frame.cols, input_frame.cols);
  CHECK_EQ(reference_frame.type(), CV_8UC1);
  CHECK_EQ(input_frame.type(), CV_8UC1);
  if (std::min(input_frame.rows, input_frame.cols) < 10) {
    VLOG(1) << "Tiny image, aborting gain correction.";
    return false;
  }
  GainBiasModel model;
  bool estimate = true;
  if (options_.fast_gain_correction()) {
    if (input_mean < 5.0f) return false;
    const float ratio = reference_mean / input_mean;
    const auto& bounds = options_.gain_bias_bounds();
    // Written as a negated range test so that a NaN ratio is rejected as well.
    if (!(ratio >= bounds.lower_gain() && ratio <= bounds.upper_gain())) return false;
    model.set_gain_c1(ratio);
    // Ratios up to 1.12 are applied as they are; a larger brightening goes through the full fit.
    // Means of 110 and 100 give 1.1 and use the ratio, 120 and 100 give 1.2 and are fitted.
    estimate = ratio > 1.12f;
  }
  if (estimate) {
    RegionFlowFeatureList grid;
    InitializeGainPatchGrid(frame_width_, frame_height_, options_.gain_patch_size_fraction(),
                            options_.gain_patch_step_fraction(),
                            options_.gain_patch_step_fraction(), &grid);
    GreyClipMask reference_mask;
    GreyClipMask input_mask;
    ComputeClipMask(ClipMaskOptions(), reference_frame, &reference_mask);
    ComputeClipMask(ClipMaskOptions(), input_frame, &input_mask);
    ToneMatchOptions tone_options;
    // One less than the border distance, so patches around the outermost grid points stay inside a
    // frame of the grid's size.
    tone_options.set_patch_radius(grid.distance_from_border() - 1);
    if (tone_options.patch_radius() < 1) {
      VLOG(1) << "Patch radius is < 1, aborting gain correction.";
      return false;
    }
    ColorToneMatches matches;
    // The input is passed as the current frame and the reference as the previous one, matching the
    // direction in which the model is applied below.
    ComputeToneMatches(tone_options, grid, input_frame, reference_frame, input_mask,
                       reference_mask, &matches);
    // More than half of the grid must yield patches: of 100 points, 50 are too few and 51 suffice.
    // An empty grid fails here too.
    if (grid.feature_size() * 0.5 >= matches[0].size()) {
      VLOG(1) << "Too much frame area is clipped for gain correction.";
      return false;
    }
    // Discards the gain set from the mean ratio, so the fit starts from a default model.
    model = GainBiasModel();
    FitGainBias(5, &matches, &model);
    if (!CheckGainBiasStability(options_.gain_bias_bounds(), model, matches, nullptr)) {
      VLOG(1) << "Unstable gain-bias model.";
      return false;
    }
  }
  calibrated_frame->create(input_frame.size(), CV_8UC1);
  MapImageThroughToneModel(model, input_frame, calibrated_frame);
  return true;
}

}  // namespace stabilization
}  // namespace video
