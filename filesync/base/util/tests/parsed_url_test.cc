/*
 * Checks URL splitting, path joining and reference resolution with tables of inputs and exact
 * results. Resolution relies on the splitter for both the base and the reference, so a failure in
 * the component test can show up in the resolver tests too. Odd inputs are included because these
 * functions report no errors: their results are the only thing to check.
 */
#include "filesync/base/util/parsed_url.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(ParsedUrlTest, SplitsComponents) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* authority;
    const char* path;
    const char* params;
    const char* query;
    const char* fragment;
  };
  const Case kCases[] = {
      {"https://host.example/a/b;p=1?q=2#frag", "https", "host.example", "/a/b", "p=1", "q=2",
       "frag"},
      {"https://host.example", "https", "host.example", "", "", "", ""},
      {"https://host.example?x=1", "https", "host.example", "", "", "x=1", ""},
      {"https://h/a#", "https", "h", "/a#", "", "", ""},  // a '#' at the end stays
      {"a/b", "", "", "a/b", "", "", ""},
      {"//h/p", "", "h", "/p", "", "", ""},
      {"mailto:x@y", "mailto", "", "x@y", "", "", ""},
      // The authority ends at the first delimiter, whichever it is.
      {"https://h?q=a/b", "https", "h", "", "", "q=a/b", ""},
      {"https://h;p/x", "https", "h", "", "p/x", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const ParsedUrl url(c.url);
    // The constructor cuts up a copy, so url() must still give the whole input.
    EXPECT_EQ(url.url(), c.url);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.authority(), c.authority);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.params(), c.params);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
  }
}

TEST(JoinUrlPathTest, JoinsWithExactlyOneSlash) {
  EXPECT_EQ(JoinUrlPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinUrlPath("a", "b"), "a/b");
  EXPECT_EQ(JoinUrlPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinUrlPath("a", "/b"), "a/b");
  EXPECT_EQ(JoinUrlPath("", "b"), "b");
  EXPECT_EQ(JoinUrlPath("a", ""), "a");
  // An empty piece adds no slash, so two empty pieces stay empty.
  EXPECT_EQ(JoinUrlPath("", ""), "");
}

// For "../../../g" the merged path "/b/c/../../../g" shrinks to "/b/../../g" and then "/../g". No
// segment is left to remove, so the last ".." stays in the result.
TEST(ResolveUrlTest, ResolvesRelativeReferences) {
  // The base has every component, so the table shows which are inherited: "?y" keeps the params,
  // ";x" keeps the path but drops the query, and the fragment "f" is never taken over.
  const std::string base = "http://a/b/c/d;p?q#f";
  struct Case {
    const char* relative;
    const char* resolved;
  };
  // The examples of RFC 1808, section 5.1 and 5.2, that this resolver covers.
  const Case kCases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/d;x"},
      {"g;x", "http://a/b/c/g;x"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"../../../g", "http://a/../g"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(ResolveUrl(base, c.relative), c.resolved);
  }
}

TEST(ResolveUrlTest, DotDotAgainstAPath) {
  // The base's last segment "c" goes first, giving "/a/b/../d"; the ".." then removes "b".
  EXPECT_EQ(ResolveUrl("https://host/a/b/c", "../d"), "https://host/a/d");
}

TEST(ResolveUrlTest, EmptyAndAbsoluteInputs) {
  // With no base there is nothing to resolve against, so the result may still be relative.
  EXPECT_EQ(ResolveUrl("", "g"), "g");
  EXPECT_EQ(ResolveUrl("http://a/b", ""), "http://a/b");
  EXPECT_EQ(ResolveUrl("http://a/b", "https://x/y"), "https://x/y");
  // A colon anywhere, even only in the query, makes the reference absolute.
  EXPECT_EQ(ResolveUrl("http://a/b", "g?t=1:2"), "g?t=1:2");
}

}  // namespace
}  // namespace util
