// The keymaster client call that hands out the auth-token key. The stand-in reads the key
// from $FPTA_ROOT/keymaster/auth_token_key, which the test fixture writes with fresh random
// bytes each run; there is no built-in key. A missing file fails; the bytes are handed out
// whatever their count, so the caller checks the length. Single-threaded.
#ifndef PLATFORM_TRUSTY_KEYMASTER_H_
#define PLATFORM_TRUSTY_KEYMASTER_H_

#include <cstdint>

namespace trusty {

using keymaster_session_t = int32_t;

// A session handle (>= 0) or a negative error.
long keymaster_open();
void keymaster_close(keymaster_session_t session);
// On success *key is a malloc'ed buffer of *key_size bytes that the caller frees.
long keymaster_get_auth_token_key(keymaster_session_t session, uint8_t** key,
                                  uint32_t* key_size);

}  // namespace trusty

#endif  // PLATFORM_TRUSTY_KEYMASTER_H_
