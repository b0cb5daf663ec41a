// Boundaries of the multipart bodies the REST client writes (uploads and batches).
//
// A fixed boundary would let content that contains it end its part early (RFC 2046
// forbids a boundary that occurs in the content), and in an upload batch the file bytes
// could then smuggle a request part. Every body therefore takes its fixed text followed
// by 128 random bits in hex, which no content predicts. The source of those bits is
// injectable: tests use NoBoundarySuffix so golden bodies stay byte-exact.
//
// Thread-safe.
#ifndef FILESYNC_CLOUD_SERVICE_MULTIPART_BOUNDARY_H_
#define FILESYNC_CLOUD_SERVICE_MULTIPART_BOUNDARY_H_

#include <functional>
#include <string>

namespace vasko {
namespace cloud {

// Answers the text appended to a boundary's fixed part.
using BoundarySuffixSource = std::function<std::string()>;

// 32 lowercase hex digits of the system's random source.
std::string RandomBoundarySuffix();
// The empty suffix: the boundary is the fixed text alone.
std::string NoBoundarySuffix();

// `fixed` followed by the source's suffix (RandomBoundarySuffix when the source is empty).
std::string MakeBoundary(const std::string& fixed, const BoundarySuffixSource& source);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_SERVICE_MULTIPART_BOUNDARY_H_
