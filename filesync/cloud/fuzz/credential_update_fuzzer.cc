// Merges arbitrary text into a credential, writes it out and loads that back: the
// written form must always load, and loading it must keep the tokens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesync/cloud/auth/basic_oauth2_authorization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  OAuth2Credential credential;
  auto reader = MakeOwnedStringReader(std::string(reinterpret_cast<const char*>(data), size));
  credential.Update(reader.get());
  std::string json;
  credential.MakeJsonReader()->ReadRestToString(&json);
  OAuth2Credential copy;
  auto again = MakeOwnedStringReader(json);
  if (!copy.Load(again.get()).ok()) __builtin_trap();
  if (copy.access_token() != credential.access_token() ||
      copy.refresh_token() != credential.refresh_token() ||
      copy.expiration_timestamp_secs() != credential.expiration_timestamp_secs()) {
    __builtin_trap();
  }
  return 0;
}
