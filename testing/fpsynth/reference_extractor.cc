#include "testing/fpsynth/reference_extractor.h"

#include <algorithm>
#include <cmath>

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Neighbours clockwise from north: N, NE, E, SE, S, SW, W, NW.
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

class Binary {
 public:
  Binary(int w, int h) : w_(w), h_(h), v_(static_cast<size_t>(w) * h, 0) {}
  int width() const { return w_; }
  int height() const { return h_; }
  uint8_t get(int x, int y) const {
    return x < 0 || y < 0 || x >= w_ || y >= h_ ? 0 : v_[static_cast<size_t>(y) * w_ + x];
  }
  void set(int x, int y, uint8_t value) { v_[static_cast<size_t>(y) * w_ + x] = value; }
  const std::vector<uint8_t>& values() const { return v_; }

  // The eight neighbours of (x, y), clockwise from north.
  void Neighbours(int x, int y, int p[8]) const {
    for (int k = 0; k < 8; ++k) p[k] = get(x + kDx[k], y + kDy[k]);
  }

 private:
  int w_, h_;
  std::vector<uint8_t> v_;
};

// Half the number of 0/1 changes around the neighbours: 1 at an ending, 2 on a line, 3 at a
// bifurcation.
int CrossingNumber(const int p[8]) {
  int changes = 0;
  for (int k = 0; k < 8; ++k) changes += p[k] != p[(k + 1) % 8];
  return changes / 2;
}

// Two-subiteration parallel thinning: a pixel goes when it has 2 to 6 neighbours, exactly
// one 0-to-1 transition around it, and lies on the south-east boundary (first subiteration)
// or the north-west one (second), until nothing changes.
void Thin(Binary* b) {
  std::vector<std::pair<int, int>> remove;
  for (bool changed = true; changed;) {
    changed = false;
    for (int sub = 0; sub < 2; ++sub) {
      remove.clear();
      for (int y = 0; y < b->height(); ++y) {
        for (int x = 0; x < b->width(); ++x) {
          if (!b->get(x, y)) continue;
          int p[8];
          b->Neighbours(x, y, p);
          int count = 0, transitions = 0;
          for (int k = 0; k < 8; ++k) {
            count += p[k];
            transitions += p[k] == 0 && p[(k + 1) % 8] == 1;
          }
          if (count < 2 || count > 6 || transitions != 1) continue;
          // p[0] N, p[2] E, p[4] S, p[6] W.
          const bool first = sub == 0 ? (p[0] * p[2] * p[4] == 0 && p[2] * p[4] * p[6] == 0)
                                      : (p[0] * p[2] * p[6] == 0 && p[0] * p[4] * p[6] == 0);
          if (first) remove.emplace_back(x, y);
        }
      }
      for (const auto& r : remove) b->set(r.first, r.second, 0);
      changed = changed || !remove.empty();
    }
  }
}

Binary RidgeSkeleton(const std::vector<float>& field, int w, int h,
                     const std::function<bool(double, double)>& inside) {
  Binary b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (field[static_cast<size_t>(y) * w + x] < 0 && inside(x, y)) b.set(x, y, 1);
    }
  }
  Thin(&b);
  return b;
}

// Whether the finger's edge or the image's border is within `distance` of (x, y).
bool NearEdge(double x, double y, double distance, int w, int h,
              const std::function<bool(double, double)>& inside) {
  if (x < distance || y < distance || x > w - 1 - distance || y > h - 1 - distance) {
    return true;
  }
  if (!inside(x, y)) return true;
  for (int k = 0; k < 16; ++k) {
    const double a = 2 * kPi * k / 16;
    if (!inside(x + distance * std::cos(a), y + distance * std::sin(a))) return true;
  }
  return false;
}

