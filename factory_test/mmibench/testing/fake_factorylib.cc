// A fingerprint factory library for tests, loaded by the fingerprint item from
// $FT_ROOT/vendor/lib/libfactorylib.so. Every entry appends its name to
// $FT_ROOT/fake_factorylib/calls and answers from $FT_ROOT/fake_factorylib/script, read at
// each call: lines "ENTRY RESULT" (default 0), and "finger_detect_misses N" for the number
// of -1 answers finger_detect gives before its result. Built without factory_init when
// FAKE_FACTORYLIB_WITHOUT_INIT is defined.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Dir() {
  const char* root = getenv("FT_ROOT");
  return std::string(root != nullptr ? root : "") + "/fake_factorylib";
}

int Scripted(const std::string& key, int fallback) {
  std::ifstream script(Dir() + "/script");
  std::string line;
  int value = fallback;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string name;
    int result = 0;
    if (words >> name >> result && name == key) value = result;
  }
  return value;
}

int Call(const char* entry) {
  std::ofstream(Dir() + "/calls", std::ios::app) << entry << "\n";
  return Scripted(entry, 0);
}

int finger_detect_calls = 0;

}  // namespace

extern "C" {

#ifndef FAKE_FACTORYLIB_WITHOUT_INIT
__attribute__((visibility("default"))) int factory_init() {
  finger_detect_calls = 0;
  return Call("factory_init");
}
#endif
__attribute__((visibility("default"))) int spi_test() { return Call("spi_test"); }
__attribute__((visibility("default"))) int interrupt_test() { return Call("interrupt_test"); }
__attribute__((visibility("default"))) int deadpixel_test() { return Call("deadpixel_test"); }
__attribute__((visibility("default"))) int finger_detect() {
  int result = Call("finger_detect");
  return finger_detect_calls++ < Scripted("finger_detect_misses", 0) ? -1 : result;
}
__attribute__((visibility("default"))) int factory_exit() { return Call("factory_exit"); }

}  // extern "C"
