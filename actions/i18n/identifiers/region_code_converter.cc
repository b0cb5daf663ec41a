/*
 * Turns region subtags into four-byte codes and back, using two hash maps that the constructor
 * fills from one constant table. A text is first packed into a case-blind integer key, and both
 * FromOther and GetStatusFromOther search by that key, so they agree on which spellings name the
 * same region. Statuses come from two small sets of codes. Maps and sets change only during
 * construction, so the const methods need no lock.
 */
#include "actions/i18n/identifiers/region_code_converter.h"

namespace i18n_identifiers {
namespace {

// A starting size, not a limit: at a load factor of 1 the two maps outgrow it while taking in 307
// entries.
constexpr size_t kRegionBuckets = 193;

const char* const kRegions[] = {
    "AC",  "AD",  "AE",  "AF",  "AG",  "AI",  "AL",  "AM",  "AN",  "AO",  "AQ",  "AR",  "AS",
    "AT",  "AU",  "AW",  "AX",  "AZ",  "BA",  "BB",  "BD",  "BE",  "BF",  "BG",  "BH",  "BI",
    "BJ",  "BL",  "BM",  "BN",  "BO",  "BQ",  "BR",  "BS",  "BT",  "BU",  "BV",  "BW",  "BY",
    "BZ",  "CA",  "CC",  "CD",  "CF",  "CG",  "CH",  "CI",  "CK",  "CL",  "CM",  "CN",  "CO",
    "CP",  "CR",  "CS",  "CU",  "CV",  "CW",  "CX",  "CY",  "CZ",  "DD",  "DE",  "DG",  "DJ",
    "DK",  "DM",  "DO",  "DZ",  "EA",  "EC",  "EE",  "EG",  "EH",  "ER",  "ES",  "ET",  "EU",
    "EZ",  "FI",  "FJ",  "FK",  "FM",  "FO",  "FR",  "FX",  "GA",  "GB",  "GD",  "GE",  "GF",
    "GG",  "GH",  "GI",  "GL",  "GM",  "GN",  "GP",  "GQ",  "GR",  "GS",  "GT",  "GU",  "GW",
    "GY",  "HK",  "HM",  "HN",  "HR",  "HT",  "HU",  "IC",  "ID",  "IE",  "IL",  "IM",  "IN",
    "IO",  "IQ",  "IR",  "IS",  "IT",  "JE",  "JM",  "JO",  "JP",  "KE",  "KG",  "KH",  "KI",
    "KM",  "KN",  "KP",  "KR",  "KW",  "KY",  "KZ",  "LA",  "LB",  "LC",  "LI",  "LK",  "LR",
    "LS",  "LT",  "LU",  "LV",  "LY",  "MA",  "MC",  "MD",  "ME",  "MF",  "MG",  "MH",  "MK",
    "ML",  "MM",  "MN",  "MO",  "MP",  "MQ",  "MR",  "MS",  "MT",  "MU",  "MV",  "MW",  "MX",
    "MY",  "MZ",  "NA",  "NC",  "NE",  "NF",  "NG",  "NI",  "NL",  "NO",  "NP",  "NR",  "NT",
    "NU",  "NZ",  "OM",  "PA",  "PE",  "PF",  "PG",  "PH",  "PK",  "PL",  "PM",  "PN",  "PR",
    "PS",  "PT",  "PW",  "PY",  "QA",  "QO",  "QU",  "RE",  "RO",  "RS",  "RU",  "RW",  "SA",
    "SB",  "SC",  "SD",  "SE",  "SG",  "SH",  "SI",  "SJ",  "SK",  "SL",  "SM",  "SN",  "SO",
    "SR",  "SS",  "ST",  "SU",  "SV",  "SX",  "SY",  "SZ",  "TA",  "TC",  "TD",  "TF",  "TG",
    "TH",  "TJ",  "TK",  "TL",  "TM",  "TN",  "TO",  "TP",  "TR",  "TT",  "TV",  "TW",  "TZ",
    "UA",  "UG",  "UM",  "UN",  "US",  "UY",  "UZ",  "VA",  "VC",  "VE",  "VG",  "VI",  "VN",
    "VU",  "WF",  "WS",  "XA",  "XB",  "XC",  "XK",  "YD",  "YE",  "YT",  "YU",  "ZA",  "ZM",
    "ZR",  "ZW",  "ZZ",  "001", "002", "003", "005", "009", "011", "013", "014", "015", "017",
    "018", "019", "021", "029", "030", "034", "035", "039", "053", "054", "057", "061", "142",
    "143", "145", "150", "151", "154", "155", "202", "419",
};
// The count also catches a lost comma, since two adjacent literals would join into one entry.
static_assert(sizeof(kRegions) / sizeof(kRegions[0]) == 307, "region table");

// Each entry must also stand in kRegions, because GetStatusFromOther looks the text up there
// before it asks for a status. These regions keep their own codes: "BU" reads as BU, not as a
// successor.
const char* const kDeprecatedRegions[] = {"AN", "BU", "CS", "DD", "FX", "NT", "QO",
                                          "QU", "SU", "TP", "YD", "YU", "ZR"};
const char* const kPrivateUseRegions[] = {"XA", "XB", "XC", "XK"};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// The cast to unsigned char keeps a negative char from spreading sign bits over the other bytes of
// a key. Digits already have bit 0x20 set and pass unchanged.
uint32_t Lower(char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)) | 0x20; }

}  // namespace

