// Script subtags ("Latn", "Hans") to ScriptCode and back.
//
// BasicCodeConverter keeps the two maps of a table-driven converter; the case-normalizing
// layer re-cases text before it is stored or looked up; ScriptCodeConverter holds the 178
// scripts in title case ("latn", "LATN" and "lAtN" are all "Latn"), 0 (Zzzz) the unknown
// script. ScriptCodeConverter::GetInstance() is built on first use, read-only after that
// and never destroyed; any thread may call it.
#ifndef ACTIONS_I18N_IDENTIFIERS_SCRIPT_CODE_CONVERTER_H_
#define ACTIONS_I18N_IDENTIFIERS_SCRIPT_CODE_CONVERTER_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "actions/i18n/identifiers/code_converter.h"

namespace i18n_identifiers {

// A script's position in the script table; 0 is Zzzz, the unknown script.
using ScriptCode = int32_t;

template <typename Code>
class BasicCodeConverter : public CodeConverter<Code, const std::string&> {
 public:
  BasicCodeConverter();

  // The text of the code; unknown codes give the unknown code's text, which must exist.
  const std::string& ToOther(Code code) const override;
  // Exact comparison; unknown text gives GetUnknown().
  Code FromOther(const std::string& text) const override;

  // Maps the text to the code and the code to the text, replacing earlier entries.
  virtual void AddMapping(const std::string& text, Code code);
  bool HasOther(const std::string& text) const;
  bool HasCode(Code code) const;

 private:
  std::unordered_map<std::string, Code> map_from_other_;
  std::unordered_map<Code, std::string> map_to_other_;
};

class CaseNormalizingStringConverter : public BasicCodeConverter<ScriptCode> {
 public:
  // 0: all upper case; 1: first character upper case, the rest lower; 2: all lower case;
  // any other value leaves text as it is.
  explicit CaseNormalizingStringConverter(int case_mode) : case_mode_(case_mode) {}

  // Empty or non-ASCII text gives GetUnknown(); other text is normalized first.
  ScriptCode FromOther(const std::string& text) const override;
  void AddMapping(const std::string& text, ScriptCode code) override;

  // The re-cased copy of an ASCII text; a non-ASCII text is logged at ERROR and returned
  // unchanged.
  std::string Normalize(const std::string& text) const;

 private:
  int case_mode_;
};

class ScriptCodeConverter : public CaseNormalizingStringConverter {
 public:
  static const ScriptCodeConverter& GetInstance();

  ScriptCodeConverter();

  // VALID_CODE for a known script; INVALID_CODE for other text of the form "Abcd" after
  // normalization; ILLFORMED_CODE for anything else.
  CodeStatus GetStatusFromOther(const std::string& text) const override;
  // VALID_CODE for a code of the table (0 to 177), ILLFORMED_CODE otherwise.
  CodeStatus GetStatus(ScriptCode code) const override;
  ScriptCode GetUnknown() const override { return 0; }

  static constexpr int kScriptCount = 178;
};

}  // namespace i18n_identifiers

#endif  // ACTIONS_I18N_IDENTIFIERS_SCRIPT_CODE_CONVERTER_H_
