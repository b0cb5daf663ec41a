/*
 * Loads one locale's tab-separated message table into a map, and turns a locale into a name that a
 * parameterized test can carry.
 */
#include "actions/verticals/testing/locale_texts.h"

#include <algorithm>
#include <fstream>

namespace actions_verticals_testing {

std::string LocaleTestName(const std::string& locale) {
  std::string name = locale;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

std::map<std::string, std::string> LocaleTexts(const std::string& locale) {
  std::map<std::string, std::string> texts;
  std::ifstream file(std::string(ACTIONS_VERTICALS_MESSAGE_TEXTS) + "/" + locale + ".txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find('\t');
    // Without a first tab, npos + 1 wraps to 0 and this search simply starts over; the check below
    // drops the line.
    const size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // A repeated name keeps its last text.
    texts[line.substr(0, first)] = line.substr(second + 1);
  }
  return texts;
}

}  // namespace actions_verticals_testing
