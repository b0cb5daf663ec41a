/*
 * Maps script subtags to small integers and back in three layers. The template at the bottom
 * stores both directions and compares text exactly; the middle layer re-cases text on the way in,
 * both when a mapping is added and when it is looked up; the top layer fills the maps from a
 * constant table and judges whether a text or code is acceptable. Stored and searched text must
 * pass through the same Normalize, or lookups would miss.
 */
#include "actions/i18n/identifiers/script_code_converter.h"

#include "base/logging.h"
#include "re2/re2.h"

namespace i18n_identifiers {
namespace {

// Enough for all 178 scripts at a load factor of 1, so filling the maps causes no rehash.
constexpr size_t kScriptBuckets = 193;

// In code order: a script's code is its position.
const char* const kScripts[] = {
    "Zzzz", "Qaai", "Arab", "Armn", "Beng", "Bopo", "Cher", "Copt", "Cyrl", "Dsrt", "Deva",
    "Ethi", "Geor", "Goth", "Grek", "Gujr", "Guru", "Hani", "Hang", "Hebr", "Hira", "Knda",
    "Kana", "Khmr", "Laoo", "Latn", "Mlym", "Mong", "Mymr", "Ogam", "Ital", "Orya", "Runr",
    "Sinh", "Syrc", "Taml", "Telu", "Thaa", "Thai", "Tibt", "Cans", "Yiii", "Tglg", "Hano",
    "Buhd", "Tagb", "Brai", "Cprt", "Limb", "Linb", "Osma", "Shaw", "Tale", "Ugar", "Hrkt",
    "Bugi", "Glag", "Khar", "Sylo", "Talu", "Tfng", "Xpeo", "Bali", "Batk", "Blis", "Brah",
    "Cham", "Cirt", "Cyrs", "Egyd", "Egyh", "Egyp", "Geok", "Hans", "Hant", "Hmng", "Hung",
    "Inds", "Java", "Kali", "Latf", "Latg", "Lepc", "Lina", "Mand", "Maya", "Mero", "Nkoo",
    "Orkh", "Perm", "Phag", "Phnx", "Plrd", "Roro", "Sara", "Syre", "Syrj", "Syrn", "Teng",
    "Vaii", "Visp", "Xsux", "Zxxx", "Zyyy", "Cari", "Jpan", "Lana", "Lyci", "Lydi", "Olck",
    "Rjng", "Saur", "Sgnw", "Sund", "Moon", "Mtei", "Armi", "Avst", "Cakm", "Kore", "Kthi",
    "Mani", "Phli", "Phlp", "Phlv", "Prti", "Samr", "Tavt", "Zmth", "Zsym", "Bamu", "Lisu",
    "Nkgb", "Sarb", "Bass", "Dupl", "Elba", "Gran", "Kpel", "Loma", "Mend", "Merc", "Narb",
    "Nbat", "Palm", "Sind", "Wara", "Afak", "Jurc", "Mroo", "Nshu", "Shrd", "Sora", "Takr",
    "Tang", "Wole", "Hluw", "Khoj", "Tirh", "Aghb", "Mahj", "Ahom", "Hatr", "Modi", "Mult",
    "Pauc", "Sidd", "Adlm", "Bhks", "Marc", "Newa", "Osge", "Hanb", "Jamo", "Zsye", "Gonm",
    "Soyo", "Zanb",
};
// Since position is the code (Latn is 25), a new script belongs at the end, with kScriptCount
// raised; an insertion earlier would renumber every script after it.
static_assert(sizeof(kScripts) / sizeof(kScripts[0]) == ScriptCodeConverter::kScriptCount,
              "script table");

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first byte of 128 or more, or null.
const char* FirstNonAscii(const std::string& text) {
  // The loop variable must be a reference: the address returned points into the caller's text, not
  // at a copy.
  for (const char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return &c;
  }
  return nullptr;
}

}  // namespace

template <typename Code>
BasicCodeConverter<Code>::BasicCodeConverter() : map_from_other_(kScriptBuckets), map_to_other_(kScriptBuckets) {
  map_from_other_.max_load_factor(1.0f);
  map_to_other_.max_load_factor(1.0f);
}

template <typename Code>
const std::string& BasicCodeConverter<Code>::ToOther(Code code) const {
  auto result = map_to_other_.find(code);
  if (result == map_to_other_.end()) result = map_to_other_.find(this->GetUnknown());
  // Aborts the process if a derived class never mapped its own unknown code.
  CHECK(result != map_to_other_.end()) << "... no unknown in mapping...";
  return result->second;
}

template <typename Code>
Code BasicCodeConverter<Code>::FromOther(const std::string& text) const {
  const auto found = map_from_other_.find(text);
  return found == map_from_other_.end() ? this->GetUnknown() : found->second;
}

// Each direction is replaced on its own: two texts added for one code both convert to it, while
// ToOther gives the later one.
template <typename Code>
void BasicCodeConverter<Code>::AddMapping(const std::string& text, Code code) {
  map_from_other_[text] = code;
  map_to_other_[code] = text;
}

template <typename Code>
bool BasicCodeConverter<Code>::HasOther(const std::string& text) const {
  return map_from_other_.count(text) != 0;
}

template <typename Code>
bool BasicCodeConverter<Code>::HasCode(Code code) const {
  return map_to_other_.count(code) != 0;
}

// The template's members are defined in this source file, so a converter over another code type
// needs its own instantiation here to link.
template class BasicCodeConverter<ScriptCode>;

std::string CaseNormalizingStringConverter::Normalize(const std::string& text) const {
  if (const char* byte = FirstNonAscii(text)) {
    LOG(ERROR) << "Non-ASCII identifier code: " << *byte;
    return text;
  }
  std::string out = text;
  switch (case_mode_) {
    case 0:
      for (char& c : out) c = ToUpper(c);
      break;
    case 1:
      for (size_t i = 0; i < out.size(); ++i) out[i] = i == 0 ? ToUpper(out[i]) : ToLower(out[i]);
      break;
    case 2:
      for (char& c : out) c = ToLower(c);
      break;
    default:
      break;
  }
  return out;
}

// Non-ASCII text is turned away before Normalize, so a lookup logs no error for it. The qualified
// call below is needed because a plain FromOther would call this override again without end.
ScriptCode CaseNormalizingStringConverter::FromOther(const std::string& text) const {
  if (text.empty() || FirstNonAscii(text) != nullptr) return GetUnknown();
  return BasicCodeConverter<ScriptCode>::FromOther(Normalize(text));
}

void CaseNormalizingStringConverter::AddMapping(const std::string& text, ScriptCode code) {
  BasicCodeConverter<ScriptCode>::AddMapping(Normalize(text), code);
}

const ScriptCodeConverter& ScriptCodeConverter::GetInstance() {
  static const ScriptCodeConverter* const instance = new ScriptCodeConverter();
  return *instance;
}

ScriptCodeConverter::ScriptCodeConverter() : CaseNormalizingStringConverter(1) {
  // The virtual call is sound here because the overriding base class is already constructed, with
  // its case mode set. Entry 0 supplies the text that ToOther falls back to.
  for (int code = 0; code < kScriptCount; ++code) AddMapping(kScripts[code], code);
}

// "abcd" becomes "Abcd", which has the right form but is not in the table, so it is INVALID_CODE;
// "Lat1" and empty text are ILLFORMED_CODE. Unlike FromOther, this logs an error for non-ASCII
// text, which then fails the pattern.
CodeStatus ScriptCodeConverter::GetStatusFromOther(const std::string& text) const {
  static const re2::RE2* const kScriptForm = new re2::RE2("[A-Z][a-z][a-z][a-z]");
  const std::string normalized = Normalize(text);
  if (HasOther(normalized)) return VALID_CODE;
  return re2::RE2::FullMatch(normalized, *kScriptForm) ? INVALID_CODE : ILLFORMED_CODE;
}

CodeStatus ScriptCodeConverter::GetStatus(ScriptCode code) const {
  // Negative codes name no script either.
  return code >= 0 && code < kScriptCount ? VALID_CODE : ILLFORMED_CODE;
}

}  // namespace i18n_identifiers
