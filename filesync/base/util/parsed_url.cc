#include "filesync/base/util/parsed_url.h"

#include <algorithm>

namespace util {
namespace {

// Splits `*rest` at the first `delimiter`: the text after it goes to `*tail` and `*rest`
// is cut before it. Nothing happens when the delimiter does not occur.
void SplitOffAfter(char delimiter, std::string* rest, std::string* tail) {
  const size_t pos = rest->find(delimiter);
  if (pos == std::string::npos) return;
  *tail = rest->substr(pos + 1);
  rest->erase(pos);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The start of the path segment that ends just before `end` (a position of "/").
size_t SegmentStart(const std::string& path, size_t end) {
  if (end == 0) return 0;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? 0 : slash + 1;
}

bool IsRemovableSegment(const std::string& path, size_t start, size_t end) {
  return end > start && path.compare(start, end - start, "..") != 0;
}

// Removes the dot segments of a merged path as RFC 1808 section 4, step 6 describes.
void RemoveDotSegments(std::string* path) {
  for (size_t pos; (pos = path->find("/./")) != std::string::npos;) path->erase(pos, 2);
  if (EndsWith(*path, "/.")) path->pop_back();

  size_t search_from = 0;
  for (size_t pos; (pos = path->find("/../", search_from)) != std::string::npos;) {
    const size_t start = SegmentStart(*path, pos);
    if (IsRemovableSegment(*path, start, pos)) {
      path->erase(start, pos + 4 - start);
      search_from = 0;
    } else {
      search_from = pos + 1;
    }
  }
  if (EndsWith(*path, "/..")) {
    const size_t pos = path->size() - 3;
    const size_t start = SegmentStart(*path, pos);
    if (IsRemovableSegment(*path, start, pos)) path->erase(start);
  }
}

}  // namespace

ParsedUrl::ParsedUrl(const std::string& url) : url_(url) {
  std::string rest = url;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos && hash + 1 < rest.size()) {
    fragment_ = rest.substr(hash + 1);
    rest.erase(hash);
  }
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    scheme_ = rest.substr(0, colon);
    rest.erase(0, colon + 1);
  }
  if (rest.compare(0, 2, "//") == 0) {
    // The authority ends at the earliest delimiter, not at a '/' that comes later: a '/'
    // inside the query ("//host?a=b/c") is no end of the host. The search starts at the
    // fourth character, so an authority is never empty.
    size_t end = rest.size();
    if (rest.size() > 3) end = std::min(end, rest.find_first_of("/;?#", 3));
    if (end == std::string::npos) end = rest.size();
    authority_ = rest.substr(2, end - 2);
    rest.erase(0, end);
  }
  SplitOffAfter('?', &rest, &query_);
  SplitOffAfter(';', &rest, &params_);
  path_ = rest;
}

std::string JoinUrlPath(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (path.empty()) return base;
  const bool base_slash = base.back() == '/';
  const bool path_slash = path.front() == '/';
  if (base_slash && path_slash) return base + path.substr(1);
  if (base_slash || path_slash) return base + path;
  return base + "/" + path;
}

std::string ResolveUrl(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  if (relative.empty()) return base;
  if (relative.find(':') != std::string::npos) return relative;

  const ParsedUrl base_url(base);
  const ParsedUrl relative_url(relative);
  std::string authority = relative_url.authority();
  std::string path = relative_url.path();
  std::string params = relative_url.params();
  std::string query = relative_url.query();

  if (authority.empty()) {
    authority = base_url.authority();
    if (path.empty()) {
      path = base_url.path();
      if (params.empty()) {
        params = base_url.params();
        if (query.empty()) query = base_url.query();
      }
    } else if (path.front() != '/') {
      const size_t last_slash = base_url.path().rfind('/');
      const std::string directory = last_slash == std::string::npos
                                        ? std::string()
                                        : base_url.path().substr(0, last_slash + 1);
      path = directory + path;
      RemoveDotSegments(&path);
    }
  }

  std::string result;
  if (!base_url.scheme().empty()) result += base_url.scheme() + ":";
  if (!authority.empty()) result += "//" + authority;
  result += path;
  if (!params.empty()) result += ";" + params;
  if (!query.empty()) result += "?" + query;
  if (!relative_url.fragment().empty()) result += "#" + relative_url.fragment();
  return result;
}

}  // namespace util
