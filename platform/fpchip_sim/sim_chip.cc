#include "platform/fpchip_sim/include/fpchip_sim/sim_chip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fpchip_sim {
namespace {

constexpr uint8_t kCmdLatchZones = 0x24;
constexpr uint8_t kCmdCapture = 0x30;
constexpr uint8_t kImageRead = 0x2C;
constexpr uint32_t kImageLeadBytes = 2;
constexpr int kPendingFrame = 1 << 0;
constexpr int kPendingCacDone = 1 << 1;
constexpr int kPendingImageError = 1 << 2;
constexpr int kZonePixels = 8;
constexpr uint8_t kQsr3530PatternBlock = 0xD6;  // first byte of the check-board 0xD4 block

SimChip* g_installed = nullptr;

const std::vector<float> kGainsA = {8.547f,  7.6336f, 6.8966f, 6.0241f, 5.3476f, 4.6948f,
                                    4.0323f, 3.5211f, 3.0211f, 2.5253f, 2.2026f, 1.8868f,
                                    1.5528f, 1.3736f, 1.1834f, 1.0f,    1.0f,    1.0f};
const std::vector<float> kGainsC = {12.8205f, 12.0482f, 11.236f, 10.4167f, 9.6154f, 8.8496f,
                                    8.0645f,  7.2993f,  6.4935f, 5.7143f,  4.9505f, 4.1841f,
                                    3.4014f,  2.6247f,  1.8727f, 1.4144f,  1.2019f, 1.0f};
const std::vector<float> kGainsD = {7.1415f, 6.5057f, 5.8145f, 5.1539f, 4.6089f, 4.0675f,
                                    3.5116f, 3.1164f, 2.6957f, 2.2743f, 2.0095f, 1.7441f,
                                    1.4796f, 1.3354f, 1.1666f, 1.0f,    1.0f,    1.0f};

// The chip family: the id without its variant bit and low nibble.
uint16_t Family(uint16_t id) { return static_cast<uint16_t>(id & 0x7FF0); }

void Geometry(uint16_t id, int* rows, int* cols) {
  switch (Family(id)) {
    case 0x2680: *rows = 160, *cols = 160; return;
    case 0x1d20: *rows = 192, *cols = 56; return;
    case 0x2650: *rows = 112, *cols = 88; return;
    case 0x3430: *rows = 150, *cols = 64; return;
    case 0x3420: *rows = 64, *cols = 56; return;
    case 0x3530: *rows = 80, *cols = 64; return;
    default: *rows = 0, *cols = 0; return;
  }
}

bool IsReadRegister(uint32_t address) {
  switch (address) {
    case 0x00: case 0x04: case 0x14: case 0x18: case 0x1C: case 0x3C: case 0x78: case 0x80:
    case 0x8C: case 0x4C2C:
      return true;
    default:
      return false;
  }
}

void PutBigEndian(uint64_t value, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t shift = 8 * (n - 1 - i);
    out[i] = shift < 64 ? static_cast<uint8_t>(value >> shift) : 0;
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
    out += byte;
  }
  return out;
}

}  // namespace

SimChip::SimChip(uint16_t hw_id, uint32_t revision_word)
    : hw_id_(hw_id), revision_word_(revision_word), rng_(1) {
  Geometry(hw_id, &rows_, &cols_);
}

