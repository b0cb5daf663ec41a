/*
 * Checks the reading, searching, building and writing of tag-length-value data, from single tags
 * and lengths up to whole trees. The flat functions report the bytes they used, with 0 for
 * refusal, while the tree functions return a status with 0 for success. The tests feed boundary
 * values and damaged input, take a tree through parse, edit and serialise, and finally let
 * dumpasn1 read a written tree. Nodes belong to their parent once attached, and serialised buffers
 * are released with kq_free.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::DumpAsn1;
using matcher_testing::HaveDumpAsn1;
using matcher_testing::MatcherTest;

class TlvTest : public MatcherTest {};

// The lengths sit on both sides of each change of form: 127 is the last to fit one byte, 128 needs
// 81 80, 256 needs a second length byte and 65536 a third. Writer, size function and reader must
// agree on the byte count.
TEST_F(TlvTest, LengthEncodings) {
  const struct {
    uint32_t length;
    Bytes encoded;
  } cases[] = {{127, {0x7F}}, {128, {0x81, 0x80}}, {255, {0x81, 0xFF}}, {256, {0x82, 0x01, 0x00}},
               {65536, {0x83, 0x01, 0x00, 0x00}}, {0, {0x00}}};
  for (const auto& c : cases) {
    uint8_t buffer[8] = {};
    ASSERT_EQ(kq_tlv_write_length(buffer, c.length), c.encoded.size()) << c.length;
    EXPECT_EQ(Bytes(buffer, buffer + c.encoded.size()), c.encoded);
    EXPECT_EQ(kq_tlv_length_size(c.length), c.encoded.size());
    uint32_t back = 0;
    EXPECT_EQ(kq_tlv_read_length(buffer, &back), c.encoded.size());
    EXPECT_EQ(back, c.length);
  }
  // Preset to 5 so that the final 0 proves a refused length clears the output. 0x80 is the
  // indefinite form and 0x84 announces four length bytes; both are refused, although the latter
  // would spell just 1.
  uint32_t out = 5;
  const uint8_t bad80[] = {0x80}, bad84[] = {0x84, 0, 0, 0, 1};
  EXPECT_EQ(kq_tlv_read_length(bad80, &out), 0u);
  EXPECT_EQ(kq_tlv_read_length(bad84, &out), 0u);
  EXPECT_EQ(out, 0u);
}

TEST_F(TlvTest, TagRules) {
  uint16_t tag = 1;
  // A first byte whose low five bits are all set, such as 0x5F, calls for a second byte. That
  // second byte may not have its top bit set, which would announce a third, nor be zero.
  const uint8_t two[] = {0x5F, 0x29}, top_bit[] = {0x5F, 0x80}, zero[] = {0x5F, 0x00}, one[] = {0xA2};
  EXPECT_EQ(kq_tlv_read_tag(two, &tag), 2u);
  EXPECT_EQ(tag, 0x5F29);
  EXPECT_EQ(kq_tlv_read_tag(top_bit, &tag), 0u);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(kq_tlv_read_tag(zero, &tag), 0u);
  EXPECT_EQ(kq_tlv_read_tag(one, &tag), 1u);
  EXPECT_EQ(kq_tlv_tag_size(0x7F2E), 2u);
  // 0x1F has its low five bits set but no second byte, so it is no complete tag and has size 0.
  EXPECT_EQ(kq_tlv_tag_size(0x1F), 0u);
  EXPECT_EQ(kq_tlv_tag_size(0x5F80), 0u);
  EXPECT_EQ(kq_tlv_tag_size(0x10000), 0u);
  EXPECT_EQ(kq_tlv_two_byte_tag(0x7F2E), 2u);
  EXPECT_EQ(kq_tlv_two_byte_tag(0xA2), 0u);
  // The constructed bit is 0x20 of the first tag byte: set in 0x7F and 0xA2, clear in 0xC5 and
  // 0x5F.
  EXPECT_NE(kq_tlv_is_constructed(0x7F2E), 0u);
  EXPECT_NE(kq_tlv_is_constructed(0xA2), 0u);
  EXPECT_EQ(kq_tlv_is_constructed(0xC5), 0u);
  EXPECT_EQ(kq_tlv_is_constructed(0x5F29), 0u);
  uint8_t buffer[4];
  // A tag that cannot be encoded makes the writer return 0.
  kq_tlv_element invalid = {0x1F, 0, nullptr};
  EXPECT_EQ(kq_tlv_write_element(buffer, &invalid), 0u);
}

TEST_F(TlvTest, BoundedParsingNeverReadsPastTheRange) {
  // Two tag bytes, three length bytes and three value bytes make 8. The length 3 is written longer
  // than needed, as 82 00 03, and the reader must accept that.
  const Bytes element = {0x7F, 0x2E, 0x82, 0x00, 0x03, 1, 2, 3};
  kq_tlv_element e;
  EXPECT_EQ(kq_tlv_parse_bounded(element.data(), &e, element.size()), 8u);
  EXPECT_EQ(e.tag, 0x7F2Eu);
  EXPECT_EQ(e.length, 3u);
  for (size_t cut = 0; cut < element.size(); ++cut) {
    // Each prefix is copied to a buffer of its own size, so ASan sees any overread.
    Bytes prefix(element.begin(), element.begin() + cut);
    // malloc(0) may return null, so the empty prefix gets one byte and the parsers still receive a
    // real pointer with size 0.
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(cut == 0 ? 1 : cut));
    std::copy(prefix.begin(), prefix.end(), exact);
    EXPECT_EQ(kq_tlv_parse_bounded(exact, &e, cut), 0u) << cut;
    EXPECT_EQ(kq_tlv_parse_checked(exact, &e, cut), 0u) << cut;
    std::free(exact);
  }
  EXPECT_EQ(kq_tlv_element_size(element.data()), 8u);
}

TEST_F(TlvTest, FindAndFindPath) {
  // 7F2E { A1 { 90 01 AA } A2 { C5 02 BB CC  C6 00 } }
  const Bytes bytes = {0x7F, 0x2E, 0x0D, 0xA1, 0x03, 0x90, 0x01, 0xAA, 0xA2, 0x06,
                       0xC5, 0x02, 0xBB, 0xCC, 0xC6, 0x00};
  kq_tlv_element e = {99, 99, nullptr};
  // A path begins with the outermost tag itself and names one tag per level.
  const uint16_t c5[] = {0x7F2E, 0xA2, 0xC5};
  ASSERT_EQ(kq_tlv_find_path(bytes.data(), bytes.size(), c5, 3, &e), 1u);
  EXPECT_EQ(e.length, 2u);
  EXPECT_EQ(e.value[0], 0xBB);
  const uint16_t c7[] = {0x7F2E, 0xA2, 0xC7};
  EXPECT_EQ(kq_tlv_find_path(bytes.data(), bytes.size(), c7, 3, &e), 0u);
  // An empty path counts as found and leaves the element as it was, which the 99 shows.
  kq_tlv_element untouched = {99, 99, nullptr};
  EXPECT_EQ(kq_tlv_find_path(bytes.data(), bytes.size(), c7, 0, &untouched), 1u);
  EXPECT_EQ(untouched.tag, 99u);
  // Skipping the three header bytes 7F 2E 0D leaves the 13 content bytes. The search passes over
  // A1 with its value and finds its sibling A2.
  EXPECT_EQ(kq_tlv_find(bytes.data() + 3, 13, 0xA2, &e), 1u);
  // The element 90 is sound but does not match, and the lone 1F after it is an incomplete tag: the
  // search must end there with not found.
  const Bytes broken = {0x90, 0x01, 0xAA, 0x1F};
  EXPECT_EQ(kq_tlv_find(broken.data(), broken.size(), 0x91, &e), 0u);
}

TEST_F(TlvTest, TreeParseSerialiseRoundTripAndFind) {
  const Bytes bytes = {0x7F, 0x2E, 0x0D, 0xA1, 0x03, 0x90, 0x01, 0xAA, 0xA2, 0x06,
                       0xC5, 0x02, 0xBB, 0xCC, 0xC6, 0x00};
  kq_tlv_node* root = nullptr;
  ASSERT_EQ(kq_tlv_tree_parse(bytes.data(), bytes.size(), &root), 0u);
  EXPECT_EQ(root->child_count, 2u);
  // The search goes below the direct children, as C6 lies two levels under the root.
  kq_tlv_node* c6 = kq_tlv_tree_find(root, 0xC6);
  ASSERT_NE(c6, nullptr);
  EXPECT_EQ(c6->parent->tag, 0xA2u);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(kq_tlv_tree_serialise(root, &out, &size), 0u);
  EXPECT_EQ(Bytes(out, out + size), bytes);
  kq_free(out);
  // Unlinking removes the two bytes C6 00 from the encoded size, 16 to 14, and passes the node to
  // the caller. Freeing the root no longer reaches it, hence the two separate frees.
  kq_tlv_node_unlink(c6);
  EXPECT_EQ(kq_tlv_node_encoded_size(root), bytes.size() - 2);
  kq_tlv_node_free(c6);
  kq_tlv_node_free(root);
}

TEST_F(TlvTest, TreeParseRejectsMalformedChildren) {
  // A2 holds three bytes, but its child C5 claims a value of five with one byte left.
  const Bytes bad_children = {0xA2, 0x03, 0xC5, 0x05, 0x00};
  const Bytes bad_first = {0x1F, 0x80};
  // Starts as a non-null value so that the checks for nullptr prove the parser clears it on
  // failure.
  kq_tlv_node* root = reinterpret_cast<kq_tlv_node*>(1);
  EXPECT_EQ(kq_tlv_tree_parse(bad_children.data(), bad_children.size(), &root), 5u);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(kq_tlv_tree_parse(bad_first.data(), bad_first.size(), &root), 5u);
  // A first element longer than the range is refused, not read past it.
  const Bytes truncated = {0xC5, 0x05, 0x00, 0x01};
  EXPECT_EQ(kq_tlv_tree_parse(truncated.data(), truncated.size(), &root), 5u);
  EXPECT_EQ(root, nullptr);
  // Nesting deeper than any record is refused instead of recursing without bound.
  Bytes deep;
  // Each pass wraps the 2 * i bytes so far in another A1. The last length is 78, still a one-byte
  // form, so all 40 lengths are correct and depth is the sole ground for refusal.
  for (int i = 0; i < 40; ++i) deep.insert(deep.begin(), {0xA1, static_cast<uint8_t>(2 * i)});
  EXPECT_EQ(kq_tlv_tree_parse(deep.data(), deep.size(), &root), 5u);
}

TEST_F(TlvTest, NodeBuildingRules) {
  kq_tlv_node* constructed = kq_tlv_node_create(0xA2, 5, nullptr);
  const uint8_t value[2] = {1, 2};
  kq_tlv_node* primitive = kq_tlv_node_create(0xC5, 2, value);
  // Status 9 for a null child lets the result of kq_tlv_node_create, null when memory runs out, go
  // straight into the append call.
  EXPECT_EQ(kq_tlv_node_append_child(constructed, nullptr), 9u);
  EXPECT_EQ(kq_tlv_node_append_child(primitive, constructed), 14u);
  uint8_t buffer[8];
  // The 5 given at creation does not count: a constructed node takes its length from its children.
  EXPECT_EQ(kq_tlv_node_write(buffer, constructed), 2u);  // no children: tag, 00
  EXPECT_EQ(buffer[1], 0x00);
  kq_tlv_node* first = kq_tlv_node_create(0xC1, 0, nullptr);
  ASSERT_EQ(kq_tlv_node_append_child(constructed, primitive), 0u);
  ASSERT_EQ(kq_tlv_node_prepend_child(constructed, first), 0u);
  EXPECT_EQ(constructed->first_child, first);
  // C1 00 takes two bytes and C5 02 01 02 takes four.
  EXPECT_EQ(kq_tlv_node_content_length(constructed), 6u);
  // Frees the attached children too, so neither first nor primitive may be freed again.
  kq_tlv_node_free(constructed);
  kq_alloc_fail_nth(1);
  EXPECT_EQ(kq_tlv_node_create(0xC1, 0, nullptr), nullptr);
}

// dumpasn1 is the independent reader of what the writer builds.
TEST_F(TlvTest, DumpAsn1ReadsTheTreesWeWrite) {
  ASSERT_TRUE(HaveDumpAsn1()) << "dumpasn1 (Debian package dumpasn1) is not on PATH; "
                                 "scripts/install-deps installs it";
  // 300 bytes force the long length form 82 01 2C in C5 and, through it, in both enclosing
  // elements.
  Bytes big(300, 0x5A);
  kq_tlv_node* root = kq_tlv_node_create(0x7F2E, 0, nullptr);
  kq_tlv_node* a1 = kq_tlv_node_create(0xA1, 0, nullptr);
  kq_tlv_node* c5 = kq_tlv_node_create(0xC5, static_cast<uint32_t>(big.size()), big.data());
  kq_tlv_node* p = kq_tlv_node_create(0x80, 1, big.data());
  ASSERT_EQ(kq_tlv_node_append_child(root, a1), 0u);
  // Attached after a1 already hangs under the root: the outer lengths must follow from the
  // finished tree, not from the moment of attachment.
  ASSERT_EQ(kq_tlv_node_append_child(a1, c5), 0u);
  ASSERT_EQ(kq_tlv_node_append_child(root, p), 0u);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(kq_tlv_tree_serialise(root, &out, &size), 0u);
  const Bytes written(out, out + size);
  kq_free(out);
  kq_tlv_node_free(root);
  int rc = 0;
  const std::string text = DumpAsn1(written, &rc);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
  // 7F 2E is class application with number 0x2E = 46; C5 is class private with number 5.
  EXPECT_NE(text.find("[APPLICATION 46]"), std::string::npos) << text;
  EXPECT_NE(text.find("[PRIVATE 5]"), std::string::npos) << text;
  EXPECT_NE(text.find("300"), std::string::npos) << text;  // the long-form length
}

}  // namespace
