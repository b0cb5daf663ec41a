// Test fixture of the service tests that move bytes: a storage stand-in, a client
// service on it (through the loopback TLS transport) and a credential holding "tok".
#ifndef FILESYNC_CLOUD_TESTS_SERVICE_STAND_IN_FIXTURE_H_
#define FILESYNC_CLOUD_TESTS_SERVICE_STAND_IN_FIXTURE_H_

#include <memory>
#include <string>

#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/service/client_service.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {

class ServiceStandInTest : public ::testing::Test {
 protected:
  explicit ServiceStandInTest(std::string service_path) : service_path_(std::move(service_path)) {}

  void SetUp() override {
    std::string error;
    server_ = testing::StorageStandIn::Start(dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    service_ = std::make_unique<ClientService>(server_->HttpsUrl("/"), service_path_,
                                               NewLoopbackTransport());
    credential_.set_flow(&flow_);
    credential_.set_access_token("tok");
  }

  // A new transport to the stand-in that trusts its certificate.
  std::unique_ptr<HttpTransport> NewLoopbackTransport() {
    return std::make_unique<testing::LoopbackTransport>(config_.default_transport_options(),
                                                        server_->certificate_pem());
  }

  const std::string service_path_;
  TempDir dir_;
  // Owns the error handler the transport's options point at.
  TransportLayerConfig config_;
  std::unique_ptr<testing::StorageStandIn> server_;
  std::unique_ptr<ClientService> service_;
  TestRefreshFlow flow_;
  OAuth2Credential credential_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_SERVICE_STAND_IN_FIXTURE_H_
