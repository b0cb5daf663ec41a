#include "testing/fpsynth/impression.h"

#include <algorithm>
#include <cmath>

#include "testing/fpsynth/rng.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth displacement field: one long sine wave per axis, a fraction of the frame long.
struct Elastic {
  double amplitude = 0;
  double kx = 0, ky = 0, px = 0, py = 0;
  void At(double u, double v, double* dx, double* dy) const {
    *dx = amplitude * std::sin(ky * v + px);
    *dy = amplitude * std::sin(kx * u + py);
  }
};

void FrameToMaster(const Placement& p, const Elastic& e, int w, int h, double u, double v,
                   double* x, double* y) {
  const double fu = u - 0.5 * w, fv = v - 0.5 * h;
  const double c = std::cos(p.rotation), s = std::sin(p.rotation);
  double dx, dy;
  e.At(u, v, &dx, &dy);
  *x = c * fu - s * fv + p.centre_x + dx;
  *y = s * fu + c * fv + p.centre_y + dy;
}

// Master to frame: invert the rigid part, then solve the small elastic shift by fixed point.
void MasterToFrame(const Placement& p, const Elastic& e, int w, int h, double x, double y,
                   double* u, double* v) {
  const double c = std::cos(p.rotation), s = std::sin(p.rotation);
  double dx = 0, dy = 0;
  for (int i = 0; i < 8; ++i) {
    const double mx = x - dx - p.centre_x, my = y - dy - p.centre_y;
    *u = c * mx + s * my + 0.5 * w;
    *v = -s * mx + c * my + 0.5 * h;
    e.At(*u, *v, &dx, &dy);
  }
}

void BoxBlur(std::vector<double>* plane, int w, int h) {
  std::vector<double> out(plane->size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      int n = 0;
      for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx, ++n)
          sum += (*plane)[static_cast<size_t>(yy) * w + xx];
      out[static_cast<size_t>(y) * w + x] = sum / n;
    }
  }
  plane->swap(out);
}

}  // namespace

void RigidTransform::Apply(double x, double y, double* ox, double* oy) const {
  const double c = std::cos(rotation), s = std::sin(rotation);
  *ox = c * x - s * y + tx;
  *oy = s * x + c * y + ty;
}

Placement RandomPlacement(const MasterPrint& master, double max_rotation, double max_shift,
                          uint64_t seed) {
  Rng rng(seed);
  Placement p;
  p.rotation = rng.Uniform(-max_rotation, max_rotation);
  p.centre_x = 0.5 * master.width() + rng.Uniform(-max_shift, max_shift);
  p.centre_y = 0.5 * master.height() + rng.Uniform(-max_shift, max_shift);
  return p;
}

