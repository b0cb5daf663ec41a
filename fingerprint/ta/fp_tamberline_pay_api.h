// Notifications to the platform's payment service: which fingerprint matched last and which
// are enrolled, as requests 1, 5 and 3 on the platform device descriptor. Their failures are
// logged and never fail the caller. Called by the handlers on the TA's one thread, as their
// last step (the enrolled list runs a command through the request path).
#ifndef FINGERPRINT_TA_FP_TAMBERLINE_PAY_API_H_
#define FINGERPRINT_TA_FP_TAMBERLINE_PAY_API_H_

#include <cstdint>

constexpr int kPayRequestIdentified = 1;
constexpr int kPayRequestEnrolledList = 3;
constexpr int kPayRequestPaymentRecord = 5;

#pragma pack(push, 1)
struct fp_pay_record {
  uint32_t fid;
  char id[64];
  uint8_t reserved;
  char name[64];
};
struct fp_enrolled_id_record {
  uint32_t count;
  uint32_t ids[5];
};
#pragma pack(pop)
static_assert(sizeof(fp_pay_record) == 133);
static_assert(sizeof(fp_enrolled_id_record) == 24);

int fp_pay_init();
int fp_pay_set_identified(uint32_t group, uint32_t fid);
uint32_t fp_pay_get_identified();
int fp_pay_update_enrolled_list();
int TEE_SetFpLastIdentifiedResult(uint32_t fid);
int TEE_SetFpEnrolledIdList();

#endif  // FINGERPRINT_TA_FP_TAMBERLINE_PAY_API_H_
