// The page-edge detector: from a gray photograph, four lists of candidate edge lines, one
// per page side (top, right, bottom, left), the best-scoring line of each first. Works on a
// copy scaled to a 512-pixel diagonal. Pure function of its input; any thread may call it on
// its own image.
#ifndef APP_HELPERS_PAGEWARP_LINE_DETECTOR_H_
#define APP_HELPERS_PAGEWARP_LINE_DETECTOR_H_

#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "app_helpers/pagewarp/image.h"

namespace pagewarp {

// A line given by a unit direction and a point on it.
struct LineRay {
  float dirX, dirY;
  float pointX, pointY;
};

using LineLists = std::array<std::vector<LineRay>, 4>;

// One detected edge line in the scaled image, with the prefix counts of edge pixels sampled
// along it. Coordinates are relative to the image centre.
class LineCandidate {
 public:
  // The line through `foot` (the foot of the perpendicular from the centre, x then y)
  // perpendicular to it, sampled over the edge map `edges`.
  LineCandidate(float foot_x, float foot_y, const GrayImage& edges);

  std::vector<int16_t> profile;
  int32_t half;
  float footY;
  float footX;
  float distance;
  float angle;
  float sinAngle;
  float cosAngle;
};

using LineGroup = std::vector<std::unique_ptr<LineCandidate>>;
using LineGroups = std::array<LineGroup, 4>;

// The whole detector: the groups of both passes, then the best quadrilateral and the lists.
// Lines are in the pixel coordinates of `gray`; an image without a clear page, or one too
// small to search, gives the four borders of the image.
LineLists detectLineGroups(const GrayImage& gray);

// First half (edge map and line candidates): fills the four groups from the scaled working
// image. Returns false when the image is too small to search.
bool findLineCandidates(const GrayImage& gray, LineGroups* groups);

// Steps of the first half, exposed for tests. smoothMomentRow replaces each of the 512 cells
// of an accumulator row by the sum of the seven cells centred on it (the row mirrored at its
// ends without repeating the end cell). extractLines appends to `group` one candidate for each
// strong peak of `peaks` (one half of the vote image, mirrored for the right half), built from
// the accumulator's moments and sampled over `edges`.
void smoothMomentRow(Moments* row);
bool extractLines(const GrayImage& peaks, const MomentGrid& accumulator, const GrayImage& edges,
                  bool mirrored, LineGroup* group);

// Second half: scores every combination of one line per group and builds the lists for an
// image of width x height.
LineLists chooseQuadrilateral(const LineGroups& groups, int width, int height);

// Score of the quadrilateral of four lines, top, right, bottom, left (higher is better).
float scoreQuadrilateral(const LineCandidate* lines[4]);

// Queries of the scoring, exposed for tests.
float crossing(const LineCandidate& line, const LineCandidate& other);
int edgesUpTo(const LineCandidate& line, float t);
// Edge samples of `line` between its crossings with `a` and `b`, and the distance between
// those crossings.
int coverage(const LineCandidate& line, const LineCandidate& a, const LineCandidate& b);
float segmentLength(const LineCandidate& line, const LineCandidate& a, const LineCandidate& b);
// Edge samples along the whole line.
int totalEdges(const LineCandidate& line);
// Normals within 60 degrees of each other (or of opposite directions).
bool nearlyParallel(const LineCandidate& l, const LineCandidate& m);
LineRay toRay(const LineCandidate& line, int width, int height);
bool intersect(const LineRay& a, const LineRay& b, float* x, float* y);
bool crossesInside(const LineRay& a, const LineRay& b, const LineRay& c, const LineRay& d);

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_LINE_DETECTOR_H_
