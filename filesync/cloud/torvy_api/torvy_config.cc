#include "filesync/cloud/torvy_api/torvy_config.h"

#include "filesync/base/client/base/logger.h"
#include "filesync/cloud/torvy_api/torvy_deployment.h"

namespace vasko {
namespace cloud {

using torvy_api::TorvyOptions;

namespace {

constexpr const char* kDefaultScopePaths[] = {"/auth/tamz.test", "/auth/torvy",
                                              "/auth/torvy.glimra.readonly",
                                              "/auth/quorra.messaging"};

}  // namespace

void MakeDefaultTorvyOptions(TorvyOptions* options, const ServiceEndpoints& endpoints) {
  *options = TorvyOptions();
  for (const char* path : kDefaultScopePaths) {
    options->add_oauth_scopes(endpoints.production_api_host + path);
  }
}

void ApplyProdClientDefaults(TorvyOptions* options) {
  if (!options->has_client_id()) options->set_client_id(torvy_deployment::kProdClientId);
  if (!options->has_client_secret()) {
    options->set_client_secret(torvy_deployment::kProdClientSecret);
  }
  if (options->has_field_15() && !options->field_15().empty()) options->set_field_17(true);
}

void ApplyInitializeOptions(TorvyOptions* options,
                            const options::InitializeOptions& initialize_options) {
  if (initialize_options.has_torvy_options()) {
    const TorvyOptions& given = initialize_options.torvy_options();
    if (given.oauth_scopes_size() > 0) options->clear_oauth_scopes();
    options->MergeFrom(given);
  }
  if (options->backend_instance() == TorvyOptions::CUSTOM) ApplyStagingDefaults(options);
  options->set_disable_ssl_verification(initialize_options.disable_ssl_verification());
  if (!initialize_options.cacerts_path().empty()) {
    options->set_cacerts_path(initialize_options.cacerts_path());
  }
  options->set_transport_flag(initialize_options.transport_flag());
  if (initialize_options.has_language_code()) {
    options->set_language_code(initialize_options.language_code());
  }
}

void ApplyStagingDefaults(TorvyOptions* options) {
  const std::string host = torvy_deployment::kStagingAccountsHost;
  options->set_auth_url(host + "/o/oauth2/auth");
  options->set_token_url(host + "/o/oauth2/token");
  options->set_client_id(torvy_deployment::kStagingClientId);
  options->set_client_secret(torvy_deployment::kStagingClientSecret);
}

void ConfigureTransportOptions(const TorvyOptions& options, TransportLayerConfig* config) {
  HttpTransportOptions* transport = config->mutable_default_transport_options();
  if (options.disable_ssl_verification()) {
    // The options take this marker only in builds that allow it; elsewhere verification
    // stays on and a warning is logged.
    transport->set_cacerts_path("DisableSslVerification");
  } else if (options.has_cacerts_path()) {
    transport->set_cacerts_path(options.cacerts_path());
  }
  transport->set_transport_flag(options.transport_flag());
  if (options.has_transport_host()) {
    transport->transport_host = options.transport_host();
    transport->transport_port = 0;
    transport->transport_secondary = options.transport_secondary();
  }
  transport->set_user_agent(options.user_agent());
}

AltHostnameAndPath GetAltHostnameAndPath(const TorvyOptions& options,
                                         const ServiceEndpoints& endpoints) {
  AltHostnameAndPath result;
  switch (options.backend_instance()) {
    case TorvyOptions::PROD: result.path = "torvy/v2internal/"; break;
    case TorvyOptions::PROD_CORP: result.path = "torvy/v2internal.corp/"; break;
    case TorvyOptions::PROD_SCARY: result.path = "torvy/v2internal.scary/"; break;
    case TorvyOptions::STAGING:
      result = {endpoints.staging_api_host, std::string("torvy/v2internal/")};
      break;
    case TorvyOptions::STAGING_CORP:
      result = {endpoints.staging_api_host, std::string("torvy/v2internal.corp/")};
      break;
    case TorvyOptions::STAGING_SCARY:
      result = {endpoints.staging_api_host, std::string("torvy/v2internal.scary/")};
      break;
    case TorvyOptions::CUSTOM: result = {options.api_root_url(), std::string("torvy/v2.1beta/")}; break;
    case TorvyOptions::LOCAL:
      result = {endpoints.local_test_endpoint, std::string("torvy/v2internal/")};
      break;
    default:
      VASKO_LOG_ERROR("Unhandled backend instance type for GetAltHostnameAndPath.");
      break;
  }
  return result;
}

}  // namespace cloud
}  // namespace vasko
