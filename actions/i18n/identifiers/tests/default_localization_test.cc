/*
 * Checks that the default localization is one shared object, answers each sampled key and quantity
 * with an empty string rather than null, and can be deleted through its interface.
 */
#include "actions/i18n/identifiers/default_localization.h"

#include <cstdint>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace orvun {
namespace {

TEST(DefaultLocalizationTest, OneInstanceForTheProcess) {
  const DefaultLocalization& first = DefaultLocalization::Get();
  EXPECT_EQ(&first, &DefaultLocalization::Get());
  const i18n_localization::Localization* as_base = &first;
  EXPECT_NE(dynamic_cast<const DefaultLocalization*>(as_base), nullptr);
}

TEST(DefaultLocalizationTest, EveryTextIsEmptyAndNeverNull) {
  const i18n_localization::Localization& localization = DefaultLocalization::Get();
  // The explicit length keeps the bytes after the embedded NUL; without it the key would be just
  // "a".
  const std::string with_nul("a\0b", 3);
  for (absl::string_view key : {absl::string_view(), absl::string_view("ALARM_SET"),
                                absl::string_view(with_nul), absl::string_view("%1$s")}) {
    const char* text = localization.LocalizedText(key);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    // The extremes and the values around zero would expose any plural choice that depends on sign
    // or size.
    for (int64_t quantity : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX}) {
      const char* plural = localization.LocalizedPluralText(key, quantity);
      ASSERT_NE(plural, nullptr);
      EXPECT_STREQ(plural, "");
    }
  }
}

TEST(DefaultLocalizationTest, DestroyedThroughTheInterface) {
  // The deleting destructor through the base pointer must free the whole object.
  std::unique_ptr<i18n_localization::Localization> owned =
      std::make_unique<DefaultLocalization>();
  EXPECT_STREQ(owned->LocalizedText("x"), "");
  owned.reset();
  // Deleting a separately created instance must leave the shared one usable.
  EXPECT_STREQ(DefaultLocalization::Get().LocalizedText("x"), "");
}

}  // namespace
}  // namespace orvun
