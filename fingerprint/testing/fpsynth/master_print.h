// A synthetic master fingerprint, made from a seed: a smooth ridge-period map (7 to 12 px at
// 500 dpi, scaled to the print's resolution), a continuous carrier phase around an optional
// core (concentric ridges) or an arch, and spiral phase points of polarity +1 or -1. Each
// spiral point adds one ridge ending or bifurcation exactly at its centre, so the minutiae
// list is exact ground truth. The print is rendered on demand as 128 + A*cos(phase) inside a
// finger-shaped (elliptic) mask and 255 outside. Immutable once made; any thread may read it.
#ifndef FINGERPRINT_TESTING_FPSYNTH_MASTER_PRINT_H_
#define FINGERPRINT_TESTING_FPSYNTH_MASTER_PRINT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fpsynth {

struct Minutia {
  double x = 0;
  double y = 0;
  double angle = 0;  // ridge direction in radians, in [0, pi)
  int polarity = 1;  // +1 or -1: the sign of the spiral phase point
};

struct MasterOptions {
  int width = 320;
  int height = 400;
  int dpi = 508;
  bool has_core = true;        // concentric ridges around a core, else an arch
  int min_minutiae = 20;
  int max_minutiae = 40;
  double amplitude = 100.0;    // ridge contrast A
};

class MasterPrint {
 public:
  // Makes the print for `seed`; returns false with `error` set on unusable options.
  static bool Make(const MasterOptions& options, uint64_t seed, MasterPrint* out,
                   std::string* error);

  int width() const { return width_; }
  int height() const { return height_; }
  int dpi() const { return dpi_; }
  const std::vector<Minutia>& minutiae() const { return minutiae_; }

  // Fields at a continuous point of the master plane.
  bool InMask(double x, double y) const;
  double Period(double x, double y) const;
  double Phase(double x, double y) const;
  // Ridge direction of the carrier, in [0, pi).
  double RidgeAngle(double x, double y) const;
  // Rendered grey value (not rounded): 128 + A*cos(phase) in the mask, 255 outside.
  double Intensity(double x, double y) const;

 private:
  double CarrierPhase(double x, double y) const;

  int width_ = 0;
  int height_ = 0;
  int dpi_ = 0;
  bool has_core_ = true;
  double amplitude_ = 0;
  double core_x_ = 0, core_y_ = 0, core_aspect_ = 1;
  double arch_bend_ = 0;
  double period_mid_ = 0, period_swing_ = 0, period_kx_ = 0, period_ky_ = 0, period_phase_ = 0;
  double mask_cx_ = 0, mask_cy_ = 0, mask_rx_ = 0, mask_ry_ = 0;
  std::vector<Minutia> minutiae_;
};

}  // namespace fpsynth

#endif  // FINGERPRINT_TESTING_FPSYNTH_MASTER_PRINT_H_
