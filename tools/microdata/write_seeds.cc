// Writes seed inputs for the MicroData fuzz targets into a directory: front-end
// configurations of several shapes, struct records with arrays, and serialized networks.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/microdata/eight_kind_network.h"
#include "tools/microdata/micro_data_writer.h"
#include "tools/microdata/network_model_writer.h"

namespace {

// Opening does not create missing directories. A failed open leaves the stream in a failed state,
// so the write does nothing and the single test at the end covers both steps.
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
  // The position in this list becomes the file suffix, frontend_0 to frontend_3, so reordering the
  // settings renames the seeds.
  for (const auto& settings : {plain, agc, pcan, linear}) {
    if (!WriteFile(dir + "/frontend_" + std::to_string(index++), microdata::WriteFrontendConfig(settings))) {
      std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
      return 1;
    }
  }
  microdata::MicroDataWriter minimal;
  minimal.Count(6).FieldI32(1, 10).FieldI32(2, 25).FieldF32(3, 0).FieldI32(4, 0).FieldI32(5, 0);
  // Field 7 is the sixth field of the outer struct and opens a nested one with its own count of 4,
  // so ids restart inside it.
  minimal.Id(7).Count(4).FieldI32(2, 8).FieldF32(3, 4000).FieldF32(4, 100).FieldI32(5, 1);
  if (!WriteFile(dir + "/frontend_minimal", minimal.bytes())) return 1;
  // A network descriptor with one layer of 5 int8 weights and 2 int32 biases.
  microdata::MicroDataWriter network;
  network.Count(6).U16(128).Id(1).U32(1).Id(2);
  // The layer's count of 10 covers ids 254, 7, 1, 253, 8, 2, 3, 4, 5 and 6. The arrays are written
  // longer than their stated lengths: 8 bytes for 5 weights, 8 words for 2 biases.
  network.Count(10).Id(254).U32(5).Id(7).Byte(1).Id(1).Align(16);
  for (int i = 0; i < 8; ++i) network.Byte(static_cast<uint8_t>(i));
  network.Id(253).U32(2).Id(8).Byte(4).Id(2).Align(16);
  for (int i = 0; i < 8; ++i) network.I32(i);
  network.Id(3).U32(4).Id(4).U32(5).Id(5).U32(2).Id(6).U32(5);
  // The layer's ten fields are complete, so these ids belong to the outer struct again, although
  // 3, 4 and 5 were just used inside the layer.
  network.Id(3).Byte(0).Id(4).Byte(0).Id(5).U32(0);
  if (!WriteFile(dir + "/network_descriptor", network.bytes())) return 1;
  // Serialized networks: two dense layers (one named), and one LSTM layer with projection.
  const auto dense = microdata::NetworkConfigRecord(3, 3, 2, 2, [](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    // The shapes must chain: layer 0 maps 3 to 4 and layer 1 maps 4 to 2.
    e.member = microdata::DnnRecord(i == 0 ? 3 : 4, i == 0 ? 4 : 2, static_cast<int32_t>(i), offset);
    e.connections = {{0, static_cast<int16_t>(i + 1)}};
    if (i == 1) e.name = "out";
    return e;
  });
  const auto lstm = microdata::NetworkConfigRecord(3, 3, 2, 1, [](uint32_t, size_t offset) {
    microdata::LstmSettings s;
    s.has_projection_matrix = true;
    microdata::LayerEntry e;
    e.config_type = 0;
    e.member = microdata::LstmRecord(s, offset);
    return e;
  });
  // A three-layer descriptor, prefixed by the fuzz target's stacker-step byte: dense 6 -> 2,
  // 8 -> 3 every 3rd frame, 6 -> 4.
  microdata::MicroDataWriter layers;
  layers.Count(7).U16(128).Id(1).U32(3).Id(2);
  const uint32_t shapes[3][3] = {{6, 2, 0}, {8, 3, 3}, {6, 4, 0}};
  for (const auto& shape : shapes) {
    const uint32_t weights = shape[0] * shape[1];
    // One field more than the layer above, because id 16 is appended to each layer.
    layers.Count(11).Id(254).U32(weights).Id(7).Byte(1).Id(1).Align(16);
    // Rounds the weight bytes up to a multiple of 8: 6 * 2 = 12 gives 16, while 24 stays 24.
    for (uint32_t i = 0; i < (weights + 7) / 8 * 8; ++i) layers.Byte(static_cast<uint8_t>(i % 5));
    layers.Id(253).U32(shape[1]).Id(8).Byte(4).Id(2).Align(16);
    for (int i = 0; i < 8; ++i) layers.I32(i);
    layers.Id(3).U32(4).Id(4).U32(shape[0]).Id(5).U32(shape[1]).Id(6).U32(shape[0]);
    layers.Id(16).U16(static_cast<uint16_t>(shape[2]));
  }
  layers.Id(3).Byte(0).Id(4).Byte(0).Id(5).U32(0).Id(9).U32(2);
  std::vector<uint8_t> prefixed = {1};
  // The prefix is added after the descriptor is built, so Align's padding does not count it, and
  // every array sits one byte later in the file.
  prefixed.insert(prefixed.end(), layers.bytes().begin(), layers.bytes().end());
  if (!WriteFile(dir + "/network_dense", dense) || !WriteFile(dir + "/network_lstm", lstm) ||
      !WriteFile(dir + "/network_layers", prefixed)) {
    return 1;
  }
  // The network of all eight layer kinds, with float and with 8-bit weights.
  if (!WriteFile(dir + "/network_eight_kinds", microdata::EightKindNetwork(0, 3, 1)) ||
      !WriteFile(dir + "/network_eight_kinds_uint8", microdata::EightKindNetwork(1, 3, 2))) {
    return 1;
  }
  // After the loop index is 4, and the 7 stands for the separately written files, giving 11. A new
  // seed outside the loop must raise the 7.
  std::printf("wrote %d seeds into %s\n", index + 7, dir.c_str());
  return 0;
}
