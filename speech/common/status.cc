#include "speech/common/status.h"

#include "speech/common/error_code.h"

namespace trovi {

Status::Status(int32_t code) : code_(code) {
  if (code < 0) message_ = std::make_shared<const StatusMessage>();
}

Status::Status(int32_t code, const char* text)
    : code_(code),
      message_(std::make_shared<const StatusMessage>(
          StatusMessage{text != nullptr ? std::string(text) : std::string()})) {}

std::ostream& operator<<(std::ostream& os, const Status& status) {
  os << "*** " << (status.code() < 0 ? "Error" : "Success") << " status "
     << ErrorCodeToString(status.code());
  if (status.message() != nullptr) {
    os << ": " << (status.message()->text.empty() ? "<no msg>" : status.message()->text);
  }
  os << " ***\n";
  if (status.sub_result() != nullptr) os << "With Sub-Res:\n" << *status.sub_result();
  return os;
}

}  // namespace trovi
