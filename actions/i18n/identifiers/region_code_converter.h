// CanonicalRegionConverter: region subtags ("US", "419") to RegionCode and back.
//
// Letter case of a text is ignored ("us", "Us" and "US" are one region); "UK" is read as
// "GB". 307 canonical regions are known, 13 of them deprecated and 4 for private use; the
// unknown region is "ZZ". One instance per process (GetInstance), built on first use,
// read-only after that and never destroyed; any thread may call it.
#ifndef ACTIONS_I18N_IDENTIFIERS_REGION_CODE_CONVERTER_H_
#define ACTIONS_I18N_IDENTIFIERS_REGION_CODE_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "actions/i18n/identifiers/code_converter.h"

namespace i18n_identifiers {

// The canonical region text (2 upper-case letters or 3 digits) padded with NUL bytes.
struct RegionCode {
  char bytes[4] = {0, 0, 0, 0};

  static RegionCode FromCanonicalText(const std::string& text);
  bool operator==(const RegionCode& other) const {
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
  }
  bool operator!=(const RegionCode& other) const { return !(*this == other); }
};

struct RegionCodeHash {
  size_t operator()(const RegionCode& code) const {
    uint32_t word;
    std::memcpy(&word, code.bytes, sizeof(word));
    return std::hash<uint32_t>()(word);
  }
};

class CanonicalRegionConverter : public CodeConverter<RegionCode, const std::string&> {
 public:
  static const CanonicalRegionConverter& GetInstance();

  CanonicalRegionConverter();
  CanonicalRegionConverter(const CanonicalRegionConverter&) = delete;
  CanonicalRegionConverter& operator=(const CanonicalRegionConverter&) = delete;

  const std::string& ToOther(RegionCode code) const override;
  RegionCode FromOther(const std::string& text) const override;
  CodeStatus GetStatusFromOther(const std::string& text) const override;
  CodeStatus GetStatus(RegionCode code) const override;
  RegionCode GetUnknown() const override;

  // The case-blind key of a text: 2 ASCII letters or 3 ASCII digits pack into a non-zero
  // value, anything else into 0.
  static uint32_t PackedKey(const std::string& text);

 private:
  std::unordered_map<uint32_t, RegionCode> codes_by_text_;
  std::unordered_map<RegionCode, std::string, RegionCodeHash> text_by_code_;
  std::unordered_set<RegionCode, RegionCodeHash> deprecated_regions_;
  std::unordered_set<RegionCode, RegionCodeHash> private_use_regions_;
  const std::string* unknown_text_ = nullptr;
};

}  // namespace i18n_identifiers

#endif  // ACTIONS_I18N_IDENTIFIERS_REGION_CODE_CONVERTER_H_
