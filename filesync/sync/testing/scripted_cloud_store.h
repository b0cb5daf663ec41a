// Test support: a scripted ThrottledCloudStore. It records every mutation call by kind
// and answers at once with the scripted response, or keeps the callback until the test
// answers it. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_CLOUD_STORE_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_CLOUD_STORE_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/client/sync/cloud_store.h"

namespace vasko {
namespace testing_support {

class ScriptedCloudStore : public ThrottledCloudStore {
 public:
  ScriptedCloudStore() : ThrottledCloudStore(nullptr, nullptr, nullptr, nullptr, Clock::Real()) {}

  void Initialize(const options::InitializeOptions&, const std::set<int32_t>&, bool,
                  PlatformDelegate*, std::shared_ptr<Executor>, std::shared_ptr<Executor>,
                  StatusCallback callback) override {
    callback(Status::SUCCESS);
  }
  void Shutdown() override {}
  void Create(const MutateItemRequest& r, MutateCallback c) override { Call("Create", r, c); }
  void Copy(const MutateItemRequest& r, MutateCallback c) override { Call("Copy", r, c); }
  void Update(const MutateItemRequest& r, MutateCallback c) override { Call("Update", r, c); }
  void Delete(const MutateItemRequest& r, MutateCallback c) override { Call("Delete", r, c); }
  void Remove(const MutateItemRequest& r, MutateCallback c) override { Call("Remove", r, c); }
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest&, WorkspaceCallback c) override {
    calls.push_back("CreateWorkspace");
    c(torvy::ds::MutateWorkspaceResponse());
  }
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest&, WorkspaceCallback c) override {
    calls.push_back("UpdateWorkspace");
    c(torvy::ds::MutateWorkspaceResponse());
  }
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest&, WorkspaceCallback c) override {
    calls.push_back("DeleteWorkspace");
    c(torvy::ds::MutateWorkspaceResponse());
  }

  torvy::ds::MutateItemResponse response;
  bool answer_later = false;
  std::vector<std::string> calls;
  std::vector<MutateCallback> pending;

 private:
  void Call(const char* name, const MutateItemRequest&, const MutateCallback& callback) {
    calls.push_back(name);
    if (answer_later) {
      pending.push_back(callback);
      return;
    }
    callback(response);
  }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_CLOUD_STORE_H_
