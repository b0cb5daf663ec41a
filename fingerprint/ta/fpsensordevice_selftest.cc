#include "fingerprint/ta/fpsensordevice_selftest.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordriver.h"

namespace {

constexpr int kErrNoMemory = -12;
constexpr int kErrInvalid = -22;
constexpr int kErrNoFinger = -3;
constexpr uint32_t kZoneSide = 8;
constexpr uint32_t kReferenceRow = 20;
constexpr uint32_t kBestStart = 25500;
constexpr uint64_t kMotionRatioPermille = 1300;
constexpr uint32_t kMinContrast = 9;

struct Thresholds {
  uint32_t deadpixel_threshold = 40;
  uint32_t deadpixel_max = 301;
  uint32_t deadzone_max = 2;
  uint32_t deadzone_pixel_max = 10;
  uint32_t gesture_enable = 1;
};

Thresholds Current() {
  Thresholds t;
  if (fp_config != nullptr) {
    t.deadpixel_threshold = fp_config->deadpixel_threshold;
    t.deadpixel_max = fp_config->deadpixel_max;
    t.deadzone_max = fp_config->deadzone_max;
    t.deadzone_pixel_max = fp_config->deadzone_pixel_max;
    t.gesture_enable = fp_config->gesture_enable;
  }
  return t;
}

struct ZoneTable {
  uint32_t columns[4];
  uint32_t column_count;
  uint32_t rows[4];
  uint32_t row_count;
  uint32_t sleep_bits[2];
};

const ZoneTable* ZonesOf(uint32_t type) {
  static const ZoneTable k160 = {{16, 56, 88, 128}, 4, {20, 76, 132}, 3, {4, 7}};
  static const ZoneTable k88 = {{8, 40, 72}, 3, {10, 38, 66, 94}, 4, {5, 6}};
  static const ZoneTable k64x150 = {{8, 24, 48}, 3, {128, 90, 52, 14}, 4, {4, 7}};
  static const ZoneTable k56x64 = {{8, 24, 40}, 3, {4, 20, 36, 52}, 4, {5, 6}};
  static const ZoneTable k64x80 = {{8, 24, 40}, 3, {6, 26, 46, 66}, 4, {5, 6}};
  switch (type) {
    case 2:
    case 3: return &k160;
    case 6:
    case 7: return &k88;
    case 8: return &k64x150;
    case 9: return &k56x64;
    case 10: return &k64x80;
    default: return nullptr;
  }
}

struct GestureState {
  uint8_t* buffers[2] = {nullptr, nullptr};
  uint32_t size = 0;
  int toggle = 0;
};
GestureState g_gesture;

// Sum of absolute differences of one block row (the vectoriser's byte-difference pattern).
uint32_t RowSad(const uint8_t* a, const uint8_t* b, uint32_t n) {
  int sum = 0;
  for (uint32_t j = 0; j < n; ++j) sum += std::abs(static_cast<int>(a[j]) - static_cast<int>(b[j]));
  return static_cast<uint32_t>(sum);
}

}  // namespace

int fpsensor_check_for_deadPixels(const uint8_t* pixels, uint8_t* dead_map, uint32_t rows,
                                  uint32_t columns) {
  if (pixels == nullptr || dead_map == nullptr) return kErrInvalid;
  // The pattern's colours alternate in pairs of columns; an odd count has no partner.
  if (columns % 2 != 0 || columns == 0 || rows == 0) {
    fp_err("[fpKelnTA][ERR]fpsensordevice%s: unsupported geometry %u x %u\n",
           "fpsensor_check_for_deadPixels", rows, columns);
    return kErrInvalid;
  }
  Thresholds t = Current();
  uint32_t n = rows * columns / 2;
  auto* colour_a = static_cast<uint8_t*>(fp_malloc(n));
  auto* colour_b = static_cast<uint8_t*>(fp_malloc(n));
  if (colour_a == nullptr || colour_b == nullptr) {
    if (colour_a) fp_free(colour_a);
    if (colour_b) fp_free(colour_b);
    return kErrNoMemory;
  }
  uint64_t sum_a = 0, sum_b = 0;
  uint32_t k = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t odd = r % 2;
    for (uint32_t c = 0; c < columns; c += 2, ++k) {
      colour_a[k] = pixels[r * columns + c + odd];
      colour_b[k] = pixels[r * columns + c + 1 - odd];
      sum_a += colour_a[k];
      sum_b += colour_b[k];
    }
  }
  int mean_a = static_cast<int>(sum_a / n), mean_b = static_cast<int>(sum_b / n);
  int result = 0;
  if (fp_abs(mean_a - mean_b) <= static_cast<int>(kMinContrast)) {
    fp_err("[fpKelnTA][ERR]fpsensordevice Too small differance between white and black\n");
    result = 1;
  } else {
    uint32_t dead = 0;
    int highest = 0;
    k = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      uint32_t odd = r % 2;
      for (uint32_t c = 0; c < columns; c += 2, ++k) {
        int d1 = fp_abs(mean_a - colour_a[k]);
        int d2 = fp_abs(mean_b - colour_b[k]);
        highest = d1 > highest ? d1 : highest;
        highest = d2 > highest ? d2 : highest;
        if (d1 > static_cast<int>(t.deadpixel_threshold)) {
          uint32_t col = c + odd;
          dead_map[r * columns + col] = 1;
          if (dead++ == 0) {
            fp_err("[fpKelnTA][ERR]fpsensordevice%s: Dead pixel found @ ImgXY[%d, %d]   dev1:%d \n",
                   "fpsensor_check_for_deadPixels", static_cast<int>(col), static_cast<int>(r), d1);
          }
        }
        if (d2 > static_cast<int>(t.deadpixel_threshold)) {
          uint32_t col = c + 1 - odd;
          dead_map[r * columns + col] = 1;
          if (dead++ == 0) {
            fp_err("[fpKelnTA][ERR]fpsensordevice%s: Dead pixel found @ imgXY[%d, %d] dev2:%d \n",
                   "fpsensor_check_for_deadPixels", static_cast<int>(col), static_cast<int>(r), d2);
          }
        }
      }
    }
    if (dead > 1) {
      fp_err("[fpKelnTA][ERR]fpsensordevice%s: More dead pixels found... Not listing all, "
             "deadpixel num =%d \n highest deviation = %d \n\n",
             "fpsensor_check_for_deadPixels", static_cast<int>(dead), highest);
    }
    result = dead <= t.deadpixel_max ? 0 : static_cast<int>(dead);
  }
  fp_free(colour_a);
  fp_free(colour_b);
  return result;
}

