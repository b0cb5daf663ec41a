// Linked into every test program of the ThreadSanitizer build (add_unit_test in
// cmake/Testing.cmake): in a program that has OpenCV loaded, OpenCV's parallel loops run on the
// calling thread from the first one on. Debian's OpenCV runs them on oneTBB's worker threads,
// which are not built with the sanitizer: their hand-overs are invisible to it, so whatever
// OpenCV copied on them would be reported, and hiding those reports hid our own races on the
// same matrices. With one thread no worker exists, and every access OpenCV makes that the
// sanitizer sees (its copies and fills through the C library) is made on a thread of ours,
// ordered by our own locks. No environment variable does this: OpenCV 4.6 reads
// OPENCV_FOR_THREADS_NUM only in setNumThreads(-1), and its default is one thread per CPU.
// The C entry point is looked up at start, so a program without OpenCV needs no link to it.
#include <dlfcn.h>

namespace {

bool RunOpenCvLoopsOnTheCallingThread() {
  using SetNumThreads = void (*)(int);
  const auto set_num_threads =
      reinterpret_cast<SetNumThreads>(dlsym(RTLD_DEFAULT, "cvSetNumThreads"));
  if (set_num_threads == nullptr) return false;
  set_num_threads(1);
  return true;
}

// Runs after the initialisers of the libraries the program loads, OpenCV's among them.
[[maybe_unused]] const bool opencv_on_one_thread = RunOpenCvLoopsOnTheCallingThread();

}  // namespace
