// Writes the seeds of the module model fuzz target into a directory: hotword models (with
// gating, a verifier and stacking unions, and the plain one), endpointer models and a speaker
// model, each behind its selector byte.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/microdata/hotword_model_writer.h"

namespace {

// The selector goes out first because the fuzz target reads the model kind from its first byte and
// parses only what follows. A failed open leaves the stream in its failed state, so the writes do
// nothing and the result is false.
bool WriteSeed(const std::string& path, uint8_t selector, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Appends one target record per entry of `targets`, so the ids {0, 1} come with two records and
// the id list {0} with one. Ids must therefore count up from 0 to stay within the records.
microdata::DetectorRecord Detector(std::vector<int16_t> targets) {
  microdata::DetectorRecord d;
  microdata::PhraseRecord p;
  p.target_ids = targets;
  p.phrase = "ok";
  p.lower_threshold = 0.3f;
  d.hotwords = {p};
  for (size_t i = 0; i < targets.size(); ++i) d.targets.push_back({3, 0.1f});
  d.sliding_window_size = 20;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  microdata::HotwordModelRecord plain;
  plain.frontend.channels = 8;
  plain.frontend.left_context = 0;
  plain.frontend.right_context = 0;
  plain.hotword = Detector({0, 1});
  // The input width is channels times stacked frames: 8 x (0 + 1 + 0) = 8. The two constant
  // outputs pair with the two targets.
  plain.main_network = microdata::ConstantOutputNetwork(8, {20000, 25000}, 4);
  microdata::HotwordModelRecord full = plain;
  full.frontend.left_context = 1;
  // One frame of left context doubles the input: 8 x (1 + 1 + 0) = 16, the width the gating and
  // verifier networks below take too.
  full.main_network = microdata::ConstantOutputNetwork(16, {20000, 25000}, 4);
  full.main_stacking = microdata::StackingRecord{1, 0, 1, 0, 1};
  full.gating = Detector({0});
  full.gating_network = microdata::ConstantOutputNetwork(16, {30000}, 4);
  full.gating_hold_steps = 3;
  full.extra_frames = 4;
  microdata::VerifierRecord verifier;
  verifier.intervals = {{1, 0.5f, 0.75f}};
  full.verifier = verifier;
  full.verifier_network = microdata::ConstantOutputNetwork(16, {3, 4, 0, 0, 0, 0, 0, 0}, 2);
  microdata::EndpointerModelRecord endpointer;
  endpointer.frontend.channels = 8;
  endpointer.network = microdata::ConstantOutputNetwork(8 * 4, {30000}, 4);
  microdata::MicroDataWriter speaker;
  // The 8 in field 4 matches the eight bytes appended below. The fuzz target copies the model to a
  // 16-byte aligned block, so the alignment made here holds in memory.
  speaker.Count(7).U16(0).Id(1).I64(0).FieldU16(2, 5).FieldI32(3, 1).FieldI32(4, 8).Id(5).Align(8);
  for (int i = 0; i < 8; ++i) speaker.Byte(static_cast<uint8_t>(i));
  speaker.Id(6).Byte(0);
  // The chain stops at the first seed that fails, and the exit code is then 1. The full model is
  // written twice, since selector 1 runs it with gating disabled.
  bool ok = WriteSeed(dir + "/hotword_plain", 0, microdata::WriteHotwordModel(plain)) &&
            WriteSeed(dir + "/hotword_full", 0, microdata::WriteHotwordModel(full)) &&
            WriteSeed(dir + "/hotword_ungated", 1, microdata::WriteHotwordModel(full)) &&
            WriteSeed(dir + "/endpointer", 2, microdata::WriteEndpointerModel(endpointer)) &&
            WriteSeed(dir + "/speaker", 3, speaker.bytes());
  return ok ? 0 : 1;
}
