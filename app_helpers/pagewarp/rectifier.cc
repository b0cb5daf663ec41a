#include "app_helpers/pagewarp/rectifier.h"

#include <math.h>

#include <algorithm>

namespace pagewarp {
namespace {

struct Vec2 {
  double x, y;
};
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double Norm(Vec2 a) { return sqrt(Dot(a, a)); }

struct Vec3 {
  double x, y, z;
};
Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Distance(Vec3 a, Vec3 b) {
  const Vec3 d = {a.x - b.x, a.y - b.y, a.z - b.z};
  return sqrt(Dot(d, d));
}

constexpr double kParallelAngle = 0.05235987755982988;  // 3 degrees

// Angle between two edges; NaN (rounding past 1) compares as "not above 3 degrees".
double EdgeAngle(Vec2 a, Vec2 b) {
  return fabs(acos(Dot(a, Vec2{-b.x, -b.y}) / (Norm(a) * Norm(b))));
}

// Intersection of the line through a, b with the line through c, d.
Vec2 IntersectLines(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  const double l = a.x * b.y - b.x * a.y;
  const double m = c.x * d.y - d.x * c.y;
  const double den = (a.x - b.x) * (c.y - d.y) - (a.y - b.y) * (c.x - d.x);
  return {(l * (c.x - d.x) - (a.x - b.x) * m) / den, (l * (c.y - d.y) - (a.y - b.y) * m) / den};
}

// The 1/32-pixel bilinear weights, (top-left, top-right, bottom-left, bottom-right).
struct WeightTable {
  float w[32][32][4];
  WeightTable() {
    for (int i = 0; i < 32; ++i) {
      for (int j = 0; j < 32; ++j) {
        const float a = (i + 0.5f) * 0.03125f, b = (j + 0.5f) * 0.03125f;
        w[i][j][0] = (1 - a) * (1 - b);
        w[i][j][1] = b * (1 - a);
        w[i][j][2] = a * (1 - b);
        w[i][j][3] = a * b;
      }
    }
  }
};

const WeightTable& Weights() {
  static const WeightTable table;  // initialised once, thread-safely
  return table;
}

Matrix3 Adjugate(const Matrix3& m) {
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  return out;
}


typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));


}  // namespace

double estimateAspectRatio(const Corners& q, int width, int height, double fov) {
  Vec2 p[4];
  for (int k = 0; k < 4; ++k) p[k] = {q[k].x - width * 0.5, q[k].y - height * 0.5};
  const Vec2 e0 = p[1] - p[0], e1 = p[2] - p[1], e2 = p[3] - p[2], e3 = p[0] - p[3];

  const bool v1_finite = EdgeAngle(e0, e2) > kParallelAngle;
  const bool v2_finite = EdgeAngle(e1, e3) > kParallelAngle;
  const Vec2 v1 = v1_finite ? IntersectLines(p[2], p[3], p[1], p[0]) : e0 - e2;
  const Vec2 v2 = v2_finite ? IntersectLines(p[1], p[2], p[3], p[0]) : e1 - e3;

  double f = sqrt(width * 0.5 * width * 0.5 + height * 0.5 * height * 0.5) / tan(fov / 2);
  if (v1_finite && v2_finite && Dot(v1, v2) < 0) f = sqrt(-Dot(v1, v2));

  const Vec3 normal = Cross(Vec3{v1.x, v1.y, v1_finite ? f : 0.0},
                            Vec3{v2.x, v2.y, v2_finite ? f : 0.0});
  const double length = sqrt(Dot(normal, normal));
  const Vec3 n = {normal.x / length, normal.y / length, normal.z / length};
  Vec3 x[4];
  for (int k = 0; k < 4; ++k) {
    const Vec3 ray = {p[k].x, p[k].y, f};
    const double sigma = -1.0 / Dot(n, ray);
    x[k] = {sigma * ray.x, sigma * ray.y, sigma * ray.z};
  }
  return (Distance(x[1], x[0]) + Distance(x[2], x[3])) /
         (Distance(x[1], x[2]) + Distance(x[3], x[0]));
}

Size rectifiedSize(const Corners& q, double ratio, int max_side) {
  if (!std::isfinite(ratio) || !(ratio > 0)) ratio = 1.0;
  const double c = Norm(Vec2{q[1].x - q[3].x, q[1].y - q[3].y});
  const double e = Norm(Vec2{q[2].x - q[0].x, q[2].y - q[0].y});
  const double h = (c + e) * 0.5 / sqrt(ratio * ratio + 1);
  auto side = [max_side](double v) {
    if (!(v > 0)) return 0;
    return static_cast<int>(std::min<double>(v, max_side));
  };
  return {side(h * ratio + 0.5), side(h + 0.5)};
}

Matrix3 squareToQuad(PointF u0, PointF u1, PointF u2, PointF u3) {
  const float sx = u0.x - u1.x + u2.x - u3.x;
  const float sy = u0.y - u1.y + u2.y - u3.y;
  if (sx == 0 && sy == 0) {
    return {u1.x - u0.x, u1.y - u0.y, 0, u2.x - u1.x, u2.y - u1.y, 0, u0.x, u0.y, 1};
  }
  const float dx1 = u1.x - u2.x, dx2 = u3.x - u2.x, dy1 = u1.y - u2.y, dy2 = u3.y - u2.y;
  const float det = dx1 * dy2 - dx2 * dy1;
  if (det == 0) return Matrix3{};
  const float g = (sx * dy2 - dx2 * sy) / det;
  const float h = (dx1 * sy - sx * dy1) / det;
  return {u1.x - u0.x + g * u1.x, u1.y - u0.y + g * u1.y, g,
          u3.x - u0.x + h * u3.x, u3.y - u0.y + h * u3.y, h,
          u0.x, u0.y, 1};
}

