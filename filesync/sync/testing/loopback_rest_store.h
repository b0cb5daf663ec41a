// MakeLoopbackRestStore: the REST cloud store of tests, speaking HTTP over loopback TLS to
// a running storage stand-in with the access token "tok", initialized on `executor` (its
// exchanges run there: no transport executor) with a read token bucket of 1 to 100 qps.
// `clock` (null: the real one) times its requests; `initialized` hears Initialize's
// status. MakeOffThreadRestStore builds the same store as the phone runs it: over a
// transport that answers on threads of its own, wrapped in the cross-thread decorator
// whose wrapped calls run on a transport executor. Tests only; the caller's thread.
#ifndef FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_
#define FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_

#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/off_thread_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace testing_support {

// The same store before Initialize, for callers that initialize it themselves (with a
// read token bucket in their options).
// `off_thread` (when not null) receives the off-thread transport the store speaks
// through; else the store speaks through a LoopbackTransport.
inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeUninitializedLoopbackRestStore(
    cloud::testing::StorageStandIn* server, cloud::TestRefreshFlow* flow,
    cloud::TorvyOptionsHolder* holder, const Clock* clock,
    cloud::testing::OffThreadTransport** off_thread = nullptr) {
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  endpoints.staging_api_host = server->HttpsUrl("/");
  endpoints.thumbnail_host = server->HttpsUrl("");
  auto config = std::make_unique<cloud::TransportLayerConfig>();
  std::unique_ptr<cloud::HttpTransport> transport;
  if (off_thread != nullptr) {
    auto answering = std::make_unique<cloud::testing::OffThreadTransport>(
        config->default_transport_options(), server->certificate_pem());
    *off_thread = answering.get();
    transport = std::move(answering);
  } else {
    transport = std::make_unique<cloud::testing::LoopbackTransport>(
        config->default_transport_options(), server->certificate_pem());
  }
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

inline options::InitializeOptions LoopbackRestStoreOptions() {
  options::InitializeOptions cloud_options;
  auto* bucket = cloud_options.mutable_read_token_bucket();
  bucket->set_min_qps(1);
  bucket->set_max_qps(100);
  return cloud_options;
}

inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeLoopbackRestStore(
    cloud::testing::StorageStandIn* server, cloud::TestRefreshFlow* flow,
    cloud::TorvyOptionsHolder* holder, std::shared_ptr<Executor> executor, const Clock* clock,
    std::function<void(Status)> initialized) {
  std::shared_ptr<cloud::TorvyV2CloudStore> rest =
      MakeUninitializedLoopbackRestStore(server, flow, holder, clock);
  rest->Initialize(LoopbackRestStoreOptions(), std::set<int32_t>(), false, nullptr,
                   std::move(executor), nullptr, std::move(initialized));
  return rest;
}

// `executor` is the task executor (the engine's), `transport_executor` another thread's;
// `off_thread` receives the transport.
inline std::shared_ptr<cloud::TorvyV2CloudStore> MakeOffThreadRestStore(
    cloud::testing::StorageStandIn* server, cloud::TestRefreshFlow* flow,
    cloud::TorvyOptionsHolder* holder, std::shared_ptr<Executor> executor,
    std::shared_ptr<Executor> transport_executor, const Clock* clock,
    cloud::testing::OffThreadTransport** off_thread, std::function<void(Status)> initialized) {
  std::shared_ptr<cloud::TorvyV2CloudStore> rest =
      MakeUninitializedLoopbackRestStore(server, flow, holder, clock, off_thread);
  rest->Initialize(LoopbackRestStoreOptions(), std::set<int32_t>(), false, nullptr,
                   std::move(executor), std::move(transport_executor), std::move(initialized));
  return rest;
}

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_LOOPBACK_REST_STORE_H_
