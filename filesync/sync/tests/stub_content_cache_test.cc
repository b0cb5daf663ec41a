// The stub content cache: every operation's answer, each completion called exactly once
// before the operation returns, and the weak reference to itself.
#include "filesync/sync/client/sync/stub_content_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {
namespace {

// What one asynchronous call answered; `calls` counts completions.
struct Answer {
  // A field the callback leaves alone fails its check: value starts at -99, bytes at 99, flag at
  // true and handle_null at false, while the table expects 0 or 1, 0 bytes, false and a null
  // handle. status starts at SUCCESS, which Initialize and GetMaxEntryId also expect, so for those
  // two the call count is what shows that an answer came.
  int calls = 0;
  Status status = Status::SUCCESS;
  int64_t value = -99;
  bool handle_null = false;
  bool flag = true;
  size_t bytes = 99;
};

TEST(StubContentCacheTest, AsynchronousOperationsAnswerOnceBeforeReturning) {
  std::shared_ptr<StubContentCache> cache = StubContentCache::Create();
  options::ContentCacheOptions cache_options;
  // The handle is the address of a local int: non-null, but no open entry. Passing it works only
  // as long as the stub does not read through a handle.
  int marker = 0;
  auto handle = reinterpret_cast<ContentCache::Handle>(&marker);
  struct Case {
    const char* name;
    std::function<void(Answer*)> call;
    Status status;
    int64_t value;  // -99: the operation answers no int64
  };
  // The lambdas capture cache, cache_options and handle by reference, so the table must not
  // outlive these locals.
  const std::vector<Case> cases = {
      {"Initialize",
       [&](Answer* a) {
         cache->Initialize(cache_options, nullptr, nullptr, nullptr, nullptr,
                           [a](Status s, int64_t v) { ++a->calls, a->status = s, a->value = v; });
       },
       Status::SUCCESS, 0},
      {"OpenEntryForWrite",
       [&](Answer* a) {
         cache->OpenEntryForWrite(5, [a](Status s, ContentCache::Handle h) {
           // The comparison binds tighter than the assignment, so handle_null receives the result
           // of h == nullptr.
           ++a->calls, a->status = s, a->handle_null = h == nullptr;
         });
       },
       Status::UNSUPPORTED, -99},
      {"OpenEntryForRead",
       [&](Answer* a) {
         cache->OpenEntryForRead(5, true, [a](Status s, ContentCache::Handle h) {
           ++a->calls, a->status = s, a->handle_null = h == nullptr;
         });
       },
       Status::UNAVAILABLE_RESOURCE, -99},
      {"CloseEntry",
       [&](Answer* a) { cache->CloseEntry(handle, [a](Status s) { ++a->calls, a->status = s; }); },
       Status::UNSUPPORTED, -99},
      {"Read",
       [&](Answer* a) {
         cache->Read(0, 10, false, handle, [a](Status s, ByteBuffer b) {
           ++a->calls, a->status = s, a->bytes = b.size();
         });
       },
       Status::UNSUPPORTED, -99},
      {"GetSize",
       [&](Answer* a) {
         cache->GetSize(5, [a](Status s, int64_t v) { ++a->calls, a->status = s, a->value = v; });
       },
       Status::UNSUPPORTED, 0},
      {"HasEntry",
       [&](Answer* a) {
         cache->HasEntry(5, [a](Status s, bool f) { ++a->calls, a->status = s, a->flag = f; });
       },
       Status::UNSUPPORTED, -99},
      {"Write",
       [&](Answer* a) {
         cache->Write(ChunkedBuffer(), 0, handle, [a](Status s) { ++a->calls, a->status = s; });
       },
       Status::UNSUPPORTED, -99},
      {"Truncate",
       [&](Answer* a) { cache->Truncate(3, handle, [a](Status s) { ++a->calls, a->status = s; }); },
       Status::UNSUPPORTED, -99},
      {"GetCachedLength",
       [&](Answer* a) {
         cache->GetCachedLength(5, 7,
                                [a](Status s, int64_t v) { ++a->calls, a->status = s, a->value = v; });
       },
       Status::UNSUPPORTED, 0},
      {"GetMaxEntryId",
       [&](Answer* a) {
         cache->GetMaxEntryId([a](Status s, int64_t v) { ++a->calls, a->status = s, a->value = v; });
       },
       Status::SUCCESS, 1},
      {"GetCachedSize",
       [&](Answer* a) {
         cache->GetCachedSize(5,
                              [a](Status s, int64_t v) { ++a->calls, a->status = s, a->value = v; });
       },
       Status::UNSUPPORTED, 0},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Answer on the stack, and the callbacks hold a raw pointer to it. The
    // completion has to run inside the call: a later one would leave calls at 0 here and then
    // write into an Answer that is gone.
    Answer answer;
    c.call(&answer);
    EXPECT_EQ(answer.calls, 1) << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.value != -99) {
      EXPECT_EQ(answer.value, c.value) << c.name;
    }
    const std::string name = c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test that picks
    // OpenEntryForWrite and OpenEntryForRead.
    if (name.rfind("OpenEntry", 0) == 0) {
      EXPECT_TRUE(answer.handle_null) << c.name;
    }
    if (name == "HasEntry") {
      EXPECT_FALSE(answer.flag);
    }
    if (name == "Read") {
      EXPECT_EQ(answer.bytes, 0u);
    }
  }
}

