// LanguageCodeConverter: language tags ("en-US", "zh_Hant_TW", "de@collation=phonebook")
// to interned LanguageCode objects and back to canonical tag text.
//
// Tags are read in any letter case, with "-" or "_" between subtags, with -u-, -t- and -x-
// extensions or an ICU keyword list after "@". Every distinct canonical tag has exactly
// one LanguageCode for the life of the converter, so callers compare codes by address.
// Codes are only added, never evicted; once a cache holds the threshold's number of keys,
// a conversion that needs a new code gives the und code.
//
// GetInstance() is the process-wide converter, built while the library loads (or on an
// earlier first use) and never destroyed.
// Any thread may call any operation: the preloaded maps and tables are read without a
// lock, the caches under a reader/writer lock that is never held while a tag is parsed.
#ifndef ACTIONS_I18N_IDENTIFIERS_LANGUAGE_CODE_CONVERTER_H_
#define ACTIONS_I18N_IDENTIFIERS_LANGUAGE_CODE_CONVERTER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "actions/i18n/identifiers/code_converter.h"
#include "actions/i18n/identifiers/language_identifier_tables.h"
#include "actions/i18n/identifiers/region_code_converter.h"
#include "actions/i18n/identifiers/script_code_converter.h"

namespace i18n_identifiers {

class LanguageCodeConverter;

// One canonical language tag and its parts. Built only by LanguageCodeConverter.
class LanguageCode {
 public:
  LanguageCode() = default;
  LanguageCode(const LanguageCode&) = delete;
  LanguageCode& operator=(const LanguageCode&) = delete;

  const std::string& ToString() const { return tag_; }
  // The bare language's code (this code when it is a bare language).
  const LanguageCode* language() const { return language_; }
  // Language and script without region, variants or extensions.
  const LanguageCode* language_script() const { return language_script_; }
  const LanguageCode* parent() const { return parent_; }
  ScriptCode script() const { return script_; }
  RegionCode region() const { return region_; }
  bool has_script() const { return has_script_; }
  bool has_region() const { return has_region_; }
  // Upper case, in the order given.
  const std::vector<std::string>& variants() const { return variants_; }
  const LanguageCode* t_language() const { return t_language_; }
  const std::map<std::string, std::string>& t_fields() const { return t_fields_; }
  const std::map<std::string, std::string>& u_keywords() const { return u_keywords_; }
  const std::string& private_use() const { return private_use_; }

 private:
  friend class LanguageCodeConverter;

