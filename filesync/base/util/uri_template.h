// URI template expansion in the manner of RFC 6570, as the REST client library uses it:
// every "{expression}" names one variable that a caller-supplied resolver expands.
//
// The generated API client expands its method paths with it and the item URL generator
// its export links. Stateless; callable from any thread.
#ifndef FILESYNC_BASE_UTIL_URI_TEMPLATE_H_
#define FILESYNC_BASE_UTIL_URI_TEMPLATE_H_

#include <functional>
#include <set>
#include <string>

#include "filesync/base/util/status.h"

namespace util {

// What the expander tells the resolver about one expression, from its operator.
struct UriTemplateConfig {
  std::string prefix;
  std::string separator = ",";
  bool named = false;
  bool allow_reserved = false;
  bool explode = false;  // the expression ended with "*"
};

class UriTemplate {
 public:
  // Appends the expansion of `variable` to `*out`; a failure leaves the expression's own
  // text in the output.
  using VariableResolver = std::function<Status(const std::string& variable,
                                                const UriTemplateConfig& config, std::string* out)>;

  // Expands `uri_template` onto `*out`. Literal text is copied unchanged; each expression
  // goes to `resolver`. When `expanded_names` is given, every variable that expanded
  // successfully is added to it. Returns INVALID_ARGUMENT ("Malformed variable near <pos>
  // <template>") at an unclosed "{", else the last resolver failure, else OK.
  static Status Expand(const std::string& uri_template, const VariableResolver& resolver,
                       std::string* out, std::set<std::string>* expanded_names = nullptr);

  // Appends `value` escaped for `config`: EscapeReservedUrlComponent when reserved
  // characters are allowed, else EscapeUrlComponent. Prefix, separator, named and explode
  // are not applied.
  static void AppendValue(const std::string& value, const UriTemplateConfig& config,
                          std::string* out);
};

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_URI_TEMPLATE_H_
