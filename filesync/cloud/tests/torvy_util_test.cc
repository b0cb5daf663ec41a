#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/torvy_api/date_time_util.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using torvy::ds::ExtendedStatus;

class CountingBucket : public TokenBucket {
 public:
  CountingBucket() : TokenBucket(nullptr, 10, 1, nullptr, Clock::Real()) {}
  void IncreaseCapacity() override { ++increases; }
  void DecreaseCapacity() override { ++decreases; }
  int increases = 0;
  int decreases = 0;
};

// A finished response with `http_code` and, unless `body` is null, that body.
std::unique_ptr<HttpResponse> Finished(int http_code, const char* body,
                                       util::Status transport = util::Status()) {
  auto response = std::make_unique<HttpResponse>();
  response->state()->set_http_code(http_code);
  response->state()->set_transport_status(transport);
  response->state()->set_state_code(transport.ok() ? HttpRequestState::COMPLETED
                                                   : HttpRequestState::TRANSPORT_ERROR);
  if (body != nullptr) {
    response->body_writer()->WriteString(body);
    response->set_body_reader(response->body_writer()->ToReader());
  }
  return response;
}

std::string ErrorBody(const std::string& reason, const std::string& message = "") {
  return R"({"error": {"errors": [{"reason": ")" + reason + R"(", "message": ")" + message +
         R"("}]}})";
}

TEST(GetErrorComponentsTest, ClassificationTable) {
  using namespace torvy::ds;  // NOLINT
  struct Case {
    int http_code;
    std::string body;
    Status status;
    int decreases;
  };
  const Case cases[] = {
      {400, ErrorBody("shareOutNotPermittedForContent"), DLP_CANT_MOVE_OUTSIDE_DOMAIN, 0},
      {400, ErrorBody("badRequest"), INVALID_ARGUMENT, 0},
      {400, "", INVALID_ARGUMENT, 0},
      {401, ErrorBody("authError"), AUTH_ERROR, 0},
      {403, "{}", PERMISSION_DENIED, 1},
      {403, ErrorBody("domainPolicy"), DOMAIN_POLICY_DISABLED, 0},
      {403, ErrorBody("quotaExceeded"), QUOTA_EXCEEDED, 1},
      {403, ErrorBody("rateLimitExceeded"), TEMPORARILY_UNAVAILABLE, 1},
      {403, ErrorBody("userRateLimitExceeded"), TEMPORARILY_UNAVAILABLE, 1},
      {403, ErrorBody("teamTorvyFileLimitExceeded"), TT_FILE_LIMIT_EXCEEDED, 0},
      {403, ErrorBody("somethingElse"), PERMISSION_DENIED, 0},
      {404, ErrorBody("notFound"), UNAVAILABLE_RESOURCE, 0},
      {412, "", PRECONDITION_FAILED, 0},
      {416, "", UNAVAILABLE_RANGE, 0},
      {429, "", TEMPORARILY_UNAVAILABLE, 1},
      {500, ErrorBody("responseTooLarge"), RESPONSE_TOO_LARGE_ERROR, 1},
      {500, ErrorBody("backendError"), TEMPORARILY_UNAVAILABLE, 1},
      {503, ErrorBody("transientError", "DIRENTRY_EXISTS: x"), TORVY_CLOUD_STORE_ERROR, 1},
      {503, ErrorBody("transientError", "other"), TEMPORARILY_UNAVAILABLE, 1},
      {503, ErrorBody("backendError", "DIRENTRY_EXISTS:"), TEMPORARILY_UNAVAILABLE, 1},
      {502, "", TEMPORARILY_UNAVAILABLE, 1},
      {599, "", TEMPORARILY_UNAVAILABLE, 1},
      {304, "", TORVY_CLOUD_STORE_ERROR, 0},
      {202, "", TORVY_CLOUD_STORE_ERROR, 0},
      {409, "", TORVY_CLOUD_STORE_ERROR, 0},
      {600, "", TORVY_CLOUD_STORE_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.http_code) + " " + c.body);
    CountingBucket bucket;
    auto response = Finished(c.http_code, c.body.c_str());
    const ExtendedStatus result = GetErrorComponents(response.get(), &bucket);
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.response_code(), c.http_code);
    EXPECT_EQ(bucket.decreases, c.decreases);
    EXPECT_EQ(bucket.increases, 0);
    // The body is left rewound for later readers.
    EXPECT_EQ(response->body_reader()->offset(), 0);
  }
}

TEST(GetErrorComponentsTest, SuccessFeedsTheBucket) {
  for (int code : {200, 201, 204, 206, 308}) {
    CountingBucket bucket;
    auto response = Finished(code, nullptr);
    const ExtendedStatus result = GetErrorComponents(response.get(), &bucket);
    EXPECT_EQ(result.status(), torvy::ds::SUCCESS);
    EXPECT_FALSE(result.has_response_code());
    EXPECT_EQ(bucket.increases, 1);
  }
  EXPECT_FALSE(IsHttpSuccessCode(202));
  auto response = Finished(200, nullptr);
  EXPECT_EQ(GetErrorComponents(response.get(), nullptr).status(), torvy::ds::SUCCESS);
}

