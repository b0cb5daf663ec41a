/*
 * Supplies the fixed version string and a description naming the Android release.
 */
#include "factory_test/remotebench/version.h"

#include <cstdio>

#include "cutils/properties.h"

namespace remotebench {

const char* verGetVer() { return "v0.3.1"; }

std::string verGetDescripter() {
  char release[PROPERTY_VALUE_MAX] = {};
  property_get("ro.build.version.release", release, "");
  // A local buffer, so the returned std::string must copy it.
  char text[128];
  std::snprintf(text, sizeof(text), "RemoteBench for android %s", release[0] != '\0' ? release : "2.3");
  return text;
}

}  // namespace remotebench
