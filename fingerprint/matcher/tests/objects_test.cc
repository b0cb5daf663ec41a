/*
 * Exercises the reference counts and ownership rules of templates, images and contexts, along with
 * the small lookups for format ids, status codes and product identity. Release order is observed
 * through plain callbacks that write to file-level globals, since a C function pointer can't
 * capture a test's locals. A test therefore sets its global before any object can be released.
 * Objects are held either as raw pointers, where the count itself is under test, or in the owning
 * pointers of matcher_testing.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::MatcherTest;

class ObjectsTest : public MatcherTest {};

// Points at a local vector of the running test. Both recorders dereference it unchecked, so it
// must be set before the first release and cleared before that vector goes out of scope.
std::vector<std::string>* g_events = nullptr;

void RecordCallback(void* context) { g_events->push_back(static_cast<const char*>(context)); }

void RecordImageRelease(void* context) { g_events->push_back(static_cast<const char*>(context)); }

TEST_F(ObjectsTest, TemplateLivesUntilLastReleaseThenRunsCallbackFreesDataReleasesImage) {
  std::vector<std::string> events;
  g_events = &events;
  const uint8_t bytes[3] = {1, 2, 3};
  kq_template* t = kq_template_create(7, bytes, 3);
  ASSERT_NE(t, nullptr);
  // Different addresses show that create took its own copy of the bytes.
  EXPECT_NE(t->data, bytes);
  kq_image* image = kq_image_create(2, 2, 500, 500, nullptr, 0);
  image->release_callback = RecordImageRelease;
  // The context is a plain void*, so the literal's const is cast away; the recorder casts it back
  // and only reads it.
  image->release_context = const_cast<char*>("image");
  kq_template_set_image(t, image);
  kq_image_delete(image);  // the template holds the only reference now
  t->release_callback = RecordCallback;
  t->release_context = const_cast<char*>("template");
  kq_template_retain(t);
  EXPECT_EQ(t->refcount, 2);
  kq_template_delete(t);
  // Reading t is still valid here because one reference remains. After the next delete only the
  // recorded events may be inspected.
  EXPECT_EQ(t->refcount, 1);
  EXPECT_TRUE(events.empty());
  kq_template_delete(t);
  // The order matters: the template's callback runs before its image reference is dropped. The
  // extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(events, (std::vector<std::string>{"template", "image"}));
  g_events = nullptr;
}

int g_wrap_releases = 0;
void CountRelease(void*) { ++g_wrap_releases; }

TEST_F(ObjectsTest, WrappedTemplateNeverFreesItsBytesAndReleasesOnce) {
  g_wrap_releases = 0;
  uint8_t bytes[4] = {9, 9, 9, 9};
  kq_template* t = kq_template_wrap(1, bytes, 4, 0, CountRelease, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->data, bytes);
  EXPECT_EQ(t->data_not_owned, 1);
  kq_template_retain(t);
  kq_template_delete(t);
  // The count goes 1, 2, 1, 0 over the retain and the two deletes, and only the last step may call
  // CountRelease.
  kq_template_delete(t);
  EXPECT_EQ(g_wrap_releases, 1);
  EXPECT_EQ(bytes[0], 9);
}

TEST_F(ObjectsTest, FormatIdTable) {
  // Types 4, 5 and 6 give 1, 2 and 3, while 73 and 74 share 67; the remaining rows map to
  // themselves.
  const struct {
    uint32_t type, format;
  } cases[] = {{5, 2}, {4, 1}, {6, 3}, {73, 67}, {74, 67}, {80, 80}, {84, 84}, {1, 1}, {77, 77}};
  for (const auto& c : cases) EXPECT_EQ(kq_format_id_of_type(c.type), c.format) << c.type;
  auto t = matcher_testing::MakeTemplate(74, {1});
  EXPECT_EQ(kq_template_get_format_id(t.get()), 67u);
}

TEST_F(ObjectsTest, CopyRequiredIsZeroOnlyForBorrowedWraps) {
  uint8_t bytes[1] = {0};
  auto created = matcher_testing::MakeTemplate(1, {1});
  matcher_testing::TemplatePtr copied(kq_template_copy(created.get()));
  // The fourth argument decides ownership: 1 makes the wrap copy the bytes, 0 makes it borrow
  // them.
  matcher_testing::TemplatePtr wrap_copy(kq_template_wrap(1, bytes, 1, 1, nullptr, nullptr));
  matcher_testing::TemplatePtr wrap_view(kq_template_wrap(1, bytes, 1, 0, nullptr, nullptr));
  EXPECT_EQ(kq_template_copy_required(created.get()), 1u);
  EXPECT_EQ(kq_template_copy_required(copied.get()), 1u);
  EXPECT_EQ(kq_template_copy_required(wrap_copy.get()), 1u);
  EXPECT_EQ(kq_template_copy_required(wrap_view.get()), 0u);
}

TEST_F(ObjectsTest, CopyCarriesTypeBytesAndImage) {
  auto t = matcher_testing::MakeTemplate(66, {4, 5, 6});
  matcher_testing::ImagePtr image(kq_image_create(1, 1, 500, 500, nullptr, 0));
  kq_template_set_image(t.get(), image.get());
  matcher_testing::TemplatePtr copy(kq_template_copy(t.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, 66u);
  EXPECT_EQ(matcher_testing::BytesOf(copy.get()), (matcher_testing::Bytes{4, 5, 6}));
  EXPECT_EQ(kq_template_get_image(copy.get()), image.get());
  // Three holders: the local pointer, the source template and its copy, which shares the image
  // instead of duplicating it.
  EXPECT_EQ(image->refcount, 3);
}

TEST_F(ObjectsTest, CheckAllocationsFreesEveryPointerWhenARequiredOneIsMissing) {
  void* a = kq_malloc(1);
  void* c = kq_malloc(1);
  void* late = kq_malloc(1);
  const uint64_t before = matcher_testing::LiveBlocks();
  // The last argument says how many leading pointers are required. With 3, the null in second
  // place fails the check, and late is freed too although it sits in fifth place.
  EXPECT_EQ(kq_check_allocations(a, nullptr, c, nullptr, late, nullptr, nullptr, 3), KQ_STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(matcher_testing::LiveBlocks(), before - 3);
  void* kept = kq_malloc(1);
  EXPECT_EQ(kq_check_allocations(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0u);
  // A successful check leaves its pointers alone, so kept still has to be freed below.
  EXPECT_EQ(kq_check_allocations(kept, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0u);
  kq_free(kept);
}

TEST_F(ObjectsTest, StaticContextIgnoresRetainAndRelease) {
  kq_context* ctx = kq_context_default();
  for (int i = 0; i < 5; ++i) kq_context_release(ctx);
  kq_context_retain(ctx);
  EXPECT_EQ(ctx->refcount, 0);
  EXPECT_EQ(ctx->value, 0u);
}

TEST_F(ObjectsTest, ContextHoldsItsParent) {
  kq_context* parent = kq_context_create(1, nullptr);
  kq_context* child = kq_context_create(0x1234, parent);
  ASSERT_NE(child, nullptr);
  // One reference belongs to the creator and one to the child.
  EXPECT_EQ(parent->refcount, 2);
  kq_context_release(parent);
  EXPECT_EQ(kq_context_get_value(child), 0x1234u);
  kq_context_release(child);  // frees the parent as well: the fixture checks the heap
}

TEST_F(ObjectsTest, InternalCodeTranslation) {
  // Indexed by internal code: 1, 25 and 26 all become 4, and 17 is also the answer for a code past
  // the table.
  const uint32_t expected[34] = {0, 4, 7, 17, 3, 3, 13, 17, 17, 9, 17, 17, 5, 1, 2, 14, 8,
                                 17, 17, 17, 17, 17, 17, 17, 17, 4, 4, 17, 17, 17, 17, 17, 17, 17};
  for (uint32_t code = 0; code < 34; ++code) EXPECT_EQ(kq_status_from_internal(code), expected[code]) << code;
  EXPECT_EQ(kq_status_from_internal(0xFFFFFFFFu), 17u);
}

TEST_F(ObjectsTest, ProductIdentity) {
  EXPECT_EQ(std::strlen(kq_get_product_number()), 10u);
  EXPECT_STREQ(kq_get_product_revision(), "R8H09");
}

}  // namespace
