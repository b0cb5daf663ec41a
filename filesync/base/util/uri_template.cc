#include "filesync/base/util/uri_template.h"

#include "filesync/base/util/url_escape.h"

namespace util {
namespace {

// Fills `*config` from the expression's first character and removes that operator from
// `*variable`; any other first character is part of the name.
void ApplyOperator(std::string* variable, UriTemplateConfig* config) {
  if (variable->empty()) return;
  switch ((*variable)[0]) {
    case '+': config->allow_reserved = true; break;
    case '#':
      config->prefix = "#";
      config->allow_reserved = true;
      break;
    case '.':
      config->prefix = ".";
      config->separator = ".";
      break;
    case '/':
      config->prefix = "/";
      config->separator = "/";
      break;
    case ';':
      config->prefix = ";";
      config->separator = ";";
      config->named = true;
      break;
    case '?':
      config->prefix = "?";
      config->separator = "&";
      config->named = true;
      break;
    case '&':
      config->prefix = "&";
      config->separator = "&";
      config->named = true;
      break;
    default: return;  // no operator
  }
  variable->erase(0, 1);
}

}  // namespace

Status UriTemplate::Expand(const std::string& uri_template, const VariableResolver& resolver,
                           std::string* out, std::set<std::string>* expanded_names) {
  Status result;
  size_t pos = 0;
  while (pos < uri_template.size()) {
    const size_t open = uri_template.find('{', pos);
    if (open == std::string::npos) {
      out->append(uri_template, pos, std::string::npos);
      break;
    }
    out->append(uri_template, pos, open - pos);
    const size_t close = uri_template.find('}', open + 1);
    if (close == std::string::npos) {
      return Status(error::INVALID_ARGUMENT,
                    "Malformed variable near " + std::to_string(open) + " " + uri_template);
    }

    std::string variable = uri_template.substr(open + 1, close - open - 1);
    UriTemplateConfig config;
    if (!variable.empty() && variable.back() == '*') {
      variable.pop_back();
      config.explode = true;
    }
    ApplyOperator(&variable, &config);

    Status status = resolver(variable, config, out);
    if (!status.ok()) {
      out->append(uri_template, open, close - open + 1);
      result = status;
    } else if (expanded_names != nullptr) {
      expanded_names->insert(variable);
    }
    pos = close + 1;
  }
  return result;
}

void UriTemplate::AppendValue(const std::string& value, const UriTemplateConfig& config,
                              std::string* out) {
  out->append(config.allow_reserved ? EscapeReservedUrlComponent(value)
                                    : EscapeUrlComponent(value));
}

}  // namespace util
