// Writes seed inputs for the MicroData fuzz targets into a directory: front-end
// configurations of several shapes, and struct records with arrays.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/microdata/micro_data_writer.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  microdata::FrontendSettings plain;
  microdata::FrontendSettings agc;
  agc.gain_control = true;
  microdata::FrontendSettings pcan;
  pcan.pcan_mode = 2;
  pcan.use_sqrt_correction_scale = true;
  microdata::FrontendSettings linear;
  linear.apply_log = false;
  linear.window_preemp = 0.97f;
  linear.auto_scale = true;
  int index = 0;
  for (const auto& settings : {plain, agc, pcan, linear}) {
    if (!WriteFile(dir + "/frontend_" + std::to_string(index++), microdata::WriteFrontendConfig(settings))) {
      std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
      return 1;
    }
  }
  microdata::MicroDataWriter minimal;
  minimal.Count(6).FieldI32(1, 10).FieldI32(2, 25).FieldF32(3, 0).FieldI32(4, 0).FieldI32(5, 0);
  minimal.Id(7).Count(4).FieldI32(2, 8).FieldF32(3, 4000).FieldF32(4, 100).FieldI32(5, 1);
  if (!WriteFile(dir + "/frontend_minimal", minimal.bytes())) return 1;
  std::printf("wrote %d seeds into %s\n", index + 1, dir.c_str());
  return 0;
}
