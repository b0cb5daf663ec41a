// Synthetic pages and page photographs for the rectifier's tests and benchmarks.
#ifndef APP_HELPERS_PAGEWARP_TESTS_TEST_IMAGES_H_
#define APP_HELPERS_PAGEWARP_TESTS_TEST_IMAGES_H_

#include <array>
#include <string>

#include "app_helpers/pagewarp/image.h"
#include "app_helpers/pagewarp/rectifier.h"

namespace pagewarp_testing {

using pagewarp::Corners;
using pagewarp::GrayImage;
using pagewarp::RgbImage;

// A white page with rows of black "words" and, when `coloured`, a few red and blue strokes.
RgbImage MakeTextPage(int width, int height, bool coloured = false);

// Smoothly varying colours everywhere (a photograph of coloured objects).
RgbImage MakeColourfulImage(int width, int height);

// `page` seen in a photo of width x height: its corners land on `corners` (top-left,
// top-right, bottom-right, bottom-left); outside the page a dark, slightly textured table.
RgbImage RenderPagePhoto(const RgbImage& page, int width, int height, const Corners& corners);

// The corners of a page_width x page_height rectangle seen by a pinhole camera whose full
// diagonal angle of view is pagewarp::kFieldOfView, principal point at the image centre: the
// page is centred `distance` in front of the camera (same units as the page), then turned by
// `tilt_x` about the horizontal axis, `tilt_y` about the vertical one and `roll` in its plane.
Corners ProjectPage(int width, int height, double page_width, double page_height,
                    double tilt_x, double tilt_y, double roll, double distance);

GrayImage ToGray(const RgbImage& rgb);

// Projective map taking the four `from` points to the four `to` points (double precision).
struct Homography {
  std::array<double, 9> h;  // column vectors: [x' y' w]^T = H [x y 1]^T, row-major
  void Apply(double x, double y, double* ox, double* oy) const;
};
Homography HomographyBetween(const Corners& from, const Corners& to);

// A fresh, empty directory under /tmp; removed with its files by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);

}  // namespace pagewarp_testing

#endif  // APP_HELPERS_PAGEWARP_TESTS_TEST_IMAGES_H_
