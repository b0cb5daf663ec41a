// One frame of the box-tracking behaviour (640 x 480: motion analysis, packing, and one
// track step per box) with 1, 2, 10 and 50 boxes, against OpenCV's KCF and CSRT trackers
// updating the same boxes on the same frames. The camera pans back and forth, so every
// frame moves.
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "benchmark/benchmark.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/testing/harness_frames.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using testing::HarnessFrames;

constexpr int kCycle = 30;

// Frame i of the back-and-forth pan, 2 px per frame.
int PanStep(int i) {
  const int phase = i % kCycle;
  return phase < kCycle / 2 ? phase : kCycle - phase;
}

struct Frames {
  std::vector<cv::Mat> grey;
  std::vector<cv::Mat> colour;
};

const Frames& PanFrames() {
  static const Frames* frames = [] {
    auto* f = new Frames;
    for (int i = 0; i < kCycle; ++i) {
      f->grey.push_back(HarnessFrames::Pan(2.0 * PanStep(i), 1.0 * PanStep(i)));
      cv::Mat colour;
      cv::cvtColor(f->grey.back(), colour, cv::COLOR_GRAY2BGR);
      f->colour.push_back(colour);
    }
    return f;
  }();
  return *frames;
}

// Box `i` of a 10 x 5 grid of 40 px boxes inside the frame.
cv::Rect GridBox(int i) {
  const int cx = 80 + 53 * (i % 10);
  const int cy = 100 + 70 * (i / 10 % 5);
  return cv::Rect(cx - 20, cy - 20, 40, 40);
}

void BM_BehaviorFrame(benchmark::State& state) {
  const int num_boxes = static_cast<int>(state.range(0));
  const Frames& frames = PanFrames();
  auto root = std::make_shared<Component>();
  auto provider = std::make_shared<ImageProviderBehavior>();
  auto tracker = std::make_shared<BoxTrackingBehavior>();
  root->AttachBehavior(provider);
  root->AttachBehavior(tracker);
  root->Start();
  std::vector<std::shared_ptr<testing::BufferImage>> images;
  for (const cv::Mat& grey : frames.grey) images.push_back(HarnessFrames::Pack(grey));
  provider->Push(images[0]);
  std::vector<std::shared_ptr<TrackableBox>> boxes;
  for (int b = 0; b < num_boxes; ++b) {
    const cv::Rect r = GridBox(b);
    boxes.push_back(std::make_shared<TrackableBox>(r.x + r.width / 2.0f, r.y + r.height / 2.0f,
                                                   r.width, r.height, 0));
    tracker->Register(boxes.back());
  }
  int frame = 1;
  int64_t tracked = 0;
  for (auto _ : state) {
    // Images are reused around the cycle; each push needs a fresh id.
    auto image = HarnessFrames::Pack(frames.grey[frame % kCycle]);
    provider->Push(image);
    ++frame;
    state.PauseTiming();
    for (auto& box : boxes) {
      if (box->IsRegistered()) {
        ++tracked;
      } else {
        box = std::make_shared<TrackableBox>(box->GetX(), box->GetY(), 40, 40, 0);
        tracker->Register(box);
      }
    }
    state.ResumeTiming();
  }
  state.counters["boxes_kept"] =
      benchmark::Counter(static_cast<double>(tracked) / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_BehaviorFrame)->Arg(1)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

template <class Tracker>
void OpenCvFrame(benchmark::State& state) {
  const int num_boxes = static_cast<int>(state.range(0));
  const Frames& frames = PanFrames();
  std::vector<cv::Ptr<Tracker>> trackers;
  for (int b = 0; b < num_boxes; ++b) {
    trackers.push_back(Tracker::create());
    trackers.back()->init(frames.colour[0], GridBox(b));
  }
  int frame = 1;
  cv::Rect result;
  for (auto _ : state) {
    const cv::Mat& colour = frames.colour[frame % kCycle];
    for (auto& tracker : trackers) benchmark::DoNotOptimize(tracker->update(colour, result));
    ++frame;
  }
}

void BM_OpenCvKcfFrame(benchmark::State& state) { OpenCvFrame<cv::TrackerKCF>(state); }
BENCHMARK(BM_OpenCvKcfFrame)->Arg(1)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_OpenCvCsrtFrame(benchmark::State& state) { OpenCvFrame<cv::TrackerCSRT>(state); }
BENCHMARK(BM_OpenCvCsrtFrame)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

BENCHMARK_MAIN();