FrontEnd SimChip::FrontEndFor(uint16_t hw_id) {
  FrontEnd fe;
  switch (Family(hw_id)) {
    case 0x2650:
      fe = {kGainsA, 2.8622f, 127, {0x14, 0x04, 0x10, 0x00}, {1.0f, 1.29f, 1.6383f, 2.6704f}, 0};
      break;
    case 0x3430:
    case 0x3420:
    case 0x3530:
      fe = {kGainsD,
            2.8935f,
            127,
            {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
            {1.0f, 1.1716f, 1.3941f, 1.7563f, 1.8944f, 2.6371f, 4.1256f},
            Family(hw_id) == 0x3530 ? 0.0f : 0.095f};
      break;
    case 0x1d20: fe = {kGainsC, 7.98f, 255, {}, {}, 0}; break;
    default: fe = {kGainsA, 3.1f, 127, {}, {}, 0}; break;
  }
  return fe;
}

std::vector<std::pair<int, int>> SimChip::Zones() const {
  std::vector<int> xs, ys;
  switch (Family(hw_id_)) {
    case 0x2680: xs = {16, 56, 88, 128}, ys = {20, 76, 132}; break;
    case 0x2650: xs = {8, 40, 72}, ys = {10, 38, 66, 94}; break;
    case 0x3430: xs = {8, 24, 48}, ys = {128, 90, 52, 14}; break;
    case 0x3420: xs = {8, 24, 40}, ys = {4, 20, 36, 52}; break;
    case 0x3530: xs = {8, 24, 40}, ys = {6, 26, 46, 66}; break;
    default: xs = {8, 24, 40}, ys = {8, 56, 104, 152}; break;
  }
  std::vector<std::pair<int, int>> zones;
  for (int x : xs) {
    for (int y : ys) zones.emplace_back(x, y);
  }
  return zones;
}

void SimChip::ScriptStatus(uint8_t reg, std::vector<int> values) {
  scripted_[reg] = std::deque<int>(values.begin(), values.end());
}
void SimChip::SetSteadyStatus(uint8_t reg, int value) { steady_[reg] = value; }
void SimChip::FailNthTransfer(int nth, int code) { fail_nth_[transfer_count_ + nth] = code; }
void SimChip::FailFirstByte(uint8_t first_byte, int code) { fail_first_[first_byte] = code; }
void SimChip::ClearFaults() {
  fail_nth_.clear();
  fail_first_.clear();
  image_error_ = false;
  never_settles_ = false;
}

void SimChip::SetFinger(std::vector<float> signal) {
  finger_ = std::move(signal);
  finger_.resize(static_cast<size_t>(rows_) * cols_, background_);
}
void SimChip::LiftFinger() { finger_.clear(); }
void SimChip::set_noise(double sigma, uint64_t seed) {
  noise_sigma_ = sigma;
  rng_.seed(seed);
}
void SimChip::PlantDeadPixel(int row, int col, uint8_t value) { dead_pixels_[{row, col}] = value; }

std::vector<std::string> SimChip::SentLines() const {
  std::vector<std::string> lines;
  for (const auto& t : transcript_) lines.push_back(Hex(t.tx));
  return lines;
}

std::vector<std::string> SimChip::WriteLines() const {
  std::vector<std::string> lines;
  for (const auto& t : transcript_) {
    if (t.tx.size() < 2 || t.tx[0] == kImageRead) continue;
    Decoded d = Decode(t.tx.data(), static_cast<uint32_t>(t.tx.size()));
    if (!d.is_read) lines.push_back(Hex(t.tx));
  }
  return lines;
}

int SimChip::CountCommand(uint8_t command) const {
  return static_cast<int>(std::count_if(transcript_.begin(), transcript_.end(), [&](auto& t) {
    return t.tx.size() == 1 && t.tx[0] == command;
  }));
}

int SimChip::CountReads(uint32_t reg) const {
  int n = 0;
  for (const auto& t : transcript_) {
    if (t.tx.size() < 2 || t.tx[0] == kImageRead) continue;
    Decoded d = Decode(t.tx.data(), static_cast<uint32_t>(t.tx.size()));
    if (d.is_read && d.address == reg) ++n;
  }
  return n;
}

int SimChip::CountImageReads() const {
  return static_cast<int>(std::count_if(transcript_.begin(), transcript_.end(), [](auto& t) {
    return t.tx.size() > 1 && t.tx[0] == kImageRead;
  }));
}

bool SimChip::LastWrite(uint32_t reg, uint64_t* value) const {
  auto it = registers_.find(reg);
  if (it == registers_.end()) return false;
  uint64_t v = 0;
  for (uint8_t b : it->second) v = (v << 8) | b;
  *value = v;
  return true;
}

uint64_t SimChip::Reg(uint32_t reg) const {
  uint64_t v = 0;
  return LastWrite(reg, &v) ? v : 0;
}

SimChip::Decoded SimChip::Decode(const uint8_t* tx, uint32_t len) const {
  Decoded d;
  d.address = tx[0];
  if (tx[0] == 0x4C && len >= 2) {
    d.address = 0x4C00u | tx[1];
    d.header = 2;
  } else if (tx[0] == 0x04 && len == 6 && (tx[1] == 0xC0 || tx[1] == 0xC4)) {
    d.address = 0x400u | tx[1];
    d.header = 2;
  } else if (tx[0] == 0x14 || tx[0] == 0xF4) {
    d.header = 2;
  }
  d.is_read = IsReadRegister(d.address);
  return d;
}

int SimChip::NextStatus(uint8_t reg) {
  auto it = scripted_.find(reg);
  if (it != scripted_.end() && !it->second.empty()) {
    int v = it->second.front();
    it->second.pop_front();
    return v;
  }
  auto steady = steady_.find(reg);
  if (steady != steady_.end()) return steady->second;
  return reg == 0x18 ? 0x01 : 0;
}

int SimChip::frame_rows() const {
  uint64_t window = Reg(0xA8);
  int rows = registers_.count(0xA8) ? static_cast<int>((window >> 16) & 0xFF) : rows_;
  return ((Reg(0xA4) >> 8) & 0xFFFF) == 0x01AA ? rows / 2 : rows;
}

int SimChip::frame_cols() const {
  uint64_t window = Reg(0xA8);
  int cols = registers_.count(0xA8) ? static_cast<int>(window & 0xFF) : cols_;
  return ((Reg(0xA4) >> 8) & 0xFFFF) == 0x01AA ? cols / 2 : cols;
}

bool SimChip::wide() const { return (Reg(0xA0) & 0x02) != 0; }

double SimChip::SignalAt(int row, int col) const {
  if (finger_.empty()) return background_;
  int r = row - finger_dy_;
  int c = col - finger_dx_;
  if (r < 0 || c < 0 || r >= rows_ || c >= cols_) return background_;
  return finger_[static_cast<size_t>(r) * cols_ + c];
}

double SimChip::PixelLevel(int row, int col) {
  FrontEnd fe = FrontEndFor(hw_id_);
  uint64_t slot = Reg(0x94);
  int code = static_cast<int>(slot & 0xFF);
  if (code > 15) code = 0;
  int step = code ? 15 - code : 15;
  int offset = static_cast<int>((slot >> 8) & 0xFF);
  double offset_term = (offset < 32 ? offset + 1 : 1) * fe.offset_step;
  double factor = 1.0;
  uint8_t range = static_cast<uint8_t>(Reg(0xB0) & 0xFF);
  for (size_t i = 0; i < fe.range_words.size(); ++i) {
    if (fe.range_words[i] == range) factor = fe.range_factors[i];
  }
  double shift = 0;
  auto dc = registers_.find(0xDC);
  if (dc != registers_.end() && dc->second.size() >= 3 && dc->second[2] == 0x91) {
    shift = static_cast<int16_t>((dc->second[0] << 8) | dc->second[1]);
  }
  double s = SignalAt(row, col);
  double level = fe.black_level -
                 fe.gains[static_cast<size_t>(step)] *
                     (factor * (s - shift * fe.shift_step) - offset_term);
  if (noise_sigma_ > 0) level += std::normal_distribution<double>(0, noise_sigma_)(rng_);
  return level;
}

void SimChip::FillFrame(uint8_t* out, uint32_t n) {
  std::memset(out, 0, n);
  uint64_t window = Reg(0xA8);
  bool windowed = registers_.count(0xA8) != 0;
  int row0 = windowed ? static_cast<int>(window >> 24) : 0;
  int col0 = windowed ? static_cast<int>((window >> 8) & 0xFF) : 0;
  bool quarter = ((Reg(0xA4) >> 8) & 0xFFFF) == 0x01AA;
  int scale = quarter ? 2 : 1;
  int rows = frame_rows();
  int cols = frame_cols();
  bool wide_pixels = wide();
  uint32_t bytes_per_pixel = wide_pixels ? 2 : 1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      uint32_t at = (static_cast<uint32_t>(r) * cols + c) * bytes_per_pixel;
      if (at + bytes_per_pixel > n) return;
      int sr = row0 + r * scale;
      int sc = col0 + c * scale;
      double level;
      if (pattern_) {
        bool even = ((sr + sc) % 2) == 0;
        level = even ? (pattern_value_ >> 8) : (pattern_value_ & 0xFF);
        auto dead = dead_pixels_.find({sr, sc});
        if (pattern_value_ != 0xFFFF && pattern_value_ != 0 && dead != dead_pixels_.end()) {
          level = dead->second;
        }
      } else {
        level = 0;
        for (int i = 0; i < scale; ++i) {
          for (int j = 0; j < scale; ++j) level += PixelLevel(sr + i, sc + j);
        }
        level /= scale * scale;
      }
      if (wide_pixels) {
        double v = std::floor(std::clamp(level, 0.0, 255.99) * 64.0 + 0.5);
        uint16_t word = static_cast<uint16_t>(std::min(v, 16383.0));
        out[at] = static_cast<uint8_t>(word >> 8);
        out[at + 1] = static_cast<uint8_t>(word);
      } else {
        out[at] = static_cast<uint8_t>(std::floor(std::clamp(level, 0.0, 255.0) + 0.5));
      }
    }
  }
}

