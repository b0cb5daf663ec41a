// The compiled-in tables from which the language code converter is built.
//
// Each table is a constant text in one of four forms (item list, pair list, macrolanguage
// list, common-input list); the Read* functions turn a text into its lookup structure.
// LanguageIdentifierTables::Build() reads every table once, in the converter's order; the
// result is immutable, so any thread may read it once built. IsKnownLanguage() consults the
// compiled-in bit set of 2- and 3-letter language subtags and is safe from any thread.
#ifndef ACTIONS_I18N_IDENTIFIERS_LANGUAGE_IDENTIFIER_TABLES_H_
#define ACTIONS_I18N_IDENTIFIERS_LANGUAGE_IDENTIFIER_TABLES_H_

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "absl/strings/string_view.h"

namespace i18n_identifiers {

using StringSet = std::unordered_set<std::string>;
using StringMap = std::unordered_map<std::string, std::string>;

// The raw texts, exposed so that tests can read them with the Read* functions.
extern const char kPseudoLocalesText[];
extern const char kKnownVariantsText[];
extern const char kLanguageSynonymsText[];
extern const char kGrandfatheredTagsText[];
extern const char kMacrolanguagesText[];
extern const char kKeywordAliasesText[];
extern const char kCommonInputsText[];

// Lowercases the text, then takes items matching "([\w-]+),*\s*" from its start until no
// item matches. A repeated item counts once.
StringSet ReadItemList(absl::string_view text);

// Splits at "," and each piece at its first ":" into key and replacement (no ":" gives an
// empty replacement); both are trimmed of white space, case is kept, and a later key
// replaces an earlier one.
StringMap ReadPairList(absl::string_view text);

// Lowercases the text and splits it at ";"; each group is an item list whose first item
// is the macrolanguage and the rest its extlang codes. Empty groups are skipped.
std::unordered_map<std::string, StringSet> ReadMacrolanguageList(absl::string_view text);

// Splits at "," with no trimming and no change of case.
std::vector<std::string> ReadCommonInputList(absl::string_view text);

// Whether a lowercase 2- or 3-letter code is in the known-language bit set. Codes of
// other lengths, and 3-letter codes after "zzn", are absent.
bool IsKnownLanguage(absl::string_view code);

// Every table read from its text.
struct LanguageIdentifierTables {
  StringSet pseudo_locales;
  StringSet known_variants;
  StringMap language_synonyms;
  StringMap grandfathered_tags;
  std::unordered_map<std::string, StringSet> macrolanguages;
  StringMap keyword_aliases;
  std::vector<std::string> common_inputs;

  // Reads the tables in the order pseudo-locales, variants, language synonyms,
  // grandfathered tags, macrolanguages, keyword aliases, then the common inputs.
  static LanguageIdentifierTables Build();
};

}  // namespace i18n_identifiers

#endif  // ACTIONS_I18N_IDENTIFIERS_LANGUAGE_IDENTIFIER_TABLES_H_
