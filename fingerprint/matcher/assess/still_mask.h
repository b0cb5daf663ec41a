// Still masks and component labelling for the fake-finger score: which pixels of two
// consecutive frames stay still (after the chip preprocessing of each frame), over the whole
// frame or inside a box, and the 8-connected components of such a mask. Masks hold 255 (still)
// or 0. When working memory runs out the masks come out empty and labelling finds 0
// components, which keeps the score on the side of a live finger. Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_STILL_MASK_H_
#define FINGERPRINT_MATCHER_ASSESS_STILL_MASK_H_

#include <cstdint>

// Interior pixels whose preprocessed difference is at most 6 and that are not saturated in
// either frame, cleaned of pixels with more than 5 zero neighbours. Returns 0, or 9 with an
// empty mask when out of memory.
uint32_t kq_still_mask(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h,
                       uint8_t* out_mask);
// The same inside the inclusive box (clipped to the interior), with a difference of at most
// 10 and no saturation test. Returns 0 (9 with an empty mask when out of memory).
uint32_t kq_still_mask_in_box(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h,
                              uint32_t ymin, uint32_t ymax, uint32_t xmin, uint32_t xmax,
                              uint8_t* out_mask);
// Labels the 8-connected components of 255 pixels that start in the interior (linear
// neighbour offsets); labels must be zeroed by the caller. Returns the number of components.
uint32_t kq_label_components(const uint8_t* mask, uint32_t w, uint32_t h, uint32_t* labels);
// The same, telling an allocation failure (9; no labels, count 0) from an empty mask.
uint32_t kq_label_components_checked(const uint8_t* mask, uint32_t w, uint32_t h,
                                     uint32_t* labels, uint32_t* out_count);
// In place, raster order over rows r0..r1 and columns c0..c1 (inside the frame's interior):
// a pixel with more than 5 of its 8 neighbours at 0 becomes 0.
void kq_mask_clean(uint8_t* mask, uint32_t w, uint32_t r0, uint32_t r1, uint32_t c0,
                   uint32_t c1);

#endif  // FINGERPRINT_MATCHER_ASSESS_STILL_MASK_H_
