/*
 * Finds a header's index by lowering the asked name and searching a map keyed by the lowered table
 * names.
 */
#include "filesync/base/client/base/http_constants.h"

#include <map>
#include <string>

namespace vasko {
namespace {

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Plain ASCII arithmetic, so the process locale cannot change a match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

using HeaderIndexMap = std::map<std::string, int, std::less<>>;

const HeaderIndexMap& HeaderIndexes() {
  // Built on first use and kept for the life of the process.
  static const HeaderIndexMap* const indexes = [] {
    auto* map = new HeaderIndexMap();
    for (size_t i = 0; i < kHttpHeaderNames.size(); ++i) {
      map->emplace(Lowered(kHttpHeaderNames[i]), static_cast<int>(i));
    }
    return map;
  }();
  return *indexes;
}

}  // namespace

int HttpHeaderIndex(std::string_view name) {
  const HeaderIndexMap& indexes = HeaderIndexes();
  // The keys were lowered the same way: "CONTENT-TYPE" is looked up as "content-type" and gives 2.
  const auto it = indexes.find(Lowered(name));
  return it == indexes.end() ? -1 : it->second;
}

}  // namespace vasko
