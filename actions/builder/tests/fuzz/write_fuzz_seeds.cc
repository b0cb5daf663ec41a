// Writes the build-road fuzzer's seed inputs: every turn of the given scenario files (the
// requests behind the builder's and the verticals' goldens) in the fuzzer's whole-request
// form, one file per turn, named <file stem>_<scenario>_<turn> in the output directory.
// Usage: offact_write_fuzz_seeds <output dir> <scenario textproto>...
// It prints the written paths, comma-separated, for libFuzzer's -seed_inputs.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "actions/builder/tests/fuzz/fuzz_input.h"
#include "google/protobuf/text_format.h"
#include "offact_scenario.pb.h"

namespace {

namespace builder_testing = quality::actions::builder_testing;

bool ReadScenarioFile(const std::string& path, builder_testing::ScenarioFile* file) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return google::protobuf::TextFormat::ParseFromString(text.str(), file);
}

std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <output dir> <scenario textproto>...\n";
    return 2;
  }
  const std::string directory = argv[1];
  std::string written;
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    builder_testing::ScenarioFile file;
    if (!ReadScenarioFile(argv[i], &file)) {
      std::cerr << "cannot read scenarios from " << argv[i] << "\n";
      return 1;
    }
    for (int s = 0; s < file.scenario_size(); ++s) {
      for (int t = 0; t < file.scenario(s).turn_size(); ++t) {
        const builder_testing::ScenarioTurn& turn = file.scenario(s).turn(t);
        std::string input;
        if (!offact_fuzz::EncodeWholeRequest(turn.hypothesis().SerializeAsString(),
                                             turn.params().SerializeAsString(), &input)) {
          std::cerr << "a request too large to seed: " << file.scenario(s).name() << "\n";
          return 1;
        }
        const std::string path = directory + "/" + Stem(argv[i]) + "_" + std::to_string(s) +
                                 "_" + std::to_string(t);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << input;
        if (!out) {
          std::cerr << "cannot write " << path << "\n";
          return 1;
        }
        written += (count++ == 0 ? "" : ",") + path;
      }
    }
  }
  if (count == 0) {
    std::cerr << "no turns in the scenario files\n";
    return 1;
  }
  std::cout << written;
  return 0;
}
