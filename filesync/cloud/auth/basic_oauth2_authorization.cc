#include "filesync/cloud/auth/basic_oauth2_authorization.h"

#include <utility>

#include <json/writer.h>

#include "base/logging.h"
#include "filesync/base/util/parsed_url.h"
#include "filesync/base/util/url_escape.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {
namespace {

const char kNoFlowBound[] = "No flow bound.";

// A member read as text: strings as they are, numbers and booleans as JsonCpp writes
// them; objects and arrays cannot be.
bool ScalarText(const Json::Value& value, std::string* text) {
  if (value.isString() || value.isNumeric() || value.isBool()) {
    *text = value.asString();
    return true;
  }
  return false;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// `text` as a JSON string through JsonCpp's writer: quotes, backslashes and control
// characters escaped, every other byte (UTF-8 included) kept as it is.
std::string QuoteJson(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

void AppendMember(const char* key, const std::string& value, std::string* json) {
  if (json->size() > 1) json->push_back(',');
  json->append(QuoteJson(key));
  json->push_back(':');
  json->append(QuoteJson(value));
}

}  // namespace

bool DecodeJwtSegment(const std::string& segment, std::string* bytes) {
  std::string standard = segment;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (standard.find('=') == std::string::npos) {
    while (standard.size() % 4 != 0) standard.push_back('=');
  }
  return util::Base64Unescape(standard, bytes);
}

OAuth2Credential::OAuth2Credential(const Clock* clock) : clock_(clock) {}

std::string OAuth2Credential::access_token() const {
  std::lock_guard<std::mutex> lock(access_token_mutex_);
  return access_token_;
}

void OAuth2Credential::set_access_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(access_token_mutex_);
  access_token_ = token;
}

std::string OAuth2Credential::refresh_token() const {
  std::lock_guard<std::mutex> lock(refresh_token_mutex_);
  return refresh_token_;
}

void OAuth2Credential::set_refresh_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(refresh_token_mutex_);
  refresh_token_ = token;
}

util::Status OAuth2Credential::Refresh() {
  if (flow_ == nullptr) return util::FailedPreconditionError(kNoFlowBound);
  return flow_->PerformRefreshToken(TokenRefreshOptions(), this);
}

void OAuth2Credential::RefreshAsync(StatusCallback callback) {
  if (flow_ == nullptr) {
    callback(util::FailedPreconditionError(kNoFlowBound));
    return;
  }
  flow_->PerformRefreshTokenAsync(TokenRefreshOptions(), this, std::move(callback));
}

util::Status OAuth2Credential::Load(DataReader* reader) {
  set_access_token("");
  set_refresh_token("");
  expiration_.store(kNoExpiration);
  email_.clear();
  email_verified_ = false;
  return Update(reader);
}

util::Status OAuth2Credential::Update(DataReader* reader) {
  std::string text;
  util::Status status = reader->ReadRestToStringLimited(kDefaultMaxBodyBytes, &text);
  if (!status.ok()) {
    LOG(ERROR) << "Invalid credential: " << status.ToString();
    return util::UnknownError("Invalid credential");
  }
  return Merge(text, 0);
}

util::Status OAuth2Credential::UpdateFromString(const std::string& text) {
  return Merge(text, 0);
}

util::Status OAuth2Credential::Merge(const std::string& text, int depth) {
  Json::Value value;
  if (!ParseJsonText(text, /*collect_comments=*/true, &value).ok() || !value.isObject()) {
    util::Status status = util::InvalidArgumentError("Invalid JSON");
    LOG(ERROR) << status.ToString();
    return status;
  }
  return MergeValue(value, depth);
}

