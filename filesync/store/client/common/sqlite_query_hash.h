// The key of a stored query: `ComputeQueryHash` normalises an `ItemQueryRequest` (drops
// what must not make two queries different), serializes what is left and fingerprints the
// bytes with FarmHash Fingerprint64. The hash is a stored format: it keys the `queries`
// table, so it must stay the same across builds and versions.
//
// A pure function of its argument; callable from any thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_HASH_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_HASH_H_

#include <cstdint>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Normalises `request` in place (no request descriptor, fields 31 and 32 and requested
// fields cleared, parent ids emptied where a parent stable id is known), serializes it into
// `serialized` when that is given, and returns its fingerprint; a fingerprint with all 64
// bits set is returned as 0.
int64_t ComputeQueryHash(torvy::ds::ItemQueryRequest* request, std::string* serialized = nullptr);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_HASH_H_
