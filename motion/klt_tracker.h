// KltTracker: follows points from one grey 8-bit frame to the next with the pyramidal
// Lucas–Kanade method in fixed-point arithmetic (15 × 15 patches of 16-bit values, Scharr
// gradients over 13 × 13, binomial pyramid reduction, a 2 × 2 Newton step in float).
//
// The tracker keeps the pyramid of the newer frame of each call; when the next call's
// previous frame is that frame (same id ≥ 1, size and pixels), its pyramid is reused. Level
// 0 of a pyramid refers to the caller's pixels, so the caller keeps the last frame alive.
// Portable C++; one tracker belongs to one thread.
#ifndef MOTION_KLT_TRACKER_H_
#define MOTION_KLT_TRACKER_H_

#include <cstdint>
#include <vector>

namespace video {
namespace stabilization {

class KltTracker {
 public:
  struct Config {
    int max_iterations = 10;        // Newton steps per point and level
    float min_eig_threshold = 0;    // points with a flatter patch are rejected
    float stop_epsilon = 0.01f;     // a shorter step ends the iteration
    bool use_initial_flow = false;  // start from the caller's next positions
    int num_pyramid_levels = 3;     // at least 1; level 0 is the full image
  };

  // One image or pyramid level. The pixels are not owned.
  struct KltTrackerImage {
    KltTrackerImage() = default;
    KltTrackerImage(int width, int height, int stride, const uint8_t* ptr, int64_t id)
        : width(width), height(height), stride(stride), ptr_(ptr), id(id) {}
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next
    const uint8_t* ptr_ = nullptr;
    int64_t id = -1;  // identity of the content; 1 and more enable pyramid reuse
  };

  explicit KltTracker(const Config& config);  // fatal for fewer than 1 level
  KltTracker(const KltTracker&) = delete;
  KltTracker& operator=(const KltTracker&) = delete;

  // The caller may change the level count between calls.
  Config* mutable_config() { return &config_; }

  // Tracks every point from prev_image to next_image. next_points_x/y hold the initial
  // positions (with use_initial_flow) and receive the tracked ones; status[i] becomes 1 for
  // a tracked point, 0 otherwise; min_eig[i] the patch's normalised minimum eigenvalue.
  // status and min_eig must already hold one entry per point (fatal otherwise). Points
  // that are not finite get status 0. Levels too small to reduce (under 3 pixels) are not
  // built: tracking then starts at the coarsest level that exists.
  void TrackPoints(const KltTrackerImage& prev_image, const KltTrackerImage& next_image,
                   const std::vector<float>& prev_points_x, const std::vector<float>& prev_points_y,
                   std::vector<float>* next_points_x, std::vector<float>* next_points_y,
                   std::vector<uint8_t>* status, std::vector<float>* min_eig);

  // Pyramid levels computed so far (for tests of pyramid reuse).
  int64_t levels_reduced() const { return levels_reduced_; }

  // One reduction step (5-tap binomial, reflected borders) of a w × h level (w, h ≥ 3)
  // into a ((w + 1) / 2) × ((h + 1) / 2) one; `scratch` holds at least w values.
  static void ReduceLevel(const KltTrackerImage& source, uint16_t* scratch, uint8_t* output,
                          int output_stride);

 private:
  struct Level {
    KltTrackerImage image;
    std::vector<uint8_t> buffer;  // pixels of levels 1 and up
  };
  using Pyramid = std::vector<Level>;

  void PreparePyramid(const KltTrackerImage& image, Pyramid* pyramid);
  void TrackLevel(int level, bool coarsest, const std::vector<float>& prev_points_x,
                  const std::vector<float>& prev_points_y, std::vector<float>* next_points_x,
                  std::vector<float>* next_points_y, std::vector<uint8_t>* status,
                  std::vector<float>* min_eig);
  void ExtractPatch(const KltTrackerImage& image, float x, float y);
  void PatchGradients(float* gxx, float* gyy, float* gxy);
  void PatchMismatch(const KltTrackerImage& image, float x, float y, float* bx, float* by) const;
  int IterateLevel(const KltTrackerImage& image, const float inverse[4], float* x, float* y) const;

  Config config_;
  static constexpr int kPatchStride = 16;
  std::vector<int16_t> patch_;
  std::vector<int16_t> gradient_x_;
  std::vector<int16_t> gradient_y_;
  std::vector<uint16_t> scratch_;
  Pyramid pyramids_[2];
  Pyramid* previous_ = &pyramids_[0];
  Pyramid* next_ = &pyramids_[1];
  int levels_in_use_ = 1;  // levels of the current call, at most num_pyramid_levels
  int64_t levels_reduced_ = 0;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_KLT_TRACKER_H_
