// OAuth2Credential: the system's one credential kind. It holds an OAuth 2.0 access token,
// a refresh token, the access token's expiry and the account's e-mail address; writes the
// "Authorization" header of a request (only over https); takes new values from a JSON
// token response, including the claims of an OpenID Connect id token; writes itself as
// JSON; and refreshes through a TokenRefreshFlow when one is bound (the system binds none).
//
// Thread-safe: each token has its own mutex, the expiry is atomic. The e-mail fields are
// written only by Load and Update.
#ifndef FILESYNC_CLOUD_AUTH_BASIC_OAUTH2_AUTHORIZATION_H_
#define FILESYNC_CLOUD_AUTH_BASIC_OAUTH2_AUTHORIZATION_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "filesync/base/client/base/clock.h"
#include "filesync/cloud/auth/auth_credential.h"

namespace vasko {
namespace cloud {

class OAuth2Credential;

// Request options of a refresh; the credential passes default ones.
struct TokenRefreshOptions {};

class TokenRefreshFlow {
 public:
  virtual ~TokenRefreshFlow() = default;
  virtual util::Status PerformRefreshToken(const TokenRefreshOptions& options,
                                           OAuth2Credential* credential) = 0;
  virtual void PerformRefreshTokenAsync(const TokenRefreshOptions& options,
                                        OAuth2Credential* credential,
                                        AuthCredential::StatusCallback callback) = 0;
};

class OAuth2Credential : public AuthCredential {
 public:
  static constexpr int64_t kNoExpiration = std::numeric_limits<int64_t>::max();

  // `clock` gives the current time for "expires_in"; it must outlive the credential.
  explicit OAuth2Credential(const Clock* clock = Clock::Real());

  std::string type() const override { return "OAuth2"; }
  util::Status Refresh() override;
  void RefreshAsync(StatusCallback callback) override;
  util::Status Load(DataReader* reader) override;
  std::unique_ptr<DataReader> MakeJsonReader() const override;
  util::Status AuthorizeRequest(HttpRequest* request) override;
  util::Status Update(DataReader* reader) override;

  // Merges a JSON text (what Update reads).
  util::Status UpdateFromString(const std::string& text);

  // Not owned; null unbinds.
  void set_flow(TokenRefreshFlow* flow) { flow_ = flow; }
  std::string access_token() const;
  void set_access_token(const std::string& token);
  std::string refresh_token() const;
  void set_refresh_token(const std::string& token);
  int64_t expiration_timestamp_secs() const { return expiration_.load(); }
  void set_expiration_timestamp_secs(int64_t seconds) { expiration_.store(seconds); }
  const std::string& email() const { return email_; }
  bool email_verified() const { return email_verified_; }

 private:
  // `depth` 0 is the token response itself, 1 the claims of its id token.
  util::Status Merge(const std::string& text, int depth);
  util::Status MergeValue(const Json::Value& value, int depth);

  const Clock* const clock_;
  TokenRefreshFlow* flow_ = nullptr;
  mutable std::mutex access_token_mutex_;
  std::string access_token_;
  mutable std::mutex refresh_token_mutex_;
  std::string refresh_token_;
  std::atomic<int64_t> expiration_{kNoExpiration};
  std::string email_;
  bool email_verified_ = false;
};

// Decodes the claims segment of a JSON web token: base64url without padding, as issued,
// and padded standard Base64 too. False for any other character.
bool DecodeJwtSegment(const std::string& segment, std::string* bytes);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_AUTH_BASIC_OAUTH2_AUTHORIZATION_H_