// Ridge direction in [0, pi): across the dominant gradient of the field in a window.
double RidgeDirection(const std::vector<float>& field, int w, int h, int cx, int cy, int r) {
  double sxx = 0, syy = 0, sxy = 0;
  for (int y = std::max(1, cy - r); y <= std::min(h - 2, cy + r); ++y) {
    for (int x = std::max(1, cx - r); x <= std::min(w - 2, cx + r); ++x) {
      const double gx = 0.5 * (field[static_cast<size_t>(y) * w + x + 1] -
                               field[static_cast<size_t>(y) * w + x - 1]);
      const double gy = 0.5 * (field[static_cast<size_t>(y + 1) * w + x] -
                               field[static_cast<size_t>(y - 1) * w + x]);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  double angle = 0.5 * std::atan2(2 * sxy, sxx - syy) + kPi / 2;
  angle = std::fmod(angle, kPi);
  if (angle < 0) angle += kPi;
  return angle;
}

// Walks the skeleton from an ending for at most `steps` pixels; true when it meets a junction
// (a pixel of crossing number 3 or more) on the way, which is then returned. Staircase
// corners give a pixel two skeleton neighbours that touch each other, so the walk keeps the
// pixels it has been on and never steps back.
bool SpurReachesJunction(const Binary& s, int x, int y, int steps, int* jx, int* jy) {
  std::vector<std::pair<int, int>> visited = {{x, y}};
  for (int step = 0; step < steps; ++step) {
    int p[8];
    s.Neighbours(x, y, p);
    if (step > 0 && CrossingNumber(p) >= 3) {
      *jx = x;
      *jy = y;
      return true;
    }
    int next_x = -1, next_y = -1;
    // Edge neighbours first: on a staircase they are the nearer step.
    for (int k : {0, 2, 4, 6, 1, 3, 5, 7}) {
      if (!p[k]) continue;
      const std::pair<int, int> candidate(x + kDx[k], y + kDy[k]);
      if (std::find(visited.begin(), visited.end(), candidate) != visited.end()) continue;
      next_x = candidate.first;
      next_y = candidate.second;
      break;
    }
    if (next_x < 0) return false;
    // Neighbours of the pixel left behind count as visited, so that the walk does not cut
    // back across a corner.
    for (int k = 0; k < 8; ++k) {
      if (p[k]) visited.emplace_back(x + kDx[k], y + kDy[k]);
    }
    x = next_x;
    y = next_y;
    visited.emplace_back(x, y);
  }
  return false;
}

struct Candidate {
  int x, y;
  MinutiaType type;
  bool removed = false;
};

double Distance(const Candidate& a, const Candidate& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

std::vector<uint8_t> ReferenceSkeleton(const std::vector<float>& field, int width, int height,
                                       const std::function<bool(double, double)>& inside) {
  if (width <= 0 || height <= 0 || field.size() != static_cast<size_t>(width) * height) {
    return {};
  }
  return RidgeSkeleton(field, width, height, inside).values();
}

std::vector<Minutia> ReferenceMinutiae(const std::vector<float>& field, int width, int height,
                                       const std::function<bool(double, double)>& inside,
                                       const ReferenceOptions& options) {
  if (width <= 0 || height <= 0 || field.size() != static_cast<size_t>(width) * height ||
      !(options.period > 0)) {
    return {};
  }
  const Binary s = RidgeSkeleton(field, width, height, inside);
  const double period = options.period;
  std::vector<Candidate> found;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!s.get(x, y)) continue;
      int p[8];
      s.Neighbours(x, y, p);
      const int cn = CrossingNumber(p);
      if (cn != 1 && cn != 3) continue;
      if (NearEdge(x, y, options.edge_periods * period, width, height, inside)) continue;
      found.push_back({x, y, cn == 1 ? MinutiaType::kEnding : MinutiaType::kBifurcation});
    }
  }
  // A junction may give two or three adjacent bifurcation pixels: keep the first.
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].removed || found[i].type != MinutiaType::kBifurcation) continue;
    for (size_t j = i + 1; j < found.size(); ++j) {
      if (found[j].type == MinutiaType::kBifurcation && Distance(found[i], found[j]) < 3) {
        found[j].removed = true;
      }
    }
  }
  // Spurs: an ending whose line meets a junction within 0.8 periods goes, with the
  // bifurcation at that junction.
  const int spur_steps = static_cast<int>(std::ceil(0.8 * period));
  for (Candidate& c : found) {
    if (c.removed || c.type != MinutiaType::kEnding) continue;
    int jx, jy;
    if (!SpurReachesJunction(s, c.x, c.y, spur_steps, &jx, &jy)) continue;
    c.removed = true;
    for (Candidate& b : found) {
      if (b.type == MinutiaType::kBifurcation && std::hypot(b.x - jx, b.y - jy) < 3) {
        b.removed = true;
      }
    }
  }
  // Broken ridges (two endings closer than a period: thinning shortens each end by a pixel
  // or two) and small holes or bridges (two bifurcations closer than 0.6 periods): both
  // points go.
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].removed) continue;
    const double close = (found[i].type == MinutiaType::kEnding ? 1.0 : 0.6) * period;
    for (size_t j = i + 1; j < found.size(); ++j) {
      if (found[j].removed || found[j].type != found[i].type) continue;
      if (Distance(found[i], found[j]) < close) {
        found[i].removed = true;
        found[j].removed = true;
        break;
      }
    }
  }
  std::vector<Minutia> out;
  const int window = std::max(2, static_cast<int>(std::lround(period / 2)));
  for (const Candidate& c : found) {
    if (c.removed) continue;
    Minutia m;
    m.x = c.x;
    m.y = c.y;
    m.angle = RidgeDirection(field, width, height, c.x, c.y, window);
    m.polarity = 0;
    m.type = c.type;
    out.push_back(m);
  }
  return out;
}

}  // namespace fpsynth
