/*
 * Builds a temporary directory tree, points FT_ROOT at it and resets the simulated devices; the
 * destructor undoes this. Files and device descriptions all go through Write, which maps the phone
 * path with Host. FT_ROOT belongs to the whole process, so keep one root alive at a time.
 */
#include "factory_test/common/testing/factory_root.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "android_platform/devices_testing.h"

namespace factory_testing {

FactoryRoot::FactoryRoot(bool with_font) {
  // A death test's child re-runs the test with the parent's environment and dies without
  // running destructors: its root goes inside the parent's, which the parent removes.
  const char* outer = getenv("FT_ROOT");
  std::string tmpl = std::string(outer != nullptr ? outer : "") + "/factory_root_XXXXXX";
  if (outer == nullptr || *outer == '\0' || mkdtemp(tmpl.data()) == nullptr) {
    // The template is assigned afresh because mkdtemp works in place on its buffer and needs the
    // trailing X characters.
    tmpl = "/tmp/factory_root_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  }
  root_ = tmpl;
  setenv("FT_ROOT", root_.c_str(), 1);
  android_platform_testing::ResetDevices();
  if (with_font) {
    std::filesystem::create_directories(root_ + "/system/lib");
    std::filesystem::create_directories(root_ + "/system/fonts");
    // A symbolic link is made even when its target does not exist, so a wrong path shows only when
    // the library is loaded.
    std::filesystem::create_symlink(FREETYPE_LIBRARY_FILE, root_ + "/system/lib/libft2.so");
    std::filesystem::create_symlink(CJK_FONT_FILE,
                                    root_ + "/system/fonts/NotoSansCJK-Regular.ttc");
  }
}

FactoryRoot::~FactoryRoot() {
  android_platform_testing::ResetDevices();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
  unsetenv("FT_ROOT");
}

void FactoryRoot::Write(const std::string& phone_path, const std::string& text) const {
  std::filesystem::path host = Host(phone_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << text;
}

// A missing file reads as an empty string, just like an empty one.
std::string FactoryRoot::Read(const std::string& phone_path) const {
  std::ifstream in(Host(phone_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void FactoryRoot::AddFramebuffer(int width, int height, int buffers) const {
  // A 64 x 32 screen with two buffers is described as "framebuffer 64 32 2".
  Write("/dev/graphics/fb0", "framebuffer " + std::to_string(width) + " " +
                                 std::to_string(height) + " " + std::to_string(buffers) + "\n");
}

void FactoryRoot::AddInputDevice(int n, const std::string& name,
                                 const std::string& details) const {
  Write("/dev/input/event" + std::to_string(n), "input " + name + "\n" + details);
}

}  // namespace factory_testing
