// Integer polygon geometry on 16-bit points: signed and absolute area, the segment
// crossing test, point-in-polygon, convex hulls and clipping by a convex polygon. The
// enrolment session and the verification frame use them to measure the area that
// templates cover and the overlap of two such areas. Single-threaded.
#ifndef FINGERPRINT_MATCHER_IMAGE_POLYGON_H_
#define FINGERPRINT_MATCHER_IMAGE_POLYGON_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"

struct kq_point {
  int16_t x;
  int16_t y;
};

// A closed ring of points (the last connects to the first).
struct kq_polygon {
  kq_point* points;
  int32_t count;
  uint16_t capacity;
};

int32_t kq_polygon_signed_area(const kq_point* points, int32_t n);
int32_t kq_polygon_area(const kq_polygon* polygon);
uint32_t kq_points_same_side(const kq_point* segment, kq_point b, kq_point c);
uint32_t kq_segments_cross(const kq_point* s, const kq_point* t);
uint32_t kq_polygon_contains(kq_point point, const kq_point* points, int32_t n);
// New polygon with the convex hull of n >= 2 points (collinear boundary points kept); a
// polygon without points when memory runs out or n < 2; null when even that fails.
kq_polygon* kq_polygon_convex_hull(const kq_point* points, int32_t n);
// Appends k points; returns 9 (and leaves the polygon as it was) when it cannot grow.
kq_status kq_polygon_append(kq_polygon* polygon, const kq_point* points, int32_t k);
void kq_polygon_remove_point(kq_polygon* polygon, int32_t index);
// New polygon: the part of subject inside the convex clip polygon; null out of memory.
kq_polygon* kq_polygon_clip(const kq_polygon* subject, const kq_polygon* clip);
kq_polygon* kq_polygon_create(void);
void kq_polygon_free(kq_polygon* polygon);

#endif  // FINGERPRINT_MATCHER_IMAGE_POLYGON_H_