int fpsensor_check_dead_zone(uint32_t columns, uint32_t index, uint32_t sensor_type,
                             uint16_t* zone_mask, uint32_t* zone_counters) {
  if (columns == 0 || zone_mask == nullptr || zone_counters == nullptr) return kErrInvalid;
  Thresholds t = Current();
  uint32_t y = index / columns;
  uint32_t x = index - y * columns;
  const ZoneTable* zones = ZonesOf(sensor_type);
  if (zones != nullptr) {
    for (uint32_t xi = 0; xi < zones->column_count; ++xi) {
      for (uint32_t yi = 0; yi < zones->row_count; ++yi) {
        uint32_t zx = zones->columns[xi], zy = zones->rows[yi];
        if (x < zx || x > zx + kZoneSide - 1 || y < zy || y > zy + kZoneSide - 1) continue;
        uint32_t bit = xi * zones->row_count + yi;
        *zone_mask = static_cast<uint16_t>(*zone_mask | (1u << bit));
        zone_counters[bit]++;
      }
    }
  }
  uint32_t dead_zones = 0;
  for (uint32_t bit = 0; bit < static_cast<uint32_t>(kFingerZones); ++bit) {
    if (!(*zone_mask & (1u << bit)) || zone_counters[bit] <= t.deadzone_pixel_max) continue;
    if (zones != nullptr && (bit == zones->sleep_bits[0] || bit == zones->sleep_bits[1])) {
      fp_err("[fpKelnTA][ERR]fpsensordevicefpsensor deadpixel in sleep zone!!!\n");
      return -1;
    }
    ++dead_zones;
  }
  if (dead_zones > t.deadzone_max) {
    fp_err("[fpKelnTA][ERR]fpsensordevicefpsensor checkboard  max_dead_zone_thod!!!:%d\n",
           static_cast<int>(dead_zones));
    return -1;
  }
  return 0;
}

int fpsensor_checkboard_test(sensor_device* device, int inverse) {
  bool qsr3530 = device->sensor_type == 10;
  uint32_t rows = device->rows, columns = device->columns;
  fp_image image{};
  image.pixels = device->capture_buffer;
  image.size = rows * columns;
  int rc = sensor_device_capture_window(device, inverse ? 4 : 3, 0, static_cast<uint8_t>(rows), 0,
                                        static_cast<uint8_t>(columns / 8), 0, qsr3530 ? 24 : 12,
                                        qsr3530 ? 3 : 4, 3, &image);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fpsensordevicefpsensor_capture failed!!!:%d\n", rc);
    return rc;
  }
  auto* map = static_cast<uint8_t*>(fp_malloc(rows * columns));
  if (map == nullptr) {
    fp_err("[fpKelnTA][ERR]fpsensordevicecheckboard test malloc failed!!\n");
    return kErrNoMemory;
  }
  std::memset(map, 0, rows * columns);
  rc = fpsensor_check_for_deadPixels(image.pixels, map, rows, columns);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fpsensordevicecheckboard test failed!!status:%d\n", rc);
  } else {
    uint16_t mask = 0;
    uint32_t counters[kFingerZones] = {};
    for (uint32_t k = 0; k < rows * columns; ++k) {
      if (map[k] == 0) continue;
      if (fpsensor_check_dead_zone(columns, k, device->sensor_type, &mask, counters) == -1) {
        fp_err("[fpKelnTA][ERR]fpsensordeviceDead pixel found in finger detect zone\n");
        rc = -1;
        break;
      }
    }
  }
  fp_free(map);
  return rc;
}

