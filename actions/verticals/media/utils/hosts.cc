/*
 * Serves build-time host names as views of string literals, valid for the whole run of the
 * program, and joins a host with a path.
 */
#include "actions/verticals/media/utils/hosts.h"

#include "absl/strings/str_cat.h"

#ifndef ACTIONS_STATIC_CONTENT_HOST
#define ACTIONS_STATIC_CONTENT_HOST "static.example"
#endif
#ifndef ACTIONS_MAKER_WEB_HOST
#define ACTIONS_MAKER_WEB_HOST "www.example"
#endif
#ifndef ACTIONS_APP_STORE_WEB_HOST
#define ACTIONS_APP_STORE_WEB_HOST "store.example"
#endif

namespace quality {
namespace actions {
namespace utils {

absl::string_view StaticContentHost() { return ACTIONS_STATIC_CONTENT_HOST; }
absl::string_view MakerWebHost() { return ACTIONS_MAKER_WEB_HOST; }
absl::string_view AppStoreWebHost() { return ACTIONS_APP_STORE_WEB_HOST; }

// Nothing is put between host and path, so the path needs its own leading slash.
std::string HttpsUrl(absl::string_view host, absl::string_view path) {
  return absl::StrCat("https://", host, path);
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
