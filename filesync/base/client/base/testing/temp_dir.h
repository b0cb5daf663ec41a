// The private test directory of the base library's tests (removed with everything in it
// afterwards), and a reader of whole files.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_

#include <fstream>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"

namespace vasko {

using base_testing::TempDir;

// The whole contents of a file (empty when it cannot be read).
inline std::string ReadFileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_
