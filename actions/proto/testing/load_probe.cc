// A shared library that carries the action message library, linked hidden as the
// offline action builder's deliverable links it. Loading it runs the library's
// registration; the load-probe test then looks for every schema in the generated
// pool. Its one exported function keeps the table of embedded files linked in.

#include <cstddef>

#include "actions/proto/embedded_files.h"

extern "C" __attribute__((visibility("default"))) size_t ActionsProtoLoadProbeFileCount() {
  return actions_proto::EmbeddedFileCount();
}
