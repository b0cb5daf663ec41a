#include "fingerprint/matcher/image/polygon.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

struct HullRecord {
  int32_t index;
  uint8_t angle;
  uint32_t distance;
};

int CompareHull(const void* a, const void* b) {
  const HullRecord* ra = static_cast<const HullRecord*>(a);
  const HullRecord* rb = static_cast<const HullRecord*>(b);
  if (ra->angle != rb->angle) return ra->angle > rb->angle ? 1 : -1;
  if (ra->distance != rb->distance) return ra->distance > rb->distance ? 1 : -1;
  return 0;
}

// One term of the signed area: the cross product of two consecutive vertices, halved with
// truncation toward zero before it is summed.
int32_t AreaTerm(kq_point a, kq_point b) {
  return (static_cast<int32_t>(a.x) * b.y - static_cast<int32_t>(b.x) * a.y) / 2;
}

// kq_polygon_signed_area of the triangle a, b, c, term by term in the same order.
int32_t Triangle(kq_point a, kq_point b, kq_point c) {
  int32_t area = AreaTerm(a, b);
  area += AreaTerm(b, c);
  area += AreaTerm(c, a);
  return area;
}

int Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

int Side(kq_point e0, kq_point e1, kq_point p) {
  return Sign(static_cast<int64_t>(p.y - e1.y) * (e1.x - e0.x) - static_cast<int64_t>(e1.y - e0.y) * (p.x - e1.x));
}

// Clips `in` by the edge e0 -> e1 into `out` (cleared first). 9 when out cannot grow.
kq_status ClipByEdge(const kq_polygon* in, kq_point e0, kq_point e1, int orientation, kq_polygon* out) {
  out->count = 0;
  const int32_t n = in->count;
  if (n == 0) return KQ_STATUS_OK;
  const kq_point last = in->points[n - 1];
  const bool last_inside = Side(e0, e1, last) != -orientation;
  if (last_inside && kq_polygon_append(out, &last, 1) != KQ_STATUS_OK) return KQ_STATUS_OUT_OF_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    const kq_point prev = i == 0 ? last : in->points[i - 1];
    const kq_point cur = in->points[i];
    const int side_prev = Side(e0, e1, prev);
    const int side_cur = Side(e0, e1, cur);
    if (side_prev != 0 && side_cur != 0 && side_prev != side_cur) {
      int64_t dx = cur.x - prev.x;
      int64_t dy = cur.y - prev.y;
      int64_t denominator = static_cast<int64_t>(e1.y - e0.y) * dx - static_cast<int64_t>(e1.x - e0.x) * dy;
      if (denominator != 0) {
        int64_t numerator = (static_cast<int64_t>(e0.x - prev.x) * (e1.y - e0.y) -
                             static_cast<int64_t>(e0.y - prev.y) * (e1.x - e0.x)) * 4096;
        int64_t t = numerator / denominator;
        if (t >= 1 && t <= 4095) {
          kq_point hit = {static_cast<int16_t>(prev.x + ((t * dx) >> 12)),
                          static_cast<int16_t>(prev.y + ((t * dy) >> 12))};
          if (kq_polygon_append(out, &hit, 1) != KQ_STATUS_OK) return KQ_STATUS_OUT_OF_MEMORY;
        }
      }
    }
    if (i != n - 1 && side_cur != -orientation) {
      if (kq_polygon_append(out, &cur, 1) != KQ_STATUS_OK) return KQ_STATUS_OUT_OF_MEMORY;
    }
  }
  return KQ_STATUS_OK;
}

bool SamePoint(kq_point a, kq_point b) { return a.x == b.x && a.y == b.y; }

}  // namespace

int32_t kq_polygon_signed_area(const kq_point* points, int32_t n) {
  if (points == nullptr || n <= 0) return 0;
  // The last vertex pairs with the first. The wrap is a compare, not `% n`: the target
  // has no hardware divide, and this runs per pixel when an enrolment picture is drawn.
  int32_t area = 0;
  for (int32_t i = 0; i + 1 < n; ++i) area += AreaTerm(points[i], points[i + 1]);
  area += AreaTerm(points[n - 1], points[0]);
  return area;
}

int32_t kq_polygon_area(const kq_polygon* polygon) {
  if (polygon == nullptr || polygon->count < 3) return 0;
  int32_t area = kq_polygon_signed_area(polygon->points, polygon->count);
  return area < 0 ? -area : area;
}

uint32_t kq_points_same_side(const kq_point* segment, kq_point b, kq_point c) {
  int32_t t1 = Triangle(segment[0], segment[1], b);
  int32_t t2 = Triangle(segment[0], segment[1], c);
  if (t1 == 0 || (t1 > 0 && t2 >= 0) || (t1 < 0 && t2 <= 0)) return 1;
  return 0;
}

uint32_t kq_segments_cross(const kq_point* s, const kq_point* t) {
  if (kq_points_same_side(s, t[0], t[1]) == 1) return 0;
  return 1 - kq_points_same_side(t, s[0], s[1]);
}

uint32_t kq_polygon_contains(kq_point point, const kq_point* points, int32_t n) {
  if (points == nullptr || n <= 2) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (SamePoint(points[i], point)) return 1;
  }
  const kq_point ray[2] = {point, {32767, point.y}};
  uint32_t crossings = 0;
  for (int32_t i = 0; i < n; ++i) {
    const kq_point edge[2] = {points[i], points[i + 1 == n ? 0 : i + 1]};
    if (kq_segments_cross(ray, edge) != 0) {
      ++crossings;
      continue;
    }
    const kq_point upper = edge[0].y > edge[1].y ? edge[0] : edge[1];
    if (upper.y != point.y) continue;
    if (point.x != 32767) {
      int32_t bound = point.x < 32767 ? point.x : 32767;
      if (upper.x != 32767 && upper.x > bound) ++crossings;
    } else if (upper.x == 32767) {
      ++crossings;
    }
  }
  return crossings & 1;
}

