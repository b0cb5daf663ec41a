/*
 * Builds synthetic pages and photographs whose geometry is known exactly, so that results can be
 * checked against the truth. A drawn page goes to RenderPagePhoto together with corners, either
 * written by hand or computed by ProjectPage from a camera pose. The renderer obtains a
 * photo-to-page mapping from HomographyBetween and looks up each photo pixel through it; ToGray
 * then reduces a picture to one channel. Nothing depends on time or a random device, so equal
 * arguments give equal images.
 */
#include "app_helpers/pagewarp/tests/test_images.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace pagewarp_testing {

using pagewarp::Rgb;

RgbImage MakeTextPage(int width, int height, bool coloured) {
  RgbImage page;
  page.resize(width, height);
  std::fill(page.data(), page.data() + page.size(), Rgb{245, 245, 240});
  const int margin = width / 10;
  const int line_height = std::max(4, height / 30);
  uint32_t seed = 12345;
  // For a height of 594 a line is 19 rows, of which the upper 12 are inked, and the next starts 38
  // rows further down.
  for (int top = margin; top + line_height < height - margin; top += 2 * line_height) {
    int x = margin;
    while (x < width - margin) {
      // Unsigned overflow wraps by definition, which this generator relies on. The word length
      // uses the upper bits because the low ones repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      const int word = std::max(3, static_cast<int>((seed >> 16) % (width / 8 + 1)));
      const int end = std::min(width - margin, x + word);
      for (int y = top; y < top + line_height * 2 / 3; ++y)
        for (int xx = x; xx < end; ++xx) page.at(xx, y) = Rgb{90, 90, 95};
      x = end + std::max(2, width / 60);
    }
  }
  if (coloured) {
    for (int k = 0; k < 4; ++k) {
      const Rgb colour = k % 2 ? Rgb{220, 20, 30} : Rgb{20, 40, 220};
      const int cy = height / 5 * (k + 1);
      for (int x = margin; x < width - margin; ++x) {
        const int y = cy + static_cast<int>(height / 20.0 * sin(x * 0.05 + k));
        for (int t = -1; t <= 1; ++t) {
          if (y + t >= 0 && y + t < height) page.at(x, y + t) = colour;
        }
      }
    }
  }
  return page;
}

RgbImage MakeColourfulImage(int width, int height) {
  RgbImage image;
  image.resize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // The sines swing 120 around 127, so values stay within 7 to 247 and the casts cannot wrap.
      image.at(x, y) = Rgb{static_cast<uint8_t>(127 + 120 * sin(6 * u + 1)),
                           static_cast<uint8_t>(127 + 120 * sin(5 * v + 2)),
                           static_cast<uint8_t>(127 + 120 * sin(4 * (u + v)))};
    }
  }
  return image;
}

void Homography::Apply(double x, double y, double* ox, double* oy) const {
  const double w = h[6] * x + h[7] * y + h[8];
  *ox = (h[0] * x + h[1] * y + h[2]) / w;
  *oy = (h[3] * x + h[4] * y + h[5]) / w;
}

// No three corners of either quadrilateral may lie on one line, or a pivot becomes zero.
Homography HomographyBetween(const Corners& from, const Corners& to) {
  // Eight equations in h0..h7 (h8 = 1), solved by Gaussian elimination with pivoting.
  double a[8][9] = {};
  for (int k = 0; k < 4; ++k) {
    const double x = from[k].x, y = from[k].y, X = to[k].x, Y = to[k].y;
    // From X = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplied out so that the unknowns are
    // linear; the next row does the same for Y.
    double r1[9] = {x, y, 1, 0, 0, 0, -X * x, -X * y, X};
    double r2[9] = {0, 0, 0, x, y, 1, -Y * x, -Y * y, Y};
    std::copy(r1, r1 + 9, a[2 * k]);
    std::copy(r2, r2 + 9, a[2 * k + 1]);
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 8; ++r)
      if (fabs(a[r][col]) > fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    // Clearing the column above the pivot as well as below leaves a diagonal system, so one
    // division per unknown finishes it.
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int c = col; c < 9; ++c) a[r][c] -= f * a[col][c];
    }
  }
  Homography result;
  for (int i = 0; i < 8; ++i) result.h[i] = a[i][8] / a[i][i];
  result.h[8] = 1;
  return result;
}

