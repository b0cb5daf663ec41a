// The table of files compiled into the action builder's message library, looked
// up by name. Today it holds one file, the feature configuration
// "feature_set_map.binarypb": a serialized quality.actions.FeatureSetMap that the
// build encodes from data/feature_set_map.textproto.
//
// The bytes, sizes and MD5 digests are constant tables written at build time;
// any thread may read them at any time, and nothing ever changes them.

#ifndef ACTIONS_PROTO_EMBEDDED_FILES_H_
#define ACTIONS_PROTO_EMBEDDED_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace actions_proto {

struct EmbeddedFile {
  const char* name;
  const uint8_t* data;
  size_t size;
  uint8_t md5[16];  // MD5 digest of the `size` bytes at `data`.

  std::string_view contents() const {
    return std::string_view(reinterpret_cast<const char*>(data), size);
  }
};

// Every embedded file, in ascending name order; `EmbeddedFileCount()` entries.
const EmbeddedFile* EmbeddedFiles();
size_t EmbeddedFileCount();

// The file called `name`, or nullptr when there is none.
const EmbeddedFile* FindEmbeddedFile(std::string_view name);

// The name of the feature configuration file.
inline constexpr std::string_view kFeatureSetMapFileName = "feature_set_map.binarypb";

}  // namespace actions_proto

#endif  // ACTIONS_PROTO_EMBEDDED_FILES_H_
