#include "filesync/jni/client/jni/jni_vasko.h"

#include <android/log.h>

#include <utility>

#include "filesync/api/vasko_impl.h"
#include "filesync/jni/client/jni/callback_adapters.h"
#include "filesync/jni/client/jni/java_platform_delegate.h"
#include "filesync/store/client/common/sqlite_local_store.h"

namespace vasko {

int JniLogSink::PriorityForLevel(int32_t level) {
  if (level == 0) return ANDROID_LOG_DEBUG;
  if (level == 2) return ANDROID_LOG_ERROR;
  return ANDROID_LOG_INFO;
}

void JniLogSink::Write(int32_t severity, std::unique_ptr<char[]> message) {
  __android_log_print(PriorityForLevel(severity), "Vasko", "%s\n", message.get());
}

JniVasko::JniVasko(std::unique_ptr<JavaGlobalRef> platform_delegate,
                   std::shared_ptr<JniLogSink> sink)
    : platform_delegate_(std::move(platform_delegate)), log_sink_(std::move(sink)) {}

JniVasko::~JniVasko() {
  // The core's threads must not outlive what they work on: a core not shut down by Java
  // is shut down here, before the handle's shares go.
  if (vasko_ != nullptr && !vasko_->HasShutdown()) vasko_->Shutdown();
  log_sink_.reset();
  platform_delegate_.reset();
  local_store_.reset();
  vasko_.reset();
}

void JniVasko::Initialize(const options::InitializeOptions& options,
                          std::shared_ptr<CloudStore> cloud_store, SharedJavaRef callback) {
  auto answer = MakeStatusAdapter(std::move(callback), JavaMethod::kInitializeCallback);
  if (vasko_ != nullptr || platform_delegate_ == nullptr) {
    // Initialized before, or the factory was given no delegate object.
    answer(Status::GENERIC_ERROR);
    return;
  }
  local_store_ = SqliteStoreImpl::Create(std::string(), nullptr, nullptr, nullptr);
  auto platform = std::make_shared<JavaPlatformDelegate>(std::move(platform_delegate_));

  VaskoFactoryOptions factory_options;
  factory_options.platform_delegate = platform;
  factory_options.local_store = local_store_;
  factory_options.cloud_store = std::move(cloud_store);
  factory_options.use_background_thread = true;
  factory_options.deliver_notifications_on_executor = true;
  vasko_ = Vasko::Create(factory_options);
  if (vasko_ == nullptr) {
    answer(Status::GENERIC_ERROR);
    return;
  }
  vasko_->Initialize(options, std::move(answer));
}

int32_t JniLiveItem::SpacesBitset() const {
  // Bits are or-ed, not summed: a space listed twice must not carry into the next bit.
  uint32_t bits = 0;
  for (const torvy::ds::SpaceSpec& space : item_.space()) {
    const int value = static_cast<int>(space.space());
    if (value >= 0 && value <= 31) bits |= 1u << value;
  }
  return static_cast<int32_t>(bits);
}

std::string JniLiveItem::FolderFeatures() const {
  std::string joined;
  for (int i = 0; i < item_.folder_feature_size(); ++i) {
    if (i > 0) joined += '|';
    joined += item_.folder_feature(i);
  }
  return joined;
}

}  // namespace vasko
