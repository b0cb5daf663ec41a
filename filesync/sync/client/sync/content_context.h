// The content context of an open item's content. Its class belongs to the content
// transfer code; engine records and tasks only pass it around by shared pointer.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_H_

namespace vasko {

class ContentContextImpl;

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_H_
