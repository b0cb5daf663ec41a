// libFuzzer target on the builder's UTF-8 functions: validation, repair, lowercase and the
// matching normalisation, each checked against the others' promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <android/log_testing.h>

#include "actions/builder/i18n/utf8/strutil.h"
#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"
#include "actions/builder/util/utf8/internal/unilib.h"

namespace {

// Aborts in every build type, unlike assert, which NDEBUG removes; libFuzzer then reports the
// input as a crash.
void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int length = static_cast<int>(text.size());

  const bool valid = utf8::IsStructurallyValidUtf8(text.data(), length);
  // The prefix length must agree with the validator: for the bytes 'a', 0xFF the prefix is 1 of 2,
  // so valid must be false, and the one-byte prefix must itself validate.
  const int prefix = utf8::Utf8ValidPrefixLength(text.data(), length);
  Require(prefix >= 0 && prefix <= length);
  Require(valid == (prefix == length));
  Require(utf8::IsStructurallyValidUtf8(text.data(), prefix));

  // The filler is one ASCII byte, so it cannot break the UTF-8 around it; input that was already
  // valid must come back unchanged.
  const std::string repaired = utf8::ReplaceInvalidUtf8Copy(text.data(), length, ' ');
  Require(utf8::IsStructurallyValidUtf8(repaired));
  if (valid) Require(repaired == text);

  // Lowercasing and normalisation get the repaired text, so malformed input reaches neither.
  const std::string lower = utf8::LowercaseUtf8(repaired.data(), static_cast<int>(repaired.size()));
  Require(utf8::IsStructurallyValidUtf8(lower));

  const std::string normalized = i18n::utf8::NormalizeForMatching(repaired.data(),
                                                                  static_cast<int>(repaired.size()));
  Require(utf8::IsStructurallyValidUtf8(normalized));

  // Collapsing works in place, hence the copy; it gets the raw, possibly malformed bytes and may
  // never lengthen them.
  std::string collapsed = text;
  i18n::utf8::CollapseWhitespace(&collapsed);
  Require(collapsed.size() <= text.size());
  Require(i18n::utf8::RemoveAllWhitespaceCopy(text.data(), length).size() <= text.size());

  // These results are dropped: the two calls are only run for crashes on raw bytes.
  quality::actions::utils::NormalizeQueryText(text, "");
  utf8::EscapeForLog(text.data(), length);
  // The recorded log would otherwise grow with every input.
  platform_testing::ClearLogRecords();
  return 0;
}
