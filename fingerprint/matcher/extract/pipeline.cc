/*
 * Turns an 8-bit image into a minutiae record, with optional singular points, block maps, quality
 * grid and ridge image, in one chain of stages that write into a kq_extract_context. Block results
 * (mask, orientation, period) are spread to pixels and steer the enhancement; the enhanced image
 * is split into ridge and valley images, whose thinned lines give the minutiae. Work happens in an
 * aligned, perhaps cropped frame, and row_offset and column_offset carry the way back to input
 * coordinates, applied near the end. Two separate functions recognise a test image and build a
 * fixed template.
 */
#include "fingerprint/matcher/extract/pipeline.h"

#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/extract/block_orientation.h"
#include "fingerprint/matcher/extract/enhance.h"
#include "fingerprint/matcher/extract/minutiae_order.h"
#include "fingerprint/matcher/extract/ridge_period.h"
#include "fingerprint/matcher/extract/ridge_tracing.h"
#include "fingerprint/matcher/extract/skeleton_minutiae.h"
#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/contour_thinning.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/image/segmentation.h"
#include "fingerprint/matcher/image/singular_points.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace {

// These limits also keep the block grid within the 8-bit rows and columns of a map record: with
// the smaller block size of 6, 1125 / 6 gives 187 rows and 804 / 6 gives 134 columns. A grid above
// 255 would be truncated by the casts in PrepareMap.
constexpr uint32_t kMaxWorkingRows = 1125;
constexpr uint32_t kMaxWorkingColumns = 804;
constexpr uint32_t kMaxPeriod = 18;
constexpr uint32_t kMinPeriod = 5;
constexpr uint32_t kBinarisePercentile = 47;
constexpr uint32_t kSingularCandidates = 16;
constexpr uint16_t kResolution = 197;

// Every buffer of one run; each is released exactly once, on every exit.
struct RunBuffers {
  uint8_t* pixels = nullptr;  // the caller's, when owned
  uint8_t* scratch = nullptr;
  uint8_t* work = nullptr;
  uint8_t* mask = nullptr;
  uint8_t* reduced = nullptr;
  uint8_t* block_orientation = nullptr;
  uint8_t* block_coherence = nullptr;
  uint8_t* pixel_orientation = nullptr;
  uint8_t* pixel_quality = nullptr;
  uint8_t* smoothed = nullptr;
  uint8_t* block_period = nullptr;
  uint8_t* pixel_period = nullptr;
  kq_spectrum_window* block_windows = nullptr;  // the block windows, for the fine maps' pass
  int8_t* enhanced = nullptr;
  uint8_t* ridge = nullptr;
  uint8_t* valley = nullptr;
  uint8_t** row_table = nullptr;
  uint8_t* minutiae_scratch = nullptr;
  kq_singular_candidate* candidates = nullptr;

  // Takes the pointer by reference and nulls it, so a buffer given back early is not freed a
  // second time by the destructor.
  template <typename T>
  static void Drop(T*& p) {
    kq_free(p);
    p = nullptr;
  }
  // Runs on each return of the pipeline, so a stage can leave with a status and no clean-up of its
  // own. A new buffer member needs a line here, or it leaks on the early exits.
  ~RunBuffers() {
    Drop(pixels);
    Drop(scratch);
    Drop(work);
    Drop(mask);
    Drop(reduced);
    Drop(block_orientation);
    Drop(block_coherence);
    Drop(pixel_orientation);
    Drop(pixel_quality);
    Drop(smoothed);
    Drop(block_period);
    Drop(pixel_period);
    Drop(block_windows);
    Drop(enhanced);
    Drop(ridge);
    Drop(valley);
    Drop(row_table);
    Drop(minutiae_scratch);
    Drop(candidates);
  }
};

template <typename T>
T* Reserve(size_t count) {
  return static_cast<T*>(kq_malloc(sizeof(T) * count));
}

void ReleaseMap(kq_block_map* map) {
  kq_free(map->block_map);
  map->block_map = nullptr;
  kq_free(map->fine_map);
  map->fine_map = nullptr;
}