bool MakeImpression(const MasterPrint& master, const ImpressionOptions& o, uint64_t seed,
                    Impression* out, std::string* error) {
  if (o.width < 1 || o.height < 1 || o.width > 1024 || o.height > 1024) {
    *error = "impression size must be 1 to 1024 pixels per side";
    return false;
  }
  if (o.elastic < 0 || o.elastic > 8 || o.noise_sigma < 0 || o.blur_passes < 0 ||
      o.blur_passes > 16 || o.breaks < 0 || o.wetness < -1 || o.wetness > 1 ||
      o.contrast < 0) {
    *error = "impression effect out of range";
    return false;
  }
  Rng rng(seed);
  const int w = o.width, h = o.height;
  Elastic e;
  e.amplitude = o.elastic;
  e.kx = 2 * kPi / (w * rng.Uniform(1.5, 3.0));
  e.ky = 2 * kPi / (h * rng.Uniform(1.5, 3.0));
  e.px = rng.Uniform(0, 2 * kPi);
  e.py = rng.Uniform(0, 2 * kPi);

  struct Disc {
    double u, v, r;
  };
  std::vector<Disc> breaks;
  for (int i = 0; i < o.breaks; ++i)
    breaks.push_back({rng.Uniform(0, w), rng.Uniform(0, h), rng.Uniform(1.5, 3.5)});
  const double band_phase = rng.Uniform(0, 2 * kPi);

  Impression imp;
  imp.width = w;
  imp.height = h;
  imp.placement = o.placement;
  std::vector<double> plane(static_cast<size_t>(w) * h);
  int on_finger = 0;
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      double x, y;
      FrameToMaster(o.placement, e, w, h, u, v, &x, &y);
      double value = 255.0;
      if (master.InMask(x, y)) {
        ++on_finger;
        // Wet ridges spread (the dark part of the cosine widens), dry ones thin.
        const double ridge = master.RidgeValue(x, y) - o.wetness * 0.6;
        value = 128.0 + 100.0 * std::max(-1.0, std::min(1.0, ridge));
        for (const Disc& d : breaks)
          if (std::hypot(u - d.u, v - d.v) < d.r) value = std::max(value, 200.0);
        value = 128.0 + o.contrast * (value - 128.0);
      }
      plane[static_cast<size_t>(v) * w + u] = value;
    }
  }
  for (int i = 0; i < o.blur_passes; ++i) BoxBlur(&plane, w, h);
  imp.pixels.resize(plane.size());
  for (int v = 0; v < h; ++v) {
    const double band = o.banding * std::sin(2 * kPi * v / 8.0 + band_phase);
    for (int u = 0; u < w; ++u) {
      double value = plane[static_cast<size_t>(v) * w + u] + band;
      if (o.noise_sigma > 0) value += o.noise_sigma * rng.Normal();
      value = std::max(0.0, std::min(255.0, std::round(value)));
      if (value >= o.saturate_above) value = 255.0;
      imp.pixels[static_cast<size_t>(v) * w + u] = static_cast<uint8_t>(value);
    }
  }
  imp.coverage = static_cast<double>(on_finger) / (static_cast<double>(w) * h);
  for (const Minutia& m : master.minutiae()) {
    double u, v;
    MasterToFrame(o.placement, e, w, h, m.x, m.y, &u, &v);
    if (u < 0 || v < 0 || u > w - 1 || v > h - 1) continue;
    Minutia moved = m;
    moved.x = u;
    moved.y = v;
    moved.angle = std::fmod(m.angle - o.placement.rotation, kPi);
    if (moved.angle < 0) moved.angle += kPi;
    imp.minutiae.push_back(moved);
  }
  *out = std::move(imp);
  return true;
}

RigidTransform RelativeTransform(const Impression& a, const Impression& b) {
  // a -> master: x = Ra (fa - ca) + pa; master -> b: fb = Rb^T (x - pb) + cb.
  const Placement& pa = a.placement;
  const Placement& pb = b.placement;
  RigidTransform t;
  t.rotation = pa.rotation - pb.rotation;
  const double cb = std::cos(pb.rotation), sb = std::sin(pb.rotation);
  const double ca = std::cos(pa.rotation), sa = std::sin(pa.rotation);
  // Translation: image of a's origin.
  const double ax = -0.5 * a.width, ay = -0.5 * a.height;
  const double mx = ca * ax - sa * ay + pa.centre_x - pb.centre_x;
  const double my = sa * ax + ca * ay + pa.centre_y - pb.centre_y;
  t.tx = cb * mx + sb * my + 0.5 * b.width;
  t.ty = -sb * mx + cb * my + 0.5 * b.height;
  return t;
}

double Overlap(const MasterPrint& master, const Impression& a, const Impression& b) {
  const RigidTransform t = RelativeTransform(a, b);
  const Elastic none;
  int on_finger = 0, shared = 0;
  for (int v = 0; v < a.height; ++v) {
    for (int u = 0; u < a.width; ++u) {
      double x, y;
      FrameToMaster(a.placement, none, a.width, a.height, u, v, &x, &y);
      if (!master.InMask(x, y)) continue;
      ++on_finger;
      double bu, bv;
      t.Apply(u, v, &bu, &bv);
      if (bu >= 0 && bv >= 0 && bu <= b.width - 1 && bv <= b.height - 1) ++shared;
    }
  }
  return on_finger == 0 ? 0.0 : static_cast<double>(shared) / on_finger;
}

}  // namespace fpsynth