// The parts of one batch report to one per-batch guard: the bucket is adjusted once,
// when the guard goes, and a throttled part outweighs any number of successes.
TEST(GetErrorComponentsTest, PartsOfABatchFeedTheBucketOnceThroughTheirGuard) {
  struct Case {
    std::vector<int> codes;
    int increases;
    int decreases;
  };
  const Case cases[] = {
      {{200, 200, 200}, 1, 0},
      {{200, 429, 200}, 0, 1},
      {{404}, 0, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    CountingBucket bucket;
    {
      std::unique_ptr<RateLimitedRequest> guard = RateLimitedRequest::Create(&bucket);
      for (int code : c.codes) {
        auto response = Finished(code, nullptr);
        GetErrorComponents(response.get(), guard.get());
      }
      EXPECT_EQ(bucket.increases + bucket.decreases, 0) << "adjusted before the batch ended";
    }
    EXPECT_EQ(bucket.increases, c.increases) << c.codes.size();
    EXPECT_EQ(bucket.decreases, c.decreases) << c.codes.size();
  }
}

TEST(GetErrorComponentsTest, LastErrorWinsAndDirEntryBecomes409) {
  CountingBucket bucket;
  auto response = Finished(403, R"({"error": {"errors": [{"reason": "quotaExceeded", "message": "q"},
                                   {"reason": "domainPolicy", "message": "d"}]}})");
  ExtendedStatus result = GetErrorComponents(response.get(), &bucket);
  EXPECT_EQ(result.status(), torvy::ds::DOMAIN_POLICY_DISABLED);
  EXPECT_EQ(result.reason(), "domainPolicy");
  EXPECT_EQ(result.message(), "d");
  EXPECT_EQ(bucket.decreases, 0);
  auto dir = Finished(503, ")]}'\n{\"error\": {\"errors\": [{\"reason\": \"transientError\","
                           " \"message\": \"DIRENTRY_EXISTS: dup\"}]}}");
  result = GetErrorComponents(dir.get(), nullptr);
  EXPECT_EQ(result.status(), torvy::ds::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(result.response_code(), 503);
  EXPECT_EQ(dir->http_code(), 409);
}

