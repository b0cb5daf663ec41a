// Writes the models that the Java tests of libzarnex_voxlet_jni load, into the directory
// given as the only argument:
//   endpointer.bin        a network that always scores speech (30000 of 32767) on output 1,
//                         10 ms steps, stacker step 1;
//   endpointer_step3.bin  the same with stacker step 3 (one decision per 30 ms);
//   endpointer_plain.bin  unsealed, with the identifier "plain id" followed by invalid UTF-8;
//   endpointer_noid.bin   without an identifier;
//   hotword.bin           one phrase "hey voxlet" whose network always fires, no verifier;
//   hotword_verifier.bin  the same with a verifier whose d-vector is (3, 4, 0 ...), verifier
//                         id 4242, intervals 5: [0.5, 0.75) and 6: [0.75, 1.5), 3 impostor
//                         attempts;
//   hotword_foreign.bin   the verifier model with verifier id 4243;
//   hotword_engine.bin    a two-target phrase over an engine (kind 1) network of two dense
//                         layers, which needs the layer factories that loading registers;
//   endpointer_energy.bin an energy endpointer: speech while the mean log channel is high;
//   hotword_tones.bin     the phrase "low high": 500 Hz then 2 kHz fires, nothing else does.
#include <cstdio>
#include <string>
#include <vector>

#include "speech/testing/tone_models.h"
#include "tools/microdata/hotword_model_writer.h"
#include "tools/microdata/network_model_writer.h"

namespace {

microdata::EndpointerModelRecord SpeakingEndpointer() {
  microdata::EndpointerModelRecord m;
  m.output_index = 1;
  // Contexts 2 and 1: four stacked frames of 40 channels.
  m.network = microdata::ConstantOutputNetwork(40 * 4, {0, 30000}, 4);
  return m;
}

microdata::HotwordModelRecord FiringHotword() {
  microdata::HotwordModelRecord m;
  m.frontend.left_context = 0;
  m.frontend.right_context = 0;
  microdata::PhraseRecord p;
  p.threshold = 0.5f;
  p.target_ids = {0};
  p.phrase = "hey voxlet";
  m.hotword.hotwords = {p};
  m.hotword.targets = {{1, 0.0f}};
  m.hotword.sliding_window_size = 4;
  m.main_network = microdata::ConstantOutputNetwork(40, {30000}, 4);
  return m;
}

microdata::HotwordModelRecord VerifyingHotword(int64_t verifier_id) {
  microdata::HotwordModelRecord m = FiringHotword();
  m.verifier = voxlet_testing::TwoIntervalVerifier(verifier_id);
  m.verifier_network = microdata::ConstantOutputNetwork(40, {3, 4, 0, 0, 0, 0, 0, 0}, 2);
  return m;
}

microdata::HotwordModelRecord EngineHotword() {
  microdata::HotwordModelRecord m;
  microdata::PhraseRecord p;
  p.threshold = 0.5f;
  p.target_ids = {0, 1};
  m.hotword.hotwords = {p};
  m.hotword.targets = {{1, 0.5f}, {1, 0.5f}};
  m.hotword.sliding_window_size = 1;
  microdata::NetworkRecord n;
  n.kind = 1;
  n.layers.resize(2);
  n.layers[0].divisor = 4;
  n.model = microdata::NetworkConfigRecord(3, 3, 2, 2, [](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    e.member = microdata::DnnRecord(3, i == 0 ? 3 : 2, 0, offset, i == 0 ? -1 : 0);
    return e;
  });
  m.main_network = n;
  return m;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  microdata::EndpointerModelRecord step3 = SpeakingEndpointer();
  step3.frontend.stacker_step = 3;
  microdata::EndpointerModelRecord plain = SpeakingEndpointer();
  plain.seal = false;
  plain.plain_id = std::string("plain id\xff\xfe", 10);
  microdata::EndpointerModelRecord no_id = SpeakingEndpointer();
  no_id.seal = false;
  const bool ok = Write(dir + "/endpointer.bin", microdata::WriteEndpointerModel(SpeakingEndpointer())) &&
                  Write(dir + "/endpointer_step3.bin", microdata::WriteEndpointerModel(step3)) &&
                  Write(dir + "/endpointer_plain.bin", microdata::WriteEndpointerModel(plain)) &&
                  Write(dir + "/endpointer_noid.bin", microdata::WriteEndpointerModel(no_id)) &&
                  Write(dir + "/hotword.bin", microdata::WriteHotwordModel(FiringHotword())) &&
                  Write(dir + "/hotword_verifier.bin",
                        microdata::WriteHotwordModel(VerifyingHotword(4242))) &&
                  Write(dir + "/hotword_foreign.bin",
                        microdata::WriteHotwordModel(VerifyingHotword(4243))) &&
                  Write(dir + "/hotword_engine.bin", microdata::WriteHotwordModel(EngineHotword())) &&
                  Write(dir + "/endpointer_energy.bin",
                        microdata::WriteEndpointerModel(voxlet_testing::EnergyEndpointer(30))) &&
                  Write(dir + "/hotword_tones.bin",
                        microdata::WriteHotwordModel(voxlet_testing::TwoToneHotword()));
  if (!ok) {
    std::fprintf(stderr, "cannot write the models into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
