// A test-only ICU "of version 55": exports the versioned names the collator's loader looks
// for, each calling the host's ICU. Built in three forms:
//   ICU55_SHIM_WITH_UTF8     ucol_strcollUTF8_55 exists (else only the iterator path);
//                            a comparison whose first text begins with '!' fails with
//                            U_ILLEGAL_ARGUMENT_ERROR, to drive the comparison's fallback;
//   ICU55_SHIM_NUMERIC       ucol_setAttribute_55 takes effect (else it is ignored, so the
//                            collator has no numeric mode).
#include <unicode/uclean.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

SHIM_EXPORT void u_init_55(UErrorCode* status) { u_init(status); }

SHIM_EXPORT const char* uloc_getDefault_55() { return uloc_getDefault(); }

SHIM_EXPORT UCollator* ucol_open_55(const char* locale, UErrorCode* status) {
  return ucol_open(locale, status);
}

SHIM_EXPORT void ucol_close_55(UCollator* collator) { ucol_close(collator); }

SHIM_EXPORT void ucol_setAttribute_55(UCollator* collator, UColAttribute attribute,
                                      UColAttributeValue value, UErrorCode* status) {
#if ICU55_SHIM_NUMERIC
  ucol_setAttribute(collator, attribute, value, status);
#else
  (void)collator;
  (void)attribute;
  (void)value;
  (void)status;
#endif
}

#if ICU55_SHIM_WITH_UTF8
SHIM_EXPORT UCollationResult ucol_strcollUTF8_55(const UCollator* collator, const char* a,
                                                 int32_t a_length, const char* b,
                                                 int32_t b_length, UErrorCode* status) {
  if (a_length > 0 && a[0] == '!') {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return UCOL_EQUAL;
  }
  return ucol_strcollUTF8(collator, a, a_length, b, b_length, status);
}
#endif

SHIM_EXPORT UCollationResult ucol_strcollIter_55(const UCollator* collator, UCharIterator* a,
                                                 UCharIterator* b, UErrorCode* status) {
  return ucol_strcollIter(collator, a, b, status);
}

SHIM_EXPORT void uiter_setUTF8_55(UCharIterator* iterator, const char* text, int32_t length) {
  uiter_setUTF8(iterator, text, length);
}
