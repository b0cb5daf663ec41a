// The natural collator seam: CompareWithCollator orders two UTF-8 texts the way the
// installed natural collator does. The item comparator uses it for the title order.
//
// The compare function is chosen once, on first use: the Java up-call collator when the
// Java binding installed one before that, else the standard library's "en_US.UTF-8"
// collate facet, else (the locale is missing) plain byte order. Thread-safe; the choice
// is made under a call-once.
#ifndef FILESYNC_API_COLLATOR_H_
#define FILESYNC_API_COLLATOR_H_

#include <cstddef>

namespace vasko {

// A three-way compare of two UTF-8 byte ranges: negative, zero or positive.
using CollatorCompareFunction = int (*)(const char* a, size_t a_length, const char* b,
                                        size_t b_length);

// Orders `a` before (negative), equal to (0) or after (positive) `b`. Never fails.
int CompareWithCollator(const char* a, size_t a_length, const char* b, size_t b_length);

// Installs the Java up-call collator. Only a call made before the first
// CompareWithCollator has an effect; returns whether it was taken.
bool InstallJavaUpcallCollator(CollatorCompareFunction compare);

}  // namespace vasko

#endif  // FILESYNC_API_COLLATOR_H_
