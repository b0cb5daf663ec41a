// MakeLoopbackRestStore: the REST cloud store of tests, speaking HTTP over loopback TLS to
// a running storage stand-in with the access token "tok", initialized on `executor` (its
// exchanges run there: no transport executor) with a read token bucket of 1 to 100 qps.
// `clock` (null: the real one) times its requests; `initialized` hears Initialize's
// status. Tests only; the caller's thread.
#ifndef FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_
#define FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_

#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace testing_support {

// The same store before Initialize, for callers that initialize it themselves (with a
// read token bucket in their options).
inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeUninitializedLoopbackRestStore(
    cloud::testing::StorageStandIn* server, cloud::TestRefreshFlow* flow,
    cloud::TorvyOptionsHolder* holder, const Clock* clock) {
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  endpoints.staging_api_host = server->HttpsUrl("/");
  endpoints.thumbnail_host = server->HttpsUrl("");
  auto config = std::make_unique<cloud::TransportLayerConfig>();
  auto transport = std::make_unique<cloud::testing::LoopbackTransport>(
      config->default_transport_options(), server->certificate_pem());
  auto credential = std::make_unique<cloud::OAuth2Credential>();
  credential->set_flow(flow);
  credential->set_access_token("tok");
  torvy_api::TorvyOptions torvy_options;
  torvy_options.set_backend_instance(torvy_api::TorvyOptions::STAGING);
  std::shared_ptr<cloud::TorvyV2CloudStore> rest = cloud::TorvyV2CloudStore::Create(
      torvy_options, std::move(config), std::move(transport), std::move(credential), holder,
      nullptr, endpoints);
  if (clock != nullptr) rest->SetClock(clock);
  return rest;
}

inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeLoopbackRestStore(
    cloud::testing::StorageStandIn* server, cloud::TestRefreshFlow* flow,
    cloud::TorvyOptionsHolder* holder, std::shared_ptr<Executor> executor, const Clock* clock,
    std::function<void(Status)> initialized) {
  std::shared_ptr<cloud::TorvyV2CloudStore> rest =
      MakeUninitializedLoopbackRestStore(server, flow, holder, clock);
  options::InitializeOptions cloud_options;
  auto* bucket = cloud_options.mutable_read_token_bucket();
  bucket->set_min_qps(1);
  bucket->set_max_qps(100);
  rest->Initialize(cloud_options, std::set<int32_t>(), false, nullptr, std::move(executor),
                   nullptr, std::move(initialized));
  return rest;
}

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_
