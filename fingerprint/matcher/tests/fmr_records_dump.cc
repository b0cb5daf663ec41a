// Writes the four FMR record layouts of seeded random minutiae sets into a directory, with
// a text listing of each set, for the independent reader of fmr_layout_check.py.
// Usage: fmr_records_dump OUT_DIR SEED SETS
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"

namespace {

// Returns true only if every byte was written and the file closed without error. The close comes
// first in the expression, so the file is closed after a short write too, and its result counts
// because buffered data may only reach the disk then.
bool WriteFile(const std::string& path, const uint8_t* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Exits with 2 for a wrong argument count and 1 as soon as a file cannot be written or a record
// cannot be encoded.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT_DIR SEED SETS\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The same seed gives the same sets, because all values come from this one generator in a fixed
  // order.
  std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  const int sets = std::atoi(argv[3]);
  for (int s = 0; s < sets; ++s) {
    kq_minutiae_record r{};
    r.count = static_cast<uint8_t>(rng() % 256);
    r.image_height = static_cast<uint16_t>(rng());
    r.image_width = static_cast<uint16_t>(rng());
    r.resolution = 197;
    r.product_id = static_cast<uint32_t>(rng());
    r.finger_position = static_cast<uint8_t>(rng() % 11);
    r.impression_type = static_cast<uint8_t>(rng() % 16);
    r.finger_quality = static_cast<uint8_t>(rng() % 101);
    const std::string base = dir + "/set" + std::to_string(s);
    FILE* listing = std::fopen((base + ".txt").c_str(), "w");
    if (listing == nullptr) return 1;
    std::fprintf(listing, "%u %u %u %u %u %u\n", r.image_height, r.image_width, r.product_id,
                 r.finger_position, r.impression_type, r.finger_quality);
    for (uint32_t i = 0; i < r.count; ++i) {
      kq_minutia& m = r.minutiae[i];
      // Braced initialisers are evaluated left to right, which keeps the order of the draws fixed.
      // Coordinates stay below 16384, so they fit in 14 bits.
      m = {static_cast<int16_t>(rng() % 16384), static_cast<int16_t>(rng() % 16384),
           static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 4),
           static_cast<uint8_t>(rng() % 101), 0};
      std::fprintf(listing, "%d %d %u %u %u\n", m.x, m.y, m.type, m.angle, m.quality);
    }
    std::fclose(listing);
    struct Form {
      const char* name;
      int kind;
    };
    for (Form f : {Form{"iso2005", 0}, Form{"iso2011", 1}, Form{"ansi2004", 2},
                   Form{"ansi030", 3}}) {
      uint8_t* bytes = nullptr;
      uint32_t length = 0;
      uint32_t status = f.kind == 0   ? kq_fmr_write_iso2005(&r, &bytes)
                        : f.kind == 1 ? kq_fmr_write_iso2011(&r, &bytes)
                        : f.kind == 2 ? kq_fmr_write_ansi2004(&r, &bytes, &length)
                                      : kq_fmr_write_ansi030(&r, &bytes, &length);
      if (status != 0) return 1;
      if (f.kind < 2) {
        // The first two writers return no length, so it is read from the record, big-endian in
        // bytes 8 to 11: 0, 0, 1, 44 means 300.
        length = (uint32_t{bytes[8]} << 24) | (uint32_t{bytes[9]} << 16) |
                 (uint32_t{bytes[10]} << 8) | bytes[11];
      }
      bool ok = WriteFile(base + "." + f.name, bytes, length);
      // The buffer is released before ok is tested, so a failed write frees it too.
      kq_free(bytes);
      if (!ok) return 1;
    }
  }
  return 0;
}