uint16_t SimChip::ZoneWord() const {
  if (zone_override_ >= 0) return static_cast<uint16_t>(zone_override_);
  if (finger_.empty()) return 0;
  uint16_t word = 0;
  auto zones = Zones();
  for (size_t bit = 0; bit < zones.size(); ++bit) {
    int touched = 0;
    for (int r = 0; r < kZonePixels; ++r) {
      for (int c = 0; c < kZonePixels; ++c) {
        double s = SignalAt(zones[bit].second + r, zones[bit].first + c);
        if (std::fabs(s - background_) > 0.5) ++touched;
      }
    }
    if (touched >= zone_share_ * kZonePixels * kZonePixels) word |= static_cast<uint16_t>(1u << bit);
  }
  return word;
}

void SimChip::AnswerRead(uint32_t address, uint8_t* value, uint32_t n) {
  switch (address) {
    case 0x00: PutBigEndian(hw_id_, value, n); return;
    case 0x04: PutBigEndian(revision_word_, value, n); return;
    case 0x4C2C: PutBigEndian(extra_id_, value, n); return;
    case 0x14: {
      int v = NextStatus(0x14);
      PutBigEndian(static_cast<uint64_t>(never_settles_ ? 0x0E : v), value, n);
      return;
    }
    case 0x18: PutBigEndian(static_cast<uint64_t>(NextStatus(0x18)), value, n); return;
    case 0x1C: {
      if (cac_countdown_ > 0 && --cac_countdown_ == 0) {
        pending_ |= kPendingCacDone;
        cac_done_ = true;
        cac_countdown_ = -1;
      }
      int v = NextStatus(0x1C) | pending_;
      pending_ = 0;
      PutBigEndian(static_cast<uint64_t>(v), value, n);
      return;
    }
    case 0x3C: {
      uint8_t low = 0;
      if (cac_done_ && cac_tune_ok_) low |= 1u << 1;
      bool late_2650 = Family(hw_id_) == 0x2650 && ((revision_word_ >> 8) & 0xFF) > 47;
      if (late_2650 && ZoneWord() == 0x0FFF) low |= 1u << 2;
      if (n > 0) value[n - 1] = low;
      return;
    }
    case 0x78:
    case 0x8C:
      for (uint32_t i = 0; i < n; ++i) value[i] = static_cast<uint8_t>(address + i);
      return;
    case 0x80: PutBigEndian(latched_zones_, value, n); return;
    default: return;
  }
}

