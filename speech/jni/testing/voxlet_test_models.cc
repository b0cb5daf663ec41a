// Writes the models that the Java tests of libzarnex_voxlet_jni load, into the directory
// given as the only argument:
//   endpointer.bin        a network that always scores speech (30000 of 32767) on output 1,
//                         10 ms steps, stacker step 1;
//   endpointer_step3.bin  the same with stacker step 3 (one decision per 30 ms);
//   endpointer_plain.bin  unsealed, with the identifier "plain id" followed by invalid UTF-8;
//   endpointer_noid.bin   without an identifier.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/microdata/hotword_model_writer.h"

namespace {

microdata::EndpointerModelRecord SpeakingEndpointer() {
  microdata::EndpointerModelRecord m;
  m.output_index = 1;
  // Contexts 2 and 1: four stacked frames of 40 channels.
  m.network = microdata::ConstantOutputNetwork(40 * 4, {0, 30000}, 4);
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
                  Write(dir + "/endpointer_noid.bin", microdata::WriteEndpointerModel(no_id));
  if (!ok) {
    std::fprintf(stderr, "cannot write the models into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
