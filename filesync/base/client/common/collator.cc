/*
 * Compares titles with a function picked at run time, preferring one that orders runs of digits by
 * their numeric value. The first CompareWithCollator call runs Select once: it tries ICU, loaded
 * through dlopen and dlsym, then the registered Java upcall, and accepts either only if it sorts a
 * shuffled title list correctly. Otherwise the locale's comparison, set from the start, stays. The
 * choice lives in an atomic function pointer, and the ICU state behind it in loaded_icu. Settings
 * and the upcall must be registered before that first comparison; once Select has begun they are
 * refused.
 */
#include "filesync/base/client/common/collator.h"

#include <android/log.h>
#include <dlfcn.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

// The build passes the host's ICU; without it the phone's system paths and versions hold.
#ifndef VASKO_ICU_COMMON_LIBRARY
#define VASKO_ICU_COMMON_LIBRARY "/system/lib/libicuuc.so"
#endif
#ifndef VASKO_ICU_I18N_LIBRARY
#define VASKO_ICU_I18N_LIBRARY "/system/lib/libicui18n.so"
#endif
#ifndef VASKO_ICU_NEWEST_VERSION
#define VASKO_ICU_NEWEST_VERSION 58
#endif
#ifndef VASKO_ICU_OLDEST_VERSION
#define VASKO_ICU_OLDEST_VERSION 51
#endif