int fp_gesture_buffers_create(sensor_device* device) {
  fp_gesture_buffers_free(device);
  uint32_t size = static_cast<uint32_t>(device->rows) * device->columns / 4;
  g_gesture.buffers[0] = static_cast<uint8_t*>(fp_malloc(size ? size : 1));
  g_gesture.buffers[1] = static_cast<uint8_t*>(fp_malloc(size ? size : 1));
  g_gesture.size = size;
  g_gesture.toggle = 0;
  if (g_gesture.buffers[0] == nullptr || g_gesture.buffers[1] == nullptr) {
    fp_gesture_buffers_free(device);
    return kErrNoMemory;
  }
  std::memset(g_gesture.buffers[0], 0, size);
  std::memset(g_gesture.buffers[1], 0, size);
  return 0;
}

int fp_gesture_buffers_free(sensor_device*) {
  for (uint8_t*& buffer : g_gesture.buffers) {
    if (buffer != nullptr) fp_free(buffer);
    buffer = nullptr;
  }
  g_gesture.size = 0;
  return 0;
}

fp_gesture_match fp_gesture_block_search(const uint8_t* previous, const uint8_t* current,
                                         uint32_t w, uint32_t x0, uint32_t rx, uint32_t ry) {
  uint32_t block = w - 2 * x0;
  fp_gesture_match match{0, 0, kBestStart, 0};
  uint32_t still1 = 0, still2 = 0;
  for (int dy = -static_cast<int>(ry); dy < static_cast<int>(ry); ++dy) {
    for (int dx = -static_cast<int>(rx); dx <= static_cast<int>(rx); ++dx) {
      uint32_t sad1 = 0, sad2 = 0;
      for (uint32_t i = 0; i < block; ++i) {
        const uint8_t* p_ref = previous + (kReferenceRow + i) * w + x0;
        const uint8_t* c_ref = current + (kReferenceRow + i) * w + x0;
        const uint8_t* c_moved = current + (kReferenceRow + dy + i) * w + x0 + dx;
        const uint8_t* p_moved = previous + (kReferenceRow + dy + i) * w + x0 + dx;
        sad1 += RowSad(p_ref, c_moved, block);
        sad2 += RowSad(c_ref, p_moved, block);
      }
      if (sad1 < match.best) match.best = sad1, match.dx = dx, match.dy = dy;
      if (sad2 < match.best) match.best = sad2, match.dx = -dx, match.dy = -dy;
      if (dx == 0 && dy == 0) still1 = sad1, still2 = sad2;
    }
  }
  match.still = still1 > still2 ? still1 : still2;
  return match;
}

int GetRelativeCoords(sensor_device* device, int* dx_out, int* dy_out, int reset) {
  *dx_out = 0;
  *dy_out = 0;
  if (sensor_device_finger_zone_count(device) < 1) {
    g_gesture.toggle = 0;
    return kErrNoFinger;
  }
  if (Current().gesture_enable == 0) return 0;
  uint32_t frame_bytes = static_cast<uint32_t>(device->rows) * device->columns / 4;
  uint32_t x0 = device->p2, rx = device->p3, ry = device->p4, w = device->p5;
  uint32_t h = w == 0 ? 0 : frame_bytes / w;
  // The block and every shifted copy of it must lie inside both quarter frames.
  if (g_gesture.buffers[0] == nullptr || w == 0 || 2 * x0 >= w || x0 < rx || kReferenceRow < ry ||
      x0 + rx + (w - 2 * x0) > w || kReferenceRow + ry - 1 + (w - 2 * x0) > h ||
      frame_bytes > g_gesture.size) {
    fp_err("[fpKelnTA][ERR]fpsensordevice gesture search outside the quarter frame\n");
    return kErrInvalid;
  }
  fpsensor_set_skip_setup(1);
  fpsensor_set_capture_mode(11);
  int rc = fpsensor_read(frame_bytes, device->capture_buffer);
  if (rc < 0) {
    fp_err("[fpKelnTA][ERR]fpsensordevicefpsensor capture gesture error!!!!!\n");
    return rc;
  }
  const uint8_t* previous = g_gesture.buffers[g_gesture.toggle == 1 ? 1 : 0];
  uint8_t* current = g_gesture.buffers[g_gesture.toggle == 1 ? 0 : 1];
  std::memcpy(current, device->capture_buffer, frame_bytes);
  g_gesture.toggle ^= 1;

  fp_gesture_match match = fp_gesture_block_search(previous, current, w, x0, rx, ry);
  int best_dx = match.dx, best_dy = match.dy;
  uint32_t best = match.best;
  uint64_t still = match.still;
  bool moved = best_dx != 0 || best_dy != 0;
  bool clear = best == 0 || 1000 * still / best >= kMotionRatioPermille;
  if (!(moved && clear) || reset) best_dx = best_dy = 0;
  *dx_out = best_dx;
  *dy_out = best_dy;
  return 0;
}
