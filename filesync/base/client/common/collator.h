// The natural collator: CompareWithCollator orders two UTF-8 titles the way a file browser
// does (digits by numeric value, "File 2" before "File 11"; letters by the user's locale).
// Every title ordering of the core uses it: the local store's title collation, the item
// comparator's title sort and the live list's letter groups.
//
// The compare function is chosen once per process, at the first comparison, among three
// candidates, each taken only when it passes a self-test of natural order:
//   1. the system's ICU collator, loaded at run time with dlopen (never linked), numeric
//      collation on, for ICU's default locale;
//   2. the Java up-call collator, when the Java binding registered one before;
//   3. the standard library's collate facet of "en_US.UTF-8" (byte order when that locale
//      is missing), kept even when it fails the self-test.
// The choice and its reasons are written to the Android log (tags "vasko.collator",
// "vasko.android", "SortRes", and "vasko" for comparison errors). Comparisons never fail.
//
// Thread-safe: concurrent first comparisons wait for one selection; afterwards the chosen
// function is read without a lock. Settings and registrations made after the first
// comparison are not used by the process.
#ifndef FILESYNC_BASE_CLIENT_COMMON_COLLATOR_H_
#define FILESYNC_BASE_CLIENT_COMMON_COLLATOR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vasko {

// A three-way compare of two UTF-8 byte ranges: negative, zero or positive. The ranges
// need not be NUL-terminated.
using CollatorCompareFunction = int (*)(const char* a, size_t a_length, const char* b,
                                        size_t b_length);

// Orders `a` before (negative), equal to (0) or after (positive) `b`. Never fails.
int CompareWithCollator(const char* a, size_t a_length, const char* b, size_t b_length);
int CompareWithCollator(const std::string& a, const std::string& b);

// Whether two first letters are one letter, ignoring case and accents: true when they
// compare equal; otherwise false when their byte lengths differ; otherwise whether a + "1"
// against b + "2" and a + "2" against b + "1" order differently (the appended digit
// outweighs case and accents, not a different letter).
bool IsSameLetter(const std::string& a, const std::string& b);

// Registers the Java up-call collator as the second candidate (the Java binding calls it
// when the app registers its NaturalCollator). Only a call made before the first
// comparison has an effect; returns whether it was taken. Null withdraws the candidate.
bool InstallJavaUpcallCollator(CollatorCompareFunction compare);

// Where the ICU libraries are and which versioned symbol names to try, newest first.
struct IcuLibrarySettings {
  std::string common_library;  // the ICU common ("UC") library, opened first
  std::string i18n_library;    // the ICU internationalisation library
  int newest_version;
  int oldest_version;
};

// The settings this build was made for: the host's ICU libraries and major version when the
// build found them, else "/system/lib/libicuuc.so", "/system/lib/libicui18n.so", 58 to 51.
IcuLibrarySettings DefaultIcuLibrarySettings();

// Replaces the ICU settings of the selection. Only a call made before the first comparison
// has an effect; returns whether it was taken.
bool SetIcuLibrarySettings(IcuLibrarySettings settings);

// The steps of the selection, for the selection and its tests.

// Loads ICU as `settings` say, opens a collator for ICU's default locale with numeric
// collation and checks that it orders "File 11" after "File 2" and before "File 20". On
// success writes the ICU compare function to `*compare` and returns true; the loaded
// collator then serves that function for the rest of the process. `report`, when given,
// receives "ICU version: N".
bool LoadIcuCollator(const IcuLibrarySettings& settings, CollatorCompareFunction* compare,
                     const std::function<void(const std::string&)>& report = nullptr);

// Writes the registered Java up-call collator to `*compare` and returns true, or writes
// null and returns false (logging "NaturalCollator JNI not set up").
bool GetJNIUpcallCollator(CollatorCompareFunction* compare);

// Sorts the self-test's 23 titles, shuffled with `shuffle_seed`, with `compare` and tells
// whether they come out in natural order; on a failure logs the sorted titles under
// "SortRes". Safe with a compare function that is not a consistent order.
bool PassesNaturalOrderSelfTest(CollatorCompareFunction compare, uint32_t shuffle_seed);

// Byte order: memcmp over the shorter length, then the shorter first.
int CompareBytes(const char* a, size_t a_length, const char* b, size_t b_length);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_COLLATOR_H_