// Reserves a map record's block map over the grid when its enable bit 0 is set.
bool PrepareMap(kq_block_map* map, uint32_t grid_rows, uint32_t grid_columns, uint32_t b) {
  // The maps of an earlier run go first, even when the map is no longer wanted. With bit 0 clear
  // the function still succeeds and block_map stays null, which later stages take as not wanted;
  // false means only that the memory could not be had.
  ReleaseMap(map);
  if ((map->enable & 1) == 0) return true;
  map->block_map = Reserve<uint8_t>(grid_rows * grid_columns);
  if (map->block_map == nullptr) return false;
  map->rows = static_cast<uint8_t>(grid_rows);
  map->columns = static_cast<uint8_t>(grid_columns);
  map->cell_size = static_cast<uint8_t>(b);
  map->row_offset = 0;
  map->column_offset = 0;
  return true;
}

// Top-left block multiple of a window of `window` pixels centred on `centre` inside `size`.
uint32_t WindowStart(uint32_t centre, uint32_t window, uint32_t size, uint32_t b) {
  // Both results are rounded down to a multiple of b, so that the mask can be cropped at start / b
  // and still match the image. The window must not exceed size, or the unsigned difference wraps.
  // With window 1116, size 1500 and b 12, centre 700 gives 142, rounded to 132; centre 1200 gives
  // 636, which is past 384 and becomes 384.
  uint32_t start = centre > window / 2 ? ((centre - window / 2) / b) * b : 0;
  if (start > size - window) start = ((size - window) / b) * b;
  return start;
}

}  // namespace

