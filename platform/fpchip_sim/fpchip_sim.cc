#include "platform/fpchip_sim/include/fpchip_sim/fpchip_sim.h"

#include "platform/fpchip_sim/include/fpchip_sim/sim_chip.h"
#include "platform/fpchip_sim/include/fpchip_sim/synthetic_finger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct Chip {
  bool present = false;
  uint32_t id = 0;
  uint32_t revision = 0;
  uint32_t extra = 0;
  int fail = 0;
  bool modelled = false;  // a finger line names this bus: the modelled chip answers it
  bool finger = false;
  uint64_t finger_id = 0;
  uint64_t pose = 0;
};

struct Config {
  std::map<int, Chip> buses;
  std::map<int, int> fail_first_byte;
  uint32_t status = 0;
  uint32_t sleep = 0;
};

std::string Root() {
  const char* root = std::getenv("FPTA_ROOT");
  return root ? root : "";
}

Config Load() {
  Config config;
  std::ifstream in(Root() + "/fpchip");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "bus") {
      int bus = 0;
      std::string what, value;
      words >> bus >> what >> value;
      Chip& chip = config.buses[bus];
      if (what == "finger") {
        uint64_t pose = 0;
        chip.modelled = true;
        chip.finger = value != "none" && !value.empty();
        if (chip.finger && !(words >> pose)) pose = 0;
        chip.finger_id = chip.finger ? std::strtoull(value.c_str(), nullptr, 10) : 0;
        chip.pose = pose;
        continue;
      }
      uint32_t v = static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, what == "fail" ? 10 : 16));
      if (what == "fail") chip.fail = static_cast<int>(v);
      if (what == "id") chip.present = true, chip.id = v;
      if (what == "rev") chip.revision = v;
      if (what == "extra") chip.extra = v;
    } else if (key == "fail-tx") {
      std::string byte;
      int code = -1;
      words >> byte >> code;
      config.fail_first_byte[static_cast<int>(std::strtol(byte.c_str(), nullptr, 16))] = code;
    } else if (key == "status" || key == "sleep") {
      std::string value;
      words >> value;
      (key == "status" ? config.status : config.sleep) =
          static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 16));
    }
  }
  return config;
}

// Registers written so far, per bus and address, as wire bytes.
std::map<std::pair<int, uint32_t>, std::string>& Written() {
  static std::map<std::pair<int, uint32_t>, std::string> written;
  return written;
}

void PutValue(uint32_t value, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}

void Answer(int bus, const Chip& chip, const Config& config, const uint8_t* tx, uint8_t* rx,
            uint32_t len) {
  std::memset(rx, 0, len);
  if (!chip.present || len < 2) return;  // commands answer nothing
  if (tx[0] == 0x2C) {                    // image read: two leading bytes, then the frame
    for (uint32_t i = 2; i < len; ++i) rx[i] = static_cast<uint8_t>(i - 2);
    return;
  }
  uint32_t address = tx[0];
  uint32_t header = 1;
  if (tx[0] == 0x4C) {
    address = (uint32_t{tx[0]} << 8) | tx[1];
    header = 2;
  } else if (tx[0] == 0x14 || tx[0] == 0xF4) {
    header = 2;
  }
  if (len <= header) return;
  uint32_t n = len - header;
  uint8_t* value = rx + header;
  switch (address) {
    case 0x00: PutValue(chip.id, value, n); return;
    case 0x04: PutValue(chip.revision, value, n); return;
    case 0x4C2C: PutValue(chip.extra, value, n); return;
    case 0x14: PutValue(config.sleep, value, n); return;
    case 0x18:
    case 0x1C: PutValue(config.status, value, n); return;
    default: break;
  }
  // Any other register: a transfer whose data bytes are not all zero is a write; a read
  // returns what was written last.
  auto key = std::make_pair(bus, address);
  std::string data(reinterpret_cast<const char*>(tx + header), n);
  if (data.find_first_not_of('\0') != std::string::npos) {
    Written()[key] = data;
  } else if (auto it = Written().find(key); it != Written().end()) {
    std::memcpy(value, it->second.data(), std::min<size_t>(n, it->second.size()));
  }
}

// The modelled chips of this process, per bus, for the root they were made under (a new
// root starts over). Each keeps the finger it last rendered.
struct Model {
  std::unique_ptr<fpchip_sim::SimChip> chip;
  bool finger = false;
  uint64_t finger_id = 0;
  uint64_t pose = 0;
};

fpchip_sim::SimChip& ModelFor(int bus, const Chip& config) {
  static std::string models_root;
  static std::map<int, Model> models;
  if (models_root != Root()) {
    models.clear();
    models_root = Root();
  }
  Model& model = models[bus];
  if (!model.chip) {
    model.chip = std::make_unique<fpchip_sim::SimChip>(static_cast<uint16_t>(config.id), config.revision);
    model.chip->set_bus(static_cast<uint8_t>(bus));
    model.chip->set_noise(0.5, 1);
  }
  fpchip_sim::SimChip& chip = *model.chip;
  chip.set_hw_id(static_cast<uint16_t>(config.id));
  chip.set_revision_word(config.revision);
  chip.set_extra_id(static_cast<uint8_t>(config.extra));
  const bool moved = model.finger != config.finger || model.finger_id != config.finger_id || model.pose != config.pose;
  if (moved) {
    if (config.finger) {
      chip.SetFinger(fpchip_sim::SyntheticFingerSignal(chip.rows(), chip.cols(), config.finger_id, config.pose));
      chip.set_noise(0.5, config.finger_id * 131 + config.pose * 7 + 3);
    } else {
      chip.LiftFinger();
    }
    model.finger = config.finger;
    model.finger_id = config.finger_id;
    model.pose = config.pose;
  }
  return chip;
}

std::string Hex(const uint8_t* data, uint32_t len) {
  std::string out;
  char byte[4];
  for (uint32_t i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", data[i]);
    out += byte;
  }
  return out;
}

void Record(const std::string& line) {
  std::ofstream(Root() + "/spi.log", std::ios::app) << line << "\n";
}

}  // namespace

int fpchip_sim_transfer(uint8_t bus, const uint8_t* tx, uint8_t* rx, uint32_t len) {
  if (tx == nullptr || rx == nullptr || len == 0) return -22;
  if (fpchip_sim::SimChip* chip = fpchip_sim::Installed()) return chip->Transfer(bus, tx, rx, len);
  Config config = Load();
  const Chip& chip = config.buses[bus];
  int fail = chip.fail;
  if (auto it = config.fail_first_byte.find(tx[0]); it != config.fail_first_byte.end()) {
    fail = it->second;
  }
  std::string line = "bus " + std::to_string(bus) + " tx " + Hex(tx, len);
  if (fail) {
    Record(line + " fail " + std::to_string(fail));
    return fail;
  }
  if (chip.modelled && chip.present) {
    fpchip_sim::SimChip& model = ModelFor(bus, chip);
    const int rc = model.Transfer(bus, tx, rx, len);
    model.ClearTranscript();
    // Frames are logged by size only: a capture moves tens of kilobytes.
    Record(tx[0] == 0x2C && len > 2 ? "bus " + std::to_string(bus) + " image " + std::to_string(len)
                                    : line + " rx " + Hex(rx, len));
    return rc;
  }
  Answer(bus, chip, config, tx, rx, len);
  Record(line + " rx " + Hex(rx, len));
  return 0;
}
