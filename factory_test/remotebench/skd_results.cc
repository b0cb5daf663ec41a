#include "factory_test/remotebench/skd_results.h"

#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr uint8_t kNotTested = 2;
constexpr uint8_t kFailed = 1;

}  // namespace

SkdResults::SkdResults() {
  values_.fill(kNotTested);
  for (int id : {11, 28, 32, 33, 34, 35, 36}) values_[id] = kFailed;
}

uint8_t SkdResults::Get(int id) const {
  return id >= 0 && id < static_cast<int>(values_.size()) ? values_[id] : kNotTested;
}

void SkdResults::Set(int id, uint8_t value) {
  if (id >= 0 && id < static_cast<int>(values_.size())) values_[id] = value;
}

void SkdResults::SetFm(uint8_t status, uint16_t frequency, uint32_t strength) {
  values_[kSkdFm] = status;
  fm_frequency_ = frequency;
  fm_strength_ = strength;
}

int skd_test_result(const SkdResults& results, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  if (len < 1 || rsp_size < 7) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "%s(): no result id\n", __func__);
    return -1;
  }
  const int id = payload[0];
  int result = 1;
  switch (id) {
    case 5: case 6: case 11: case 28: case 32: case 33: case 34: case 35: case 36:
      rsp[0] = results.Get(id);
      break;
    case 7: case 8: case 9:
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "case %d rsp no stick to 0x%0x !\n", id, results.Get(id));
      rsp[0] = results.Get(id);
      break;
    case kSkdFm:
      if (results.Get(kSkdFm) == 0) {
        const uint16_t f = results.fm_frequency();
        const uint32_t s = results.fm_strength();
        rsp[0] = 0;
        rsp[1] = static_cast<uint8_t>(f >> 8);
        rsp[2] = static_cast<uint8_t>(f);
        rsp[3] = static_cast<uint8_t>(s >> 24);
        rsp[4] = static_cast<uint8_t>(s >> 16);
        rsp[5] = static_cast<uint8_t>(s >> 8);
        rsp[6] = static_cast<uint8_t>(s);
        result = 7;
      } else {
        rsp[0] = results.Get(kSkdFm);
      }
      break;
    default:
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "data[0] = 0x%x no stick to!\n", id);
      rsp[0] = kNotTested;
      break;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench
