// CodeConverter: the interface of the language, region and script converters, which turn
// identifier text into compact codes and back and tell how good a text or a code is.
//
// Implementations are process-wide singletons that any thread may call; the region and
// script converters are read-only after construction.
#ifndef ACTIONS_I18N_IDENTIFIERS_CODE_CONVERTER_H_
#define ACTIONS_I18N_IDENTIFIERS_CODE_CONVERTER_H_

namespace i18n_identifiers {

// How good a text or a code is, from worst to best.
enum CodeStatus {
  ILLFORMED_CODE = 0,    // not even of the form of a code
  INVALID_CODE = 1,      // well-formed, but no known code
  PRIVATE_USE_CODE = 2,  // a code set aside for private use
  DEPRECATED_CODE = 3,   // a known code that should no longer be used
  VALID_CODE = 4,
};

// `Code` is the compact form (passed as the converter names it: by value or by const
// reference), `Other` the text form.
template <typename Code, typename Other>
class CodeConverter {
 public:
  virtual ~CodeConverter() = default;

  // The text of a code; unknown codes give the unknown code's text.
  virtual Other ToOther(Code code) const = 0;
  // The code of a text; unknown or unusable text gives GetUnknown().
  virtual Code FromOther(Other text) const = 0;
  virtual CodeStatus GetStatusFromOther(Other text) const = 0;
  virtual CodeStatus GetStatus(Code code) const = 0;
  virtual Code GetUnknown() const = 0;
};

}  // namespace i18n_identifiers

#endif  // ACTIONS_I18N_IDENTIFIERS_CODE_CONVERTER_H_
