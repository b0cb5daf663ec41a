// Reading the answer of a multipart batch: the response boundary taken from the batch
// answer's Content-Type, the split of its body into one HTTP response text per part, and
// the parse of those texts into the parts' responses.
//
// Pure functions over strings and caller-owned responses; any thread may call them, one
// caller per set of responses at a time.
#ifndef FILESYNC_CLOUD_TORVY_API_BATCH_RESPONSE_H_
#define FILESYNC_CLOUD_TORVY_API_BATCH_RESPONSE_H_

#include <functional>
#include <string>
#include <vector>

#include "filesync/base/util/status.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

// Finds "boundary=" (case-sensitive) in a Content-Type value and stores the boundary in
// `boundary`: the text after it up to the next ';', with surrounding white space and one
// pair of double quotes removed, as writers commonly quote it. False when "boundary=" is
// missing or the boundary is empty.
bool ResponseBoundaryFromContentType(const std::string& content_type, std::string* boundary);

// Called with each response text found, in order; a text starts at "HTTP/" and includes
// the CRLF that precedes the next marker line.
using ResponsePartHandler = std::function<void(const std::string& response_text)>;

// Splits a batch answer body delimited by `boundary`. Each part is the marker line
// "--" boundary CRLF, part headers ending with "Content-Type: application/http" CRLF CRLF,
// then a response text; the body ends with "--" boundary "--", followed by nothing or by
// exactly CRLF. An empty body holds no parts. Malformed bodies fail with UNKNOWN; the
// parts handed over before the failure stay handed over.
util::Status ParseResponseParts(const std::string& boundary, const std::string& body,
                                const ResponsePartHandler& handler);

// Parses `body` into `responses`: the k-th response text goes to responses[k] (status
// code, headers and a body readable through its body reader); a malformed text leaves
// its parse error as that response's transport status. A body that does not begin with
// the marker line stores UNKNOWN "Response does not begin with boundary marker" as every
// response's transport status and is still parsed. Texts beyond the last response are
// dropped. Returns the batch status (OK, the marker failure, "Received more response
// parts than request parts" or the split failure, the last one found), which is logged.
util::Status ResolveResponses(const std::string& boundary, const std::string& body,
                              const std::vector<HttpResponse*>& responses);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_BATCH_RESPONSE_H_
