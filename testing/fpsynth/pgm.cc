/*
 * Writes and reads 8-bit grey images as a short text header followed by raw rows of bytes. Both
 * directions report failure through the return value and a message, and the reader fills the
 * caller's outputs only once the whole raster is in, so a failed read leaves them untouched.
 */
#include "testing/fpsynth/pgm.h"

#include <cctype>
#include <cstdio>
#include <memory>

namespace fpsynth {
namespace {

struct FileCloser {
  // unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Next header number, skipping white space and '#' comments; -1 when there is none.
long ReadHeaderNumber(std::FILE* f) {
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return -1;
  long value = 0;
  while (c != EOF && std::isdigit(c)) {
    // Tested before the multiplication, so value never exceeds 1000009 and cannot overflow a
    // 32-bit long.
    if (value > 100000) return -1;
    value = value * 10 + (c - '0');
    c = std::fgetc(f);
  }
  // Exactly one white-space byte ends the number (the last one precedes the raster).
  if (c == EOF || !std::isspace(c)) return -1;
  return value;
}

}  // namespace

bool WritePgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
              std::string* error) {
  if (width < 1 || height < 1 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    *error = "pixel count does not match the size";
    return false;
  }
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    *error = "cannot create " + path;
    return false;
  }
  std::fprintf(f.get(), "P5\n%d %d\n255\n", width, height);
  // The flush brings out write errors still hidden in the buffer; the closer drops fclose's
  // result.
  if (std::fwrite(pixels.data(), 1, pixels.size(), f.get()) != pixels.size() ||
      std::fflush(f.get()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadPgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels,
             std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  if (std::fgetc(f.get()) != 'P' || std::fgetc(f.get()) != '5') {
    *error = "not a binary PGM file";
    return false;
  }
  const long w = ReadHeaderNumber(f.get());
  const long h = ReadHeaderNumber(f.get());
  const long maxval = ReadHeaderNumber(f.get());
  // A header number that could not be read arrives as -1 and fails here too. The upper limits keep
  // the product at 4294836225 or less, which fits a 32-bit size_t.
  if (w < 1 || h < 1 || w > 65535 || h > 65535 || maxval != 255) {
    *error = "unsupported PGM header";
    return false;
  }
  std::vector<uint8_t> data(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
    *error = "PGM raster is short";
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  pixels->swap(data);
  return true;
}

}  // namespace fpsynth
