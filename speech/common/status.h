// Status values of the inference engine's runtime: an integer code, an optional shared message
// and an optional nested status. Negative codes are errors; 0 is SUCCESS and any positive code
// prints as a success. Values are cheap to copy; copies share message and sub-result through
// atomic reference counts, so copies may be made and dropped on any thread. One value is not
// shared between threads without a copy.
#ifndef SPEECH_COMMON_STATUS_H_
#define SPEECH_COMMON_STATUS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace trovi {

constexpr int32_t SUCCESS = 0;

// General.
constexpr int32_t INITIALIZATION_ERROR = -73501;
constexpr int32_t FILE_READ_ERROR = -73502;
constexpr int32_t FILE_WRITE_ERROR = -73503;
constexpr int32_t BAD_PROTO_FILE = -73504;
constexpr int32_t NOT_IMPLEMENTED = -73505;
constexpr int32_t INVARIANT_VIOLATED = -73506;
// Threads and pool.
constexpr int32_t CREATE_THREAD_FAILED = -73520;
constexpr int32_t JOIN_THREAD_FAILED = -73521;
constexpr int32_t THREADPOOL_SCHEDULE_FAILED = -73522;
constexpr int32_t THREADPOOL_ALREADY_SHUTDOWN = -73523;
constexpr int32_t INTERRUPTED = -73524;
// Streams.
constexpr int32_t END_OF_STREAM = -73530;
constexpr int32_t STREAM_BROKEN = -73531;
constexpr int32_t STREAM_INVALID_NUM_OBJECTS = -73532;
constexpr int32_t STREAM_INVALID_FRAME_INDEX = -73533;
constexpr int32_t STREAM_INVALID_FRAME_DIMENSION = -73534;
constexpr int32_t STREAM_VALUES_DONT_MATCH = -73535;
constexpr int32_t STREAM_OUT_OF_BOUND_FRAME = -73536;
constexpr int32_t STREAM_NOT_CONNECTABLE = -73537;
constexpr int32_t STREAM_NOT_FOUND = -73538;
constexpr int32_t DUPLICATE_STREAM = -73539;
constexpr int32_t BAD_STREAM_NAME = -73540;
constexpr int32_t UNEXPECTED_INPUT = -73541;
constexpr int32_t GENERIC_STREAM_FAILURE = -73542;
constexpr int32_t STREAM_CANCELED = -73543;
constexpr int32_t PULL_REQUEST = -73544;
// Resources and types.
constexpr int32_t UNREGISTERED_CLASS = -73550;
constexpr int32_t INVALID_PARAMETER = -73551;
constexpr int32_t DUPLICATE_RESOURCE = -73552;
constexpr int32_t RESOURCE_NOT_DEFINED = -73553;
constexpr int32_t RESOURCE_TYPE_MISMATCH = -73554;
constexpr int32_t CLASS_TYPE_MISMATCH = -73555;
// Recognition results.
constexpr int32_t BAD_RECO_RESULT = -73560;
constexpr int32_t BAD_HYPOTHESIS0 = -73561;
constexpr int32_t BAD_ALTERNATES = -73562;
constexpr int32_t BAD_ALIGNMENTS = -73563;
// Logging.
constexpr int32_t LOGGING_DISABLED = -73570;
// The data layer ("speech" space).
constexpr int32_t FILE_NOT_FOUND = -76001;
constexpr int32_t MMAP_READ_ERROR = -76002;

// The text attached to a status; may be empty.
struct StatusMessage {
  std::string text;
};

class Status {
 public:
  // SUCCESS, no message, no sub-result.
  Status() = default;
  // An error code carries a message with empty text; a success code carries none.
  Status(int32_t code);  // NOLINT(google-explicit-constructor): statuses are built from codes
  // Always carries a message; a null `text` gives empty text.
  Status(int32_t code, const char* text);

  int32_t code() const { return code_; }
  bool ok() const { return code_ >= 0; }
  // Null when the status carries no message.
  const StatusMessage* message() const { return message_.get(); }
  const Status* sub_result() const { return sub_result_.get(); }
  void set_sub_result(const Status& sub_result) {
    sub_result_ = std::make_shared<const Status>(sub_result);
  }

 private:
  int32_t code_ = SUCCESS;
  std::shared_ptr<const StatusMessage> message_;
  std::shared_ptr<const Status> sub_result_;
};

// "*** Error status trovi::NAME: text ***\n" and so on; a sub-result follows after
// "With Sub-Res:\n" as a complete line of its own.
std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace trovi

#endif  // SPEECH_COMMON_STATUS_H_