void SimChip::Command(uint8_t command) {
  if (command == kCmdLatchZones) latched_zones_ = ZoneWord();
  if (command == kCmdCapture) pending_ |= kPendingFrame;
}

void SimChip::Answer(const uint8_t* tx, uint8_t* rx, uint32_t len) {
  std::memset(rx, 0, len);
  if (len == 1) {
    Command(tx[0]);
    return;
  }
  if (tx[0] == kImageRead) {
    if (!raw_frames_.empty()) {
      const std::vector<uint8_t>& raw = raw_frames_.front();
      std::memcpy(rx + kImageLeadBytes, raw.data(), std::min<size_t>(raw.size(), len - kImageLeadBytes));
      raw_frames_.pop_front();
    } else {
      FillFrame(rx + kImageLeadBytes, len - kImageLeadBytes);
    }
    if (image_error_) pending_ |= kPendingImageError;
    finger_dx_ += motion_dx_;
    finger_dy_ += motion_dy_;
    return;
  }
  Decoded d = Decode(tx, len);
  if (len <= d.header) return;
  uint32_t n = len - d.header;
  if (d.is_read) {
    AnswerRead(d.address, rx + d.header, n);
    return;
  }
  std::vector<uint8_t> wire(tx + d.header, tx + len);
  registers_[d.address] = wire;
  uint64_t v = Reg(d.address);
  if (d.address == 0x50) {
    pattern_ = true;
    pattern_value_ = static_cast<uint16_t>(v);
  } else if (d.address == 0xC4 && v != 0x04 && v != 0x14 && v != 0x86) {
    pattern_ = false;
  } else if (d.address == 0xD4 && Family(hw_id_) == 0x3530 && !wire.empty() &&
             wire[0] != kQsr3530PatternBlock) {
    // A QSR3530 draws the pattern only under the check-board variant of its 0xD4 block;
    // the setup's own block ends it.
    pattern_ = false;
  } else if (d.address == 0xC8 && (v == 4 || v == 5)) {
    cac_done_ = false;
    cac_countdown_ = cac_reads_ > 0 ? cac_reads_ : -1;
  }
}

int SimChip::Transfer(uint8_t bus, const uint8_t* tx, uint8_t* rx, uint32_t len) {
  auto start = std::chrono::steady_clock::now();
  struct Timer {
    std::chrono::steady_clock::time_point start;
    double* total;
    ~Timer() {
      *total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  } timer{start, &transfer_seconds_};
  SpiRecord record;
  record.bus = bus;
  record.tx.assign(tx, tx + len);
  ++transfer_count_;
  int fail = 0;
  if (auto it = fail_nth_.find(transfer_count_); it != fail_nth_.end()) fail = it->second;
  if (auto it = fail_first_.find(tx[0]); it != fail_first_.end()) fail = it->second;
  if (fail != 0) {
    record.result = fail;
    transcript_.push_back(std::move(record));
    return fail;
  }
  if (bus == bus_) {
    Answer(tx, rx, len);
  } else {
    std::memset(rx, 0, len);
  }
  record.rx.assign(rx, rx + len);
  transcript_.push_back(std::move(record));
  return 0;
}

void Install(SimChip* chip) { g_installed = chip; }
SimChip* Installed() { return g_installed; }

}  // namespace fpchip_sim
