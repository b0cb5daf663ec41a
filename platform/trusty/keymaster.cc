#include "platform/trusty/include/trusty/keymaster.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/standin.h"

namespace trusty {

long keymaster_open() {
  if (int code = standin::Enter("keymaster_open")) return code;
  return 1;
}

void keymaster_close(keymaster_session_t) { standin::Enter("keymaster_close"); }

long keymaster_get_auth_token_key(keymaster_session_t session, uint8_t** key,
                                  uint32_t* key_size) {
  if (int code = standin::Enter("keymaster_get_auth_token_key")) return code;
  if (session != 1 || key == nullptr || key_size == nullptr) return ERR_INVALID_ARGS;
  std::string bytes;
  if (!standin::ReadFile(standin::RootPath("keymaster/auth_token_key"), &bytes)) {
    return ERR_NOT_FOUND;
  }
  *key = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
  if (*key == nullptr) return ERR_NO_MEMORY;
  std::memcpy(*key, bytes.data(), bytes.size());
  *key_size = static_cast<uint32_t>(bytes.size());
  return NO_ERROR;
}

}  // namespace trusty
