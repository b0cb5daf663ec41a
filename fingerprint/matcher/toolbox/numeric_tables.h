// Constant tables behind the integer trigonometry of numeric.h. Internal to the matcher:
// only numeric.cc reads them.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_TABLES_H_
#define FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_TABLES_H_

#include <cstdint>

namespace kq_tables {

extern const uint8_t kAtanByte[129];
extern const int16_t kSinQ14[65];
extern const uint16_t kSinQ14Fine[257];
extern const int32_t kSinQ31[257];
extern const int32_t kAtan24[257];

}  // namespace kq_tables

#endif  // FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_TABLES_H_
