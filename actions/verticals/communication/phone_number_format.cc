// FormatPhoneNumberForRegion over libphonenumber. The library's headers bring their own
// logging macros, so this file includes nothing of ours that defines them.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>

#include "actions/verticals/communication/communication_delta_util.h"

namespace quality {
namespace actions {
namespace communication {

bool FormatPhoneNumberForRegion(absl::string_view text, absl::string_view region,
                                std::string* out) {
  // No phone number is this long; the library's parse would take time quadratic in it.
  if (out == nullptr || text.size() > kMaxPhoneNumberTextLength) return false;
  const size_t pause = text.find_first_of(",;");
  if (pause != absl::string_view::npos) {
    if (!FormatPhoneNumberForRegion(text.substr(0, pause), region, out)) return false;
    for (char c : text.substr(pause)) {
      if (c != ' ') out->push_back(c);
    }
    return true;
  }
  using ::i18n::phonenumbers::PhoneNumberUtil;
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  const std::string region_code(region);
  ::i18n::phonenumbers::PhoneNumber number;
  if (util->ParseAndKeepRawInput(std::string(text), region_code, &number) !=
          PhoneNumberUtil::NO_PARSING_ERROR ||
      !util->IsPossibleNumber(number)) {
    return false;
  }
  util->FormatInOriginalFormat(number, region_code, out);
  return true;
}

}  // namespace communication
}  // namespace actions
}  // namespace quality
