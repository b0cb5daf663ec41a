// An in-process simulated fingerprint chip for tests of the TA's sensor stack. While one is
// installed (Install), fpchip_sim_transfer hands it every SPI transfer of its bus instead of
// the file-configured chip; it records each transfer (bus, bytes sent and received, result)
// and can fail any of them.
//
// What it models, from the chip's register and command map as the driver speaks it:
// - identification registers 0x00, 0x04 and 0x4C2C;
// - status registers 0x14 (after its dummy byte), 0x18 and 0x1C (a read of 0x1C clears what
//   is pending), each scriptable read by read;
// - commands 0x24 (latch zones), 0x28 (finger detection), 0x30 (capture), 0x34 and 0x38
//   (sleep), and the image read 0x2C;
// - chip calibration (0x58 then 0xC8 = 4 or 5 starts it; 0x1C bit 1 after a few reads; the
//   tune bit 1 of 0x3C) and 0x3C bit 2 ("all zones") on a QSR2650 above revision 47;
// - the zone word 0x80 from the finger's contact over the chip's 12 finger-detect zones;
// - frames sized by the window (0xA8) and decimation (0xA4), 8-bit or 16-bit pixels (0xA0
//   bit 1; 16 bits travel high byte first as level x 64);
// - the check-board 0xAA55/0x55AA (with planted dead pixels) and the flat 0xFFFF/0x0000
//   patterns selected by 0x50 and 0xC4 (a normal TxOut value ends them; on a QSR3530 so
//   does a 0xD4 block other than the check-board one, which starts with 0xD6);
// - the analogue front end: pixel = black - G[g] * (F[i] * (S - shift * shift_step) -
//   (offset + 1) * offset_step), clipped, from the slot registers (0x94, 0xB0, 0xDC) written
//   before the capture, plus seeded Gaussian noise. The chip keeps its own copy of the
//   per-chip front-end rows; it shares no code with the TA.
// The finger is a signal image at sensor size (S per pixel), placed with an offset that can
// move between frames; no finger is a flat field of the background signal.
// Single-threaded, like the TA.
#ifndef PLATFORM_FPCHIP_SIM_SIM_CHIP_H_
#define PLATFORM_FPCHIP_SIM_SIM_CHIP_H_

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fpchip_sim {

struct SpiRecord {
  uint8_t bus = 0;
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;
  int result = 0;
};

// Front-end constants of one chip: gain per gain step (code 15 - g, code 0 is step 15),
// offset step, black level, the range-register words with their factors, shift step.
struct FrontEnd {
  std::vector<float> gains;
  float offset_step = 0;
  float black_level = 0;
  std::vector<uint8_t> range_words;
  std::vector<float> range_factors;
  float shift_step = 0;
};

class SimChip {
 public:
  // A chip answering `hw_id` on register 0x00 and the 24-bit `revision_word` on 0x04.
  SimChip(uint16_t hw_id, uint32_t revision_word);

  // Identity and geometry.
  void set_hw_id(uint16_t id) { hw_id_ = id; }
  void set_revision_word(uint32_t word) { revision_word_ = word; }
  void set_extra_id(uint8_t extra) { extra_id_ = extra; }
  void set_bus(uint8_t bus) { bus_ = bus; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Status registers 0x14, 0x18, 0x1C: each read takes the next scripted value, then the
  // steady one (0x14 and 0x1C: 0, or the pending bits for 0x1C; 0x18: 0x01).
  void ScriptStatus(uint8_t reg, std::vector<int> values);
  void SetSteadyStatus(uint8_t reg, int value);
  // Reads of 0x1C after a chip-calibration start until bit 1 is pending (-1: never).
  void set_cac_reads(int reads) { cac_reads_ = reads; }
  void set_cac_tune_ok(bool ok) { cac_tune_ok_ = ok; }

  // Faults: the nth transfer from now (1 = the next one) fails with `code`; every transfer
  // whose first byte is `first_byte` fails; image reads report status bit 2; the sleep status
  // never settles (0x14 reads 0x0E).
  void FailNthTransfer(int nth, int code);
  void FailFirstByte(uint8_t first_byte, int code);
  void ClearFaults();
  void set_image_error(bool on) { image_error_ = on; }
  void set_never_settles(bool on) { never_settles_ = on; }

  // Finger: a signal image of rows() x cols() values, or none (flat field).
  void SetFinger(std::vector<float> signal);
  void LiftFinger();
  void set_background_signal(float s) { background_ = s; }
  // Offset of the finger image in pixels; `motion` is added after every captured frame.
  void PlaceFinger(int dx, int dy) { finger_dx_ = dx, finger_dy_ = dy; }
  void set_motion(int dx, int dy) { motion_dx_ = dx, motion_dy_ = dy; }
  void set_noise(double sigma, uint64_t seed);
  // A fixed value at a pixel of the check-board pattern.
  void PlantDeadPixel(int row, int col, uint8_t value);
  // The next image reads send these bytes (as many as asked; short frames end in zeros)
  // instead of a modelled frame, one frame per read.
  void QueueRawFrame(std::vector<uint8_t> bytes) { raw_frames_.push_back(std::move(bytes)); }
  // A fixed zone word instead of the finger's contact (-1: from the finger).
  void set_zone_word(int word) { zone_override_ = word; }
  // Whether the zone word counts a zone as touched: its share of finger pixels.
  void set_zone_contact_share(double share) { zone_share_ = share; }

  // The transcript.
  const std::vector<SpiRecord>& transcript() const { return transcript_; }
  void ClearTranscript() { transcript_.clear(); }
  // Bytes sent, as lowercase hex separated by spaces ("a0 00 a0 0c"), one per transfer.
  std::vector<std::string> SentLines() const;
  // Sent lines of the register writes only (reads, commands and image reads left out).
  std::vector<std::string> WriteLines() const;
  int CountCommand(uint8_t command) const;
  int CountReads(uint32_t reg) const;
  int CountImageReads() const;
  // The last value written to a register, as sent (most significant first); false if never.
  bool LastWrite(uint32_t reg, uint64_t* value) const;

  // Frame the chip would send now: window, decimation and pixel width from its registers.
  int frame_rows() const;
  int frame_cols() const;
  bool wide() const;

  // Seconds of wall time spent inside Transfer, for benchmarks that subtract the chip.
  double transfer_seconds() const { return transfer_seconds_; }

  // One transfer on `bus`; 0 or the injected code.
  int Transfer(uint8_t bus, const uint8_t* tx, uint8_t* rx, uint32_t len);

  static FrontEnd FrontEndFor(uint16_t hw_id);
  // The zone squares (column, row of the top-left pixel) by bit, for the chip's type.
  std::vector<std::pair<int, int>> Zones() const;

 private:
  struct Decoded {
    uint32_t address = 0;
    uint32_t header = 1;
    bool is_read = false;
  };
  Decoded Decode(const uint8_t* tx, uint32_t len) const;
  int NextStatus(uint8_t reg);
  void Answer(const uint8_t* tx, uint8_t* rx, uint32_t len);
  void AnswerRead(uint32_t address, uint8_t* value, uint32_t n);
  void Command(uint8_t command);
  void FillFrame(uint8_t* out, uint32_t n);
  double PixelLevel(int row, int col);
  double SignalAt(int row, int col) const;
  uint16_t ZoneWord() const;
  uint64_t Reg(uint32_t reg) const;

  uint16_t hw_id_;
  uint32_t revision_word_;
  uint8_t extra_id_ = 0;
  uint8_t bus_ = 2;
  int rows_ = 0;
  int cols_ = 0;
  std::map<uint8_t, std::deque<int>> scripted_;
  std::map<uint8_t, int> steady_;
  int pending_ = 0;
  int cac_reads_ = 3;
  int cac_countdown_ = -1;
  bool cac_done_ = false;
  bool cac_tune_ok_ = true;
  std::map<int, int> fail_nth_;
  std::map<uint8_t, int> fail_first_;
  int transfer_count_ = 0;
  bool image_error_ = false;
  bool never_settles_ = false;
  std::vector<float> finger_;
  float background_ = 20.0f;
  int finger_dx_ = 0;
  int finger_dy_ = 0;
  int motion_dx_ = 0;
  int motion_dy_ = 0;
  double noise_sigma_ = 0;
  std::mt19937_64 rng_;
  std::map<std::pair<int, int>, uint8_t> dead_pixels_;
  double zone_share_ = 0.5;
  int zone_override_ = -1;
  bool pattern_ = false;
  uint16_t pattern_value_ = 0;
  uint16_t latched_zones_ = 0;
  std::deque<std::vector<uint8_t>> raw_frames_;
  std::map<uint32_t, std::vector<uint8_t>> registers_;  // as sent, most significant first
  std::vector<SpiRecord> transcript_;
  double transfer_seconds_ = 0;
};

// Routes fpchip_sim_transfer to `chip` (null: back to the file-configured chip).
void Install(SimChip* chip);
SimChip* Installed();

}  // namespace fpchip_sim

#endif  // PLATFORM_FPCHIP_SIM_SIM_CHIP_H_