namespace vasko {
namespace {

constexpr char kAndroidTag[] = "vasko.android";
constexpr char kSelectionTag[] = "vasko.collator";
constexpr char kComparisonTag[] = "vasko";
constexpr char kSelfTestTag[] = "SortRes";
constexpr char kDefaultLocaleName[] = "en_US.UTF-8";

// Parameter 3 is the format and 4 its first argument, so the compiler can check calls that pass a
// literal format.
__attribute__((format(printf, 3, 4))) void Log(int priority, const char* tag, const char* format,
                                               ...) {
  va_list arguments;
  va_start(arguments, format);
  __android_log_vprint(priority, tag, format, arguments);
  va_end(arguments);
}

// The titles of the self-test, in natural order.
const char* const kNaturalOrder[] = {
    "9 SortFile",          "10 SortFile",        "begin שם הקובץ 9.11", "SortFile9",
    "SørtFile9",           "SortFile9.2",        "SortFile9.11",        "SortFile9.20",
    "SortFile10",          "SortFile10 (2)",     "SortFile10x9",        "SortFile10x10",
    "SortFile10x11",       "SortFile10x101",     "SortFile11",          "SortFile101",
    "שם הקובץ 9",          "שם הקובץ 9.2",       "שם הקובץ 9.11",       "שם הקובץ 9.11 end",
    "שם הקובץ 9.20",       "שם הקובץ 10",        "שם הקובץ 11.",
};

// ---- ICU, loaded at run time ------------------------------------------------------------

using UInitFunction = void (*)(UErrorCode*);
using ULocGetDefaultFunction = const char* (*)();
using UColOpenFunction = UCollator* (*)(const char*, UErrorCode*);
using UColSetAttributeFunction = void (*)(UCollator*, UColAttribute, UColAttributeValue,
                                          UErrorCode*);
using UColStrcollUtf8Function = UCollationResult (*)(const UCollator*, const char*, int32_t,
                                                     const char*, int32_t, UErrorCode*);
using UColStrcollIterFunction = UCollationResult (*)(const UCollator*, UCharIterator*,
                                                     UCharIterator*, UErrorCode*);
using UIterSetUtf8Function = void (*)(UCharIterator*, const char*, int32_t);

// One loaded ICU: published once complete and never freed, since comparisons on other
// threads may use it at any time. A later load (a test's, with other settings) replaces it
// and keeps it reachable through `previous`, so every state ever published stays held.
struct IcuState {
  const IcuState* previous = nullptr;
  // Both libraries must stay open while the state is published, since the function pointers below
  // lead into them.
  void* common_library = nullptr;
  void* i18n_library = nullptr;
  UCollator* collator = nullptr;
  // After a successful load either this is set and the next two are null, or it is null and both
  // of them are set.
  UColStrcollUtf8Function strcoll_utf8 = nullptr;
  UColStrcollIterFunction strcoll_iter = nullptr;
  UIterSetUtf8Function uiter_set_utf8 = nullptr;
};

// Null until a load succeeds. The release half of the exchange in LoadIcuCollator pairs with the
// acquire in CompareWithIcu, so a reader that sees the pointer also sees the complete state.
std::atomic<const IcuState*> loaded_icu{nullptr};

// Warnings (-128 to -119) pass like success.
bool IcuStatusPasses(const char* tag, const char* name, int status) {
  // Other negative codes count as failures like the positive ones: -119 passes, -118 does not.
  if (status == 0 || (status >= -128 && status <= -119)) return true;
  Log(ANDROID_LOG_ERROR, tag, "%s -> %d", name, status);
  return false;
}

// Falls back to byte order when there is no collator, a length is too large or the ICU call fails,
// so the caller gets an answer in every case. The state is a parameter so that LoadIcuCollator can
// try out a collator before publishing it.
int CompareWithIcuState(const IcuState* icu, const char* a, size_t a_length, const char* b,
                        size_t b_length) {
  constexpr size_t kMaxLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // ICU takes lengths as int32_t; longer inputs skip it, so the casts below cannot change a
  // length.
  if (icu != nullptr && icu->collator != nullptr && a_length <= kMaxLength &&
      b_length <= kMaxLength) {
    const int32_t a32 = static_cast<int32_t>(a_length);
    const int32_t b32 = static_cast<int32_t>(b_length);
    UErrorCode status = U_ZERO_ERROR;
    if (icu->strcoll_utf8 != nullptr) {
      const int result = icu->strcoll_utf8(icu->collator, a, a32, b, b32, &status);
      if (IcuStatusPasses(kComparisonTag, "ucol_strcollUTF8", status)) return result;
    }
    if (icu->strcoll_iter != nullptr) {
      UCharIterator a_iterator;
      UCharIterator b_iterator;
      icu->uiter_set_utf8(&a_iterator, a, a32);
      icu->uiter_set_utf8(&b_iterator, b, b32);
      const int result = icu->strcoll_iter(icu->collator, &a_iterator, &b_iterator, &status);
      if (IcuStatusPasses(kComparisonTag, "ucol_strcollIter", status)) return result;
    }
  }
  // Byte order over both lengths: neither buffer need end in a NUL, so a strncmp over the
  // first length could read past the second.
  return CompareBytes(a, a_length, b, b_length);
}

int CompareWithIcu(const char* a, size_t a_length, const char* b, size_t b_length) {
  return CompareWithIcuState(loaded_icu.load(std::memory_order_acquire), a, a_length, b,
                             b_length);
}

// ICU's exported names carry the version as a suffix: "ucol_open" at version 58 is looked up as
// "ucol_open_58". The common library is searched first, then the i18n one; the result is null when
// neither has the symbol.
void* LookupIcuSymbol(const IcuState& icu, const char* name, int version) {
  char versioned[40];
  snprintf(versioned, sizeof(versioned), "%s_%d", name, version);
  Log(ANDROID_LOG_INFO, kAndroidTag, "Lookup: %s", versioned);
  void* symbol = dlsym(icu.common_library, versioned);
  if (symbol == nullptr) symbol = dlsym(icu.i18n_library, versioned);
  return symbol;
}

// Looks up `name` at `version`; a missing one is logged.
template <typename Function>
bool LookupRequired(const IcuState& icu, const char* name, int version, Function* function) {
  *function = reinterpret_cast<Function>(LookupIcuSymbol(icu, name, version));
  if (*function != nullptr) return true;
  // The message has room for a range, so the single version tried fills both ends.
  Log(ANDROID_LOG_ERROR, kAndroidTag, "No method: %s for versions %d-%d", name, version,
      version);
  return false;
}

void* OpenIcuLibrary(const std::string& path, const char* failure_format) {
  Log(ANDROID_LOG_INFO, kAndroidTag, "dlopen(%s)", path.c_str());
  // glibc refuses a mode of 0; resolve everything now so a broken library fails here.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once and kept: dlerror clears its message when called, so a second call would return
    // null.
    const char* error = dlerror();
    Log(ANDROID_LOG_INFO, kAndroidTag, failure_format, error != nullptr ? error : "");
  }
  return handle;
}

// Closes the collator of a load that failed after opening it.
void CloseCollator(IcuState& icu, int version) {
  // IcuState has no destructor that closes the collator, so a failing load calls this before its
  // attempt is deleted. If neither library has ucol_close, only the pointer is cleared.
  char versioned[40];
  snprintf(versioned, sizeof(versioned), "ucol_close_%d", version);
  using UColCloseFunction = void (*)(UCollator*);
  void* symbol = dlsym(icu.common_library, versioned);
  if (symbol == nullptr) symbol = dlsym(icu.i18n_library, versioned);
  if (symbol != nullptr) reinterpret_cast<UColCloseFunction>(symbol)(icu.collator);
  icu.collator = nullptr;
}

// The state of one load, published only when the load succeeds. The libraries of a failed
// load stay open: ICU keeps process-wide caches that closing would strand.
struct IcuLoadAttempt {
  // Each early return of LoadIcuCollator deletes the state through the destructor. Release leaves
  // null behind, which makes that delete do nothing once the state is published.
  IcuState* state = new IcuState();
  ~IcuLoadAttempt() { delete state; }
  IcuState* Release() { return std::exchange(state, nullptr); }
};

// ---- The default function ---------------------------------------------------------------

struct DefaultCollation {
  // The locale owns the facet, so it is stored next to the pointer to keep the facet alive.
  std::locale locale;
  const std::collate<char>* facet;
};

const DefaultCollation& Default() {
  static const DefaultCollation* collation = [] {
    std::locale locale = std::locale::classic();
    try {
      locale = std::locale(kDefaultLocaleName);
    } catch (const std::runtime_error&) {
      // A host without the locale still orders titles, bytewise.
      Log(ANDROID_LOG_ERROR, kSelectionTag, "Locale %s is not available; collating bytewise",
          kDefaultLocaleName);
    }
    // Taken before the locale is moved; the pointer stays good because the moved-to locale holds
    // the same facet.
    const std::collate<char>* facet = &std::use_facet<std::collate<char>>(locale);
    return new DefaultCollation{std::move(locale), facet};  // kept for the process
  }();
  return *collation;
}

int CompareWithDefault(const char* a, size_t a_length, const char* b, size_t b_length) {
  return Default().facet->compare(a, a + a_length, b, b + b_length);
}

// ---- Selection ----------------------------------------------------------------------------

struct SelectionState {
  std::once_flag once;
  std::mutex mutex;  // guards everything below against late settings and registrations
  bool chosen = false;
  IcuLibrarySettings settings = DefaultIcuLibrarySettings();
  CollatorCompareFunction java_upcall = nullptr;
};

SelectionState& Selection() {
  static SelectionState* state = new SelectionState();  // never destroyed
  return *state;
}

// Starts with the locale's comparison, so Select stores something only when a better candidate
// passes.
std::atomic<CollatorCompareFunction> chosen_function{CompareWithDefault};

uint32_t RandomSeed() { return std::random_device()(); }

void Select() {
  SelectionState& state = Selection();
  IcuLibrarySettings settings;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Marking and copying under one lock means a setter either came earlier and is seen here, or
    // is refused. The lock must be released before the candidates are tried: GetJNIUpcallCollator
    // takes the same mutex, which is not recursive.
    state.chosen = true;
    settings = state.settings;
  }
  CollatorCompareFunction candidate = nullptr;
  if (LoadIcuCollator(settings, &candidate)) {
    Log(ANDROID_LOG_INFO, kSelectionTag, "Checking system icu");
    // An ICU that fails here stays published in loaded_icu, but chosen_function does not lead to
    // it.
    if (PassesNaturalOrderSelfTest(candidate, RandomSeed())) {
      Log(ANDROID_LOG_INFO, kSelectionTag, "Using ICU collator");
      chosen_function.store(candidate, std::memory_order_release);
      return;
    }
  }
  // GetJNIUpcallCollator resets `candidate` first, so a rejected ICU function cannot be tested
  // again as the upcall.
  if (GetJNIUpcallCollator(&candidate) && PassesNaturalOrderSelfTest(candidate, RandomSeed())) {
    Log(ANDROID_LOG_INFO, kSelectionTag, "Using JavaUpcall collator");
    chosen_function.store(candidate, std::memory_order_release);
    return;
  }
  // The outcome affects only the log; the default stays chosen either way.
  if (!PassesNaturalOrderSelfTest(CompareWithDefault, RandomSeed())) {
    Log(ANDROID_LOG_INFO, kSelectionTag, "Comparator does not implement natural ordering.");
  }
}

}  // namespace

