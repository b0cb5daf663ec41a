#include "fingerprint/testing/fppeer/peer_extractor.h"

#include <fprint.h>

#include <cstring>

namespace fppeer {
namespace {

struct Detection {
  bool done = false;
  gboolean ok = FALSE;
  GError* error = nullptr;
};

void DetectionDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* detection = static_cast<Detection*>(data);
  detection->ok = fp_image_detect_minutiae_finish(FP_IMAGE(source), result, &detection->error);
  detection->done = true;
}

}  // namespace

bool PeerMinutiae(const std::vector<uint8_t>& pixels, int width, int height,
                  std::vector<PeerMinutia>* out, std::string* error) {
  out->clear();
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    *error = "frame size does not match its pixels";
    return false;
  }
  FpImage* image = fp_image_new(width, height);
  gsize length = 0;
  // The image owns a writable buffer of width * height bytes; the getter hands it out as
  // const, the library's only way in for pixels that did not come from a device.
  auto* data = const_cast<guchar*>(fp_image_get_data(image, &length));
  if (data == nullptr || length != pixels.size()) {
    g_object_unref(image);
    *error = "image buffer of unexpected size";
    return false;
  }
  std::memcpy(data, pixels.data(), pixels.size());
  Detection detection;
  fp_image_detect_minutiae(image, nullptr, DetectionDone, &detection);
  while (!detection.done) g_main_context_iteration(nullptr, TRUE);
  if (!detection.ok) {
    *error = detection.error != nullptr ? detection.error->message : "detection failed";
    g_clear_error(&detection.error);
    g_object_unref(image);
    return false;
  }
  GPtrArray* minutiae = fp_image_get_minutiae(image);
  for (guint i = 0; minutiae != nullptr && i < minutiae->len; ++i) {
    PeerMinutia m;
    fp_minutia_get_coords(static_cast<FpMinutia*>(g_ptr_array_index(minutiae, i)), &m.x, &m.y);
    out->push_back(m);
  }
  g_object_unref(image);
  return true;
}

}  // namespace fppeer
