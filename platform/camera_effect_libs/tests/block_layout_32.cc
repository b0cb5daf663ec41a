// The parameter blocks as the phone's 32-bit ABI lays them out, field by field. Compiled
// (never run) for a 32-bit target by a CTest case; the blocks hold no 64-bit fields, so
// the 32-bit x86 layout is the 32-bit ARM one.
#include <stddef.h>

#include "blurcap.h"
#include "kwel_depth.h"
#include "twoframeblur.h"

static_assert(sizeof(void*) == 4, "compile for a 32-bit target");

#define AT(type, field, offset) static_assert(offsetof(type, field) == offset, #field)

AT(kwel_depth_init_input_t, image_width, 0);
AT(kwel_depth_init_input_t, image_height, 4);
AT(kwel_depth_init_input_t, disparity_width, 8);
AT(kwel_depth_init_input_t, disparity_height, 12);
AT(kwel_depth_init_input_t, work_width, 16);
AT(kwel_depth_init_input_t, work_height, 20);
AT(kwel_depth_init_input_t, reserved, 24);
AT(kwel_depth_init_input_t, otp_data, 36);
AT(kwel_depth_init_input_t, otp_size, 40);
AT(kwel_depth_init_input_t, reserved_end, 44);
static_assert(sizeof(kwel_depth_init_input_t) == 48, "depth input block");
AT(kwel_depth_init_output_t, depth_size, 0);
static_assert(sizeof(kwel_depth_init_output_t) == 12, "depth output block");

AT(nimbrel_init_params_t, width, 0);
AT(nimbrel_init_params_t, height, 4);
AT(nimbrel_init_params_t, tuning_f, 8);
AT(nimbrel_init_params_t, tuning_i, 20);
AT(nimbrel_init_params_t, tuning_s, 32);
AT(nimbrel_init_params_t, reserved, 36);
AT(nimbrel_init_params_t, tuning_b, 40);
AT(nimbrel_init_params_t, tuning_s2, 48);
AT(nimbrel_init_params_t, tuning_b2, 50);
AT(nimbrel_init_params_t, curve_x, 52);
AT(nimbrel_init_params_t, curve_y, 56);
AT(nimbrel_init_params_t, curve_length, 60);
static_assert(sizeof(nimbrel_init_params_t) == 64, "blur init block");

AT(nimbrel_blur_params_t, version_major, 0);
AT(nimbrel_blur_params_t, version_minor, 4);
AT(nimbrel_blur_params_t, weight_gain, 8);
AT(nimbrel_blur_params_t, focus_x, 12);
AT(nimbrel_blur_params_t, focus_y, 14);
AT(nimbrel_blur_params_t, levels, 16);
AT(nimbrel_blur_params_t, level_count, 20);
AT(nimbrel_blur_params_t, tuning_b, 24);  // K11
AT(nimbrel_blur_params_t, tuning_a, 28);  // K10
AT(nimbrel_blur_params_t, tables, 32);
AT(nimbrel_blur_params_t, tuning_c, 232);
AT(nimbrel_blur_params_t, option, 236);
static_assert(sizeof(nimbrel_blur_params_t) == 240, "blur image block");

AT(twinblur_params_t, head, 0);
AT(twinblur_params_t, curve_a, 3 * 4);
AT(twinblur_params_t, curve_b, 10 * 4);
AT(twinblur_params_t, tuning, 17 * 4);
AT(twinblur_params_t, curve_c, 27 * 4);
AT(twinblur_params_t, gain, 30 * 4);
AT(twinblur_params_t, curve_d, 31 * 4);
AT(twinblur_params_t, tail, 39 * 4);
static_assert(sizeof(twinblur_params_t) == 160, "two-frame block");

AT(twinblur_bokeh_params_t, aperture, 0);
AT(twinblur_bokeh_params_t, x, 4);
AT(twinblur_bokeh_params_t, y, 6);
static_assert(sizeof(twinblur_bokeh_params_t) == 8, "bokeh block");
