// Test support of the action verticals: the texts of one locale's message source table,
// read on their own (not through the message map), so that a dialog test can compare what
// the message map wrote with what the table says. Test code only, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_LOCALE_TEXTS_H_
#define ACTIONS_VERTICALS_TESTING_LOCALE_TEXTS_H_

#include <map>
#include <string>

namespace actions_verticals_testing {

// The message map's locales.
inline constexpr const char* kMessageLocales[] = {"en-US", "fr-FR", "it-IT", "de-DE", "es-ES"};

// A locale as a test name: "en-US" is "enUS".
std::string LocaleTestName(const std::string& locale);

// Message name to text, from the table's lines NAME TAB ORIGIN TAB TEXT; comment lines
// ("#") and lines without two tabs are skipped. Empty for a locale without a table.
std::map<std::string, std::string> LocaleTexts(const std::string& locale);

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_LOCALE_TEXTS_H_
