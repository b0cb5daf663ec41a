// Binary (P5) 8-bit PGM files for synthetic frames, so they can be looked at or fed to other
// tools. Callers on any thread; each call opens and closes its own file.
#ifndef TESTING_FPSYNTH_PGM_H_
#define TESTING_FPSYNTH_PGM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fpsynth {

// Writes width x height bytes; false with `error` set on a bad size or an I/O failure.
bool WritePgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
              std::string* error);
// Reads a P5 file with maxval 255 (comments allowed in the header).
bool ReadPgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels,
             std::string* error);

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_PGM_H_
