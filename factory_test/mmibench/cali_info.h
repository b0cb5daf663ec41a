// "> Cali Info": the radio calibration state the modem reported at start-up, one line per
// calibrated item, green when calibrated and red when not, in pages. Main thread.
#ifndef FACTORY_TEST_MMIBENCH_CALI_INFO_H_
#define FACTORY_TEST_MMIBENCH_CALI_INFO_H_

#include <cstddef>
#include <vector>

constexpr int kCaliEntryChars = 63;
constexpr int kMaxCaliEntries = 64;

struct CaliEntry {
  int colour;  // CL_RED or CL_GREEN; unused for an empty entry
  char text[kCaliEntryChars + 1];
};

// Copies `source` into `destination` (`size` bytes, always terminated, cut to fit) with
// every occurrence of `pattern` replaced by `replacement`.
void str_replace(char* destination, size_t size, const char* source, const char* pattern,
                 const char* replacement);
// The entries of one calibration text: each ':' starts one, running to the next "BIT" or the
// end; every `pattern` in it becomes `replacement`. At most 64.
std::vector<CaliEntry> cali_entries(const char* text, const char* pattern, const char* replacement);

#endif  // FACTORY_TEST_MMIBENCH_CALI_INFO_H_
