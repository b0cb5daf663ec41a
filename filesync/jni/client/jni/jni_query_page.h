// JniQueryPage: the object behind a Quillbind__QueryPage handle, one page of a paged query
// shared with the core. The query callback adapter makes it for each page it delivers; the
// QueryPage natives read through it.
//
// Owned by Java once handed over (see jni_handle.h); used on the calling Java thread.
#ifndef FILESYNC_JNI_CLIENT_JNI_JNI_QUERY_PAGE_H_
#define FILESYNC_JNI_CLIENT_JNI_JNI_QUERY_PAGE_H_

#include <memory>
#include <utility>

#include "filesync/jni/client/jni/jni_handle.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {

// One page of a paged query, shared with the core.
class JniQueryPage : public JniHandle {
 public:
  explicit JniQueryPage(std::shared_ptr<QueryPage> page) : page_(std::move(page)) {}
  QueryPage* page() const { return page_.get(); }

 private:
  std::shared_ptr<QueryPage> page_;
};

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JNI_QUERY_PAGE_H_
