// Doubles of init, deinit and the template database commands.
#include <cstring>
#include <vector>

#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"
#include "fingerprint/ta/tests/handler_doubles.h"

namespace {

std::vector<uint32_t> enrolled;

}  // namespace

void fpta_doubles_set_enrolled(const std::vector<uint32_t>& ids) { enrolled = ids; }

int32_t fp_ta_init(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 0;
  *length = 4;
  g_fp_session.active_group = -1;
  int rc = fp_config_init(request[1], 0);
  if (rc != 0) return rc;
  return fp_hw_auth_init();
}

int32_t fp_ta_exit(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 1;
  *length = 4;
  return fp_config_deinit();
}

int32_t process_get_enrolled_fids(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 14;
  std::memset(response + 1, 0, 6 * 4);
  for (size_t i = 0; i < enrolled.size() && i < 5; ++i) response[1 + i] = enrolled[i];
  response[6] = static_cast<uint32_t>(enrolled.size());
  *length = 28;
  return enrolled.empty() ? -509 : 0;
}

ECHO_DOUBLE(2, process_set_active_group)
ECHO_DOUBLE(4, process_remove)
ECHO_DOUBLE(5, process_store_template)
ECHO_DOUBLE(17, process_get_template_ids)
ECHO_DOUBLE(25, process_get_template_db_id)
ECHO_DOUBLE(33, process_get_template_size)
ECHO_DOUBLE(34, process_load_template)
ECHO_DOUBLE(38, process_get_template_count)
