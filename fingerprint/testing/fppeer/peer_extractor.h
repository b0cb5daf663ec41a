// The peer extractor of the quality runs and benchmarks: Debian's libfprint-2, whose image
// type runs its bundled minutiae detection on a grey frame. Our frames go in through the
// library's public image API (a new image of the frame's size, its pixel buffer filled),
// detection runs as the library's asynchronous task and is waited for on the calling
// thread's default main context. Only positions come back (the public API gives no
// directions or types). Test tooling only; one call at a time per thread.
#ifndef FINGERPRINT_TESTING_FPPEER_PEER_EXTRACTOR_H_
#define FINGERPRINT_TESTING_FPPEER_PEER_EXTRACTOR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fppeer {

struct PeerMinutia {
  int x = 0;
  int y = 0;
};

// Detects the minutiae of a width x height frame (row-major grey, dark ridges); false with
// `error` set when the library refuses the frame or the detection fails.
bool PeerMinutiae(const std::vector<uint8_t>& pixels, int width, int height,
                  std::vector<PeerMinutia>* out, std::string* error);

}  // namespace fppeer

#endif  // FINGERPRINT_TESTING_FPPEER_PEER_EXTRACTOR_H_
