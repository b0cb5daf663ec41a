// Reads back the entries a StructuredLogger wrote to its file: records of a 4-byte
// little-endian length and the serialized entry. Tests only.
#ifndef FILESYNC_SYNC_TESTING_STRUCTURED_LOG_FILE_H_
#define FILESYNC_SYNC_TESTING_STRUCTURED_LOG_FILE_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {
namespace testing_support {

// The file's raw bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The entries in file order; `*intact` (when given) is false when a record is cut short
// or does not parse, and reading stops there.
inline std::vector<StructuredLogEntry> ReadStructuredLogFile(const std::string& path,
                                                             bool* intact = nullptr) {
  const std::string bytes = ReadFileBytes(path);
  std::vector<StructuredLogEntry> entries;
  if (intact != nullptr) *intact = true;
  for (size_t at = 0; at < bytes.size();) {
    if (at + 4 > bytes.size()) {
      if (intact != nullptr) *intact = false;
      break;
    }
    const uint32_t length = static_cast<uint8_t>(bytes[at]) |
                            static_cast<uint8_t>(bytes[at + 1]) << 8 |
                            static_cast<uint8_t>(bytes[at + 2]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    StructuredLogEntry entry;
    if (at + 4 + length > bytes.size() || !entry.ParseFromString(bytes.substr(at + 4, length))) {
      if (intact != nullptr) *intact = false;
      break;
    }
    entries.push_back(std::move(entry));
    at += 4 + length;
  }
  return entries;
}

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_STRUCTURED_LOG_FILE_H_
