// `LocalTitleRules`: how the store compares and hashes local titles (the names of items in
// the file-system view). These are the platform's local-title operations; the store asks
// them through this seam so that tests can give other rules. `DefaultLocalTitleRules`
// answers what the platform of the Java binding answers: hash 0 for every title, titles
// compared case-sensitively and byte for byte. `PlatformLocalTitleRules` forwards to the
// `PlatformDelegate` given to the store's `Initialize` (the defaults while it has none), so
// that the store and the sync engine follow the same rules.
//
// Implementations must be callable from the store's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_LOCAL_TITLE_RULES_H_
#define FILESYNC_STORE_CLIENT_COMMON_LOCAL_TITLE_RULES_H_

#include <cstdint>
#include <string>

#include "filesync/base/client/base/platform_delegate.h"

namespace vasko {

class LocalTitleRules {
 public:
  virtual ~LocalTitleRules() = default;

  // The value kept in `stable_parents.local_title_hash`; the store keeps its low 32 bits.
  virtual uint32_t HashLocalTitle(const std::string& title) const = 0;
  virtual bool AreLocalTitlesCaseSensitive() const = 0;
  // True when the stored and the given title name the same entry.
  virtual bool MatchLocalTitle(const std::string& stored, const std::string& given) const = 0;
};

class DefaultLocalTitleRules : public LocalTitleRules {
 public:
  uint32_t HashLocalTitle(const std::string&) const override { return 0; }
  bool AreLocalTitlesCaseSensitive() const override { return true; }
  bool MatchLocalTitle(const std::string& stored, const std::string& given) const override {
    return stored == given;
  }
};

class PlatformLocalTitleRules : public LocalTitleRules {
 public:
  // `platform` may be null (then the defaults answer); it must outlive its use here.
  void set_platform(PlatformDelegate* platform) { platform_ = platform; }

  uint32_t HashLocalTitle(const std::string& title) const override {
    return platform_ != nullptr ? static_cast<uint32_t>(platform_->HashLocalTitle(title))
                                : defaults_.HashLocalTitle(title);
  }
  bool AreLocalTitlesCaseSensitive() const override {
    return platform_ != nullptr ? platform_->AreLocalTitlesCaseSensitive()
                                : defaults_.AreLocalTitlesCaseSensitive();
  }
  bool MatchLocalTitle(const std::string& stored, const std::string& given) const override {
    return platform_ != nullptr ? platform_->MatchLocalTitle(stored, given)
                                : defaults_.MatchLocalTitle(stored, given);
  }

 private:
  PlatformDelegate* platform_ = nullptr;
  DefaultLocalTitleRules defaults_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_LOCAL_TITLE_RULES_H_
