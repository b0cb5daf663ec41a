// Configuration of the REST client per environment: the built-in defaults of TorvyOptions
// (scopes, production and staging OAuth clients), how the app's start-up options override
// them, how the record fills the transport's options, and the service root and path of
// each back-end environment.
//
// The cloud-store factory calls, in this order: MakeDefaultTorvyOptions,
// ApplyProdClientDefaults, ApplyInitializeOptions, ConfigureTransportOptions; the cloud
// store then asks GetAltHostnameAndPath where its generated client points. The OAuth
// client values are build settings (FILESYNC_TORVY_*) and are never logged.
//
// Pure functions on the caller's records; callable from any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_TORVY_CONFIG_H_
#define FILESYNC_CLOUD_TORVY_API_TORVY_CONFIG_H_

#include <optional>
#include <string>

#include "filesync/base/client/common/url_util.h"
#include "filesync/cloud/transport/http_transport.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {
namespace cloud {

// The message defaults, then the four default scopes under `endpoints`' production root.
void MakeDefaultTorvyOptions(torvy_api::TorvyOptions* options,
                             const ServiceEndpoints& endpoints = ServiceEndpoints::Placeholders());
// Fills an absent client id and secret with the production client; a non-empty field 15
// sets field 17.
void ApplyProdClientDefaults(torvy_api::TorvyOptions* options);
// Merges the start-up options over the record (scopes given there replace the defaults);
// CUSTOM then takes the staging client; fields 52, 57, 68 and 60 of the start-up options
// set the TLS, CA path, transport flag and language fields.
void ApplyInitializeOptions(torvy_api::TorvyOptions* options,
                            const options::InitializeOptions& initialize_options);
// Overwrites the OAuth endpoints and client with the staging client's.
void ApplyStagingDefaults(torvy_api::TorvyOptions* options);
// Fills the default transport options of `config` from the record.
void ConfigureTransportOptions(const torvy_api::TorvyOptions& options, TransportLayerConfig* config);

// Where the generated client points: an absent host keeps its built-in root, an absent
// path its built-in path.
struct AltHostnameAndPath {
  std::optional<std::string> alt_hostname;
  std::optional<std::string> path;
};
// A back end outside 0 to 7 logs one error line and gives {null, null}.
AltHostnameAndPath GetAltHostnameAndPath(
    const torvy_api::TorvyOptions& options,
    const ServiceEndpoints& endpoints = ServiceEndpoints::Placeholders());

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_TORVY_CONFIG_H_
