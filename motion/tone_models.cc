/*
 * Applies a three-channel gain and bias to 8-bit pixels, on raw intensities or through log and
 * exponential lookup tables. ToneMapImage reads the model once, then maps each channel of each
 * pixel on its own. Each float that becomes a table index or an output byte goes through
 * ClampedTrunc first, so lookups stay inside the shared table and bytes do not wrap.
 */
#include "motion/tone_models.h"

#include <cmath>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

// trunc(v), clamped to [lo, hi] before the conversion (NaN to lo).
int ClampedTrunc(float v, int lo, int hi) {
  // The negated comparison also catches NaN; converting a NaN or out-of-range float to int would
  // be undefined.
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

}  // namespace

GainBiasModel GainBiasFromArray(const float* values, bool add_one) {
  const float offset = add_one ? 1.0f : 0.0f;
  GainBiasModel model;
  model.set_gain_c1(values[0] + offset);
  model.set_bias_c1(values[1]);
  model.set_gain_c2(values[2] + offset);
  model.set_bias_c2(values[3]);
  model.set_gain_c3(values[4] + offset);
  model.set_bias_c3(values[5]);
  return model;
}

LogIntensityTable::LogIntensityTable() {
  for (int i = 0; i < kLogEntries; ++i) log_lut_[i] = std::log(1.0f + 0.05f * i);
  for (int j = 0; j < kExpEntries; ++j) {
    exp_lut_[j] = (std::exp(j * (1.0f / 2558) * kMaxLog) - 1.0f) * 20.0f;
  }
}

const LogIntensityTable& GetLogIntensityTable() {
  // Made once (thread-safe static initialisation) and never destroyed.
  static const LogIntensityTable* const table = new LogIntensityTable();
  return *table;
}

void ToneMapImage(const GainBiasModel& model, int mode, bool normalize, const cv::Mat& input,
                  cv::Mat* output) {
  CHECK(output != nullptr);
  CHECK(input.channels() == 3);
  const int out_channels = output->channels();
  CHECK(out_channels <= 3);
  CHECK(input.rows == output->rows);
  CHECK(input.cols == output->cols);
  CHECK(input.depth() == CV_8U && output->depth() == CV_8U) << "8-bit images expected.";
  float s = normalize ? 1.0f / 255 : 1.0f;
  if (mode == 1 && normalize) s = 1.0f / LogIntensityTable::kMaxLog;
  const float inv_s = 1.0f / s;
  const float gain[3] = {model.gain_c1(), model.gain_c2(), model.gain_c3()};
  const float bias[3] = {model.bias_c1(), model.bias_c2(), model.bias_c3()};
  const LogIntensityTable& table = GetLogIntensityTable();
  for (int r = 0; r < input.rows; ++r) {
    const uint8_t* in = input.ptr<uint8_t>(r);
    uint8_t* out = output->ptr<uint8_t>(r);
    for (int c = 0; c < input.cols; ++c, in += 3, out += out_channels) {
      for (int k = 0; k < out_channels; ++k) {
        const float v = in[k];
        float u;
        if (mode == 0) {
          // With normalize, gain 1.2 and bias 0.1, a value of 101 becomes 121.2 + 25.5 = 146.7 and
          // is stored as 147; without it the bias adds only 0.1, giving 121.
          u = (gain[k] * (s * v) + bias[k]) * inv_s;
        } else {
          const float l = table.Log(ClampedTrunc(v + 0.5f, 0, 255));
          u = (gain[k] * (s * l) + bias[k]) * inv_s;
          // Truncates to a table step: intensity 255 under the identity has log 2.6210, index 2555
          // and table value 254.87, which the rounding below brings back to 255.
          u = table.Exp(ClampedTrunc(LogIntensityTable::kInvMaxLog * u * 2558, 0, 2559));
        }
        out[k] = static_cast<uint8_t>(ClampedTrunc(u + 0.5f, 0, 255));
      }
    }
  }
}

}  // namespace stabilization
}  // namespace video
