// Perspective rectification of a photographed page: recovers the page's aspect ratio from the
// four corners and the camera's field of view, sizes the output, and fills it through a
// projective mapping with bilinear sampling. Pure functions; the bilinear weight table is
// built once, thread-safely, on first use.
#ifndef APP_HELPERS_PAGEWARP_RECTIFIER_H_
#define APP_HELPERS_PAGEWARP_RECTIFIER_H_

#include <array>

#include "app_helpers/pagewarp/image.h"

namespace pagewarp {

struct PointF {
  float x, y;
};

// q0 top-left, q1 top-right, q2 bottom-right, q3 bottom-left, in source pixels.
using Corners = std::array<PointF, 4>;

// Full angle of view across the image diagonal, in radians.
constexpr double kFieldOfView = 1.01229;

// 3x3 row-major matrix used with row vectors: [X Y Z] = [x y 1] M.
using Matrix3 = std::array<float, 9>;

// Width over height of the page (double); not finite for degenerate corners.
double estimateAspectRatio(const Corners& corners, int width, int height, double fov);

// Output width and height keeping the quadrilateral's mean diagonal. Degenerate corners or
// ratios give a sane size: a ratio that is not a positive finite number counts as 1, and each
// side is limited to `max_side`.
struct Size {
  int width, height;
};
Size rectifiedSize(const Corners& corners, double ratio, int max_side);

// The mapping of the unit square's corners (0,0), (1,0), (1,1), (0,1) to u0..u3.
Matrix3 squareToQuad(PointF u0, PointF u1, PointF u2, PointF u3);

// Fills `dst` (already sized) from `src` through M, in 1/32-pixel bilinear steps; positions
// outside the source are black, those on its last row or column copy the nearest pixel.
void warpPerspective(const RgbImage& src, const Matrix3& m, RgbImage* dst);

// The whole rectification. False only when the output cannot be allocated.
bool rectifyImage(const RgbImage& src, const Corners& corners, RgbImage* dst);

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_RECTIFIER_H_