// Bytes compare as unsigned values, and after an equal prefix the shorter input sorts first: "ab"
// before "abc". The result is exactly -1, 0 or 1.
int CompareBytes(const char* a, size_t a_length, const char* b, size_t b_length) {
  const size_t shorter = std::min(a_length, b_length);
  // With a length of zero memcmp is not called, so an empty input may have a null pointer.
  if (shorter > 0) {
    const int result = memcmp(a, b, shorter);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

IcuLibrarySettings DefaultIcuLibrarySettings() {
  return IcuLibrarySettings{VASKO_ICU_COMMON_LIBRARY, VASKO_ICU_I18N_LIBRARY,
                            VASKO_ICU_NEWEST_VERSION, VASKO_ICU_OLDEST_VERSION};
}

// False means the selection has already begun and the settings were not stored.
bool SetIcuLibrarySettings(IcuLibrarySettings settings) {
  SelectionState& state = Selection();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.chosen) return false;
  state.settings = std::move(settings);
  return true;
}

// Returns true with a usable function in `compare`, or false with null there. The order matters:
// the version found through u_init names the later symbols, ICU is initialised before a collator
// is opened, and the state is published only after numeric ordering has been seen to work.
bool LoadIcuCollator(const IcuLibrarySettings& settings, CollatorCompareFunction* compare,
                     const std::function<void(const std::string&)>& report) {
  *compare = nullptr;
  IcuLoadAttempt attempt;
  IcuState& icu = *attempt.state;
  icu.common_library = OpenIcuLibrary(settings.common_library, "No ICU UC library. %s");
  if (icu.common_library == nullptr) return false;
  icu.i18n_library = OpenIcuLibrary(settings.i18n_library, "No ICU I18N library. %s");
  if (icu.i18n_library == nullptr) return false;

  int version = 0;
  UInitFunction u_init_function = nullptr;
  // Runs from newest to oldest and stops at the first version that has u_init; bounds of 58 and 51
  // allow up to eight tries. The later lookups use that same version, so functions of two ICU
  // versions are not mixed.
  for (int v = settings.newest_version; v >= settings.oldest_version; --v) {
    u_init_function = reinterpret_cast<UInitFunction>(LookupIcuSymbol(icu, "u_init", v));
    if (u_init_function != nullptr) {
      version = v;
      break;
    }
  }
  if (u_init_function == nullptr) {
    Log(ANDROID_LOG_ERROR, kAndroidTag, "No method: %s for versions %d-%d", "u_init",
        settings.oldest_version, settings.newest_version);
    return false;
  }
  if (report) {
    // Large enough for any int: 13 characters of text, at most 11 for the number and the
    // terminator make 25.
    char line[32];
    snprintf(line, sizeof(line), "ICU version: %d", version);
    report(line);
  }

  ULocGetDefaultFunction get_default_locale = nullptr;
  UColOpenFunction open_collator = nullptr;
  UColSetAttributeFunction set_attribute = nullptr;
  if (!LookupRequired(icu, "uloc_getDefault", version, &get_default_locale) ||
      !LookupRequired(icu, "ucol_open", version, &open_collator) ||
      !LookupRequired(icu, "ucol_setAttribute", version, &set_attribute)) {
    return false;
  }
  icu.strcoll_utf8 = reinterpret_cast<UColStrcollUtf8Function>(
      LookupIcuSymbol(icu, "ucol_strcollUTF8", version));
  // The iterator functions are required only when the direct UTF-8 comparison is missing.
  if (icu.strcoll_utf8 == nullptr &&
      (!LookupRequired(icu, "ucol_strcollIter", version, &icu.strcoll_iter) ||
       !LookupRequired(icu, "uiter_setUTF8", version, &icu.uiter_set_utf8))) {
    return false;
  }

  Log(ANDROID_LOG_INFO, kAndroidTag, "Call %s()", "u_init");
  UErrorCode status = U_ZERO_ERROR;
  u_init_function(&status);
  // ICU failures are positive codes; warnings are negative and pass.
  if (status > U_ZERO_ERROR) {
    Log(ANDROID_LOG_ERROR, kAndroidTag, "FAIL on %s() => %d", "u_init", status);
    return false;
  }
  Log(ANDROID_LOG_INFO, kAndroidTag, "Call %s()", "uloc_getDefault");
  const char* locale = get_default_locale();
  if (locale == nullptr) {
    Log(ANDROID_LOG_ERROR, kAndroidTag, "FAIL on %s() => %d", "uloc_getDefault", -1);
    return false;
  }
  Log(ANDROID_LOG_INFO, kAndroidTag, "Locale: %s", locale);
  Log(ANDROID_LOG_INFO, kAndroidTag, "Call %s()", "ucol_open");
  Log(ANDROID_LOG_INFO, kAndroidTag, "ucol_open(%s)", locale);
  status = U_ZERO_ERROR;
  icu.collator = open_collator(locale, &status);
  if (!IcuStatusPasses(kAndroidTag, "ucol_open", status)) return false;
  if (icu.collator == nullptr) {
    Log(ANDROID_LOG_ERROR, kAndroidTag, "FAIL on %s() => %d", "ucol_open", -1);
    return false;
  }
  Log(ANDROID_LOG_INFO, kAndroidTag, "Call %s()", "ucol_setAttribute");
  // Reset before the call, because ICU functions return without acting when the status they are
  // given already holds a failure, and a warning left by ucol_open would be taken for this call's
  // result.
  status = U_ZERO_ERROR;
  set_attribute(icu.collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  if (!IcuStatusPasses(kAndroidTag, "ucol_setAttribute:NUMERIC_COLLATION,", status)) {
    CloseCollator(icu, version);
    return false;
  }

  // Checks the effect of the attribute, not just its status. By value 11 comes after 2 and before
  // 20, so the results must be 1 and -1. Byte order would give -1 for the first pair, since '1' is
  // below '2', so a collator whose calls fail and fall back to bytes is rejected too. The lengths
  // count bytes without the terminator.
  const int after = CompareWithIcuState(&icu, "File 11", 7, "File 2", 6);
  const int before = CompareWithIcuState(&icu, "File 11", 7, "File 20", 7);
  if (after != 1 || before != -1) {
    Log(ANDROID_LOG_ERROR, kAndroidTag, "Numeric collation is not in effect (%d, %d)", after,
        before);
    CloseCollator(icu, version);
    return false;
  }
  // From here on the state is reachable by other threads and must not be changed or deleted.
  IcuState* published = attempt.Release();
  const IcuState* replaced = loaded_icu.load(std::memory_order_acquire);
  // A failed exchange loads the current pointer into `replaced`, so `previous` has to be set again
  // on each round. Two loads finishing together then both stay in the chain.
  do {
    published->previous = replaced;
  } while (!loaded_icu.compare_exchange_weak(replaced, published, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
  *compare = CompareWithIcu;
  return true;
}

// Reports failure when no function, or a null one, has been registered.
bool GetJNIUpcallCollator(CollatorCompareFunction* compare) {
  *compare = nullptr;
  Log(ANDROID_LOG_INFO, kAndroidTag, "GetJNIUpcallCollator");
  SelectionState& state = Selection();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    *compare = state.java_upcall;
  }
  if (*compare != nullptr) return true;
  Log(ANDROID_LOG_ERROR, kAndroidTag, "NaturalCollator JNI not set up");
  return false;
}

// Shuffles the expected titles, sorts them with `compare` and requires each one back in its place.
// The seed determines the shuffle, so a failing run can be repeated with the same seed.
bool PassesNaturalOrderSelfTest(CollatorCompareFunction compare, uint32_t shuffle_seed) {
  std::vector<std::string> titles(std::begin(kNaturalOrder), std::end(kNaturalOrder));
  std::shuffle(titles.begin(), titles.end(), std::mt19937(shuffle_seed));
  // Insertion sort with bounds checks: a candidate need not be a consistent order.
  for (size_t i = 1; i < titles.size(); ++i) {
    for (size_t j = i; j > 0; --j) {
      const std::string& x = titles[j];
      const std::string& y = titles[j - 1];
      // A tie also stops the move, so two titles the candidate calls equal keep their shuffled
      // order and can fail the test.
      if (compare(x.data(), x.size(), y.data(), y.size()) >= 0) break;
      std::swap(titles[j], titles[j - 1]);
    }
  }
  bool in_order = true;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] != kNaturalOrder[i]) in_order = false;
  }
  if (!in_order) {
    for (const std::string& title : titles) {
      Log(ANDROID_LOG_INFO, kSelfTestTag, "%s", title.c_str());
    }
  }
  return in_order;
}

