// The super-resolution library's C interface: sharpens the luma plane of an NV21 camera
// frame in place, keeping its size.
//
// A handle belongs to its caller from kwel_sr_init until kwel_sr_deinit. One thread at a
// time may use a handle; different handles are independent. The handle runs its own pool
// of four worker threads, started by kwel_sr_init and joined by kwel_sr_deinit.
#ifndef CAMERA_EFFECTS_SR_KWEL_SR_H_
#define CAMERA_EFFECTS_SR_KWEL_SR_H_

#define KWEL_SR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sr_handle sr_handle_t;

// A handle for frames of width x height pixels, or null when the size is not supported
// (a width under 15, a last band under 16 rows, more bytes than a Java array can hold) or
// memory or threads cannot be had.
KWEL_SR_EXPORT sr_handle_t* kwel_sr_init(int width, int height);

// Rewrites the width x height luma bytes at the start of `image` (an NV21 frame of the
// handle's size). Returns 0, or -1 when the handle or the image is null.
KWEL_SR_EXPORT int kwel_sr_process(sr_handle_t* handle, unsigned char* image);

// Stops the workers and frees the handle. Returns 0, or -1 for a null handle.
KWEL_SR_EXPORT int kwel_sr_deinit(sr_handle_t* handle);

#ifdef __cplusplus
}
#endif

#endif  // CAMERA_EFFECTS_SR_KWEL_SR_H_
