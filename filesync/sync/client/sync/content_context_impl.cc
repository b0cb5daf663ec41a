/*
 * Builds and checks the state of one opened content and counts the opens that share it by stable
 * id. Insert files a context with a count of one, Acquire adds one for a further open, and Release
 * takes one away and erases the entry at zero. The map holds weak references only, so the count
 * does not keep a context alive: an entry can outlast its context, and a context can outlast its
 * entry. Methods that hand out a context therefore lock the reference first and answer null when
 * it has expired.
 */
#include "filesync/sync/client/sync/content_context_impl.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {

ContentContextImpl::ContentContextImpl(OpenMode open_mode, int64_t stable_id,
                                       const std::string& item_id, int64_t content_cache_id,
                                       std::string revision_id,
                                       int64_t revision_cloud_content_size,
                                       int64_t content_cache_entry_size, bool writable,
                                       bool has_local_content, bool downloadable,
                                       bool has_swap_stable_id, std::string file_extension,
                                       bool in_team_torvy, std::string local_title,
                                       MetricsDelegate* hooks)
    : open_mode(open_mode),
      content_cache_id(content_cache_id),
      revision_id(std::move(revision_id)),
      revision_cloud_content_size(revision_cloud_content_size),
      content_cache_entry_size(content_cache_entry_size),
      writable(writable),
      has_local_content(has_local_content),
      downloadable(downloadable),
      has_swap_stable_id(has_swap_stable_id),
      local_title(std::move(local_title)),
      stable_id_(stable_id),
      cloud_item_id_(IsLocalId(item_id) ? std::string() : item_id),
      file_extension_(std::move(file_extension)),
      in_team_torvy_(in_team_torvy),
      hooks_(hooks) {
  if (hooks_ != nullptr) hooks_->RecordLocation(VASKO_TRACE_SITE("ContentContextImpl"));
  // The checks read the members through this-> because the parameters have the same names, and
  // revision_id was moved from in the initializer list; the bare name would test the emptied
  // parameter.
  if (!(this->content_cache_id > 0)) STORE_REPORT_ASSERTION(hooks_, "content_cache_id > 0");
  if (!(this->content_cache_entry_size >= 0)) {
    STORE_REPORT_ASSERTION(hooks_, "content_cache_entry_size >= 0");
  }
  // Cloud id, revision and cloud size must be present or absent together. An item "local-7" with
  // an empty revision and size -1 passes both checks; the same item with revision "r1" is reported
  // here.
  if (this->revision_id.empty() != cloud_item_id_.empty()) {
    STORE_REPORT_ASSERTION(hooks_, "this->revision_id.empty() == cloud_item_id_.empty()");
  }
  if (this->revision_id.empty() != (this->revision_cloud_content_size < 0)) {
    STORE_REPORT_ASSERTION(hooks_,
                           "this->revision_id.empty() == (revision_cloud_content_size < 0)");
  }
}

// The handles are plain pointers, so destruction neither closes them nor writes out what is left
// in write_buffer; both must be done before the last share goes.
ContentContextImpl::~ContentContextImpl() = default;

ContentContextCache::ContentContextCache(MetricsDelegate* hooks) : hooks_(hooks) {}

ContentContextCache::~ContentContextCache() {
  if (!context_map_.empty()) {
    VASKO_LOG_ERROR("%zu content contexts are open", context_map_.size());
  }
}

void ContentContextCache::Insert(const std::shared_ptr<ContentContextImpl>& context) {
  if (context == nullptr) return;
  auto it = context_map_.find(context->stable_id());
  if (it != context_map_.end()) {
    // An entry whose context is gone only waits for its last Release; it must not keep a
    // new open from being registered, so it gives way. A live entry is kept.
    if (!it->second.context.expired()) {
      // Neither the count nor the stored context changes here, even when the same context is
      // inserted twice; another open of a live context goes through Acquire.
      STORE_REPORT_ASSERTION(hooks_, "context_map_.count(context->stable_id()) == 0");
      return;
    }
    it->second = Entry{context, 1};
    return;
  }
  context_map_[context->stable_id()] = Entry{context, 1};
}

std::shared_ptr<ContentContextImpl> ContentContextCache::Acquire(int64_t stable_id) {
  auto it = context_map_.find(stable_id);
  if (it == context_map_.end()) return nullptr;
  if (!(it->second.reference_count >= 1)) {
    STORE_REPORT_ASSERTION(hooks_, "it->second.reference_count >= 1");
  }
  std::shared_ptr<ContentContextImpl> shared_context = it->second.context.lock();
  if (!shared_context) {
    STORE_REPORT_ASSERTION(hooks_, "shared_context");
    // The context is gone: the entry can serve no one, and leaving it would make the
    // caller's following Insert keep it and never register the new context.
    context_map_.erase(it);
    return nullptr;
  }
  // Raised only once a live share is in hand, so a null answer owes no Release. Insert gives 1,
  // Acquire 2; the first Release then returns false and the second, reaching 0, returns true.
  ++it->second.reference_count;
  return shared_context;
}

bool ContentContextCache::Release(int64_t stable_id) {
  auto it = context_map_.find(stable_id);
  if (it == context_map_.end()) {
    STORE_REPORT_ASSERTION(hooks_, "it != context_map_.end()");
    return false;
  }
  if (--it->second.reference_count > 0) return false;
  context_map_.erase(it);
  return true;
}

// The temporary share ends with the return statement, so the pointer stays valid only while
// someone else holds the context. Use it at once and do not store it.
ContentContextImpl* ContentContextCache::Lookup(int64_t stable_id) const {
  auto it = context_map_.find(stable_id);
  if (it == context_map_.end()) return nullptr;
  // The shares are held by the readers; the cache only looks.
  return it->second.context.lock().get();
}

int32_t ContentContextCache::GetReferenceCount(int64_t stable_id) const {
  auto it = context_map_.find(stable_id);
  if (it == context_map_.end()) {
    STORE_REPORT_ASSERTION(hooks_, "it != context_map_.end()");
    return 0;
  }
  return it->second.reference_count;
}

// Tests for the entry alone, so it is also true for one whose context has expired, where Lookup
// answers null.
bool ContentContextCache::Contains(int64_t stable_id) const {
  return context_map_.count(stable_id) != 0;
}

void ContentContextCache::SwapStableIds(int64_t a, int64_t b) {
  if (a == b) return;
  auto it_a = context_map_.find(a);
  auto it_b = context_map_.find(b);
  const bool has_a = it_a != context_map_.end();
  const bool has_b = it_b != context_map_.end();
  if (!has_a && !has_b) return;
  if (has_a && has_b) {
    std::swap(it_a->second, it_b->second);
  } else if (has_b) {
    // Inserting the new key may rehash the map, which invalidates iterators but not references to
    // elements. The moved entry therefore stays readable, while the old one is erased by key and
    // not through its iterator.
    context_map_[a] = std::move(it_b->second);
    context_map_.erase(b);
  } else {
    context_map_[b] = std::move(it_a->second);
    context_map_.erase(a);
  }
  // Looks both keys up afresh, since the moves above may have invalidated the iterators. With a =
  // 5, b = 9 and only 9 present, the entry now sits under 5 with its count unchanged, and its
  // context is told 5, so that key and stable_id() agree.
  for (int64_t key : {a, b}) {
    auto it = context_map_.find(key);
    if (it == context_map_.end()) continue;
    if (std::shared_ptr<ContentContextImpl> live = it->second.context.lock()) {
      live->set_stable_id(key);
    }
  }
}

}  // namespace vasko
