// Hardware modules other than the power module: libraries under $FT_ROOT/hal, named by id.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hardware/hardware.h"

int LoadModuleFile(const char* id, const struct hw_module_t** module) {
  // An id is a plain name: it must not lead the lookup out of the module directory.
  if (*id == '\0' || strchr(id, '/') != nullptr || strcmp(id, ".") == 0 || strcmp(id, "..") == 0) {
    return -EINVAL;
  }
  const char* root = getenv("FT_ROOT");
  const std::string file = std::string(root != nullptr ? root : "") + "/hal/" + id + ".so";
  // The library stays loaded for the process, as modules do on the phone.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return -ENOENT;
  void* record = dlsym(library, "HMI");
  if (record == nullptr) {
    dlclose(library);
    return -EINVAL;
  }
  *module = static_cast<const struct hw_module_t*>(record);
  return 0;
}
