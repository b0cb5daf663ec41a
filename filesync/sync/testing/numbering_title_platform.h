// A platform delegate for tests and benchmarks of local titles in the file-system schema
// group: it numbers titles "<title> (<n>)" and hashes them, as a device's delegate does.
// (The default delegate leaves every candidate title empty and hashes every title to 0.)
#ifndef FILESYNC_SYNC_TESTING_NUMBERING_TITLE_PLATFORM_H_
#define FILESYNC_SYNC_TESTING_NUMBERING_TITLE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <string>

#include "filesync/base/client/base/platform_delegate.h"

namespace vasko {
namespace testing_support {

class NumberingTitlePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  void GenerateLocalTitle(const torvy::ds::Item& item, int suffix, std::string* title) override {
    *title = suffix == 0 ? item.title() : item.title() + " (" + std::to_string(suffix) + ")";
  }
  uint64_t HashLocalTitle(const std::string& title) override {
    return std::hash<std::string>()(title);
  }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_NUMBERING_TITLE_PLATFORM_H_
