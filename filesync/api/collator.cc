/*
 * Compares strings in a collation order picked once per process, at the first comparison. A
 * function installed earlier through InstallJavaUpcallCollator wins; otherwise the collate facet
 * of a named locale is used, or the classic locale's if that one cannot be loaded. The pick then
 * stays fixed, so an install has to come before the first comparison.
 */
#include "filesync/api/collator.h"

#include <atomic>
#include <locale>
#include <mutex>
#include <stdexcept>

#include "filesync/base/client/base/logger.h"

namespace vasko {
namespace {

constexpr char kFallbackLocaleName[] = "en_US.UTF-8";

struct CollatorState {
  std::once_flag chosen;
  std::mutex mutex;  // guards java_upcall and the chosen flag against late installs
  bool choice_made = false;
  CollatorCompareFunction java_upcall = nullptr;
  CollatorCompareFunction compare = nullptr;
  const std::collate<char>* facet = nullptr;
  std::locale locale;  // keeps `facet` alive
};

CollatorState& State() {
  static CollatorState* state = new CollatorState();  // never destroyed
  return *state;
}

int CompareWithLocale(const char* a, size_t a_length, const char* b, size_t b_length) {
  return State().facet->compare(a, a + a_length, b, b + b_length);
}

void ChooseCollator() {
  CollatorState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.choice_made = true;
  if (state.java_upcall != nullptr) {
    VASKO_LOG_INFO("Using JavaUpcall collator");
    state.compare = state.java_upcall;
    return;
  }
  try {
    state.locale = std::locale(kFallbackLocaleName);
    VASKO_LOG_INFO("Using %s locale collator", kFallbackLocaleName);
  } catch (const std::runtime_error&) {
    // Hosts without the locale still order titles, bytewise.
    VASKO_LOG_ERROR("Locale %s is not available; collating titles bytewise", kFallbackLocaleName);
    state.locale = std::locale::classic();
  }
  state.facet = &std::use_facet<std::collate<char>>(state.locale);
  state.compare = CompareWithLocale;
}

}  // namespace

int CompareWithCollator(const char* a, size_t a_length, const char* b, size_t b_length) {
  CollatorState& state = State();
  // Concurrent first callers wait here until the choice is finished and then see its writes, which
  // is why `compare` is read below without the mutex.
  std::call_once(state.chosen, ChooseCollator);
  return state.compare(a, a_length, b, b_length);
}

bool InstallJavaUpcallCollator(CollatorCompareFunction compare) {
  CollatorState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Until the choice is made, a later install replaces an earlier one, and installing null leaves
  // the locale in use.
  if (state.choice_made) return false;
  state.java_upcall = compare;
  return true;
}

}  // namespace vasko
