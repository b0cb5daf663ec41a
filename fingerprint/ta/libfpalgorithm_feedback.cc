// The one adapter service the matching library calls back: the session it finds under key
// 192. Kept apart from the adapter so that the library's own builds (the fuzzers) link it
// without the TA's platform.
#include "fingerprint/ta/libfpalgorithm.h"

#include "fingerprint/matcher/core/properties.h"

fp_enrol_session* fp_algo_get_feedback_property(const kq_properties* properties) {
  return static_cast<fp_enrol_session*>(kq_properties_get(properties, KQ_PROP_ADAPTER_CONTEXT));
}
