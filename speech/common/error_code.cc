#include "speech/common/error_code.h"

#include <string>
#include <unordered_map>

#include "base/logging.h"
#include "speech/common/status.h"

namespace trovi {
namespace {

// The fatal messages name the registry's site as the engine's logs know it.
constexpr const char kSite[] = "speech/common/error_code";
constexpr int kNonNegativeLine = 59;
constexpr int kDuplicateLine = 64;

class ErrorCodeRegistry {
 public:
  ErrorCodeRegistry() {
    codes_.max_load_factor(1.0f);
    codes_.rehash(193);
    codes_.emplace(SUCCESS, ErrorCodeInfo{"", "SUCCESS", SUCCESS, "operation successful"});
  }

  void Register(ErrorCodeInfo info) {
    if (!(info.code < 0)) {
      ::base_logging::LogMessageFatal(kSite, kNonNegativeLine).stream()
          << "Check failed: code < 0 " << "; cannot register non-negative error code " << info;
    }
    auto existing = codes_.find(info.code);
    if (existing != codes_.end()) {
      ::base_logging::LogMessageFatal(kSite, kDuplicateLine).stream()
          << "; cannot register error code " << info << " because an error with the same "
          << "code already exists: " << existing->second;
    }
    const int32_t code = info.code;
    codes_.emplace(code, std::move(info));
  }

  const ErrorCodeInfo* Find(int32_t code) const {
    auto it = codes_.find(code);
    return it == codes_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<int32_t, ErrorCodeInfo> codes_;
};

// Created on first use (a function-local static is once-guarded) and never destroyed.
ErrorCodeRegistry& Registry() {
  static ErrorCodeRegistry* registry = new ErrorCodeRegistry();
  return *registry;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ErrorCodeInfo& info) {
  os << info.space << "::" << info.name << " (" << info.code << ")";
  if (!info.description.empty()) os << ": " << info.description;
  return os << "\n";
}

void RegisterErrorCode(const std::string& space, const std::string& name, int32_t code,
                       const std::string& description) {
  Registry().Register(ErrorCodeInfo{space, name, code, description});
}

std::string ErrorCodeToString(int32_t code) {
  const ErrorCodeInfo* info = Registry().Find(code);
  if (info == nullptr) return std::to_string(code);
  if (info->space.empty()) return info->name;
  return info->space + "::" + info->name;
}

namespace {

// The library's codes. They are defined in the registry's own object file so that a static
// link never drops them: whatever reaches the registry links this file. The "trovi" table is
// constructed first, then the "speech" table (definition order within one file).
#define TROVI_CODE(name, description) ErrorCodeRegistrar("trovi", #name, name, description)
// Registered right after the library's start-up unit (priority 1000), before initializers of
// default priority.
__attribute__((init_priority(1001))) const ErrorCodeRegistrar kTroviCodes[] = {
    TROVI_CODE(INITIALIZATION_ERROR, "Initialization Error"),
    TROVI_CODE(FILE_READ_ERROR, "File Read Error"),
    TROVI_CODE(FILE_WRITE_ERROR, "File Write Error"),
    TROVI_CODE(BAD_PROTO_FILE, "Bad Proto File"),
    TROVI_CODE(NOT_IMPLEMENTED, "Not implemented"),
    TROVI_CODE(INVARIANT_VIOLATED, "Runtime invariant violated"),
    TROVI_CODE(CREATE_THREAD_FAILED, "Create Thread Failed"),
    TROVI_CODE(JOIN_THREAD_FAILED, "Join Thread Failed"),
    TROVI_CODE(THREADPOOL_SCHEDULE_FAILED, "Threadpool Schedule Failed"),
    TROVI_CODE(THREADPOOL_ALREADY_SHUTDOWN, "Threadpool already shutdown"),
    TROVI_CODE(INTERRUPTED, "Thread interrupted"),
    TROVI_CODE(END_OF_STREAM, "End of Stream"),
    TROVI_CODE(STREAM_BROKEN, "Stream Broken"),
    TROVI_CODE(STREAM_INVALID_NUM_OBJECTS, "Invalid Number of Objects"),
    TROVI_CODE(STREAM_INVALID_FRAME_INDEX, "Invalid Frame Index"),
    TROVI_CODE(STREAM_INVALID_FRAME_DIMENSION, "Invalid Frame Dimension"),
    TROVI_CODE(STREAM_VALUES_DONT_MATCH, "Values Don't Match"),
    TROVI_CODE(STREAM_OUT_OF_BOUND_FRAME, "Out of Bound Frame"),
    TROVI_CODE(STREAM_NOT_CONNECTABLE, "Stream Not Connectable"),
    TROVI_CODE(STREAM_NOT_FOUND, "Stream Not Found"),
    TROVI_CODE(DUPLICATE_STREAM, "Duplicate Stream"),
    TROVI_CODE(BAD_STREAM_NAME, "Bad Stream Name"),
    TROVI_CODE(UNEXPECTED_INPUT, "Unexpected Input"),
    TROVI_CODE(GENERIC_STREAM_FAILURE, "Internal Stream Failure"),
    TROVI_CODE(STREAM_CANCELED, "Stream Canceled"),
    TROVI_CODE(PULL_REQUEST, "ResultGenerator Requesting Pull from CombinedResultStream"),
    TROVI_CODE(UNREGISTERED_CLASS, "Unregistered Class"),
    TROVI_CODE(INVALID_PARAMETER, "Invalid Parameter"),
    TROVI_CODE(DUPLICATE_RESOURCE, "Duplicate Resource"),
    TROVI_CODE(RESOURCE_NOT_DEFINED, "Resource Not Defined"),
    TROVI_CODE(RESOURCE_TYPE_MISMATCH, "Resource Type Mismatch"),
    TROVI_CODE(CLASS_TYPE_MISMATCH, "Requested Type Does Not Match Actual Type"),
    TROVI_CODE(BAD_RECO_RESULT, "Bad data in RecognitionResult"),
    TROVI_CODE(BAD_HYPOTHESIS0, "Bad data in Hypothesis 0 of RecognitionResult"),
    TROVI_CODE(BAD_ALTERNATES, "Inconsistent data across alternates in Hypothesis 0"),
    TROVI_CODE(BAD_ALIGNMENTS, "Inconsistent data across alignments in Hypothesis 0"),
    TROVI_CODE(LOGGING_DISABLED, "Logging not enabled for request."),
};
#undef TROVI_CODE

__attribute__((init_priority(1001))) const ErrorCodeRegistrar kSpeechCodes[] = {
    ErrorCodeRegistrar("speech", "FILE_NOT_FOUND", FILE_NOT_FOUND, "File Not Found Error"),
    ErrorCodeRegistrar("speech", "MMAP_READ_ERROR", MMAP_READ_ERROR, "MMAP File Read Error"),
};

}  // namespace
}  // namespace trovi
