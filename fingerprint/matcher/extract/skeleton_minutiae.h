// Minutiae as branch points of one-pixel-wide skeletons: a branch point of the ridge
// skeleton is a bifurcation, one of the valley skeleton a ridge ending. Detection cleans
// spurs, thick spots and bridges next to the branch points and appends one minutia per
// surviving point; three checks then thin the list (merging ending/bifurcation pairs, the
// flank test of endings, and at half resolution the direction check). Skeletons are R x C
// bytes, 0 = on, 1 = off; positions are row * C + column. The scratch map holds per pixel
// the number of on-neighbours: 1 end point, 2 line pixel (or a demoted branch), 3+ branch.
// Every walk is bounded; at most 255 candidates per skeleton and 255 entries. Integer-only;
// stateless; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_SKELETON_MINUTIAE_H_
#define FINGERPRINT_MATCHER_EXTRACT_SKELETON_MINUTIAE_H_

#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_record.h"

// Direction codes of the eight neighbours.
enum : uint8_t {
  KQ_SKEL_UP = 1,
  KQ_SKEL_DOWN = 2,
  KQ_SKEL_LEFT = 3,
  KQ_SKEL_RIGHT = 4,
  KQ_SKEL_UP_LEFT = 5,
  KQ_SKEL_UP_RIGHT = 6,
  KQ_SKEL_DOWN_LEFT = 7,
  KQ_SKEL_DOWN_RIGHT = 8,
};

constexpr uint32_t KQ_MAX_BRANCH_CANDIDATES = 255;

// Appends the minutiae of one skeleton (type 1 when ending_type is non-zero, else 2) behind
// *count. scratch is R x C bytes and is left holding the counts.
void kq_minutiae_detect(uint8_t* skeleton, const uint8_t* orientation, uint32_t rows,
                        uint32_t columns, uint8_t ending_type, const uint8_t* quality,
                        kq_minutia* entries, uint8_t* count, uint8_t* scratch, uint32_t s);
// Merges each entry of the second run into the first close, parallel entry of the first.
uint32_t kq_minutiae_merge_pairs(kq_minutia* entries, uint32_t count, uint32_t s);
// Removes ridge endings without ridge on both flanks; period is the pixel period map.
uint32_t kq_minutiae_check_endings(kq_minutia* entries, uint32_t count,
                                   const uint8_t* ridge_skeleton, const uint8_t* scratch,
                                   const uint8_t* period, uint32_t rows, uint32_t columns,
                                   uint32_t s);
// Removes entries whose direction disagrees with the orientation field around them.
uint32_t kq_minutiae_check_direction(kq_minutia* entries, uint32_t count,
                                     const uint8_t* orientation, uint32_t rows,
                                     uint32_t columns, uint32_t s);

// Line operations. The on-neighbours of p (up-left, up, up-right, left, right, down-left,
// down, down-right order) and their direction codes; returns how many.
uint32_t kq_skeleton_neighbours(const uint8_t* skeleton, uint32_t columns, uint32_t p,
                                uint32_t* out_positions, uint8_t* out_directions);
// One step along the line from *position coming in *direction; both unchanged at a dead end.
void kq_skeleton_step(const uint8_t* skeleton, uint32_t columns, uint8_t* direction,
                      uint32_t* position);
// Switches one pixel off and corrects the neighbour counts around it.
void kq_skeleton_erase_pixel(uint8_t* skeleton, uint8_t* scratch, uint32_t columns,
                             uint32_t row, uint32_t column);
// 1 (position stored) when the column is inside the image and the scratch value there is 1.
uint32_t kq_skeleton_probe(const uint8_t* scratch, int32_t row, int32_t column,
                           uint32_t columns, int32_t* out_row, int32_t* out_column);

#endif  // FINGERPRINT_MATCHER_EXTRACT_SKELETON_MINUTIAE_H_
