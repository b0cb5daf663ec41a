// The REST cloud store over the Java transport, with `sink` playing Java's side, for the
// exchange tests and benchmarks that drive whole transfers through the binding. It talks to
// a placeholder staging host that nothing answers but the sink, with a fixed access token.
// Spool files of held and staged bodies go to `spill_dir`. Call Initialize before use.
#ifndef FILESYNC_JNI_TESTING_REST_STORE_OVER_JAVA_H_
#define FILESYNC_JNI_TESTING_REST_STORE_OVER_JAVA_H_

#include <memory>
#include <string>
#include <utility>

#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/jni/client/jni/java_cloud_store.h"

namespace vasko {

inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeRestStoreOverJava(
    std::shared_ptr<HttpContextSink> sink, const std::string& spill_dir,
    cloud::TorvyOptionsHolder* holder) {
  auto config = std::make_unique<cloud::TransportLayerConfig>();
  cloud::HttpTransportOptions options = config->default_transport_options();
  options.set_body_spill_dir(spill_dir);
  auto transport = std::make_unique<JavaHttpTransport>(options, std::move(sink), nullptr);
  auto credential = std::make_unique<cloud::OAuth2Credential>();
  credential->set_access_token("tok");
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  endpoints.staging_api_host = "https://127.0.0.1:1/";
  torvy_api::TorvyOptions torvy_options;
  torvy_options.set_backend_instance(torvy_api::TorvyOptions::STAGING);
  return cloud::TorvyV2CloudStore::Create(torvy_options, std::move(config), std::move(transport),
                                          std::move(credential), holder, nullptr, endpoints);
}

}  // namespace vasko

#endif  // FILESYNC_JNI_TESTING_REST_STORE_OVER_JAVA_H_
