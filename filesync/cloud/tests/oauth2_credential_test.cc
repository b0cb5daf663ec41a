/*
 * Checks how an OAuth2 credential takes its fields from JSON, works out its expiry, writes itself
 * back as JSON and puts a bearer header on requests. Update changes the fields the text provides
 * on top of what is held, while Load resets the credential before it reads. Expiry given as a
 * duration is counted from a fake clock, which the fixture sets to a fixed second before each
 * test. Requests are created only to be authorized and inspected, and none is executed.
 */
#include <string>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/tests/log_capture.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

std::string JsonOf(const OAuth2Credential& credential) {
  std::string text;
  credential.MakeJsonReader()->ReadRestToString(&text);
  return text;
}

// Standard Base64 differs from the URL form in two characters, so + becomes - and / becomes _.
// Padding is kept or cut as the caller asks.
std::string Base64Url(const std::string& bytes, bool padded) {
  std::string text = testing::Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // Cuts from just behind the last character that is not =. For "YQ==" that character is at index
  // 1, so erasing from 2 leaves "YQ". Text without padding erases nothing.
  if (!padded) text.erase(text.find_last_not_of('=') + 1);
  return text;
}

class OAuth2CredentialTest : public ::testing::Test {
 protected:
  // The clock takes microseconds. The int64_t factor makes the product, 1.7 * 10^15, be computed
  // in 64 bits, since it would overflow a 32-bit int.
  void SetUp() override { clock_.SetWallMicros(int64_t{1700000000} * 1000000); }
  util::Status Update(const std::string& text) {
    return credential_.Update(MakeOwnedStringReader(text).get());
  }

  FakeClock clock_;
  // The credential is given the clock's address, so clock_ must be declared first: it is then
  // built before the credential and destroyed after it.
  OAuth2Credential credential_{&clock_};
};

TEST_F(OAuth2CredentialTest, FreshCredentialAuthorizesNothing) {
  testing::LoopbackTransport transport(HttpTransportOptions(), "");
  auto request = transport.NewHttpRequest(kHttpGet);
  request->set_url("https://api.example/x");
  // Having no token is not an error: the call succeeds and simply adds no header.
  EXPECT_TRUE(credential_.AuthorizeRequest(request.get()).ok());
  EXPECT_EQ(request->FindHeader(kAuthorizationHeader), nullptr);
  EXPECT_EQ(JsonOf(credential_), "{}");
  EXPECT_EQ(credential_.type(), "OAuth2");
}

TEST_F(OAuth2CredentialTest, BearerTokenGoesOnlyToHttps) {
  ASSERT_TRUE(Update(R"({"access_token": "tok"})").ok());
  testing::LoopbackTransport transport(HttpTransportOptions(), "");
  auto secure = transport.NewHttpRequest(kHttpGet);
  secure->set_url("https://api.example/x");
  EXPECT_TRUE(credential_.AuthorizeRequest(secure.get()).ok());
  ASSERT_NE(secure->FindHeader("authorization"), nullptr);
  EXPECT_EQ(*secure->FindHeader("authorization"), "Bearer tok");
  auto plain = transport.NewHttpRequest(kHttpGet);
  plain->set_url("http://api.example/x");
  // Over plain http the call fails and leaves the request without the header, so the token is not
  // sent in the open.
  EXPECT_EQ(credential_.AuthorizeRequest(plain.get()).error_code(),
            util::error::FAILED_PRECONDITION);
  EXPECT_EQ(plain->FindHeader(kAuthorizationHeader), nullptr);
}

TEST_F(OAuth2CredentialTest, TokenWithLineBreakIsNotPutInAHeader) {
  // The doubled backslashes reach the JSON parser as \r\n escapes, so the stored token holds a
  // real line break. Update accepts it; the refusal comes when a header is to be made from it,
  // where the break would start a second header line.
  ASSERT_TRUE(Update("{\"access_token\": \"tok\\r\\nX-Evil: 1\"}").ok());
  testing::LoopbackTransport transport(HttpTransportOptions(), "");
  auto request = transport.NewHttpRequest(kHttpGet);
  request->set_url("https://api.example/x");
  EXPECT_EQ(credential_.AuthorizeRequest(request.get()).error_code(),
            util::error::INVALID_ARGUMENT);
  EXPECT_EQ(request->FindHeader(kAuthorizationHeader), nullptr);
}

