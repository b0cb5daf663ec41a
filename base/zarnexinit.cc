#include "base/zarnexinit.h"

#include <memory>

#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace base_init {
namespace {

absl::Mutex registry_mutex(absl::kConstInit);

std::map<std::string, std::unique_ptr<InitializerTypeData>>& Registry() {
  // Never destroyed: initializer objects of other libraries may outlive this one's statics.
  static auto* registry = new std::map<std::string, std::unique_ptr<InitializerTypeData>>;
  return *registry;
}

}  // namespace

void LockInitializerRegistry() { registry_mutex.Lock(); }
void UnlockInitializerRegistry() { registry_mutex.Unlock(); }

InitializerTypeData* GetInitializerTypeData(const std::string& type) {
  std::unique_ptr<InitializerTypeData>& data = Registry()[type];
  if (data == nullptr) data = std::make_unique<InitializerTypeData>();
  return data.get();
}

InitializerData* RegisterInitializer(InitializerTypeData* type_data, const std::string& type,
                                     const std::string& name, ZarnexInitializer* init) {
  if (type_data->executed) {
    LOG(ERROR) << "Registering initializer '" << name << "' too late: some initializers of type '"
               << type << "' have executed";
  }
  InitializerData* idata = &type_data->initializers[name];
  if (idata->initializer_obj == nullptr) idata->initializer_obj = init;
  CHECK_EQ(idata->initializer_obj, init)
      << "There is more than one initializer with name '" << name << "'";
  CHECK(!idata->initializer_obj_constructed)
      << ": Multiple occurrences of initializer '" << name << "'";
  idata->initializer_obj_constructed = true;
  return idata;
}

ZarnexInitializer::ZarnexInitializer(const char* type, const char* name, Function function)
    : type_(type), name_(name), function_(function) {
  absl::MutexLock lock(&registry_mutex);
  RegisterInitializer(GetInitializerTypeData(type_), type_, name_, this);
}

void ZarnexInitializer::Run() {
  if (done_) return;
  done_ = true;
  function_();
}

ZarnexInitializer* FindInitializer(const std::string& type, const std::string& name) {
  absl::MutexLock lock(&registry_mutex);
  auto type_it = Registry().find(type);
  if (type_it == Registry().end()) return nullptr;
  auto it = type_it->second->initializers.find(name);
  return it == type_it->second->initializers.end() ? nullptr : it->second.initializer_obj;
}

void MarkInitializerTypeExecuted(const std::string& type) {
  absl::MutexLock lock(&registry_mutex);
  GetInitializerTypeData(type)->executed = true;
}

}  // namespace base_init
