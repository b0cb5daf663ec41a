#include "fingerprint/ta/fp_tamberline_pay_api.h"

#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_entry.h"
#include "platform/trusty/include/trusty/device.h"

namespace {

constexpr uint32_t kGetEnrolledFidsCommand = 14;
constexpr uint32_t kListRequestBytes = 100;

uint32_t last_identified_fid = 0;

int Notify(int request, void* record) {
  return trusty::ioctl(trusty::kPlatformDeviceFd, request, record);
}

void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
uint32_t GetWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

int fp_pay_init() { return 0; }

int fp_pay_set_identified(uint32_t, uint32_t fid) {
  last_identified_fid = fid;
  TEE_SetFpLastIdentifiedResult(fid);
  return 0;
}

uint32_t fp_pay_get_identified() { return last_identified_fid; }

int fp_pay_update_enrolled_list() {
  TEE_SetFpEnrolledIdList();
  return 0;
}

int TEE_SetFpLastIdentifiedResult(uint32_t fid) {
  uint32_t word = fid;
  int rc = Notify(kPayRequestIdentified, &word);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_tamberline_pay_api %s-ioctl-1: %d\n", "TEE_SetFpLastIdentifiedResult", rc);
  }
  fp_pay_record record{};
  record.fid = word;  // as the platform left it
  std::strcpy(record.id, "01");
  std::strcpy(record.name, "fpsensor");
  rc = Notify(kPayRequestPaymentRecord, &record);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_tamberline_pay_api %s-ioctl-5: %d\n", "TEE_SetFpLastIdentifiedResult", rc);
  }
  return 0;
}

int TEE_SetFpEnrolledIdList() {
  // A request area like a client's: length 4, response length 0, command 14.
  uint8_t area[kListRequestBytes] = {};
  PutWord(area + 0, 4);
  PutWord(area + 4, 0);
  PutWord(area + 8, kGetEnrolledFidsCommand);
  int rc = fp_ta_entry(area, kListRequestBytes);
  fp_enrolled_id_record record{};
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_tamberline_pay_api %s failed to get id list, may be list is empty, ret:0x%x\n",
           "fp_sec_getIdList", static_cast<unsigned>(rc));
  } else {
    const uint8_t* response = area + 8;
    // The record has room for five ids; a larger count cannot be true of a group.
    uint32_t count = GetWord(response + 6 * 4);
    record.count = count > 5 ? 5 : count;
    for (uint32_t i = 0; i < record.count; ++i) record.ids[i] = GetWord(response + (1 + i) * 4);
  }
  rc = Notify(kPayRequestEnrolledList, &record);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_tamberline_pay_api %s-ioctl-3: %d\n", "TEE_SetFpEnrolledIdList", rc);
  }
  return 0;
}
