// The web hosts that built actions name in their links and images: the static-content host
// of placeholder images and icons, the maker's web host and the app store's web host. All
// are build settings (CMake cache strings) with placeholder defaults under the reserved
// ".example" domain; constant, any thread.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_HOSTS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_HOSTS_H_

#include <string>

#include "absl/strings/string_view.h"

namespace quality {
namespace actions {
namespace utils {

absl::string_view StaticContentHost();
absl::string_view MakerWebHost();
absl::string_view AppStoreWebHost();

// "https://" + host + path.
std::string HttpsUrl(absl::string_view host, absl::string_view path);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_HOSTS_H_
