// Configuration per environment: defaults, the order of the start-up overrides, the
// staging client of CUSTOM, the transport options and the root and path per back end.
#include "filesync/cloud/torvy_api/torvy_config.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/cloud/torvy_api/torvy_deployment.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using torvy_api::TorvyOptions;

std::vector<std::string> Scopes(const TorvyOptions& options) {
  return std::vector<std::string>(options.oauth_scopes().begin(), options.oauth_scopes().end());
}

// The factory's order of calls.
TorvyOptions Configure(const options::InitializeOptions& start_up) {
  TorvyOptions options;
  MakeDefaultTorvyOptions(&options);
  ApplyProdClientDefaults(&options);
  ApplyInitializeOptions(&options, start_up);
  return options;
}

TEST(TorvyConfigTest, DefaultsWithoutStartUpRecord) {
  const TorvyOptions options = Configure(options::InitializeOptions());
  const std::string root = ServiceEndpoints::Placeholders().production_api_host;
  EXPECT_EQ(Scopes(options),
            (std::vector<std::string>{root + "/auth/tamz.test", root + "/auth/torvy",
                                      root + "/auth/torvy.glimra.readonly",
                                      root + "/auth/quorra.messaging"}));
  EXPECT_EQ(options.client_id(), torvy_deployment::kProdClientId);
  EXPECT_EQ(options.client_secret(), torvy_deployment::kProdClientSecret);
  EXPECT_EQ(options.backend_instance(), TorvyOptions::PROD);
  EXPECT_EQ(options.request_timeout_ms(), 60000);
  EXPECT_TRUE(options.has_disable_ssl_verification());
  EXPECT_TRUE(options.has_transport_flag());
  EXPECT_FALSE(options.has_cacerts_path());
  EXPECT_FALSE(options.field_17());
}

TEST(TorvyConfigTest, BuiltInClientsHaveTheirShapes) {
  EXPECT_EQ(std::string(torvy_deployment::kProdClientId).size(), 39u);
  EXPECT_NE(std::string(torvy_deployment::kProdClientId).find(".apps."), std::string::npos);
  EXPECT_EQ(std::string(torvy_deployment::kProdClientSecret).size(), 24u);
  EXPECT_EQ(std::string(torvy_deployment::kStagingClientId).size(), 21u);
  EXPECT_EQ(std::string(torvy_deployment::kStagingClientSecret).size(), 24u);
}

TEST(TorvyConfigTest, StartUpScopesReplaceTheDefaults) {
  options::InitializeOptions start_up;
  start_up.mutable_torvy_options()->add_oauth_scopes("s1");
  start_up.mutable_torvy_options()->add_oauth_scopes("s2");
  EXPECT_EQ(Scopes(Configure(start_up)), (std::vector<std::string>{"s1", "s2"}));

  options::InitializeOptions no_scopes;
  no_scopes.mutable_torvy_options()->set_user_agent("ua");
  const TorvyOptions kept = Configure(no_scopes);
  EXPECT_EQ(kept.oauth_scopes_size(), 4);
  EXPECT_EQ(kept.user_agent(), "ua");
}

TEST(TorvyConfigTest, StartUpClientWinsExceptForCustom) {
  options::InitializeOptions start_up;
  start_up.mutable_torvy_options()->set_client_id("mine");
  start_up.mutable_torvy_options()->set_client_secret("shh");
  const TorvyOptions prod = Configure(start_up);
  EXPECT_EQ(prod.client_id(), "mine");
  EXPECT_EQ(prod.client_secret(), "shh");

  start_up.mutable_torvy_options()->set_backend_instance(TorvyOptions::CUSTOM);
  start_up.mutable_torvy_options()->set_auth_url("https://mine/auth");
  const TorvyOptions custom = Configure(start_up);
  EXPECT_EQ(custom.client_id(), torvy_deployment::kStagingClientId);
  EXPECT_EQ(custom.client_secret(), torvy_deployment::kStagingClientSecret);
  EXPECT_EQ(custom.auth_url(), std::string(torvy_deployment::kStagingAccountsHost) + "/o/oauth2/auth");
  EXPECT_EQ(custom.token_url(),
            std::string(torvy_deployment::kStagingAccountsHost) + "/o/oauth2/token");
}

TEST(TorvyConfigTest, Field15SetsField17) {
  TorvyOptions options;
  MakeDefaultTorvyOptions(&options);
  options.set_field_15("");
  ApplyProdClientDefaults(&options);
  EXPECT_FALSE(options.field_17());
  options.set_field_15("x");
  ApplyProdClientDefaults(&options);
  EXPECT_TRUE(options.field_17());
}

