// Splitting, joining and resolving URLs for the REST client library: ParsedUrl breaks a
// URL into its RFC 1808 components, JoinUrlPath joins two path pieces with one "/", and
// ResolveUrl makes a relative reference absolute against a base URL.
//
// Pure values and functions; callable from any thread. None of them fails: odd input
// gives odd components, never an error.
#ifndef FILESYNC_BASE_UTIL_PARSED_URL_H_
#define FILESYNC_BASE_UTIL_PARSED_URL_H_

#include <string>

namespace util {

// The components of one URL: scheme ":" "//" authority path ";" params "?" query
// "#" fragment. Absent components are empty.
class ParsedUrl {
 public:
  explicit ParsedUrl(const std::string& url);

  const std::string& url() const { return url_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& authority() const { return authority_; }
  const std::string& path() const { return path_; }
  const std::string& params() const { return params_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }

 private:
  std::string url_;
  std::string scheme_;
  std::string authority_;
  std::string path_;
  std::string params_;
  std::string query_;
  std::string fragment_;
};

// `path` when `base` is empty, `base` when `path` is empty, else the two with exactly one
// "/" between them.
std::string JoinUrlPath(const std::string& base, const std::string& path);

// The absolute URL of `relative` against `base` (RFC 1808, section 4). A relative text
// that contains ":" anywhere is taken as absolute and returned unchanged.
std::string ResolveUrl(const std::string& base, const std::string& relative);

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_PARSED_URL_H_
