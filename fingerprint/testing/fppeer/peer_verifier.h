// The peer verifier of the quality runs and benchmarks: Debian's libfprint-2 virtual-image
// device, through the library's public device API. One frame is enrolled for the device's
// stage count (the same frame at every stage), then probes are verified against that print.
// Frames go to the device's socket as two native 32-bit integers (width, height) and the
// row-major grey pixels, each sent when the device reports that it needs a finger. The score
// of a verification is the largest bozorth3 score the library reports in its debug log for
// it, beside its threshold. When the device asks for a finger again after the last frame (it
// found no minutiae in it), the action is cancelled and reported as failed. Test tooling only: one PeerVerifier per process (the library
// finds the device through an environment variable set before its context is made), used
// from one thread.
#ifndef FINGERPRINT_TESTING_FPPEER_PEER_VERIFIER_H_
#define FINGERPRINT_TESTING_FPPEER_PEER_VERIFIER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fppeer {

struct PeerFrame {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

struct PeerVerdict {
  int score = -1;     // the largest reported bozorth3 score; -1 when none was reported
  int threshold = 0;  // the library's match threshold
  bool match = false;
};

class PeerVerifier {
 public:
  // Opens the virtual-image device on a socket in a new temporary directory; null with
  // `error` set when the library offers no such device or it does not open.
  static std::unique_ptr<PeerVerifier> Open(std::string* error);
  ~PeerVerifier();
  PeerVerifier(const PeerVerifier&) = delete;
  PeerVerifier& operator=(const PeerVerifier&) = delete;

  int stages() const;
  // Enrols `frame` for every stage; it replaces the previous enrolled print.
  bool Enrol(const PeerFrame& frame, std::string* error);
  // Verifies `probe` against the enrolled print.
  bool Verify(const PeerFrame& probe, PeerVerdict* verdict, std::string* error);

  struct State;

 private:
  explicit PeerVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fppeer

#endif  // FINGERPRINT_TESTING_FPPEER_PEER_VERIFIER_H_