TEST(GetErrorComponentsTest, MessagesAndFallbacks) {
  auto sink = CapturingLogSink::Install();
  CountingBucket bucket;
  auto no_reader = Finished(403, nullptr);
  ExtendedStatus result = GetErrorComponents(no_reader.get(), &bucket);
  EXPECT_EQ(result.status(), torvy::ds::PERMISSION_DENIED);
  EXPECT_EQ(bucket.decreases, 1);
  EXPECT_EQ(result.message(), StatusFromHttpRequest(*no_reader));
  EXPECT_EQ(result.message().rfind("HTTP 403 (", 0), 0u);
  EXPECT_TRUE(sink->Contains("HTTP 403 response has no body reader."));
  auto reason_only = Finished(400, R"({"error": {"errors": [{"reason": "shareOutNotPermittedForContent"}]}})");
  result = GetErrorComponents(reason_only.get(), nullptr);
  EXPECT_EQ(result.status(), torvy::ds::DLP_CANT_MOVE_OUTSIDE_DOMAIN);
  EXPECT_TRUE(result.has_message());
  EXPECT_EQ(result.message(), "");
  auto deadline = Finished(0, nullptr, util::DeadlineExceededError("took too long"));
  result = GetErrorComponents(deadline.get(), nullptr);
  EXPECT_EQ(result.status(), torvy::ds::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(result.message(), "Network error took too long");
  EXPECT_FALSE(result.has_response_code());
  auto internal = Finished(0, nullptr, util::InternalError("boom"));
  result = GetErrorComponents(internal.get(), nullptr);
  EXPECT_EQ(result.status(), torvy::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(result.message(), "Transport error: boom");
}

TEST(GetErrorComponentsTest, BodiesOfTheWrongShapeFallBack) {
  // Every shape whose JsonCpp access would throw: errors not a list, elements not
  // objects, reason not a string, error not an object.
  for (const char* body : {R"({"error": {"errors": {"reason": "quotaExceeded"}}})",
                           R"({"error": {"errors": ["quotaExceeded", 7, null]}})",
                           R"({"error": {"errors": [{"reason": {"x": 1}, "message": [1]}]}})",
                           R"({"error": "quotaExceeded"})", "[1, 2, 3]", "{", "not json at all",
                           "\xff\xfe{\"error\":"}) {
    SCOPED_TRACE(body);
    auto response = Finished(403, body);
    const ExtendedStatus result = GetErrorComponents(response.get(), nullptr);
    EXPECT_EQ(result.status(), torvy::ds::PERMISSION_DENIED);
    EXPECT_FALSE(result.has_reason());
  }
}

TEST(LogResponseBodyTest, HidesSecretsAndCapsTheBody) {
  auto sink = CapturingLogSink::Install();
  auto response = Finished(500, nullptr);
  response->body_writer()->WriteString(std::string(10000, 'z'));
  response->set_body_reader(response->body_writer()->ToReader());
  LogResponseBody(response.get(),
                  "https://h.example/files?key=SECRETKEY&oauth_token=SECRETTOKEN&monkey=ok");
  bool saw_url = false;
  for (const std::string& line : sink->Messages()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_LT(line.size(), 5000u);
    if (line.find(" when getting https://h.example/files?key=xxx&oauth_token=xxx&monkey=ok") !=
        std::string::npos) {
      saw_url = true;
    }
  }
  EXPECT_TRUE(saw_url);
  EXPECT_TRUE(sink->Contains("[begin response body]"));
  EXPECT_EQ(response->body_reader()->offset(), 0);
}

TEST(StatusFromHttpRequestTest, Texts) {
  auto ok = Finished(404, "");
  EXPECT_EQ(StatusFromHttpRequest(*ok).rfind("HTTP 404 (", 0), 0u);
  auto failed = Finished(0, nullptr, util::UnavailableError("refused"));
  EXPECT_EQ(StatusFromHttpRequest(*failed), "Transport error: refused");
}

TEST(GenerateSorvikFieldNameTest, Table) {
  struct Case {
    std::set<int32_t> fields;
    bool response_level;
    std::string names;
  };
  const Case cases[] = {
      {{}, false, "kind"},
      {{}, true, "kind"},
      {{2, 111}, false, "kind,title"},
      {{2, 111}, true, "kind,spellResponse"},
      {{18, 120}, false, "kind,alternateLink,alternateLink"},
      {{14}, false, "kind,owners/id,owners/displayName,owners/picture/url,owners/emailAddress"},
      {{15, 17, 1002, 1003, 0, -5, 5000}, false, "kind"},
      {{128, 84}, false, "kind,templateData(description,category,galleryState),"
                         "lastViewedByMeDate,createdDate"},
      {{112, 1004, 111}, true, "kind,spellResponse,suggestedNlpQueries"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GenerateSorvikFieldName(c.fields, c.response_level), c.names);
  }
  EXPECT_EQ(GenerateSorvikItemFieldNames({1, 111}), "kind,parents/id");
  EXPECT_EQ(GenerateSorvikResponseFieldNames({1, 111}), "kind,spellResponse");
}

TEST(GenerateSorvikFieldNameTest, DeprecatedPermissionsAreLoggedAndSkipped) {
  auto sink = CapturingLogSink::Install();
  EXPECT_EQ(GenerateSorvikFieldName({40}, false), "kind");
  EXPECT_TRUE(sink->Contains("file.permissions is deprecated. Use permissionsSummary"));
}

TEST(MillisToDateTimeTest, Table) {
  struct Case {
    int64_t millis;
    int64_t seconds;
    int32_t micros;
  };
  // Past 2038-01-19T03:14:07Z the seconds no longer fit 32 bits: they must not wrap where
  // the C library's time_t is that narrow.
  for (const Case& c : {Case{0, 0, 0}, Case{1500, 1, 500000}, Case{999, 0, 999000},
                        Case{1700000000123, 1700000000, 123000},
                        Case{2147483647999, 2147483647, 999000},
                        Case{2147483648000, 2147483648, 0},
                        Case{4294967296001, 4294967296, 1000},
                        Case{253402300799999, 253402300799, 999000},
                        Case{INT64_MAX, INT64_MAX / 1000, 807000}}) {
    SCOPED_TRACE(c.millis);
    const util::DateTime time = MillisToDateTime(c.millis);
    EXPECT_TRUE(time.is_valid());
    EXPECT_EQ(time.seconds(), c.seconds);
    EXPECT_EQ(time.microseconds(), c.micros);
  }
  EXPECT_EQ(MillisToDateTime(2147483648000).ToString(), "2038-01-19T03:14:08.000Z");
  EXPECT_EQ(MillisToDateTime(253402300799999).ToString(), "9999-12-31T23:59:59.999Z");
  for (int64_t negative : {int64_t{-1}, int64_t{-1000}, INT64_MIN}) {
    const util::DateTime time = MillisToDateTime(negative);
    EXPECT_FALSE(time.is_valid());
    EXPECT_EQ(time.seconds(), -1);
    EXPECT_EQ(time.microseconds(), 0);
  }
  EXPECT_EQ(MillisToDateTime(1500).ToString(), "1970-01-01T00:00:01.500Z");
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