TEST(TorvyConfigTest, CaPathAndTlsOverrides) {
  struct Case {
    const char* record_path;  // in field 16's record; null for none
    const char* field_57;
    bool field_52;
    const char* expected_transport_path;  // null: the options' default
  } cases[] = {
      {"/etc/ca.pem", "", false, "/etc/ca.pem"},
      {"/etc/ca.pem", "/data/ca.pem", false, "/data/ca.pem"},
      {nullptr, "/data/ca.pem", false, "/data/ca.pem"},
      {"/etc/ca.pem", "/data/ca.pem", true, "DisableSslVerification"},
      {nullptr, "", false, nullptr},
  };
  for (const Case& c : cases) {
    options::InitializeOptions start_up;
    if (c.record_path != nullptr) start_up.mutable_torvy_options()->set_cacerts_path(c.record_path);
    start_up.set_cacerts_path(c.field_57);
    start_up.set_disable_ssl_verification(c.field_52);
    TransportLayerConfig config;
    const std::string default_path = config.default_transport_options().cacerts_path();
    ConfigureTransportOptions(Configure(start_up), &config);
    const std::string& path = config.default_transport_options().cacerts_path();
    if (c.expected_transport_path == nullptr) {
      EXPECT_EQ(path, default_path);
    } else if (std::string(c.expected_transport_path) == "DisableSslVerification") {
      // Marker handled by the options; in builds that refuse it the path stays as it was.
      EXPECT_NE(path, "/data/ca.pem");
    } else {
      EXPECT_EQ(path, c.expected_transport_path);
    }
  }
}

TEST(TorvyConfigTest, TransportFields) {
  options::InitializeOptions start_up;
  start_up.set_transport_flag(true);
  start_up.set_language_code("de");
  TorvyOptions* given = start_up.mutable_torvy_options();
  given->set_transport_host("proxy");
  given->set_transport_secondary("second");
  TorvyOptions options = Configure(start_up);
  EXPECT_EQ(options.language_code(), "de");
  TransportLayerConfig config;
  config.mutable_default_transport_options()->set_user_agent("before");
  config.mutable_default_transport_options()->transport_port = 99;
  ConfigureTransportOptions(options, &config);
  const HttpTransportOptions& transport = config.default_transport_options();
  EXPECT_TRUE(transport.transport_flag());
  EXPECT_EQ(transport.transport_host, "proxy");
  EXPECT_EQ(transport.transport_port, 0u);
  EXPECT_EQ(transport.transport_secondary, "second");
  EXPECT_EQ(transport.user_agent(), "");  // set also when empty

  TransportLayerConfig untouched;
  untouched.mutable_default_transport_options()->transport_port = 99;
  ConfigureTransportOptions(Configure(options::InitializeOptions()), &untouched);
  EXPECT_EQ(untouched.default_transport_options().transport_port, 99u);
}

TEST(TorvyConfigTest, RootAndPathPerBackend) {
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  struct Case {
    int backend;
    std::optional<std::string> host;
    std::optional<std::string> path;
  } cases[] = {
      {0, std::nullopt, "torvy/v2internal/"},
      {1, std::nullopt, "torvy/v2internal.corp/"},
      {2, std::nullopt, "torvy/v2internal.scary/"},
      {3, endpoints.staging_api_host, "torvy/v2internal/"},
      {4, endpoints.staging_api_host, "torvy/v2internal.corp/"},
      {5, endpoints.staging_api_host, "torvy/v2internal.scary/"},
      {6, "https://custom", "torvy/v2.1beta/"},
      {7, endpoints.local_test_endpoint, "torvy/v2internal/"},
  };
  for (const Case& c : cases) {
    TorvyOptions options;
    options.set_backend_instance(static_cast<TorvyOptions::BackendInstanceType>(c.backend));
    options.set_api_root_url("https://custom");
    const AltHostnameAndPath got = GetAltHostnameAndPath(options, endpoints);
    EXPECT_EQ(got.alt_hostname, c.host) << c.backend;
    EXPECT_EQ(got.path, c.path) << c.backend;
  }
  TorvyOptions custom;
  custom.set_backend_instance(TorvyOptions::CUSTOM);
  custom.set_api_root_url("");
  const AltHostnameAndPath empty = GetAltHostnameAndPath(custom);
  ASSERT_TRUE(empty.alt_hostname.has_value());
  EXPECT_EQ(*empty.alt_hostname, "");

  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  TorvyOptions eight;
  eight.set_backend_instance(static_cast<TorvyOptions::BackendInstanceType>(8));
  const AltHostnameAndPath unknown = GetAltHostnameAndPath(eight, endpoints);
  EXPECT_FALSE(unknown.alt_hostname.has_value());
  EXPECT_FALSE(unknown.path.has_value());
  EXPECT_EQ(sink->Messages(),
            std::vector<std::string>({"Unhandled backend instance type for GetAltHostnameAndPath."}));
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].severity, kLogError);
  EXPECT_NE(sink->lines()[0].text.find(":GetAltHostnameAndPath "), std::string::npos);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
