#include "actions/builder/i18n/utf8/strutil.h"

#include <string>

#include "base/logging.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"
#include "unicode/stringpiece.h"
#include "unicode/udata.h"

namespace i18n {
namespace utf8 {
namespace {

#include "actions/builder/i18n/utf8/n4m_data.inc"

// The ICU package name under which the embedded data is registered; it is the name
// the data was packaged under.
constexpr char kPackage[] = "offact_n4m";

// The "n4m" normaliser in compose mode, registered and opened once.
const icu::Normalizer2* MatchingNormalizer() {
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    udata_setAppData(kPackage, kN4mData, &status);
    const icu::Normalizer2* instance =
        icu::Normalizer2::getInstance(kPackage, "n4m", UNORM2_COMPOSE, status);
    if (U_FAILURE(status)) {
      LOG(ERROR) << "Matching normaliser unavailable: " << u_errorName(status);
      return static_cast<const icu::Normalizer2*>(nullptr);
    }
    return instance;
  }();
  return normalizer;
}

}  // namespace

std::string NormalizeForMatching(const char* text, int length) {
  std::string result;
  if (length <= 0) return result;
  result.reserve(static_cast<size_t>(length));
  const icu::Normalizer2* normalizer = MatchingNormalizer();
  if (normalizer == nullptr) return result;
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, icu::StringPiece(text, length), sink, nullptr, status);
  return result;
}

}  // namespace utf8
}  // namespace i18n