namespace {

// The weight table in units of 1/4096. Every float weight is exactly k / 4096 (a product of
// two multiples of 1/64), so each float sum w0 p00 + w1 p01 + w2 p10 + w3 p11 + 0.5 of the
// bilinear formula is exactly (W0 p00 + W1 p01 + W2 p10 + W3 p11 + 2048) / 4096 and its
// truncation is that integer sum shifted right by 12: the integer form gives the same bytes.
struct IntegerWeights {
  uint64_t w[32][32][4];
  explicit IntegerWeights(const WeightTable& table) {
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j)
        for (int k = 0; k < 4; ++k) w[i][j][k] = static_cast<uint64_t>(table.w[i][j][k] * 4096.0f);
  }
};

const IntegerWeights& Integers() {
  static const IntegerWeights table(Weights());
  return table;
}

// A pixel's three channels in 21-bit fields of one word: each field of the weighted sum stays
// below 4096 x 255 + 2048 < 2^21, so the channels never carry into each other.
inline uint64_t Spread(const Rgb& p) {
  return p.r | (static_cast<uint64_t>(p.g) << 21) | (static_cast<uint64_t>(p.b) << 42);
}
constexpr uint64_t kHalf = 2048 | (uint64_t{2048} << 21) | (uint64_t{2048} << 42);

// The bilinear sample at source position (a, b) in 1/32 pixels, both >= 0.
inline Rgb Sample(const RgbImage& src, const IntegerWeights& table, int a, int b) {
  const int sw = src.width(), sh = src.height();
  const int sx = a >> 5, sy = b >> 5;
  if (sy < sh - 1 && sx < sw - 1) {
    const uint64_t* w = table.w[b & 31][a & 31];
    const Rgb* top = src.row(sy) + sx;
    const Rgb* bottom = top + sw;
    const uint64_t sum = w[0] * Spread(top[0]) + w[1] * Spread(top[1]) +
                         w[2] * Spread(bottom[0]) + w[3] * Spread(bottom[1]) + kHalf;
    return Rgb{static_cast<uint8_t>((sum >> 12) & 0x1ff), static_cast<uint8_t>((sum >> 33) & 0x1ff),
               static_cast<uint8_t>((sum >> 54) & 0x1ff)};
  }
  if (sy < sh && sx < sw) return src.at(sx, sy);
  return Rgb{0, 0, 0};
}

}  // namespace

void warpPerspective(const RgbImage& src, const Matrix3& matrix, RgbImage* dst) {
  const IntegerWeights& table = Integers();
  const Matrix3 m = matrix;  // a local copy: output stores cannot alias it
  // Tiles of output keep the source rows they read in cache. Positions are computed four
  // pixels at a time; every lane does exactly the scalar operations, so neither the tiling nor
  // the lanes change the result.
  constexpr int kTileRows = 32, kTileColumns = 64;
  const Float4 steps = {0, 1, 2, 3};
  for (int ty = 0; ty < dst->height(); ty += kTileRows) {
    const int y_end = std::min(dst->height(), ty + kTileRows);
    for (int tx = 0; tx < dst->width(); tx += kTileColumns) {
      const int x_end = std::min(dst->width(), tx + kTileColumns);
      for (int y = ty; y < y_end; ++y) {
        Rgb* out = dst->row(y);
        const float fy = static_cast<float>(y);
        // The y terms of the row; the sums keep the order M0k x + M1k y + M2k.
        const float zy = m[5] * fy, ay = m[3] * fy, by = m[4] * fy;
        for (int x = tx; x < x_end; x += 4) {
          const Float4 fx = static_cast<float>(x) + steps;
          const Float4 z = m[2] * fx + zy + m[8];
          const Float4 s = z == 0 ? Float4{0, 0, 0, 0} : 32.0f / z;
          const Float4 va = (m[0] * fx + ay + m[6]) * s + 0.5f;
          const Float4 vb = (m[1] * fx + by + m[7]) * s + 0.5f;
          // NaN, negative and huge positions are outside the source: black.
          const Int4 inside = (va > -1.0f) & (va < 2.0e9f) & (vb > -1.0f) & (vb < 2.0e9f);
          const Int4 a = __builtin_convertvector(inside ? va : Float4{0, 0, 0, 0}, Int4);
          const Int4 b = __builtin_convertvector(inside ? vb : Float4{0, 0, 0, 0}, Int4);
          const int lanes = std::min(4, x_end - x);
          for (int k = 0; k < lanes; ++k) {
            out[x + k] = inside[k] ? Sample(src, table, a[k], b[k]) : Rgb{0, 0, 0};
          }
        }
      }
    }
  }
}

bool rectifyImage(const RgbImage& src, const Corners& q, RgbImage* dst) {
  const double ratio = estimateAspectRatio(q, src.width(), src.height(), kFieldOfView);
  const int max_side = 2 * (src.width() + src.height());
  const Size size = rectifiedSize(q, ratio, max_side);
  const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
  const Matrix3 to_output = squareToQuad({w, 0}, {w, h}, {0, h}, {0, 0});
  const Matrix3 to_source = squareToQuad(q[1], q[2], q[3], q[0]);
  const Matrix3 m = Multiply(Adjugate(to_output), to_source);
  if (!dst->resize(size.width, size.height)) return false;
  warpPerspective(src, m, dst);
  return true;
}

}  // namespace pagewarp
