// One sensor impression of a master print: a rigid placement (rotation and translation) plus
// a mild smooth elastic distortion, cropped to the sensor size, then sensor effects (noise,
// blur, contrast, dry or wet ridges, breaks, banding, saturation). Everything random comes
// from the impression's own seed. The ground truth travels with the frame: the placement,
// the minutiae moved into frame coordinates, and how much of the frame the finger covers.
// Stateless functions; thread-safe for distinct outputs.
#ifndef TESTING_FPSYNTH_IMPRESSION_H_
#define TESTING_FPSYNTH_IMPRESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fpsynth/master_print.h"

namespace fpsynth {

// Sensor sizes at 508 dpi.
struct SensorSize {
  int width;
  int height;
};
inline constexpr SensorSize kSensorSizes[] = {
    {56, 64}, {64, 80}, {96, 96}, {120, 160}, {160, 160}, {88, 112}, {64, 150}};

// Rigid placement: frame point f maps to master point R(rotation) * (f - frame_centre) +
// (centre_x, centre_y), before the elastic displacement.
struct Placement {
  double rotation = 0;  // radians
  double centre_x = 0;
  double centre_y = 0;
};

struct ImpressionOptions {
  int width = 160;
  int height = 160;
  Placement placement;
  double elastic = 0;          // peak elastic displacement in pixels (mild: up to ~3)
  double noise_sigma = 0;      // Gaussian sensor noise, grey levels
  int blur_passes = 0;         // 3x3 box passes
  double contrast = 1.0;       // gain around 128
  double wetness = 0;          // -1 (dry, thin ridges) .. 1 (wet, thick ridges)
  int breaks = 0;              // number of ridge breaks (light discs over ridges)
  double banding = 0;          // row banding amplitude, grey levels
  int saturate_above = 256;    // values at or above become 255 (256: off)
};

struct Impression {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, width * height
  Placement placement;
  std::vector<Minutia> minutiae;  // in frame coordinates, inside the frame and the finger
  double coverage = 0;            // fraction of frame pixels on the finger
};

// Renders one impression; false with `error` set on unusable options.
bool MakeImpression(const MasterPrint& master, const ImpressionOptions& options, uint64_t seed,
                    Impression* out, std::string* error);

// Draws a random placement whose frame centre lies well inside the finger: rotation uniform
// in [-max_rotation, max_rotation] (pi for a full circle), translation within `max_shift`
// pixels of the finger centre.
Placement RandomPlacement(const MasterPrint& master, double max_rotation, double max_shift,
                          uint64_t seed);

// Rigid transform taking frame-a coordinates to frame-b coordinates (elastic part ignored).
struct RigidTransform {
  double rotation = 0;  // radians, b = R * a + t
  double tx = 0;
  double ty = 0;
  void Apply(double x, double y, double* ox, double* oy) const;
};
RigidTransform RelativeTransform(const Impression& a, const Impression& b);

// Fraction of frame-a pixels on the finger whose master point also lies on frame b.
double Overlap(const MasterPrint& master, const Impression& a, const Impression& b);

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_IMPRESSION_H_