RegionCode RegionCode::FromCanonicalText(const std::string& text) {
  RegionCode code;
  // Bytes not copied stay zero, and equality and hashing depend on that because they read all
  // four: "US" gives 'U', 'S', 0, 0.
  std::memcpy(code.bytes, text.data(), text.size() < 4 ? text.size() : 4);
  return code;
}

// "us" and "US" both give 0x757300, and "419" gives 0x343139. A letter key ends in a zero byte and
// a digit key never does, so the two forms cannot collide.
uint32_t CanonicalRegionConverter::PackedKey(const std::string& text) {
  if (text.size() == 2 && IsAsciiLetter(text[0]) && IsAsciiLetter(text[1])) {
    return Lower(text[0]) << 16 | Lower(text[1]) << 8;
  }
  if (text.size() == 3 && IsAsciiDigit(text[0]) && IsAsciiDigit(text[1]) &&
      IsAsciiDigit(text[2])) {
    return Lower(text[0]) << 16 | Lower(text[1]) << 8 | static_cast<uint32_t>(text[2]);
  }
  return 0;
}

const CanonicalRegionConverter& CanonicalRegionConverter::GetInstance() {
  static const CanonicalRegionConverter* const instance = new CanonicalRegionConverter();
  return *instance;
}

CanonicalRegionConverter::CanonicalRegionConverter()
    : codes_by_text_(kRegionBuckets),
      text_by_code_(kRegionBuckets),
      deprecated_regions_(kRegionBuckets),
      private_use_regions_(kRegionBuckets) {
  codes_by_text_.max_load_factor(1.0f);
  text_by_code_.max_load_factor(1.0f);
  deprecated_regions_.max_load_factor(1.0f);
  private_use_regions_.max_load_factor(1.0f);
  for (const char* text : kRegions) {
    const RegionCode code = RegionCode::FromCanonicalText(text);
    codes_by_text_[PackedKey(text)] = code;
    text_by_code_[code] = text;
  }
  for (const char* text : kDeprecatedRegions) {
    deprecated_regions_.insert(RegionCode::FromCanonicalText(text));
  }
  for (const char* text : kPrivateUseRegions) {
    private_use_regions_.insert(RegionCode::FromCanonicalText(text));
  }
  // The pointer stays good because an unordered_map does not move its elements when it rehashes
  // and nothing is erased later.
  unknown_text_ = &text_by_code_.at(RegionCode::FromCanonicalText("ZZ"));
  // Added in one direction only, so "UK" reads as GB while GB is still written as "GB".
  codes_by_text_[PackedKey("UK")] = RegionCode::FromCanonicalText("GB");
}

const std::string& CanonicalRegionConverter::ToOther(RegionCode code) const {
  const auto found = text_by_code_.find(code);
  return found == text_by_code_.end() ? *unknown_text_ : found->second;
}

RegionCode CanonicalRegionConverter::FromOther(const std::string& text) const {
  const uint32_t key = PackedKey(text);
  const auto found = key == 0 ? codes_by_text_.end() : codes_by_text_.find(key);
  return found == codes_by_text_.end() ? GetUnknown() : found->second;
}

// For example, "usa" is ILLFORMED_CODE, "QQ" is INVALID_CODE, "an" is DEPRECATED_CODE, and "uk"
// takes the status of GB, VALID_CODE.
CodeStatus CanonicalRegionConverter::GetStatusFromOther(const std::string& text) const {
  const uint32_t key = PackedKey(text);
  if (key == 0) return ILLFORMED_CODE;
  const auto found = codes_by_text_.find(key);
  return found == codes_by_text_.end() ? INVALID_CODE : GetStatus(found->second);
}

CodeStatus CanonicalRegionConverter::GetStatus(RegionCode code) const {
  if (deprecated_regions_.count(code) != 0) return DEPRECATED_CODE;
  if (private_use_regions_.count(code) != 0) return PRIVATE_USE_CODE;
  return VALID_CODE;
}

RegionCode CanonicalRegionConverter::GetUnknown() const {
  return RegionCode::FromCanonicalText("ZZ");
}

}  // namespace i18n_identifiers
