// A request body staged before its exchange starts. An upload's body is produced by the
// engine (its reads hop to the engine's executor and may ask the platform first); a
// transport that read it while the exchange runs would wait for the engine from its own
// thread, which the engine may be waiting for. So the engine reads the whole body first,
// on its own thread, into a spool the request owns (memory up to a bound, the rest in a
// temporary file), and the transport then reads it through a plain reader that needs no
// engine call and no wait.
//
// StageAsyncBody is called on the engine's thread; the source's replies may come on any
// thread, one at a time, and `done` runs on the thread of the last one. The caller owns
// the staging: dropping it abandons the staging and frees the source with it (and any
// reply a piece of the source still keeps); a reply that comes later does nothing (the
// bytes a source writes before it replies land in a buffer that each reply keeps), but
// one already under way on another thread may still finish the staging and run `done`.
#ifndef FILESYNC_CLOUD_DATA_STAGED_BODY_H_
#define FILESYNC_CLOUD_DATA_STAGED_BODY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/body_spool.h"
#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

// The most bytes of a staged body held in memory; the rest goes to the spool's file.
inline constexpr int64_t kStagedBodyMemoryBytes = int64_t{1} << 20;
// The most bytes one upload request carries as its body: a longer content goes in pieces
// of the resumable protocol, so a staged body never holds more than this beyond its part
// in memory on disk.
inline constexpr int64_t kMaxUploadPieceBytes = int64_t{8} << 20;
// The most bytes asked of the source in one read.
inline constexpr int64_t kStagedBodyReadBytes = 64 * 1024;

using StagedBodyCallback = std::function<void(util::Status status, std::unique_ptr<BodySpool>)>;

// One staging of a body; its owner keeps it while the staging may go on.
class BodyStaging;

// Reads `source` to its end into a new spool and hands it to `done`; a source that fails
// (a negative count, or more than asked) or a spool that cannot hold the bytes ends with
// an error and no spool. The staging is stored in `*owner` before the first read, so a
// `done` that runs at once finds it there.
void StageAsyncBody(std::unique_ptr<AsyncDataReader> source, std::string spill_dir,
                    int64_t memory_limit, StagedBodyCallback done,
                    std::shared_ptr<BodyStaging>* owner);

// A reader of every byte of `spool`, which it owns. It can seek, so a request sent again
// reads its body from the first byte.
std::unique_ptr<DataReader> MakeSpoolReader(std::unique_ptr<BodySpool> spool);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_STAGED_BODY_H_
