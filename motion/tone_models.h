// Tone models: a per-channel gain and bias (GainBiasModel) built from six numbers, the
// process-wide tables of the logarithmic intensity domain, and the mapping of an 8-bit
// three-channel image through a model.
//
// GetLogIntensityTable() is created once and read-only afterwards; everything here may be
// called from any thread.
#ifndef MOTION_TONE_MODELS_H_
#define MOTION_TONE_MODELS_H_

#include <opencv2/core.hpp>

#include "motion/proto/tone_models.pb.h"

namespace video {
namespace stabilization {

// Six floats: gain 1, bias 1, gain 2, bias 2, gain 3, bias 3; with add_one they hold the
// gains' deviations from 1.
GainBiasModel GainBiasFromArray(const float* values, bool add_one);

class LogIntensityTable {
 public:
  static constexpr int kLogEntries = 256;
  static constexpr int kExpEntries = 2560;
  static constexpr float kMaxLog = 2.6236598f;
  static constexpr float kInvMaxLog = 0.38114697f;

  LogIntensityTable();

  // ln(1 + 0.05 i) for intensity i.
  float Log(int i) const { return log_lut_[i]; }
  // The intensity of log-table index j (j · max_log / 2558).
  float Exp(int j) const { return exp_lut_[j]; }

 private:
  float log_lut_[kLogEntries];
  float exp_lut_[kExpEntries];
};

// The process-wide table, made on the first call and never destroyed.
const LogIntensityTable& GetLogIntensityTable();

// Maps every pixel of `input` (CV_8UC3) through the model into `output` (8-bit, 1 to 3
// channels, the input's size; written in place, the first channels only). Mode 0 maps
// intensities, any other mode the log domain; `normalize` scales values to [0, 1] (log
// domain: to [0, 1] of the log range) before the model applies.
void ToneMapImage(const GainBiasModel& model, int mode, bool normalize, const cv::Mat& input,
                  cv::Mat* output);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TONE_MODELS_H_
