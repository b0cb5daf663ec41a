/*
 * Gives access to a build-generated array of files, as a whole or by name through a binary search
 * that relies on the array being sorted.
 */
#include "actions/proto/embedded_files.h"

#include <algorithm>

namespace actions_proto {

// Written by the build (embed_files.cmake), sorted by name.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

const EmbeddedFile* EmbeddedFiles() { return kEmbeddedFiles; }

size_t EmbeddedFileCount() { return kEmbeddedFileCount; }

const EmbeddedFile* FindEmbeddedFile(std::string_view name) {
  const EmbeddedFile* end = kEmbeddedFiles + kEmbeddedFileCount;
  const EmbeddedFile* it =
      std::lower_bound(kEmbeddedFiles, end, name,
                       [](const EmbeddedFile& file, std::string_view wanted) {
                         return std::string_view(file.name) < wanted;
                       });
  // lower_bound stops at the first name not less than the wanted one, which may be a different
  // name or the end.
  if (it == end || std::string_view(it->name) != name) return nullptr;
  return it;
}

}  // namespace actions_proto
