// Feeds arbitrary bytes to the text entry points of the language, region and script
// converters. Beyond staying free of crashes and sanitizer reports, every result must
// keep the converters' promises: a language code is found again under its own tag, its
// links are set and its parent chain reaches the root code, and region and script codes
// print as the canonical text they were read from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "actions/i18n/identifiers/language_code_converter.h"
#include "actions/i18n/identifiers/region_code_converter.h"
#include "actions/i18n/identifiers/script_code_converter.h"

namespace i18n_identifiers {
namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "converter promise broken: %s for \"%s\"\n", what, text.c_str());
  std::abort();
}

bool IsStatus(CodeStatus status) {
  return status >= ILLFORMED_CODE && status <= VALID_CODE;
}

void CheckLanguageCode(const LanguageCodeConverter& languages, const LanguageCode& code,
                       const std::string& text) {
  if (code.language() == nullptr || code.language_script() == nullptr ||
      code.parent() == nullptr) {
    Fail("a link is null", text);
  }
  if (&languages.FromOther(code.ToString()) != &code) Fail("not found under its tag", text);
  const LanguageCode* step = &code;
  for (int depth = 0; step->parent() != step; ++depth) {
    if (depth > 64) Fail("the parent chain does not end", text);
    step = step->parent();
  }
  if (!step->ToString().empty()) Fail("the parent chain ends elsewhere than the root", text);
  if (!IsStatus(languages.GetStatus(code))) Fail("status out of range", text);
}

void FuzzLanguages(const std::string& text) {
  const LanguageCodeConverter& languages = LanguageCodeConverter::GetInstance();
  CheckLanguageCode(languages, languages.FromOther(text), text);
  const LanguageCode& partial = languages.TryFromOther(text);
  if (partial.language() == nullptr) Fail("a partial code without language", text);
  languages.FromOtherGeneral(text, LanguageCodeConverter::DISTINGUISH_SYNONYMS);
  for (auto mode : {LanguageCodeConverter::FOLD_SYNONYMS,
                    LanguageCodeConverter::DISTINGUISH_SYNONYMS}) {
    if (!IsStatus(languages.GetStatusFromOtherGeneral(text, mode))) {
      Fail("text status out of range", text);
    }
  }
  std::string normalized;
  LanguageCodeConverter::NormalizeAndTestLanguageTag(text, &normalized);
}

void FuzzRegions(const std::string& text) {
  const CanonicalRegionConverter& regions = CanonicalRegionConverter::GetInstance();
  const RegionCode region = regions.FromOther(text);
  const CodeStatus status = regions.GetStatusFromOther(text);
  if (!IsStatus(status) || !IsStatus(regions.GetStatus(region))) {
    Fail("region status out of range", text);
  }
  const std::string& printed = regions.ToOther(region);
  if (regions.FromOther(printed) != region) Fail("region not read back", text);
}

void FuzzScripts(const std::string& text) {
  const ScriptCodeConverter& scripts = ScriptCodeConverter::GetInstance();
  const ScriptCode script = scripts.FromOther(text);
  if (!IsStatus(scripts.GetStatusFromOther(text)) || !IsStatus(scripts.GetStatus(script))) {
    Fail("script status out of range", text);
  }
  const std::string& printed = scripts.ToOther(script);
  if (scripts.FromOther(printed) != script) Fail("script not read back", text);
}

}  // namespace
}  // namespace i18n_identifiers

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  i18n_identifiers::FuzzLanguages(text);
  i18n_identifiers::FuzzRegions(text);
  i18n_identifiers::FuzzScripts(text);
  return 0;
}
