// Internal to the two compiled copies of the quantization sources: which copy this is, its
// namespace and the site its fatal logs name. Built plainly, a source is the portable copy
// (namespace qel, "utils/quantization_utils"); with QEL_NEON_COPY=1 it is the NEON layer
// build's copy (namespace qel::neon, "utils/quantization_utils_neon"). Calls between routines
// name their own copy (QEL_THIS_COPY::), since argument-dependent lookup would also find the
// other copy.
#ifndef SPEECH_UTILS_QUANTIZATION_COPY_H_
#define SPEECH_UTILS_QUANTIZATION_COPY_H_

#include "base/logging.h"

#if QEL_NEON_COPY
#define QEL_COPY_BEGIN namespace neon {
#define QEL_COPY_END }
#define QEL_COPY_SITE "utils/quantization_utils_neon"
#define QEL_THIS_COPY ::qel::neon
#else
#define QEL_COPY_BEGIN
#define QEL_COPY_END
#define QEL_COPY_SITE "utils/quantization_utils"
#define QEL_THIS_COPY ::qel
#endif

// The base comparison check, naming this copy's site.
#define QEL_CHECK_OP(name, op, a, b)                                                      \
  while (::base_logging::CheckOpString qel_check_result_{                                 \
      ::base_logging::name##Impl((a), (b), #a " " #op " " #b)})                           \
  ::base_logging::LogMessageFatal(QEL_COPY_SITE, __LINE__, qel_check_result_).stream()

#endif  // SPEECH_UTILS_QUANTIZATION_COPY_H_
