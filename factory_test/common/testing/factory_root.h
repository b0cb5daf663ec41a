// A private phone file system for one test: a temporary directory made $FT_ROOT, with the
// font library and face the screen loads, and helpers that write files and device
// descriptions under it. Removed, with every simulated device, when the test ends.
#ifndef FACTORY_TEST_COMMON_TESTING_FACTORY_ROOT_H_
#define FACTORY_TEST_COMMON_TESTING_FACTORY_ROOT_H_

#include <string>

namespace factory_testing {

class FactoryRoot {
 public:
  // `with_font`: link the host's FreeType as /system/lib/libft2.so and the CJK face as
  // /system/fonts/NotoSansCJK-Regular.ttc.
  explicit FactoryRoot(bool with_font = true);
  ~FactoryRoot();
  FactoryRoot(const FactoryRoot&) = delete;
  FactoryRoot& operator=(const FactoryRoot&) = delete;

  const std::string& path() const { return root_; }
  // The host path of the phone path `phone_path`.
  std::string Host(const std::string& phone_path) const { return root_ + phone_path; }
  // Writes `text` to the phone path, creating its directories.
  void Write(const std::string& phone_path, const std::string& text) const;
  std::string Read(const std::string& phone_path) const;
  // fb0 of the given size (two screens of memory unless `buffers` is 1).
  void AddFramebuffer(int width, int height, int buffers = 2) const;
  // /dev/input/event<n> with the given description lines after "input <name>".
  void AddInputDevice(int n, const std::string& name, const std::string& details) const;

 private:
  std::string root_;
};

}  // namespace factory_testing

#endif  // FACTORY_TEST_COMMON_TESTING_FACTORY_ROOT_H_
