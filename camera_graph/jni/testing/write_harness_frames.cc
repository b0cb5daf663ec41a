// Writes the harness frames of the Java end-to-end run and their truth into a directory:
//   <name>.frames  the grey frames, 640 x 480 bytes each, one after the other;
//   <name>.truth   one line per frame: the sprite's centre x, centre y and side in pixels.
// Sequences: "sprite" (60 frames, a 90-pixel sprite drifting under a pan) and "leaving"
// (30 frames, an 80-pixel sprite that leaves the frame to the right) and "pan" (3 still
// frames, then 40 frames panning left by 6 pixels each, the sprite fixed in the world).
// Usage: write_harness_frames <directory>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "camera_graph/testing/harness_frames.h"

namespace {

using mauk::tesk::testing::HarnessFrames;

struct Sequence {
  const char* name;
  int frames;
  int side;
  cv::Point world_corner;
  std::function<cv::Point2d(int)> centre;
  std::function<cv::Point2d(int)> pan;
};

bool WriteSequence(const std::string& directory, const Sequence& sequence) {
  std::ofstream frames(directory + "/" + sequence.name + ".frames", std::ios::binary);
  std::ofstream truth(directory + "/" + sequence.name + ".truth");
  for (int t = 0; t < sequence.frames; ++t) {
    const cv::Point2d pan = sequence.pan(t);
    const cv::Point2d centre = sequence.centre(t);
    const cv::Mat grey = HarnessFrames::PanWithSprite(pan.x, pan.y, sequence.side, centre, 0,
                                                      1, sequence.world_corner);
    for (int y = 0; y < grey.rows; ++y) {
      frames.write(reinterpret_cast<const char*>(grey.ptr<uint8_t>(y)), grey.cols);
    }
    truth << centre.x << " " << centre.y << " " << sequence.side << "\n";
  }
  frames.close();
  truth.close();
  return frames.good() && truth.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const Sequence sequences[] = {
      {"sprite", 60, 90, {300, 300},
       [](int t) { return cv::Point2d(200 + 3.0 * t, 200 + 1.0 * t); },
       [](int t) { return cv::Point2d(-1.5 * t, 0.5 * t); }},
      {"leaving", 30, 80, {600, 900},
       [](int t) { return cv::Point2d(420 + 12.0 * t, 240); },
       [](int) { return cv::Point2d(0, 0); }},
      {"pan", 43, 80, {600, 900},
       [](int t) { return cv::Point2d(320 - 6.0 * std::max(0, t - 2), 240); },
       [](int t) { return cv::Point2d(-6.0 * std::max(0, t - 2), 0); }},
  };
  for (const Sequence& sequence : sequences) {
    if (!WriteSequence(argv[1], sequence)) {
      std::fprintf(stderr, "cannot write %s into %s\n", sequence.name, argv[1]);
      return 1;
    }
  }
  return 0;
}