TEST(StubContentCacheTest, ImmediateAnswersAndBookkeepingKeepNothing) {
  std::shared_ptr<StubContentCache> cache = StubContentCache::Create();
  int marker = 0;
  auto handle = reinterpret_cast<ContentCache::Handle>(&marker);
  // 77 is not an answer the stub gives, so reading 0 afterwards proves that the call wrote through
  // the pointer although it returned an error.
  int64_t size = 77;
  EXPECT_EQ(cache->GetReadableSize(handle, &size), Status::UNSUPPORTED);
  EXPECT_EQ(size, 0);
  // Set again, or the 0 left by GetReadableSize would satisfy the next check even if GetTotalSize
  // wrote nothing.
  size = 77;
  EXPECT_EQ(cache->GetTotalSize(&size), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(cache->GetTotalSize(nullptr), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(cache->Unnamed6(), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(cache->GetCapacity(), -1);
  EXPECT_EQ(cache->GetEntrySize(handle), 0);
  EXPECT_EQ(cache->GetEntryState(5), 1);

  // Pins, dirty counts and removals leave no trace: the answers stay those of an entry
  // that was never touched.
  cache->IncrementDirtyCount(5);
  cache->PinEntry(5);
  cache->NoteWrite(5);
  cache->SetProgressListener(handle, [](int64_t) {});
  cache->RemoveEntries({});
  // Entry 5 is pinned and counted dirty at this point, so the removal also meets an entry that the
  // calls above have touched.
  cache->RemoveEntries({5, 6});
  cache->Unnamed1();
  cache->Unnamed8();
  EXPECT_FALSE(cache->HasDirtyCount(5));
  EXPECT_FALSE(cache->IsLocked(5));
  EXPECT_TRUE(cache->CanEvict(5));
  // HasDirtyCount has just answered false, so this decrement meets a count that already reads as
  // zero. It must still read as clean afterwards and not as some nonzero, negative count.
  cache->DecrementDirtyCount(5);
  cache->UnpinEntry(5);
  EXPECT_FALSE(cache->HasDirtyCount(5));
}

TEST(StubContentCacheTest, IsSharedAndKnowsItselfOnlyWeakly) {
  std::shared_ptr<StubContentCache> cache = StubContentCache::Create();
  EXPECT_EQ(cache.use_count(), 1);  // the weak reference holds no share
  EXPECT_EQ(cache->self(), cache);
  std::shared_ptr<ContentCache> as_interface = cache;
  std::weak_ptr<ContentCache> watch = as_interface;
  StubContentCache* raw = cache.get();
  EXPECT_EQ(raw->self().get(), raw);
  // as_interface and cache are the two owners; the pointers returned by self() above were
  // temporaries that died with their statements. Dropping both must therefore destroy the stub,
  // and watch sees it expire because a weak_ptr adds no owner.
  as_interface.reset();
  cache.reset();
  EXPECT_TRUE(watch.expired());  // nothing, not even itself, keeps it alive
}

}  // namespace
}  // namespace vasko
