// Test-only: reads a goldens file of "### <name>" sections, each followed by the text of one
// result, as the builder's and the verticals' golden tests keep them.
#ifndef ACTIONS_BUILDER_TESTING_GOLDEN_SECTIONS_H_
#define ACTIONS_BUILDER_TESTING_GOLDEN_SECTIONS_H_

#include <istream>
#include <map>
#include <string>

namespace actions_testing {

// The sections of `file` by name, each with its lines up to the next section; lines before
// the first section (the file's comment) are skipped.
inline std::map<std::string, std::string> ReadGoldenSections(std::istream& file) {
  std::map<std::string, std::string> sections;
  std::string line;
  std::string name;
  while (std::getline(file, line)) {
    if (line.rfind("### ", 0) == 0) {
      name = line.substr(4);
      sections[name];
    } else if (!name.empty()) {
      sections[name] += line + "\n";
    }
  }
  return sections;
}

}  // namespace actions_testing

#endif  // ACTIONS_BUILDER_TESTING_GOLDEN_SECTIONS_H_
