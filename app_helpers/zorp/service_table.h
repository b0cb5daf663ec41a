// The configured strings of libzorp: the app's request URLs (codes 101..127), its key values
// (codes 200..204), two advertising placement ids, and the payload cipher's key and IV.
// Built once at library load, before any other static initialiser of the library, and only
// read afterwards, so any thread may call these lookups.
#ifndef APP_HELPERS_ZORP_SERVICE_TABLE_H_
#define APP_HELPERS_ZORP_SERVICE_TABLE_H_

#include <stdint.h>

#include <string>

namespace zorp {

// The request URL of `code`, or null for a code outside 101..127.
const std::string* RequestUrl(int code);

// The value of `code`, or null for a code outside 200..204.
const std::string* KeyValue(int code);

// Placement id A when `flag` is non-zero, B when it is 0.
const std::string& FacebookPlacement(int flag);

// "https://" + service host + "/zorp/".
const std::string& BaseServerUrl();

// The AES-256 key (32 bytes) and the CBC initialisation vector (16 bytes) of crypt.
const uint8_t* PayloadKey();
const uint8_t* PayloadIv();

}  // namespace zorp

#endif  // APP_HELPERS_ZORP_SERVICE_TABLE_H_