// Threads that arrive during the selection wait in call_once until it is done. Nothing run by
// Select, a registered upcall included, may call this function, as entering call_once again on the
// same flag would deadlock.
int CompareWithCollator(const char* a, size_t a_length, const char* b, size_t b_length) {
  std::call_once(Selection().once, Select);
  return chosen_function.load(std::memory_order_acquire)(a, a_length, b, b_length);
}

int CompareWithCollator(const std::string& a, const std::string& b) {
  return CompareWithCollator(a.data(), a.size(), b.data(), b.size());
}

// Tells whether two letters differ so little that a digit after them outweighs the difference.
// Where case ranks below digits, a1 sorts before A2 and a2 after A1: the signs differ, so "a" and
// "A" are the same letter. For "a" and "b" the letter decides both times, the signs agree and the
// result is false.
bool IsSameLetter(const std::string& a, const std::string& b) {
  if (CompareWithCollator(a, b) == 0) return true;
  // Sizes are in bytes: "e" and "é" take one and two in UTF-8, so they count as different unless
  // the collator calls them equal.
  if (a.size() != b.size()) return false;
  // Only the sign of a comparison is used, since its size may vary between functions.
  const auto sign = [](int result) { return (result > 0) - (result < 0); };
  return sign(CompareWithCollator(a + "1", b + "2")) != sign(CompareWithCollator(a + "2", b + "1"));
}

// A later registration replaces an earlier one until the selection begins; after that it returns
// false and changes nothing.
bool InstallJavaUpcallCollator(CollatorCompareFunction compare) {
  SelectionState& state = Selection();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.chosen) return false;
  state.java_upcall = compare;
  return true;
}

}  // namespace vasko