RgbImage RenderPagePhoto(const RgbImage& page, int width, int height, const Corners& corners) {
  const float pw = static_cast<float>(page.width()), ph = static_cast<float>(page.height());
  const Corners page_corners = {{{0, 0}, {pw, 0}, {pw, ph}, {0, ph}}};
  // Mapping backwards from photo to page gives every photo pixel exactly one value, without holes.
  // The corners must follow the page's order, clockwise from the top-left.
  const Homography to_page = HomographyBetween(corners, page_corners);
  RgbImage photo;
  photo.resize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u, v;
      to_page.Apply(x + 0.5, y + 0.5, &u, &v);
      if (u >= 0 && v >= 0 && u < pw && v < ph) {
        photo.at(x, y) = page.at(static_cast<int>(u), static_cast<int>(v));
      } else {
        const uint8_t shade = static_cast<uint8_t>(12 + ((x * 7 + y * 13) % 9));
        photo.at(x, y) = Rgb{shade, static_cast<uint8_t>(shade + 5), static_cast<uint8_t>(shade + 10)};
      }
    }
  }
  return photo;
}

Corners ProjectPage(int width, int height, double page_width, double page_height,
                    double tilt_x, double tilt_y, double roll, double distance) {
  // The field of view spans the diagonal: a 1000 x 750 photo has half-diagonal 625, so f = 625 /
  // tan(kFieldOfView / 2).
  const double f = sqrt(width * width / 4.0 + height * height / 4.0) / tan(pagewarp::kFieldOfView / 2);
  const double local[4][2] = {{-page_width / 2, -page_height / 2},
                              {page_width / 2, -page_height / 2},
                              {page_width / 2, page_height / 2},
                              {-page_width / 2, page_height / 2}};
  Corners corners;
  for (int k = 0; k < 4; ++k) {
    // Roll turns the page in its own plane before the tilts; rotations do not commute, so another
    // order would give other corners.
    double x = local[k][0] * cos(roll) - local[k][1] * sin(roll);
    double y = local[k][0] * sin(roll) + local[k][1] * cos(roll);
    double z = 0;
    // About the horizontal axis, then the vertical one.
    const double y1 = y * cos(tilt_x) - z * sin(tilt_x), z1 = y * sin(tilt_x) + z * cos(tilt_x);
    const double x2 = x * cos(tilt_y) + z1 * sin(tilt_y), z2 = -x * sin(tilt_y) + z1 * cos(tilt_y);
    x = x2;
    y = y1;
    z = z2 + distance;
    corners[k] = {static_cast<float>(f * x / z + width / 2.0),
                  static_cast<float>(f * y / z + height / 2.0)};
  }
  return corners;
}

GrayImage ToGray(const RgbImage& rgb) {
  GrayImage gray;
  gray.resize(rgb.width(), rgb.height());
  for (int64_t i = 0; i < rgb.size(); ++i) {
    const Rgb& p = rgb.data()[i];
    // The weights add up to 256, so the shift by 8 keeps white at 255.
    gray.data()[i] = static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8);
  }
  return gray;
}

std::string MakeTempDir() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array. On failure the
  // caller receives an empty string.
  char dir_template[] = "/tmp/pagewarp_testXXXXXX";
  const char* dir = mkdtemp(dir_template);
  return dir ? dir : "";
}

void RemoveTree(const std::string& dir) {
  // Passing an error code keeps remove_all from throwing on file-system errors, so cleanup cannot
  // fail a test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace pagewarp_testing