TEST_F(OAuth2CredentialTest, ExpiryPrecedence) {
  struct Case {
    const char* json;
    int64_t expiration;
  };
  const int64_t now = 1700000000;
  // expires_at wins over exp, and exp over expires_in. The last is added to the clock, so 3600
  // gives 1700003600. A sum beyond the 64-bit range becomes kNoExpiration, while the large
  // negative duration still fits, at -9223372035154775807.
  const Case cases[] = {
      {R"({"expires_in": 3600})", now + 3600},
      {R"({"expires_at": "100", "exp": 200, "expires_in": 5})", 100},
      {R"({"exp": 200, "expires_in": 5})", 200},
      {R"({"expires_at": 300})", 300},
      {R"({"expires_in": 9223372036854775807})", OAuth2Credential::kNoExpiration},
      {R"({"expires_in": -9223372036854775807})", now - 9223372036854775807},
      {R"({"access_token": "t"})", OAuth2Credential::kNoExpiration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case gets a new credential so that no expiry is carried over from the one before.
    OAuth2Credential credential(&clock_);
    EXPECT_TRUE(credential.Update(MakeOwnedStringReader(c.json).get()).ok());
    EXPECT_EQ(credential.expiration_timestamp_secs(), c.expiration);
  }
}

TEST_F(OAuth2CredentialTest, BadTimestampKeepsTheOldExpiryAndTakesTheTokens) {
  credential_.set_expiration_timestamp_secs(55);
  platform_testing::ClearLogRecords();
  // A string that is not a number is logged and skipped, and the other fields are still taken. An
  // expires_at that is an array fails the whole update instead, as the table of malformed input
  // shows.
  EXPECT_TRUE(Update(R"({"expires_at": "soon", "access_token": "a", "refresh_token": "r"})").ok());
  EXPECT_EQ(credential_.expiration_timestamp_secs(), 55);
  EXPECT_EQ(credential_.access_token(), "a");
  EXPECT_EQ(credential_.refresh_token(), "r");
  EXPECT_TRUE(BaseLogContains("Invalid timestamp=[soon]"));
}

TEST_F(OAuth2CredentialTest, EmailAndVerification) {
  // The flag means nothing without an address, so it is not kept when no email is held.
  EXPECT_TRUE(Update(R"({"email_verified": "true"})").ok());
  EXPECT_EQ(credential_.email(), "");
  EXPECT_FALSE(credential_.email_verified());
  EXPECT_TRUE(Update(R"({"email": "a@b.example", "email_verified": true})").ok());
  EXPECT_EQ(credential_.email(), "a@b.example");
  EXPECT_TRUE(credential_.email_verified());
  // A new address without a flag clears the old one, because the earlier verification was for a
  // different address.
  EXPECT_TRUE(Update(R"({"email": "c@d.example"})").ok());
  EXPECT_FALSE(credential_.email_verified());
  EXPECT_EQ(JsonOf(credential_), R"({"email":"c@d.example","email_verified":"false"})");
}

TEST_F(OAuth2CredentialTest, JsonFormRoundTripsAndEscapes) {
  ASSERT_TRUE(Update(R"({"access_token": "ya29.A-b_c", "refresh_token": "1//r",
                         "expires_at": "1700003600", "email": "u@e.example",
                         "email_verified": "true"})").ok());
  // Timestamps and flags are written as strings and the members come in a fixed order, so the
  // output can be compared as text.
  const std::string json = JsonOf(credential_);
  EXPECT_EQ(json, "{\"access_token\":\"ya29.A-b_c\",\"refresh_token\":\"1//r\","
                  "\"expires_at\":\"1700003600\",\"email\":\"u@e.example\","
                  "\"email_verified\":\"true\"}");
  // A quote or backslash in a token stays inside its string.
  OAuth2Credential odd(&clock_);
  odd.set_access_token("a\"b\\c");
  const std::string odd_json = JsonOf(odd);
  EXPECT_EQ(odd_json, "{\"access_token\":\"a\\\"b\\\\c\"}");
  OAuth2Credential loaded(&clock_);
  ASSERT_TRUE(loaded.Load(MakeOwnedStringReader(odd_json).get()).ok());
  EXPECT_EQ(loaded.access_token(), "a\"b\\c");
}

TEST_F(OAuth2CredentialTest, LoadResetsFirst) {
  ASSERT_TRUE(Update(R"({"access_token": "a", "email": "e@x.example", "expires_at": "5"})").ok());
  // The reset comes before the read, so a failing reader leaves an empty credential and not the
  // old one. The reader's DATA_LOSS is reported as UNKNOWN.
  util::Status status = credential_.Load(MakeFailedReader(util::DataLossError("bad")).get());
  EXPECT_EQ(status.error_code(), util::error::UNKNOWN);
  EXPECT_EQ(status.error_message(), "Invalid credential");
  EXPECT_EQ(credential_.access_token(), "");
  EXPECT_EQ(credential_.email(), "");
  EXPECT_EQ(credential_.expiration_timestamp_secs(), OAuth2Credential::kNoExpiration);
  EXPECT_EQ(JsonOf(credential_), "{}");
}

TEST_F(OAuth2CredentialTest, MalformedInputFailsWithAStatus) {
  struct Case {
    const char* json;
    int32_t code;
    const char* message;
  };
  // A field of the wrong type is INVALID_ARGUMENT and the message names it, whereas an id_token
  // that is a string but unusable is UNKNOWN. A JWT has three parts split by dots, so "a.b" and
  // "a.b.c.d" fail on the count, and "a.!!!.c" passes it but fails to decode. Unlike expires_at,
  // expires_in must be a whole JSON number, so "3600" in quotes is refused.
  const Case cases[] = {
      {"{not json", util::error::INVALID_ARGUMENT, "Invalid JSON"},
      {"{}", util::error::OK, ""},
      {R"({"access_token": {"x": 1}})", util::error::INVALID_ARGUMENT, "Invalid access_token"},
      {R"({"refresh_token": [1]})", util::error::INVALID_ARGUMENT, "Invalid refresh_token"},
      {R"({"expires_at": [1]})", util::error::INVALID_ARGUMENT, "Invalid expires_at"},
      {R"({"expires_in": "3600"})", util::error::INVALID_ARGUMENT, "Invalid expires_in"},
      {R"({"expires_in": 1.5})", util::error::INVALID_ARGUMENT, "Invalid expires_in"},
      {R"({"email": 5})", util::error::INVALID_ARGUMENT, "Invalid email"},
      {R"({"id_token": 5})", util::error::INVALID_ARGUMENT, "Invalid id_token"},
      {R"({"id_token": "a.b"})", util::error::UNKNOWN, "Invalid id_token attribute - not a JWT"},
      {R"({"id_token": "a.b.c.d"})", util::error::UNKNOWN,
       "Invalid id_token attribute - not a JWT"},
      {R"({"id_token": "a.!!!.c"})", util::error::UNKNOWN, "id_token claims not base-64 encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    OAuth2Credential credential(&clock_);
    util::Status status = credential.Update(MakeOwnedStringReader(c.json).get());
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
  }
}

TEST_F(OAuth2CredentialTest, IdTokenClaimsInEveryIssuedEncoding) {
  // The sub value makes the two alphabets differ: its bytes 1~? encode to MX4/ in standard Base64
  // and to MX4_ in the URL form.
  const std::string claims = R"({"email": "who@e.example", "email_verified": true, "exp": 1700000999,)"
                             R"( "sub": "1~?>"})";
  for (const std::string& encoded :
       {Base64Url(claims, /*padded=*/false), Base64Url(claims, true), testing::Base64Encode(claims)}) {
    SCOPED_TRACE(encoded);
    OAuth2Credential credential(&clock_);
    // The claims are the middle part of the token, between the header and the signature.
    const std::string json = R"({"access_token": "t", "id_token": "eyJhbGciOiJSUzI1NiJ9.)" +
                             encoded + R"(.c2ln"})";
    EXPECT_TRUE(credential.Update(MakeOwnedStringReader(json).get()).ok());
    EXPECT_EQ(credential.email(), "who@e.example");
    EXPECT_TRUE(credential.email_verified());
    EXPECT_EQ(credential.expiration_timestamp_secs(), 1700000999);
    EXPECT_EQ(credential.access_token(), "t");
  }
}

TEST_F(OAuth2CredentialTest, IdTokenClaimsRecurseOnce) {
  const std::string inner = Base64Url(R"({"email": "inner@e.example"})", false);
  // The outer claims hold both an email and another id_token with a different email. Only the
  // first level is applied, so the nested address must not replace the outer one.
  const std::string outer = Base64Url(
      R"({"email": "outer@e.example", "id_token": "x.)" + inner + R"(.y"})", false);
  EXPECT_TRUE(Update(R"({"id_token": "x.)" + outer + R"(.y"})").ok());
  EXPECT_EQ(credential_.email(), "outer@e.example");
}

TEST_F(OAuth2CredentialTest, RefreshWithoutFlow) {
  EXPECT_EQ(credential_.Refresh().error_message(), "No flow bound.");
  util::Status async;
  // The callback writes to a local by reference and the result is read on the next line, so
  // without a flow it has to run before RefreshAsync returns.
  credential_.RefreshAsync([&](const util::Status& status) { async = status; });
  EXPECT_EQ(async.error_code(), util::error::FAILED_PRECONDITION);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