kq_polygon* kq_polygon_create(void) {
  return static_cast<kq_polygon*>(kq_calloc(1, sizeof(kq_polygon)));
}

kq_polygon* kq_polygon_convex_hull(const kq_point* points, int32_t n) {
  kq_polygon* hull = kq_polygon_create();
  if (hull == nullptr || points == nullptr || n < 2 || n > 65535) return hull;
  int32_t pivot = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x)) {
      pivot = i;
    }
  }
  HullRecord* records = static_cast<HullRecord*>(kq_malloc(sizeof(HullRecord) * (n - 1)));
  kq_point* stack = static_cast<kq_point*>(kq_malloc(sizeof(kq_point) * n));
  if (records == nullptr || stack == nullptr) {
    kq_free(records);
    kq_free(stack);
    return hull;
  }
  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i == pivot) continue;
    int32_t dx = points[i].x - points[pivot].x;
    int32_t dy = points[i].y - points[pivot].y;
    records[r].index = i;
    records[r].angle = kq_atan2_trunc_byte(dy, dx);
    records[r].distance = static_cast<uint32_t>(dx * dx + dy * dy);
    ++r;
  }
  kq_shell_sort(records, static_cast<uint32_t>(n - 1), sizeof(HullRecord), CompareHull);
  int32_t top = 0;
  stack[top++] = points[pivot];
  stack[top++] = points[records[0].index];
  for (int32_t i = 1; i < n - 1; ++i) {
    const kq_point c = points[records[i].index];
    int32_t t = Triangle(stack[top - 2], stack[top - 1], c);
    while (t < 0 && top > 2) {
      --top;
      t = Triangle(stack[top - 2], stack[top - 1], c);
    }
    stack[top++] = c;
  }
  kq_free(records);
  hull->points = stack;
  hull->count = top;
  hull->capacity = static_cast<uint16_t>(n);
  return hull;
}

kq_status kq_polygon_append(kq_polygon* polygon, const kq_point* points, int32_t k) {
  if (polygon == nullptr || k <= 0) return KQ_STATUS_OK;
  if (polygon->count + k >= polygon->capacity) {
    int64_t wanted = 2 * static_cast<int64_t>(polygon->capacity);
    if (wanted < 4) wanted = 4;
    if (wanted < polygon->count + k) wanted = polygon->count + k;
    if (wanted > 65535) wanted = 65535;
    if (wanted < polygon->count + k) return KQ_STATUS_OUT_OF_MEMORY;
    kq_point* grown = static_cast<kq_point*>(kq_malloc(sizeof(kq_point) * static_cast<size_t>(wanted)));
    if (grown == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    if (polygon->count > 0) std::memcpy(grown, polygon->points, sizeof(kq_point) * polygon->count);
    kq_free(polygon->points);
    polygon->points = grown;
    polygon->capacity = static_cast<uint16_t>(wanted);
  }
  std::memcpy(polygon->points + polygon->count, points, sizeof(kq_point) * k);
  polygon->count += k;
  return KQ_STATUS_OK;
}

void kq_polygon_remove_point(kq_polygon* polygon, int32_t index) {
  if (polygon == nullptr || index < 0 || index >= polygon->count) return;
  std::memmove(polygon->points + index, polygon->points + index + 1,
               sizeof(kq_point) * (polygon->count - index - 1));
  polygon->count -= 1;
}

kq_polygon* kq_polygon_clip(const kq_polygon* subject, const kq_polygon* clip) {
  if (subject == nullptr || clip == nullptr) return nullptr;
  kq_polygon* a = kq_polygon_create();
  kq_polygon* b = kq_polygon_create();
  if (a == nullptr || b == nullptr) {
    kq_polygon_free(a);
    kq_polygon_free(b);
    return nullptr;
  }
  const int32_t m = clip->count;
  if (m < 3 || subject->count == 0) {
    kq_polygon_free(b);
    return a;
  }
  const kq_point* c = clip->points;
  int64_t cross = static_cast<int64_t>(c[1].x - c[0].x) * (c[2].y - c[1].y) -
                  static_cast<int64_t>(c[1].y - c[0].y) * (c[2].x - c[1].x);
  const int orientation = Sign(cross);
  kq_status status = ClipByEdge(subject, c[m - 1], c[0], orientation, a);
  kq_polygon* in = a;
  kq_polygon* out = b;
  for (int32_t i = 0; i + 1 < m && status == KQ_STATUS_OK && in->count > 0; ++i) {
    status = ClipByEdge(in, c[i], c[i + 1], orientation, out);
    kq_polygon* t = in;
    in = out;
    out = t;
  }
  kq_polygon_free(out);
  if (status != KQ_STATUS_OK) {
    kq_polygon_free(in);
    return nullptr;
  }
  // Drop consecutive duplicates, the first point compared with the last.
  for (int32_t i = in->count - 1; i > 0; --i) {
    if (SamePoint(in->points[i], in->points[i - 1])) kq_polygon_remove_point(in, i);
  }
  while (in->count > 1 && SamePoint(in->points[0], in->points[in->count - 1])) {
    kq_polygon_remove_point(in, in->count - 1);
  }
  return in;
}

void kq_polygon_free(kq_polygon* polygon) {
  if (polygon == nullptr) return;
  kq_free(polygon->points);
  kq_free(polygon);
}
