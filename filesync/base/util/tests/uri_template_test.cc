#include "filesync/base/util/uri_template.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace {

struct ResolverCall {
  std::string name;
  UriTemplateConfig config;
};

// Answers the names in `values` with AppendValue and fails every other name.
class RecordingResolver {
 public:
  explicit RecordingResolver(std::map<std::string, std::string> values)
      : values_(std::move(values)) {}

  UriTemplate::VariableResolver AsFunction() {
    return [this](const std::string& name, const UriTemplateConfig& config,
                  std::string* out) -> Status {
      calls_.push_back({name, config});
      auto it = values_.find(name);
      if (it == values_.end()) return Status(error::NOT_FOUND, "no " + name);
      UriTemplate::AppendValue(it->second, config, out);
      return Status();
    };
  }

  const std::vector<ResolverCall>& calls() const { return calls_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<ResolverCall> calls_;
};

TEST(UriTemplateTest, ExpandsAKnownVariableEscapedAndRecordsItsName) {
  RecordingResolver resolver(std::map<std::string, std::string>{{"fileId", "a b/c"}});
  std::string out;
  std::set<std::string> names;
  const Status status =
      UriTemplate::Expand("files/{fileId}/copy", resolver.AsFunction(), &out, &names);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(out, "files/a%20b%2Fc/copy");
  EXPECT_EQ(names, std::set<std::string>({"fileId"}));
}

TEST(UriTemplateTest, UnclosedBraceIsMalformed) {
  RecordingResolver resolver(std::map<std::string, std::string>{});
  std::string out;
  const Status status = UriTemplate::Expand("a{b", resolver.AsFunction(), &out);
  EXPECT_EQ(status.error_code(), error::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Malformed variable near 1 a{b");
  EXPECT_EQ(out, "a");
  EXPECT_TRUE(resolver.calls().empty());
}

TEST(UriTemplateTest, MalformedAfterAGoodExpressionKeepsWhatWasAppended) {
  RecordingResolver resolver(std::map<std::string, std::string>{{"x", "1"}});
  std::string out;
  const Status status = UriTemplate::Expand("p/{x}/q{r", resolver.AsFunction(), &out);
  EXPECT_EQ(status.error_message(), "Malformed variable near 7 p/{x}/q{r");
  EXPECT_EQ(out, "p/1/q");
}

TEST(UriTemplateTest, FailedResolverLeavesExpressionTextAndReportsLastFailure) {
  RecordingResolver resolver(std::map<std::string, std::string>{{"known", "k"}});
  std::string out;
  std::set<std::string> names;
  const Status status =
      UriTemplate::Expand("x/{y}/{known}/{+z}/tail", resolver.AsFunction(), &out, &names);
  EXPECT_EQ(out, "x/{y}/k/{+z}/tail");
  EXPECT_EQ(status.error_code(), error::NOT_FOUND);
  EXPECT_EQ(status.error_message(), "no z");
  EXPECT_EQ(names, std::set<std::string>({"known"}));
}

TEST(UriTemplateTest, OperatorsSetTheConfiguration) {
  struct Case {
    const char* expression;
    const char* name;
    const char* prefix;
    const char* separator;
    bool named;
    bool allow_reserved;
    bool explode;
  };
  const Case kCases[] = {
      {"{v}", "v", "", ",", false, false, false},
      {"{+path}", "path", "", ",", false, true, false},
      {"{#f}", "f", "#", ",", false, true, false},
      {"{.e}", "e", ".", ".", false, false, false},
      {"{/s}", "s", "/", "/", false, false, false},
      {"{;p}", "p", ";", ";", true, false, false},
      {"{?q}", "q", "?", "&", true, false, false},
      {"{&a}", "a", "&", "&", true, false, false},
      {"{list*}", "list", "", ",", false, false, true},
      {"{+list*}", "list", "", ",", false, true, true},
      {"{a,b}", "a,b", "", ",", false, false, false},
      {"{v:3}", "v:3", "", ",", false, false, false},
      {"{-x}", "-x", "", ",", false, false, false},
      {"{'x}", "'x", "", ",", false, false, false},
      {"{=x}", "=x", "", ",", false, false, false},
      {"{}", "", "", ",", false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    RecordingResolver resolver(std::map<std::string, std::string>{});
    std::string out;
    UriTemplate::Expand(c.expression, resolver.AsFunction(), &out);
    ASSERT_EQ(resolver.calls().size(), 1u);
    const ResolverCall& call = resolver.calls()[0];
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(call.config.prefix, c.prefix);
    EXPECT_EQ(call.config.separator, c.separator);
    EXPECT_EQ(call.config.named, c.named);
    EXPECT_EQ(call.config.allow_reserved, c.allow_reserved);
    EXPECT_EQ(call.config.explode, c.explode);
  }
}

TEST(UriTemplateTest, AppendValueEscapesByReservedFlagOnly) {
  UriTemplateConfig config;
  config.prefix = "?";
  config.named = true;
  std::string out;
  UriTemplate::AppendValue("a/b c", config, &out);
  EXPECT_EQ(out, "a%2Fb%20c");
  config.allow_reserved = true;
  out.clear();
  UriTemplate::AppendValue("a/b c", config, &out);
  EXPECT_EQ(out, "a/b%20c");
}

TEST(UriTemplateTest, LiteralOnlyTemplateIsCopied) {
  RecordingResolver resolver(std::map<std::string, std::string>{});
  std::string out = "pre:";
  EXPECT_TRUE(UriTemplate::Expand("no/vars}", resolver.AsFunction(), &out).ok());
  EXPECT_EQ(out, "pre:no/vars}");
}

}  // namespace
}  // namespace util