util::Status OAuth2Credential::MergeValue(const Json::Value& value, int depth) {
  std::string text;
  if (const Json::Value* member = FindJsonMember(value, "refresh_token")) {
    if (!member->isString()) return util::InvalidArgumentError("Invalid refresh_token");
    VLOG(1) << "Updating refresh token";
    set_refresh_token(member->asString());
  }
  if (const Json::Value* member = FindJsonMember(value, "access_token")) {
    if (!member->isString()) return util::InvalidArgumentError("Invalid access_token");
    set_access_token(member->asString());
    VLOG(1) << "Updating access token";
  }
  const Json::Value* expires_at = FindJsonMember(value, "expires_at");
  if (expires_at == nullptr) expires_at = FindJsonMember(value, "exp");
  if (expires_at != nullptr) {
    if (!ScalarText(*expires_at, &text)) return util::InvalidArgumentError("Invalid expires_at");
    int64_t seconds;
    if (ParseDecimalInt64(text, &seconds)) {
      expiration_.store(seconds);
      VLOG(1) << "Updating access token expiration";
    } else {
      LOG(ERROR) << "Invalid timestamp=[" << text << "]";
    }
  } else if (const Json::Value* expires_in = FindJsonMember(value, "expires_in")) {
    if (!expires_in->isInt64()) return util::InvalidArgumentError("Invalid expires_in");
    const int64_t now_seconds = clock_->WallMicros() / 1000000;
    expiration_.store(SaturatingAdd(now_seconds, expires_in->asInt64()));
    VLOG(1) << "Updating access token expiration";
  }
  if (const Json::Value* email = FindJsonMember(value, "email")) {
    if (!email->isString()) return util::InvalidArgumentError("Invalid email");
    email_ = email->asString();
    const Json::Value* verified = FindJsonMember(value, "email_verified");
    email_verified_ = verified != nullptr && ScalarText(*verified, &text) && text == "true";
  }
  const Json::Value* id_token = FindJsonMember(value, "id_token");
  // The claims of an id token are merged once; an id token inside them is ignored.
  if (id_token == nullptr || depth > 0) return util::Status();
  if (!id_token->isString()) return util::InvalidArgumentError("Invalid id_token");
  const std::string token = id_token->asString();
  const size_t first_dot = token.find('.');
  const size_t second_dot =
      first_dot == std::string::npos ? std::string::npos : token.find('.', first_dot + 1);
  if (second_dot == std::string::npos || token.find('.', second_dot + 1) != std::string::npos) {
    return util::UnknownError("Invalid id_token attribute - not a JWT");
  }
  std::string claims;
  if (!DecodeJwtSegment(token.substr(first_dot + 1, second_dot - first_dot - 1), &claims)) {
    return util::UnknownError("id_token claims not base-64 encoded");
  }
  return Merge(claims, depth + 1);
}

std::unique_ptr<DataReader> OAuth2Credential::MakeJsonReader() const {
  const std::string access = access_token();
  const std::string refresh = refresh_token();
  const int64_t expiration = expiration_.load();
  std::string json = "{";
  if (!access.empty()) AppendMember("access_token", access, &json);
  if (!refresh.empty()) AppendMember("refresh_token", refresh, &json);
  if (expiration != kNoExpiration) {
    AppendMember("expires_at", std::to_string(expiration), &json);
  }
  if (!email_.empty()) {
    AppendMember("email", email_, &json);
    AppendMember("email_verified", email_verified_ ? "true" : "false", &json);
  }
  json.push_back('}');
  return MakeOwnedStringReader(std::move(json));
}

util::Status OAuth2Credential::AuthorizeRequest(HttpRequest* request) {
  std::string value;
  {
    std::lock_guard<std::mutex> lock(access_token_mutex_);
    if (access_token_.empty()) return util::Status();
    value = "Bearer " + access_token_;
  }
  // A bearer token travels only over TLS.
  if (util::ParsedUrl(request->url()).scheme() != "https") {
    return util::FailedPreconditionError("Refusing to send a bearer token to a non-https URL");
  }
  util::Status valid = CheckHeaderValue(value);
  if (!valid.ok()) return valid;
  request->AddHeader(kAuthorizationHeader, value);
  return util::Status();
}

}  // namespace cloud
}  // namespace vasko
