/*
 * Turns language tags into interned LanguageCode objects, so that equal tags from one cache share
 * an address. A lookup tries the raw text, then its normalized form, and only then parses into a
 * fresh object, computes its canonical tag and relatives, and interns it. Parsing and
 * canonicalizing look up the language, the source of a -t- extension and the parents through the
 * same entry points, so they recurse and must run without the mutex. Codes stay owned by the
 * converter, and failures come back as the one und code.
 */
#include "actions/i18n/identifiers/language_code_converter.h"

#include <utility>

#include "base/logging.h"
#include "re2/re2.h"

namespace i18n_identifiers {
namespace {

// Accepts lowercase only, so the parsing helpers depend on text that NormalizeAndTestLanguageTag
// has already lowered.
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well; callers test the length too.
bool AllLetters(const std::string& text) {
  for (char c : text) {
    if (!IsLetter(c)) return false;
  }
  return true;
}

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (IsLetter(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One subtag of an extension: where it starts in the text and how long it is.
struct Subtag {
  size_t begin;
  size_t size;
};

// The subtags from `start` up to the next singleton (a one-character subtag) or the end;
// `next` is the singleton's position or the text's size.
std::vector<Subtag> ExtensionSubtags(const std::string& s, size_t start, size_t* next) {
  // For "de-t-en-u-nu-latn" and start 5 this gives the subtag "en" and sets `next` to 8, the
  // position of "u".
  std::vector<Subtag> subtags;
  *next = s.size();
  if (start >= s.size()) return subtags;
  size_t begin = start;
  while (true) {
    size_t end = s.find('-', begin);
    if (end == std::string::npos) end = s.size();
    if (end - begin == 1) {
      *next = begin;
      break;
    }
    // Two hyphens in a row or a trailing one give a subtag of size 0. It is kept here so that the
    // callers can refuse it.
    subtags.push_back({begin, end - begin});
    if (end == s.size()) break;
    begin = end + 1;
  }
  return subtags;
}

// Takes the text from the first subtag through the last, with the hyphens between them.
std::string Span(const std::string& s, const Subtag& first, const Subtag& last) {
  return s.substr(first.begin, last.begin + last.size - first.begin);
}

// Reading a base subtag: 1 to 8 ASCII letters or digits.
LanguageCodeConverter::ParsingStatus ReadSubtag(const std::string& subtag) {
  if (subtag.empty() || subtag.size() > 8) return LanguageCodeConverter::ILLEGAL_SUBTAG_LENGTH;
  for (char c : subtag) {
    if (!IsLetter(c) && !IsDigit(c)) return LanguageCodeConverter::ILLEGAL_CHARACTERS;
  }
  return LanguageCodeConverter::NO_ERROR;
}

bool ShouldLogRateLimited(std::atomic<uint64_t>* counter) {
  // True on the first call and then once per thousand; the counter is atomic, so threads can share
  // it.
  return counter->fetch_add(1) % 1000 == 0;
}

const char kSevereCacheText[] =
    "This is a severe problem as it changes the behavior of the API, "
    "consider enabling the flag 'i18n_crash_on_cache_overflow'";

}  // namespace

const LanguageCodeConverter& LanguageCodeConverter::GetInstance() {
  // The instance is never deleted, so references to codes stay valid while the process exits.
  // Nothing the constructor reaches may call GetInstance, as that would re-enter this
  // initialization.
  static const LanguageCodeConverter* const instance = new LanguageCodeConverter();
  return *instance;
}

const LanguageCode& GetUndeterminedLanguageCode() {
  // The lookup finds the converter's own und_code_, so this address equals the one returned for
  // failed conversions.
  static const LanguageCode* const und = &LanguageCodeConverter::GetInstance().FromOther("und");
  return *und;
}

namespace {

// The process-wide converter and its und code are made among the static initializers, as
// the library loads, so that no request pays for building the converter's tables. Both
// stay reachable through their accessors, which any earlier initializer may call first.
[[maybe_unused]] const LanguageCode& kUndeterminedAtLoad = GetUndeterminedLanguageCode();

}  // namespace

// Works in a fixed order: root and und first, then the tables, then the common maps, which are
// filled by running real conversions that need all of the former.
LanguageCodeConverter::LanguageCodeConverter()
    : region_converter_(CanonicalRegionConverter::GetInstance()),
      script_converter_(ScriptCodeConverter::GetInstance()) {
  for (CodeMap* map : {&common_strict_, &common_non_strict_}) map->max_load_factor(1.0f);
  root_code_.language_ = &root_code_;
  root_code_.language_script_ = &root_code_;
  root_code_.parent_ = &root_code_;
  und_code_.tag_ = "und";
  und_code_.language_ = &und_code_;
  und_code_.language_script_ = &und_code_;
  und_code_.parent_ = &root_code_;
  {
    // The lock is confined to this block, because the conversions below take the same mutex
    // themselves.
    absl::MutexLock lock(&mutex_);
    for (CodeMap* cache : {&folded_cache_, &non_folded_cache_}) {
      cache->max_load_factor(1.0f);
      (*cache)["root"] = &root_code_;
      (*cache)["und"] = &und_code_;
    }
  }
  tables_ = LanguageIdentifierTables::Build();
  for (CodeMap* map : {&common_strict_, &common_non_strict_}) {
    (*map)[""] = &root_code_;
    (*map)["und"] = &und_code_;
  }
  // Each input is stored under its own spelling and under its canonical tag, once per strictness.
  // emplace keeps an existing entry, so duplicates change nothing.
  for (const std::string& input : tables_.common_inputs) {
    const LanguageCode& strict = FromOther(input);
    common_strict_.emplace(strict.tag_, &strict);
    common_strict_.emplace(input, &strict);
    const LanguageCode& non_strict = TryFromOther(input);
    common_non_strict_.emplace(non_strict.tag_, &non_strict);
    common_non_strict_.emplace(input, &non_strict);
  }
}

LanguageCodeConverter::~LanguageCodeConverter() = default;

const std::string& LanguageCodeConverter::ToOther(const LanguageCode& code) const {
  VLOG(1) << "ToOther(" << code.tag_ << ")";
  return code.tag_;
}

const LanguageCode& LanguageCodeConverter::FromOther(const std::string& text) const {
  VLOG(1) << "FromOther(\"" << text << "\")";
  return FromOtherFolded(text, /*strict=*/true);
}

// Keeps what was parsed before an error, provided the language was recognized: "de-12" gives the
// code of "de" here, but und from FromOther.
const LanguageCode& LanguageCodeConverter::TryFromOther(const std::string& text) const {
  VLOG(1) << "TryFromOther(\"" << text << "\")";
  return FromOtherFolded(text, /*strict=*/false);
}

const LanguageCode& LanguageCodeConverter::FromOtherGeneral(const std::string& text,
                                                            SynonymMode mode) const {
  VLOG(1) << "FromOtherGeneral(\"" << text << "\", " << static_cast<int>(mode) << ")";
  return mode == FOLD_SYNONYMS ? FromOtherFolded(text, /*strict=*/true)
                               : FromOtherNonFolded(text);
}

CodeStatus LanguageCodeConverter::GetStatusFromOther(const std::string& text) const {
  VLOG(1) << "GetStatusFromOther(\"" << text << "\")";
  return GetStatusFromOtherGeneral(text, FOLD_SYNONYMS);
}

const LanguageCode& LanguageCodeConverter::GetUnknown() const {
  VLOG(1) << "GetUnknown()";
  return und_code_;
}

// The first match wins: a private-use region outranks a pseudo-locale, which outranks a deprecated
// language. An existing code never comes out as ill-formed or invalid.
CodeStatus LanguageCodeConverter::GetStatus(const LanguageCode& code) const {
  VLOG(1) << "GetStatus(" << code.tag_ << ")";
  if (code.has_region_ && region_converter_.GetStatus(code.region_) == PRIVATE_USE_CODE) {
    return PRIVATE_USE_CODE;
  }
  const std::string& language = code.language_ != nullptr ? code.language_->tag_ : code.tag_;
  if (tables_.pseudo_locales.count(language) != 0) return PRIVATE_USE_CODE;
  // Folding swaps a synonym for its replacement before the code is made, so this mainly catches
  // codes parsed with DISTINGUISH_SYNONYMS.
  if (tables_.language_synonyms.count(language) != 0) return DEPRECATED_CODE;
  return VALID_CODE;
}

CodeStatus LanguageCodeConverter::GetStatusFromOtherGeneral(const std::string& text,
                                                            SynonymMode mode) const {
  VLOG(1) << "GetStatusFromOtherGeneral(\"" << text << "\", " << static_cast<int>(mode) << ")";
  std::string normalized;
  // True means failure here: the text contains a character that no tag may have.
  if (NormalizeAndTestLanguageTag(text, &normalized)) return ILLFORMED_CODE;
  const LanguageCode& code = FromOtherGeneral(text, mode);
  // und can be a real answer or a failure. Any other code, or the literal text "und", is graded
  // directly; the rest is parsed again to learn the reason.
  if (&code != &und_code_ || text == "und") return GetStatus(code);
  // Lives on the stack and is not interned; just the returned status matters.
  LanguageCode scratch;
  switch (InternalParse(normalized, &scratch, mode)) {
    case ILLFORMED_LANGUAGE_CODE:
    case ILLEGAL_SUBTAG_LENGTH:
    case ILLEGAL_CHARACTERS:
      return ILLFORMED_CODE;
    default:
      return INVALID_CODE;
  }
}

// Returns true when the text is unusable, and `out` is then only partly filled. Otherwise
// "zh_Hant" becomes "zh-hant", and commas become semicolons.
bool LanguageCodeConverter::NormalizeAndTestLanguageTag(const std::string& text,
                                                        std::string* out) {
  out->assign(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    char mapped;
    if (c >= 'A' && c <= 'Z') {
      mapped = static_cast<char>(c - 'A' + 'a');
    } else if (IsLetter(c) || IsDigit(c) || c == '-' || c == ';' || c == '=' || c == '@') {
      mapped = c;
    } else if (c == '_') {
      mapped = '-';
    } else if (c == ',') {
      mapped = ';';
    } else {
      return true;
    }
    (*out)[i] = mapped;
  }
  return false;
}

size_t LanguageCodeConverter::FoldedCacheSizeForTesting() const {
  absl::ReaderMutexLock lock(&mutex_);
  // Counts keys, not codes: one code can be stored under two spellings.
  return folded_cache_.size();
}

const LanguageCode* LanguageCodeConverter::CacheLookup(const CodeMap& cache,
                                                       const std::string& key) const {
  absl::ReaderMutexLock lock(&mutex_);
  const auto found = cache.find(key);
  // The pointer may be used after the lock is released, because codes are owned by the converter
  // and not by the map.
  return found == cache.end() ? nullptr : found->second;
}

const LanguageCode* LanguageCodeConverter::QuickFoldedLookup(const std::string& key,
                                                             bool strict) const {
  // The common maps are read without the lock, which is sound because they change only during
  // construction. Adding to them later would need locking.
  const CodeMap& common = strict ? common_strict_ : common_non_strict_;
  const auto found = common.find(key);
  if (found != common.end()) return found->second;
  absl::ReaderMutexLock lock(&mutex_);
  const auto cached = folded_cache_.find(key);
  return cached == folded_cache_.end() ? nullptr : cached->second;
}

const LanguageCode& LanguageCodeConverter::FromOtherFolded(const std::string& text,
                                                           bool strict) const {
  if (text.empty()) return root_code_;
  // The raw text is tried first, so a known spelling costs no normalization.
  if (const LanguageCode* hit = QuickFoldedLookup(text, strict)) return *hit;
  std::string s;
  if (NormalizeAndTestLanguageTag(text, &s)) return und_code_;
  if (s != text) {
    if (const LanguageCode* hit = QuickFoldedLookup(s, strict)) return *hit;
  }
  auto fresh = std::make_unique<LanguageCode>();
  if (InternalParse(s, fresh.get(), FOLD_SYNONYMS) != NO_ERROR) {
    // Without a language there is nothing to build a tag from, so even the lenient mode gives up.
    if (strict || fresh->language_ == nullptr) return und_code_;
  }
  CalculateCanonicalized(s, fresh.get());
  std::string t;
  if (NormalizeAndTestLanguageTag(fresh->tag_, &t)) {
    LOG(FATAL) << "Check failed: !NormalizeAndTestLanguageTag(language_code.ToString(), &s) "
               << fresh->tag_;
  }
  // The canonical form may already be known although the input was not. Only the canonical
  // spellings are interned below, so another spelling outside the common maps is parsed again on
  // each call.
  if (t != s) {
    if (const LanguageCode* hit = QuickFoldedLookup(t, strict)) return *hit;
  }
  return Intern(&folded_cache_, &folded_counters_, /*folded=*/true, std::move(fresh), t);
}

// Prefers the folded code and makes a separate one only if folding changed the tag. Both modes
// then share one object for tags without synonyms.
const LanguageCode& LanguageCodeConverter::FromOtherNonFolded(const std::string& text) const {
  if (text.empty()) return root_code_;
  if (const LanguageCode* hit = CacheLookup(non_folded_cache_, text)) return *hit;
  std::string s;
  if (NormalizeAndTestLanguageTag(text, &s)) return und_code_;
  if (s != text) {
    if (const LanguageCode* hit = CacheLookup(non_folded_cache_, s)) return *hit;
  }
  const LanguageCode& folded = FromOtherFolded(s, /*strict=*/true);
  std::string folded_tag;
  // The folded tag equals the input, so no synonym was replaced. Grandfathered tags take the
  // folded code even when their text differs.
  if ((!NormalizeAndTestLanguageTag(folded.tag_, &folded_tag) && folded_tag == s) ||
      tables_.grandfathered_tags.count(s) != 0) {
    return folded;
  }
  auto fresh = std::make_unique<LanguageCode>();
  if (InternalParse(s, fresh.get(), DISTINGUISH_SYNONYMS) != NO_ERROR) return und_code_;
  CalculateCanonicalized(s, fresh.get());
  return Intern(&non_folded_cache_, &non_folded_counters_, /*folded=*/false, std::move(fresh),
                s);
}

// Takes over `fresh` and either stores it or drops it for an existing code. Callers must not hold
// the mutex.
const LanguageCode& LanguageCodeConverter::Intern(CodeMap* cache, CacheLimitCounters* counters,
                                                  bool folded,
                                                  std::unique_ptr<LanguageCode> fresh,
                                                  const std::string& key) const {
  absl::MutexLock lock(&mutex_);
  const size_t n = cache->size();
  const int threshold = cache_threshold_.load();
  // The limit applies to keys, of which a new code adds up to two. Testing for a threshold of 0 or
  // less first keeps a negative one from turning into a huge size_t.
  if (threshold <= 0 || n >= static_cast<size_t>(threshold)) {
    if (crash_on_cache_overflow_.load()) {
      for (const auto& entry : *cache) LOG(ERROR) << "Entry: " << entry.first;
      LOG(FATAL) << "The LanguageCode cache is full, invalid state.";
    }
    if (ShouldLogRateLimited(&counters->full)) {
      if (folded) {
        LOG(ERROR) << "The LanguageCode cache is full (size = " << n
                   << " threshold = " << threshold << "). Returning \"und\". "
                   << kSevereCacheText;
      } else {
        LOG(ERROR) << "The LanguageCode cache is full. Returning \"und\". " << kSevereCacheText;
      }
    }
    return und_code_;
  }
  // Signed arithmetic matters: with a threshold below 10000 the difference is negative, and the
  // warning applies from the start.
  if (static_cast<long long>(n) >= static_cast<long long>(threshold) - 10000 &&
      ShouldLogRateLimited(&counters->getting_full)) {
    LOG(WARNING) << "The LanguageCode cache is getting full (" << n
                 << (folded ? " items)" : " items).");
  }
  const std::string& fresh_tag = fresh->tag_;
  // Another thread may have interned the same tag since the caller's lookup. Probing again under
  // the exclusive lock keeps one address per key.
  for (const std::string* probe : {&key, &fresh_tag}) {
    const auto found = cache->find(*probe);
    if (found != cache->end()) return *found->second;
  }
  // Moving the unique_ptr leaves the object where it is, so this pointer and the code's pointers
  // to itself stay valid.
  const LanguageCode* code = fresh.get();
  owned_codes_.push_back(std::move(fresh));
  cache->emplace(code->tag_, code);
  cache->emplace(key, code);
  return *code;
}

// Splits the text at the first singleton or '@', parses the base, then hands each extension to its
// parser, which returns where the next one starts. In "de-at-x-a" the split is at 5, the singleton
// at 6 and its content at 8.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::InternalParse(
    const std::string& s, LanguageCode* code, SynonymMode mode) const {
  static const re2::RE2* const kExtensionStart = new re2::RE2("(-[a-z0-9]-|@)");
  re2::StringPiece match;
  size_t extension_start = std::string::npos;
  if (re2::RE2::PartialMatch(s, *kExtensionStart, &match)) {
    // The match points into `s`, so subtracting the two pointers gives its offset.
    extension_start = static_cast<size_t>(match.data() - s.data());
  }
  const bool has_extensions = extension_start != std::string::npos;
  if (has_extensions) {
    // Text that starts with an extension has no language to attach it to.
    if (extension_start == 0) return INVALID_LANGUAGE_CODE;
    // Hyphen extensions and ICU keywords after '@' cannot be combined.
    if (match != "@" && s.find('@', extension_start) != std::string::npos) {
      return INVALID_LANGUAGE_CODE;
    }
  }
  const ParsingStatus base_status =
      ParseBaseLocale(s.substr(0, extension_start), code, mode, has_extensions);
  if (base_status != NO_ERROR || !has_extensions) return base_status;
  if (match == "@") return ParseIcuKeywords(s.substr(extension_start + 1), code);

  ParsingStatus status = NO_ERROR;
  size_t position = extension_start + 1;
  while (status == NO_ERROR && position < s.size()) {
    // A singleton at the very end has no content: "de-u-nu-x" stops here with position 8 of 9
    // characters.
    if (position == s.size() - 1) return INVALID_LANGUAGE_CODE;
    const char singleton = s[position];
    const size_t start = position + 2;
    switch (singleton) {
      case 'x':
        position = ParsePrivateUse(s, start, code, &status);
        break;
      case 'u':
        position = ParseUnicodeExtension(s, start, code, &status);
        break;
      case 't':
        position = ParseTransformedExtension(s, start, code, mode, &status);
        break;
      default:
        return INVALID_LANGUAGE_CODE;
    }
  }
  return status;
}

// Reads language, script, region and variants in that order, each optional after the language. On
// an error the fields read so far stay in `code`, which TryFromOther relies on.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseBaseLocale(
    std::string base, LanguageCode* code, SynonymMode mode, bool extensions_follow) const {
  bool grandfathered = false;
  const auto replacement = tables_.grandfathered_tags.find(base);
  // The replacement is parsed in place of the whole base, which is why `base` is taken by value.
  if (replacement != tables_.grandfathered_tags.end()) {
    base = replacement->second;
    grandfathered = true;
  }
  std::vector<std::string> subtags;
  for (size_t begin = 0;;) {
    const size_t end = base.find('-', begin);
    subtags.push_back(base.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }

  std::string language;
  size_t index;
  if (tables_.pseudo_locales.count(base) != 0) {
    language = base;
    // A pseudo-locale is a language as a whole, so no subtags are left to read.
    index = subtags.size();
  } else {
    const ParsingStatus read = ReadSubtag(subtags[0]);
    if (read != NO_ERROR) return read;
    if (subtags[0].size() < 2 || !AllLetters(subtags[0])) return ILLFORMED_LANGUAGE_CODE;
    if (!IsKnownLanguage(subtags[0])) return INVALID_LANGUAGE_CODE;
    language = subtags[0];
    index = 1;
  }

  // An error in the second subtag is held back until language_ is set. Returning at once would
  // leave it null, and the lenient mode would then lose the language too.
  ParsingStatus pending = NO_ERROR;
  if (index < subtags.size()) {
    const std::string& second = subtags[index];
    const ParsingStatus read = ReadSubtag(second);
    if (read != NO_ERROR) {
      pending = read;
    } else if (second.size() == 3 && AllLetters(second)) {
      const auto macro = tables_.macrolanguages.find(language);
      // A three-letter second subtag replaces the language if the table lists it under that
      // macrolanguage; with yue listed under zh, "zh-yue" reads as "yue".
      if (IsKnownLanguage(second) && macro != tables_.macrolanguages.end() &&
          macro->second.count(second) != 0) {
        language = second;
        ++index;
      } else {
        pending = INVALID_LANGUAGE_CODE;
      }
    }
  }

  if (mode == FOLD_SYNONYMS) {
    const auto synonym = tables_.language_synonyms.find(language);
    if (synonym != tables_.language_synonyms.end()) language = synonym->second;
  }
  // A bare language refers to itself, which ends the recursion. Extensions and replaced
  // grandfathered tags are excluded, because CalculateCanonicalized uses the whole input as the
  // tag of such a code.
  if (!extensions_follow && !grandfathered && base == language) {
    code->language_ = code;
  } else {
    // The record may bring a script, region or variants, as a synonym can stand for more than a
    // language. Explicit script and region subtags below override them; variants are appended.
    const LanguageCode& record = FromOtherGeneral(language, mode);
    code->language_ = record.language_;
    code->script_ = record.script_;
    code->has_script_ = record.has_script_;
    code->region_ = record.region_;
    code->has_region_ = record.has_region_;
    code->variants_ = record.variants_;
  }
  if (pending != NO_ERROR) return pending;

  // Four letters make a script. A four-character variant has to begin with a digit, so the two
  // cannot be confused.
  if (index < subtags.size() && subtags[index].size() == 4 && AllLetters(subtags[index])) {
    switch (script_converter_.GetStatusFromOther(subtags[index])) {
      case ILLFORMED_CODE:
        return ILLFORMED_LANGUAGE_CODE;
      case INVALID_CODE:
        return INVALID_LANGUAGE_CODE;
      // Deprecated and private-use scripts are accepted as well as valid ones.
      default:
        code->script_ = script_converter_.FromOther(subtags[index]);
        code->has_script_ = true;
        ++index;
    }
  }
  if (index < subtags.size()) {
    const std::string& region = subtags[index];
    const ParsingStatus read = ReadSubtag(region);
    if (read != NO_ERROR) return read;
    // Two letters or three digits make a region; anything else is left for the variant loop.
    if ((region.size() == 2 && AllLetters(region)) || (region.size() == 3 && AllDigits(region))) {
      switch (region_converter_.GetStatusFromOther(region)) {
        case ILLFORMED_CODE:
          return ILLFORMED_LANGUAGE_CODE;
        case INVALID_CODE:
          return INVALID_LANGUAGE_CODE;
        default:
          code->region_ = region_converter_.FromOther(region);
          code->has_region_ = true;
          ++index;
      }
    }
  }
  while (index < subtags.size()) {
    const std::string& variant = subtags[index];
    const ParsingStatus read = ReadSubtag(variant);
    if (read != NO_ERROR) return read;
    // Variants have five to eight characters, or four starting with a digit, such as "1901".
    // Anything else ends the loop and is reported as an illegal subtag.
    if (!(variant.size() > 4 || (variant.size() == 4 && IsDigit(variant[0])))) break;
    if (tables_.known_variants.count(variant) == 0) return INVALID_LANGUAGE_CODE;
    // Stored in capitals, while the table is searched in lowercase: "valencia" becomes "VALENCIA"
    // in the tag.
    code->variants_.push_back(ToUpperAscii(variant));
    ++index;
  }
  return index < subtags.size() ? ILLEGAL_SUBTAG : NO_ERROR;
}

// Reads two-character keys, each followed by any number of longer value subtags. "nu-latn-co"
// gives nu the value "latn" and co an empty one.
size_t LanguageCodeConverter::ParseUnicodeExtension(const std::string& s, size_t start,
                                                    LanguageCode* code,
                                                    ParsingStatus* status) const {
  size_t next;
  const std::vector<Subtag> subtags = ExtensionSubtags(s, start, &next);
  // A second -u- extension with keywords already present is refused, as is one without content.
  if (!code->u_keywords_.empty() || subtags.empty()) {
    *status = ILLFORMED_LANGUAGE_CODE;
    return next;
  }
  std::string key;
  const Subtag* first_value = nullptr;
  const Subtag* last_value = nullptr;
  const auto store = [&] {
    std::string value = first_value ? Span(s, *first_value, *last_value) : std::string();
    // "true" means the same as no value, so both spellings lead to one canonical tag. If a key is
    // repeated, the later value wins.
    if (value == "true") value.clear();
    code->u_keywords_[key] = std::move(value);
  };
  for (const Subtag& subtag : subtags) {
    if (subtag.size == 0) {
      *status = ILLFORMED_LANGUAGE_CODE;
      return next;
    }
    if (subtag.size == 2) {
      if (!key.empty()) store();
      key = s.substr(subtag.begin, 2);
      first_value = last_value = nullptr;
    } else if (key.empty()) {
      *status = ILLFORMED_LANGUAGE_CODE;
      return next;
    } else {
      if (first_value == nullptr) first_value = &subtag;
      last_value = &subtag;
    }
  }
  // The loop stores a key when it meets the next one, so the last is stored here. A key exists by
  // now, since a leading value has already been refused.
  store();
  return next;
}

// Reads an optional source language, then fields. "en-us-m0-true" gives the source "en-us" and the
// field m0 with the value "true".
size_t LanguageCodeConverter::ParseTransformedExtension(const std::string& s, size_t start,
                                                        LanguageCode* code, SynonymMode mode,
                                                        ParsingStatus* status) const {
  size_t next;
  const std::vector<Subtag> subtags = ExtensionSubtags(s, start, &next);
  if (code->t_language_ != nullptr || !code->t_fields_.empty() || subtags.empty()) {
    *status = ILLFORMED_LANGUAGE_CODE;
    return next;
  }
  const auto is_key = [&](const Subtag& subtag) {
    // A key is a letter and a digit, which tells "m0" from two-letter languages and regions.
    return subtag.size == 2 && IsLetter(s[subtag.begin]) && IsDigit(s[subtag.begin + 1]);
  };
  const Subtag* source_first = nullptr;
  const Subtag* source_last = nullptr;
  const Subtag* key = nullptr;
  const Subtag* first_value = nullptr;
  const Subtag* last_value = nullptr;
  const auto store = [&] {
    // Unlike a -u- keyword, a field must have a value.
    if (first_value == nullptr) return false;
    code->t_fields_[s.substr(key->begin, 2)] = Span(s, *first_value, *last_value);
    return true;
  };
  for (const Subtag& subtag : subtags) {
    if (subtag.size == 0) {
      *status = ILLFORMED_LANGUAGE_CODE;
      return next;
    }
    if (is_key(subtag)) {
      if (key != nullptr && !store()) {
        *status = ILLFORMED_LANGUAGE_CODE;
        return next;
      }
      key = &subtag;
      first_value = last_value = nullptr;
    } else if (key != nullptr) {
      if (first_value == nullptr) first_value = &subtag;
      last_value = &subtag;
    } else {
      if (source_first == nullptr) source_first = &subtag;
      source_last = &subtag;
    }
  }
  if (key != nullptr && !store()) {
    *status = ILLFORMED_LANGUAGE_CODE;
    return next;
  }
  if (source_first != nullptr) {
    const std::string source = Span(s, *source_first, *source_last);
    const LanguageCode& source_code = FromOtherGeneral(source, mode);
    // und may be a legitimate source, so the status decides whether this was a failure.
    if (&source_code == &und_code_) {
      switch (GetStatusFromOtherGeneral(source, mode)) {
        case INVALID_CODE:
          *status = INVALID_LANGUAGE_CODE;
          return next;
        case ILLFORMED_CODE:
          *status = ILLFORMED_LANGUAGE_CODE;
          return next;
        default:
          break;
      }
    }
    code->t_language_ = &source_code;
  }
  return next;
}

// Consumes everything to the end of the text, one-character subtags included, so no extension can
// follow it. In "de-x-" the rest is empty and is refused as a subtag of length 0.
size_t LanguageCodeConverter::ParsePrivateUse(const std::string& s, size_t start,
                                              LanguageCode* code, ParsingStatus* status) const {
  const std::string rest = start <= s.size() ? s.substr(start) : std::string();
  for (size_t begin = 0;;) {
    size_t end = rest.find('-', begin);
    if (end == std::string::npos) end = rest.size();
    if (end == begin || end - begin > 8) {
      *status = ILLFORMED_LANGUAGE_CODE;
      return s.size();
    }
    if (end == rest.size()) break;
    begin = end + 1;
  }
  code->private_use_ = rest;
  return s.size();
}

// Reads "key=value" items separated by semicolons. Each item needs exactly one '=', so a trailing
// semicolon fails on its empty item.
LanguageCodeConverter::ParsingStatus LanguageCodeConverter::ParseIcuKeywords(
    const std::string& text, LanguageCode* code) const {
  for (size_t begin = 0;;) {
    size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    const size_t equals = item.find('=');
    if (equals == std::string::npos || item.find('=', equals + 1) != std::string::npos) {
      return ILLFORMED_LANGUAGE_CODE;
    }
    std::string key = item.substr(0, equals);
    std::string value = item.substr(equals + 1);
    if (key == "attribute") return ILLFORMED_LANGUAGE_CODE;
    const auto key_alias = tables_.keyword_aliases.find(key);
    // An unknown key is an error, whereas an unknown value below is kept as written.
    if (key_alias == tables_.keyword_aliases.end()) return ILLFORMED_LANGUAGE_CODE;
    key = key_alias->second;
    // The alias table does not depend on the key, but this value does: it becomes "trad" for co
    // and "traditio" for nu.
    if (value == "traditional") {
      if (key == "co") value = "trad";
      if (key == "nu") value = "traditio";
    } else {
      const auto value_alias = tables_.keyword_aliases.find(value);
      if (value_alias != tables_.keyword_aliases.end()) value = value_alias->second;
    }
    code->u_keywords_[key] = std::move(value);
    if (end == text.size()) break;
    begin = end + 1;
  }
  return NO_ERROR;
}

// Builds the tag and then links the code to its parent and its language-script code. language_
// must be set, and the links may intern further codes.
void LanguageCodeConverter::CalculateCanonicalized(const std::string& s,
                                                   LanguageCode* code) const {
  std::string tag = code->language_ == code ? s : code->language_->tag_;
  // Stays 0 if no part follows the language; an appended part always starts beyond 0.
  size_t before_last_part = 0;
  const auto append_part = [&](const std::string& part) {
    before_last_part = tag.size();
    tag += '-';
    tag += part;
  };
  if (code->has_script_) append_part(script_converter_.ToOther(code->script_));
  const std::string language_script = tag;
  if (code->has_region_) append_part(region_converter_.ToOther(code->region_));
  for (const std::string& variant : code->variants_) append_part(variant);
  const size_t base_end = tag.size();

  // Extensions are written in the order t, u, x whatever the input had, so reordered tags meet in
  // one canonical form.
  if (code->t_language_ != nullptr || !code->t_fields_.empty()) {
    tag += "-t";
    if (code->t_language_ != nullptr) tag += "-" + code->t_language_->tag_;
    for (const auto& field : code->t_fields_) {
      tag += "-" + field.first;
      if (!field.second.empty()) tag += "-" + field.second;
    }
  }
  if (!code->u_keywords_.empty()) {
    tag += "-u";
    for (const auto& keyword : code->u_keywords_) {
      tag += "-" + keyword.first;
      if (!keyword.second.empty()) tag += "-" + keyword.second;
    }
  }
  if (!code->private_use_.empty()) tag += "-x-" + code->private_use_;
  code->tag_ = tag;

  code->language_script_ = code;
  if (before_last_part == 0) {
    code->parent_ = &root_code_;
    return;
  }
  // Drops the last base part but keeps the extensions. For "zh-Hant-TW-u-nu-latn" the cuts are at
  // 7 and 10, leaving "zh-Hant-u-nu-latn". Each parent has one part less, so the recursion ends at
  // root.
  const std::string parent_text = tag.substr(0, before_last_part) + tag.substr(base_end);
  // Looked up without folding, so a synonym kept in this tag is kept in its parent too.
  code->parent_ = &FromOtherNonFolded(parent_text);
  if (language_script == parent_text) {
    code->language_script_ = code->parent_;
  } else if (language_script < parent_text) {
    code->language_script_ = &FromOtherNonFolded(language_script);
  }
}

}  // namespace i18n_identifiers
