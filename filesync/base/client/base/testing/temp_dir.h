// A fresh private directory for a test, removed with everything in it afterwards, and
// a reader of whole files.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vasko {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "filesync_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole contents of a file (empty when it cannot be read).
inline std::string ReadFileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_TEMP_DIR_H_