  std::string tag_;
  const LanguageCode* language_ = nullptr;
  const LanguageCode* language_script_ = nullptr;
  ScriptCode script_ = 0;
  RegionCode region_ = RegionCode::FromCanonicalText("ZZ");
  bool has_script_ = false;
  bool has_region_ = false;
  std::vector<std::string> variants_;
  const LanguageCode* t_language_ = nullptr;
  std::map<std::string, std::string> t_fields_;
  std::map<std::string, std::string> u_keywords_;
  std::string private_use_;
  const LanguageCode* parent_ = nullptr;
};

class LanguageCodeConverter
    : public CodeConverter<const LanguageCode&, const std::string&> {
 public:
  enum SynonymMode { FOLD_SYNONYMS = 0, DISTINGUISH_SYNONYMS = 1 };
  enum ParsingStatus {
    NO_ERROR = 0,
    ILLFORMED_LANGUAGE_CODE = 1,
    INVALID_LANGUAGE_CODE = 2,
    ILLEGAL_SUBTAG_LENGTH = 3,
    ILLEGAL_SUBTAG = 4,
    ILLEGAL_CHARACTERS = 5,
    PARSING_STATUS_COUNT = 6,
  };

  static constexpr int kDefaultCacheThreshold = 20000;

  static const LanguageCodeConverter& GetInstance();

  // A converter of its own (the process uses GetInstance()); it owns every code it makes.
  LanguageCodeConverter();
  LanguageCodeConverter(const LanguageCodeConverter&) = delete;
  LanguageCodeConverter& operator=(const LanguageCodeConverter&) = delete;
  ~LanguageCodeConverter() override;

  const std::string& ToOther(const LanguageCode& code) const override;
  // Strict: any parse error gives the und code.
  const LanguageCode& FromOther(const std::string& text) const override;
  CodeStatus GetStatusFromOther(const std::string& text) const override;
  CodeStatus GetStatus(const LanguageCode& code) const override;
  const LanguageCode& GetUnknown() const override;

  const LanguageCode& FromOtherGeneral(const std::string& text, SynonymMode mode) const;
  // Not strict: after a parse error the code keeps what was read before the error, once
  // the language is known.
  const LanguageCode& TryFromOther(const std::string& text) const;
  CodeStatus GetStatusFromOtherGeneral(const std::string& text, SynonymMode mode) const;

  // Lowercases, turns "_" into "-" and "," into ";"; true when some byte is not allowed.
  static bool NormalizeAndTestLanguageTag(const std::string& text, std::string* out);

  // The cache limits, read on every insertion (defaults 20000 and false).
  void SetCacheThreshold(int threshold) const { cache_threshold_.store(threshold); }
  void SetCrashOnCacheOverflow(bool crash) const { crash_on_cache_overflow_.store(crash); }
  size_t FoldedCacheSizeForTesting() const;

  // Parses a normalized text into a fresh code, as every conversion does.
  ParsingStatus InternalParse(const std::string& s, LanguageCode* code, SynonymMode mode) const;

 private:
  using CodeMap = std::unordered_map<std::string, const LanguageCode*>;
  struct CacheLimitCounters {
    std::atomic<uint64_t> full{0};
    std::atomic<uint64_t> getting_full{0};
  };

  const LanguageCode& FromOtherFolded(const std::string& text, bool strict) const;
  const LanguageCode& FromOtherNonFolded(const std::string& text) const;
  const LanguageCode* QuickFoldedLookup(const std::string& key, bool strict) const;
  const LanguageCode* CacheLookup(const CodeMap& cache, const std::string& key) const;
  const LanguageCode& Intern(CodeMap* cache, CacheLimitCounters* counters, bool folded,
                             std::unique_ptr<LanguageCode> fresh, const std::string& key) const;

  ParsingStatus ParseBaseLocale(std::string base, LanguageCode* code, SynonymMode mode,
                                bool extensions_follow) const;
  size_t ParseUnicodeExtension(const std::string& s, size_t start, LanguageCode* code,
                               ParsingStatus* status) const;
  size_t ParseTransformedExtension(const std::string& s, size_t start, LanguageCode* code,
                                   SynonymMode mode, ParsingStatus* status) const;
  size_t ParsePrivateUse(const std::string& s, size_t start, LanguageCode* code,
                         ParsingStatus* status) const;
  ParsingStatus ParseIcuKeywords(const std::string& text, LanguageCode* code) const;
  void CalculateCanonicalized(const std::string& s, LanguageCode* code) const;

  const CanonicalRegionConverter& region_converter_;
  const ScriptCodeConverter& script_converter_;
  LanguageIdentifierTables tables_;

  LanguageCode root_code_;
  LanguageCode und_code_;
  CodeMap common_strict_;
  CodeMap common_non_strict_;

  mutable absl::Mutex mutex_;
  mutable CodeMap folded_cache_ ABSL_GUARDED_BY(mutex_);
  mutable CodeMap non_folded_cache_ ABSL_GUARDED_BY(mutex_);
  mutable std::deque<std::unique_ptr<LanguageCode>> owned_codes_ ABSL_GUARDED_BY(mutex_);
  mutable CacheLimitCounters folded_counters_;
  mutable CacheLimitCounters non_folded_counters_;
  mutable std::atomic<int> cache_threshold_{kDefaultCacheThreshold};
  mutable std::atomic<bool> crash_on_cache_overflow_{false};
};

// The und code of GetInstance(), for callers that need a language before they have one.
const LanguageCode& GetUndeterminedLanguageCode();

}  // namespace i18n_identifiers

#endif  // ACTIONS_I18N_IDENTIFIERS_LANGUAGE_CODE_CONVERTER_H_
