// Doubles of the command handlers and of the two database reads, for tests of the message
// loop, the dispatcher and the layers under the handlers. handler_doubles.cc holds the
// enrolment and authentication handlers and the database reads, handler_doubles_db.cc init,
// deinit and the database commands, handler_doubles_sensor.cc the rest, so a test of real
// handlers links only the doubles of the others. Every handler writes its response
// id and echoes the request copy's words 1 to 763 into the response (length 3056), so a
// client sees exactly what the handler read. These handlers differ, to drive this layer's
// code through the running TA:
//   0  init: parameter set for the hardware id in word 1, then the token state
//   1  deinit: frees the parameter set
//   3  pre-enrol: word 1 reserved, words 2-3 the challenge (length 16)
//   11 begin-authenticate: operation id from words 2-3
//   12 authenticate: signs a token for slot 0 at the current time (length 105)
//   14 enrolled ids: words 1-5 the ids set by fpta_doubles_set_enrolled, word 6 the count
//   24 authorize-enrol: word 1 the token length, the token from word 2
//   32 end-enrol: word 1-2 the secure user id of the accepted token, then retires the
//      challenge (the enrolment is over)
#ifndef FINGERPRINT_TA_TESTS_HANDLER_DOUBLES_H_
#define FINGERPRINT_TA_TESTS_HANDLER_DOUBLES_H_

#include <cstdint>
#include <vector>

#include "fingerprint/ta/fp_db.h"  // the doubles' databases carry only an id

constexpr uint64_t kDoubleSecureUserId = 0x1122334455667788ull;
constexpr uint64_t kDoubleDatabaseId = 0x0102030405060708ull;

void fpta_doubles_set_enrolled(const std::vector<uint32_t>& ids);

// Writes the response id, echoes request words 1 to 763 and sets the length to 3056.
int32_t fpta_echo_double(uint32_t id, const uint32_t* request, uint32_t* response, uint32_t* length);

#define ECHO_DOUBLE(id, name)                                                  \
  int32_t name(const uint32_t* request, uint32_t* response, uint32_t* length) { \
    return fpta_echo_double(id, request, response, length);                    \
  }

#endif  // FINGERPRINT_TA_TESTS_HANDLER_DOUBLES_H_
