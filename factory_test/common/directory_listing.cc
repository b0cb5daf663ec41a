/*
 * Collects a directory's names and sorts them with InNumberOrder, which compares lengths before
 * bytes and parses no digits.
 */
#include "factory_test/common/directory_listing.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>

namespace factory_common {

bool InNumberOrder(const std::string& a, const std::string& b) {
  // Byte order alone would put "event10" before "event2"; comparing the lengths 7 and 6 first
  // avoids that.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool ListInNumberOrder(const std::string& host_dir, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end(), InNumberOrder);
  return true;
}

}  // namespace factory_common
