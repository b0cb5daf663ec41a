// Benchmark support: keeps OpenCV on one thread while in scope, as the matcher's kernels run,
// so a baseline is timed doing the same work on the same single core. Its thread pool's
// hand-offs would otherwise cost more than the work of these small frames and be counted as
// CPU time. For the benchmark thread only.
#ifndef FINGERPRINT_MATCHER_BENCH_SINGLE_THREADED_OPENCV_H_
#define FINGERPRINT_MATCHER_BENCH_SINGLE_THREADED_OPENCV_H_

#include <opencv2/core.hpp>

class SingleThreadedOpenCv {
 public:
  SingleThreadedOpenCv() : threads_(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~SingleThreadedOpenCv() { cv::setNumThreads(threads_); }
  SingleThreadedOpenCv(const SingleThreadedOpenCv&) = delete;
  SingleThreadedOpenCv& operator=(const SingleThreadedOpenCv&) = delete;

 private:
  const int threads_;
};

#endif  // FINGERPRINT_MATCHER_BENCH_SINGLE_THREADED_OPENCV_H_