// Returns KQ_STAGE_OK or the status that ended the run. The set must come in with its option word,
// enable flags, maximum_count and order_code filled in, since they are read here. After a failure
// the set can hold a mix of new and earlier results, because stages write into it as they go. With
// KQ_PIPELINE_OWN_PIXELS the image is freed on success and failure alike, so the caller must not
// touch it afterwards.
uint32_t kq_pipeline_run(uint8_t* pixels, uint32_t height, uint32_t width,
                         kq_extract_context* set) {
  const uint32_t options = set->options;
  RunBuffers run;
  if (options & KQ_PIPELINE_OWN_PIXELS) run.pixels = pixels;
  // 1. The ridge image of the previous run goes first.
  kq_free(set->ridge_image.pixels);
  set->ridge_image.pixels = nullptr;
  if ((options & KQ_PIPELINE_REDUCED) && (options & KQ_PIPELINE_HALF)) {
    return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  }
  // 2. Geometry.
  const bool half = (options & KQ_PIPELINE_HALF) != 0;
  // Half mode works on blocks of 6 pixels with s = 2 and doubles the coordinates at the end.
  // Reduced mode keeps blocks of 12 and the full-size image, but runs the spectral analysis on an
  // image shrunk by f = 2. The two were refused together above, so at most one of s and f is 2.
  const uint32_t b = half ? 6 : 12;
  const uint32_t s = half ? 2 : 1;
  const uint32_t f = (options & KQ_PIPELINE_REDUCED) ? 2 : 1;
  const bool full_path = s == 1 && f == 1;
  // 3. Conditioning into the scratch buffer.
  const size_t input_pixels = static_cast<size_t>(height) * width;
  const size_t grid_bytes = static_cast<size_t>(height / b) * (width / b + 1) + (width / b + 1);
  run.scratch = Reserve<uint8_t>(input_pixels + 64 + kq_padding_room(height, width, b, s) +
                                 grid_bytes);
  if (run.scratch == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  const uint32_t conditioned = kq_img_condition_background(pixels, height, width, run.scratch, b);
  // The conditioned copy in scratch replaces the input from here on, so owned pixels can go before
  // the result is tested. Later stages need only the height and width of the input.
  if (options & KQ_PIPELINE_OWN_PIXELS) RunBuffers::Drop(run.pixels);
  if (conditioned == KQ_STAGE_OUT_OF_MEMORY) return KQ_STAGE_OUT_OF_MEMORY;
  // 4. Alignment to the block grid.
  uint32_t rows = 0, columns = 0;
  int32_t row_offset = 0, column_offset = 0;
  uint32_t status = kq_img_align_to_blocks(run.scratch, height, width, b, 0, &run.work, &rows,
                                           &columns, &row_offset, &column_offset);
  RunBuffers::Drop(run.scratch);
  if (status != KQ_STAGE_OK) return status;
  // 5. Segmentation and centre.
  uint32_t grid_rows = rows / b, grid_columns = columns / b;
  run.mask = Reserve<uint8_t>(grid_rows * grid_columns);
  if (run.mask == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  if (kq_segment_blocks(run.work, rows, columns, grid_rows, grid_columns, b, run.mask, s) !=
      KQ_STAGE_OK) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  uint32_t centre_row = 0, centre_column = 0;
  kq_mask_centroid(run.mask, grid_rows, grid_columns, b, rows, columns, &centre_row,
                   &centre_column);
  // 6. Crop of large prints.
  if (rows > kMaxWorkingRows || columns > kMaxWorkingColumns) {
    const uint32_t window_rows = ((rows < kMaxWorkingRows ? rows : kMaxWorkingRows) / b) * b;
    const uint32_t window_columns =
        ((columns < kMaxWorkingColumns ? columns : kMaxWorkingColumns) / b) * b;
    const uint32_t top = WindowStart(centre_row, window_rows, rows, b);
    const uint32_t left = WindowStart(centre_column, window_columns, columns, b);
    auto* image = Reserve<uint8_t>(static_cast<size_t>(window_rows) * window_columns);
    auto* mask = Reserve<uint8_t>((window_rows / b) * (window_columns / b));
    if (kq_check_allocations(image, mask, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
      return KQ_STAGE_OUT_OF_MEMORY;
    }
    kq_img_copy_window(run.work, rows, columns, window_rows, window_columns,
                       static_cast<int32_t>(top), static_cast<int32_t>(left), image);
    kq_img_copy_window(run.mask, grid_rows, grid_columns, window_rows / b, window_columns / b,
                       static_cast<int32_t>(top / b), static_cast<int32_t>(left / b), mask);
    RunBuffers::Drop(run.work);
    RunBuffers::Drop(run.mask);
    run.work = image;
    run.mask = mask;
    // The crop moves the origin, so the offsets grow by the corner and the centre shrinks by it;
    // leaving out either would shift the final coordinates. WindowStart never returns more than
    // the centre it was given, so the unsigned subtraction cannot wrap.
    row_offset += static_cast<int32_t>(top);
    column_offset += static_cast<int32_t>(left);
    centre_row -= top;
    centre_column -= left;
    rows = window_rows;
    columns = window_columns;
    grid_rows = rows / b;
    grid_columns = columns / b;
  }
  const uint32_t blocks = grid_rows * grid_columns;
  const size_t working_pixels = static_cast<size_t>(rows) * columns;
  // 7. Tracing descriptor and the reduced image (before normalisation).
  kq_trace_descriptor descriptor = {rows, columns, kResolution, height, width, 0, 0};
  // The spectral passes read this copy. It has to be taken before step 8, which normalises
  // run.work in place. With f = 1 it is a full-size copy, so later code can use run.reduced in all
  // modes.
  run.reduced = Reserve<uint8_t>((rows / f) * (columns / f));
  if (run.reduced == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  if (f == 1) {
    std::memcpy(run.reduced, run.work, working_pixels);
  } else if ((status = kq_img_resize(run.work, rows, columns, run.reduced, rows / f,
                                     columns / f)) != KQ_STAGE_OK) {
    return status;
  }
  // 8. Local normalisation.
  status = kq_img_normalise_local(run.work, rows, columns, run.mask, b, grid_rows, grid_columns,
                                  150, 120, run.work);
  if (status != KQ_STAGE_OK) return status;
  // 9, 10. Orientation map record, block orientation and coherence.
  if (!PrepareMap(&set->orientation_map, grid_rows, grid_columns, b)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  run.block_orientation = Reserve<uint8_t>(blocks);
  run.block_coherence = Reserve<uint8_t>(blocks);
  if (run.block_orientation == nullptr || run.block_coherence == nullptr) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  status = kq_block_orientation(run.work, rows, columns, run.mask, run.block_orientation,
                                run.block_coherence, grid_rows, grid_columns, b,
                                set->orientation_map.block_map, s);
  if (status != KQ_STAGE_OK) return status;
  // 11. Pixel orientation.
  run.pixel_orientation = Reserve<uint8_t>(working_pixels);
  if (run.pixel_orientation == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  status = kq_orientation_upsample(run.block_orientation, grid_rows, grid_columns, b,
                                   run.pixel_orientation, rows, columns);
  if (status != KQ_STAGE_OK) return status;
  // 12. Quality and area.
  status = kq_quality_score_area(run.work, rows, columns, grid_rows, grid_columns, b, run.mask,
                                 run.block_coherence, rows, columns, &descriptor.quality,
                                 &descriptor.area, s);
  if (status != KQ_STAGE_OK) return status;
  // 13. Pixel quality.
  run.pixel_quality = Reserve<uint8_t>(working_pixels);
  if (run.pixel_quality == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  status = kq_quality_pixel_map(run.block_coherence, run.mask, grid_rows, grid_columns, b,
                                run.pixel_quality, rows, columns);
  if (status != KQ_STAGE_OK) return status;
  // 14. Smoothing along the ridges (full path).
  run.smoothed = Reserve<uint8_t>(working_pixels);
  if (run.smoothed == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  std::memcpy(run.smoothed, run.work, working_pixels);
  if (full_path) {
    status = kq_img_oriented_median5(run.smoothed, rows, columns, run.pixel_orientation,
                                     run.smoothed);
    if (status == KQ_STAGE_OK) {
      status = kq_img_oriented_mean9(run.smoothed, rows, columns, run.pixel_orientation,
                                     run.smoothed);
    }
    if (status != KQ_STAGE_OK) return status;
  }
  // 15. Spectral analysis.
  if (!PrepareMap(&set->frequency_map, grid_rows, grid_columns, b)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  run.block_period = Reserve<uint8_t>(blocks);
  if (run.block_period == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // Both pointers refer to buffers owned by the set and are null when the map was not asked for.
  // Fine maps need bit 1 of the frequency map's enable word and both block maps; bit 1 of the
  // orientation map's word is not consulted.
  uint8_t* frequency_map = set->frequency_map.block_map;
  uint8_t* angle_map = set->orientation_map.block_map;
  // The fine maps' pass reuses the block windows that its windows coincide with.
  const bool fine_maps =
      frequency_map != nullptr && (set->frequency_map.enable & 2) && angle_map != nullptr;
  if (fine_maps) {
    run.block_windows = Reserve<kq_spectrum_window>(blocks);
    if (run.block_windows == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  }
  // Image size and block size shrink together so that the grid stays the same: in reduced mode 600
  // rows with b 12 become 300 rows with blocks of 6, which is 50 block rows either way. In half
  // mode f is 1 and nothing shrinks.
  const uint32_t spectrum_rows = full_path ? rows : rows / f;
  const uint32_t spectrum_columns = full_path ? columns : columns / f;
  const uint32_t spectrum_b = full_path ? b : b / f;
  status = kq_block_spectrum_pass(!full_path, run.reduced, spectrum_rows, spectrum_columns,
                                  spectrum_b, kMaxPeriod, kMinPeriod, grid_rows, grid_columns,
                                  run.block_period, frequency_map, angle_map, nullptr,
                                  run.block_windows);
  if (status != KQ_STAGE_OK) return status;
  RunBuffers::Drop(run.work);
  // 16. Pixel period.
  run.pixel_period = Reserve<uint8_t>(working_pixels);
  if (run.pixel_period == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  status = kq_img_upsample_blocks(run.block_period, grid_rows, grid_columns, b,
                                  run.pixel_period, rows, columns);
  if (status != KQ_STAGE_OK) return status;
  // 17. Background blocks of the maps, and the fine maps.
  if (frequency_map != nullptr) {
    for (uint32_t i = 0; i < blocks; ++i) {
      if (run.mask[i] != 0) continue;
      frequency_map[i] = 0;
      if (angle_map != nullptr) angle_map[i] = 0;
    }
    if (fine_maps) {
      // Each block splits into 3 by 3 fine cells, of 4 pixels on the full path and 2 in the other
      // modes (6 / 3, or 12 / 3 halved by f). The two fine buffers are plain locals that the
      // destructor of run does not cover, so the failure path after the pass frees them by hand
      // until the set takes them over.
      const uint32_t fine_rows = 3 * grid_rows, fine_columns = 3 * grid_columns;
      auto* fine_frequency = Reserve<uint8_t>(fine_rows * fine_columns);
      auto* fine_angle = Reserve<uint8_t>(fine_rows * fine_columns);
      if (kq_check_allocations(fine_frequency, fine_angle, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 2)) {
        return KQ_STAGE_OUT_OF_MEMORY;
      }
      std::memset(fine_frequency, 0, fine_rows * fine_columns);
      std::memset(fine_angle, 0, fine_rows * fine_columns);
      const kq_spectrum_windows blocks_pass = {!full_path, spectrum_b, grid_rows, grid_columns,
                                               run.block_windows};
      status = kq_block_spectrum_pass(!full_path, run.reduced, spectrum_rows, spectrum_columns,
                                      full_path ? b / 3 : (b / 3) / f, kMaxPeriod, kMinPeriod,
                                      fine_rows, fine_columns, nullptr, fine_frequency, fine_angle,
                                      &blocks_pass, nullptr);
      RunBuffers::Drop(run.block_windows);
      if (status != KQ_STAGE_OK) {
        kq_free(fine_frequency);
        kq_free(fine_angle);
        return status;
      }
      for (uint32_t r = 0; r < fine_rows; ++r) {
        for (uint32_t c = 0; c < fine_columns; ++c) {
          // Dividing by 3 finds the block of a fine cell: with 50 grid columns, fine row 7 and
          // column 11 lie in block row 2 and column 3, mask index 103.
          if (run.mask[(r / 3) * grid_columns + c / 3] != 0) continue;
          fine_frequency[r * fine_columns + c] = 0;
          fine_angle[r * fine_columns + c] = 0;
        }
      }
      set->frequency_map.fine_map = fine_frequency;
      set->orientation_map.fine_map = fine_angle;
    }
  }
  RunBuffers::Drop(run.reduced);
  // 18. Enhancement.
  run.enhanced = Reserve<int8_t>(working_pixels);
  if (run.enhanced == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  status = full_path
               ? kq_enhance_tiles(run.smoothed, rows, columns, run.pixel_period,
                                  run.pixel_orientation, run.mask, run.pixel_quality, grid_rows,
                                  grid_columns, b, run.enhanced)
               : kq_enhance_tiles_reduced(run.smoothed, rows, columns, run.pixel_period,
                                          run.pixel_orientation, run.mask, grid_rows,
                                          grid_columns, b, run.enhanced, f);
  if (status != KQ_STAGE_OK) return status;
  // The pixel orientation and period stay for the singular points, the minutiae and the
  // period codes: nothing after their upsampling changes the block maps they come from or
  // writes into them, so computing them again would give the same bytes.
  RunBuffers::Drop(run.smoothed);
  // 19. Ridge and valley images.
  run.ridge = Reserve<uint8_t>(working_pixels);
  run.valley = Reserve<uint8_t>(working_pixels);
  if (run.ridge == nullptr || run.valley == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  status = kq_block_percentile_binarise(run.enhanced, run.pixel_quality, rows, columns,
                                        run.mask, b, kBinarisePercentile, run.ridge, run.valley);
  RunBuffers::Drop(run.enhanced);
  if (status != KQ_STAGE_OK) return status;
  // 20. Margins and clean-up.
  kq_binary_clear_margins(run.ridge, run.valley, rows, columns, 1,
                          (columns + 1) - b * (columns / b), 1, (rows + 1) - b * (rows / b));
  if (s == 1) {
    kq_binary_coherence_cleanup(run.ridge, run.valley, run.pixel_quality, rows, columns);
  }
  // 21. The pixel orientation and period of steps 11 and 16 serve from here on.
  // 22. Singular points.
  if (set->cores.enable != 0 || set->deltas.enable != 0) {
    run.candidates = Reserve<kq_singular_candidate>(kSingularCandidates);
    if (run.candidates == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    uint32_t found = 0;
    status = kq_singular_points_detect(run.pixel_orientation, run.pixel_quality, rows, columns,
                                       run.candidates, &found, kSingularCandidates);
    if (status != KQ_STAGE_OK) return status;
    kq_singular_points_to_lists(run.candidates, found, columns, &set->cores, &set->deltas);
  }
  // 23.
  RunBuffers::Drop(run.block_orientation);
  RunBuffers::Drop(run.block_period);
  RunBuffers::Drop(run.block_coherence);
  set->record.finger_quality = descriptor.quality;
  // 24. Zonal quality.
  if (set->zonal_quality.enable != 0) {
    // The pixel quality covers only the working area, so the call gets both sizes and the corner
    // of that area in the input. A negative offset is passed as 0.
    status = kq_img_sample_grid(run.pixel_quality, height, width, rows, columns,
                                static_cast<uint32_t>(row_offset > 0 ? row_offset : 0),
                                static_cast<uint32_t>(column_offset > 0 ? column_offset : 0), b,
                                b, &set->zonal_quality);
    if (status != KQ_STAGE_OK) return status;
  }
  // 25. Full-size ridge image.
  if (set->ridge_image.enable != 0) {
    // This must come before step 26, which thins run.ridge, so that the exported image shows the
    // ridges at full width. Filling with 0xFF first gives a defined value to pixels that the
    // working area does not cover. The old pointer was freed and nulled in step 1, so nothing is
    // lost here.
    set->ridge_image.pixels = Reserve<uint8_t>(input_pixels);
    if (set->ridge_image.pixels == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    std::memset(set->ridge_image.pixels, 0xFF, input_pixels);
    kq_img_paste(set->ridge_image.pixels, height, width, run.ridge, rows, columns, column_offset,
                 row_offset, 256);
    set->ridge_image.rows = static_cast<uint16_t>(height);
    set->ridge_image.columns = static_cast<uint16_t>(width);
  }
  // 26. Thinning.
  run.row_table = Reserve<uint8_t*>(rows);
  if (run.row_table == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // One table serves both images, so it is filled anew before each thinning. Its rows stand for
  // run.ridge and run.valley themselves, and the steps after this one work on the thinned lines.
  for (uint8_t* image : {run.ridge, run.valley}) {
    kq_img_row_table(image, rows, columns, run.row_table);
    status = kq_thin_contours(run.row_table, rows, columns);
    if (status != KQ_STAGE_OK) return status;
  }
  // 27. Minutiae.
  kq_minutiae_record& record = set->record;
  record.image_height = static_cast<uint16_t>(rows);
  record.image_width = static_cast<uint16_t>(columns);
  // Both detection calls below get the same list and counter, so the counter must start at zero or
  // entries of an earlier run would count. Up to step 29 the record is in working coordinates,
  // which is why the sizes set here are the working ones and are replaced later.
  record.count = 0;
  record.resolution = kResolution;
  run.minutiae_scratch = Reserve<uint8_t>(working_pixels);
  if (run.minutiae_scratch == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  kq_minutiae_detect(run.valley, run.pixel_orientation, rows, columns, 1, run.pixel_quality,
                     record.minutiae, &record.count, run.minutiae_scratch, s);
  kq_minutiae_detect(run.ridge, run.pixel_orientation, rows, columns, 0, run.pixel_quality,
                     record.minutiae, &record.count, run.minutiae_scratch, s);
  uint32_t count = kq_minutiae_merge_pairs(record.minutiae, record.count, s);
  count = kq_minutiae_check_endings(record.minutiae, count, run.ridge, run.minutiae_scratch,
                                    run.pixel_period, rows, columns, s);
  if (s == 2) {
    count = kq_minutiae_check_direction(record.minutiae, count, run.pixel_orientation, rows,
                                        columns, 2);
  }
  record.count = static_cast<uint8_t>(count);
  RunBuffers::Drop(run.minutiae_scratch);
  // 28. Period codes and the maximum count.
  for (uint32_t i = 0; i < record.count; ++i) {
    const kq_minutia& m = record.minutiae[i];
    // The position indexes a working-size image, so this has to run before step 31 moves the
    // minutiae. A period of 9 gives code 4; a value under 5 gives 0 instead of wrapping.
    const uint8_t period = run.pixel_period[static_cast<size_t>(m.y) * columns + m.x];
    record.minutiae[i].period_code = static_cast<uint8_t>(period >= 5 ? period - 5 : 0);
  }
  // Only the low byte counts, so a maximum of 0 or 256 keeps no minutiae at all. Sorting by
  // descending quality first means the cut removes the weakest: with 60 found and a maximum of 40,
  // the 20 lowest go. Within equal quality, the stable sort favours those that came first in the
  // list.
  const uint32_t maximum = record.maximum_count & 0xFF;
  if (record.count > maximum) {
    kq_minutiae_order(&record, 0x15, 0, 0);
    record.count = static_cast<uint8_t>(maximum);
  }
  // 29. Traced-ridge features.
  if (options & (KQ_PIPELINE_TRACE_SUMMARY | KQ_PIPELINE_TRACE_FEATURES)) {
    status = kq_trace_ridges(&descriptor, run.ridge, run.mask, b, 0, set, 0);
    if (status == KQ_STAGE_OK && (options & KQ_PIPELINE_TRACE_FEATURES)) {
      status = kq_trace_ridges(&descriptor, run.valley, run.mask, b, 4, set, 28);
    }
    if (status != KQ_STAGE_OK) return status;
  }
  // 31. Back to input coordinates (30: the buffers go with `run`).
  for (uint32_t i = 0; i < record.count; ++i) {
    kq_minutia& m = record.minutiae[i];
    // The offset can put a point before the first row or column: with row_offset -5, row 3 would
    // become -2 and is stored as 0.
    const int32_t y = m.y + row_offset, x = m.x + column_offset;
    m.y = static_cast<int16_t>(y < 0 ? 0 : y);
    m.x = static_cast<int16_t>(x < 0 ? 0 : x);
  }
  record.image_height = static_cast<uint16_t>(height);
  record.image_width = static_cast<uint16_t>(width);
  for (kq_point_list* list : {&set->cores, &set->deltas}) {
    for (uint32_t i = 0; i < list->count && i < KQ_POINT_LIST_CAPACITY; ++i) {
      list->entries[i].row = static_cast<uint16_t>(list->entries[i].row + row_offset);
      list->entries[i].column = static_cast<uint16_t>(list->entries[i].column + column_offset);
    }
  }
  int32_t centre_y = static_cast<int32_t>(centre_row) + row_offset;
  int32_t centre_x = static_cast<int32_t>(centre_column) + column_offset;
  for (kq_block_map* map : {&set->orientation_map, &set->frequency_map}) {
    map->row_offset = static_cast<int16_t>(row_offset);
    map->column_offset = static_cast<int16_t>(column_offset);
  }
  uint32_t area = descriptor.area;
  // In half mode the results are given at twice the input scale, so lengths double and the area
  // grows fourfold: row 120 becomes 240, a block of 6 becomes 12, an area of 10000 becomes 40000.
  // This must follow the offsets, which are in input pixels and have to be doubled along with the
  // positions.
  if (s == 2) {
    for (uint32_t i = 0; i < record.count; ++i) {
      record.minutiae[i].y = static_cast<int16_t>(record.minutiae[i].y * 2);
      record.minutiae[i].x = static_cast<int16_t>(record.minutiae[i].x * 2);
    }
    record.image_height = static_cast<uint16_t>(height * 2);
    record.image_width = static_cast<uint16_t>(width * 2);
    for (kq_point_list* list : {&set->cores, &set->deltas}) {
      for (uint32_t i = 0; i < list->count && i < KQ_POINT_LIST_CAPACITY; ++i) {
        list->entries[i].row = static_cast<uint16_t>(list->entries[i].row * 2);
        list->entries[i].column = static_cast<uint16_t>(list->entries[i].column * 2);
      }
    }
    centre_y *= 2;
    centre_x *= 2;
    for (kq_block_map* map : {&set->orientation_map, &set->frequency_map}) {
      map->row_offset = static_cast<int16_t>(map->row_offset * 2);
      map->column_offset = static_cast<int16_t>(map->column_offset * 2);
      map->cell_size = static_cast<uint8_t>(map->cell_size * 2);
    }
    set->zonal_quality.cell_height = static_cast<uint8_t>(set->zonal_quality.cell_height * 2);
    set->zonal_quality.cell_width = static_cast<uint8_t>(set->zonal_quality.cell_width * 2);
    area *= 4;
  }
  // 32. Centre, second copies, order.
  set->centre_row = static_cast<uint32_t>(centre_y);
  set->centre_column = static_cast<uint32_t>(centre_x);
  set->image_quality = descriptor.quality;
  set->foreground_area = area;
  // This comes last because the distance key compares minutiae with the centre, and both are in
  // final coordinates only now. Only the low byte of the order word is used; with a code such as 0
  // the list stays as it is, which after a cut in step 28 means by falling quality.
  kq_minutiae_order(&record, static_cast<uint8_t>(record.order_code), centre_y, centre_x);
  return KQ_STAGE_OK;
}

uint32_t kq_pipeline_is_test_pattern(const uint8_t* pixels, uint32_t rows, uint32_t columns) {
  // The size test comes first because the comparison reads the full length of the stored pattern,
  // which a smaller image would not have. A single differing byte gives 0.
  if (pixels == nullptr || rows != KQ_TEST_PATTERN_SIDE || columns != KQ_TEST_PATTERN_SIDE) {
    return 0;
  }
  return std::memcmp(pixels, kq_test_pattern, sizeof(kq_test_pattern)) == 0 ? 1 : 0;
}

// Nests node 0x90 in 0xA1 in 0x7F2E and serialises the tree. There is no status: on failure *out
// and *out_size stay as they were, so a caller can tell the cases apart only by setting *out to
// null beforehand. On success the bytes pass to the caller; out_size may be null, out may not.
void kq_pipeline_test_template(uint8_t** out, uint32_t* out_size) {
  kq_tlv_node* root = kq_tlv_node_create(0x7F2E, 0, nullptr);
  kq_tlv_node* body = kq_tlv_node_create(0xA1, 0, nullptr);
  kq_tlv_node* minutiae = kq_tlv_node_create(0x90, sizeof(kq_test_template_minutiae),
                                             kq_test_template_minutiae);
  if (root == nullptr || body == nullptr || minutiae == nullptr) {
    // The nodes are not linked yet, so each one has to be freed on its own; after the appends
    // below, the root stands for all three.
    kq_tlv_node_free(root);
    kq_tlv_node_free(body);
    kq_tlv_node_free(minutiae);
    return;
  }
  kq_tlv_node_append_child(body, minutiae);
  kq_tlv_node_append_child(root, body);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (kq_tlv_tree_serialise(root, &bytes, &size) == KQ_STATUS_OK && bytes != nullptr) {
    *out = bytes;
    if (out_size != nullptr) *out_size = size;
  }
  kq_tlv_node_free(root);
}
