// Directory listings in one order on every phone. readdir gives a directory's entries in an
// order of the file system's own (creation order, its reverse, a hash of the names), so code
// that takes the first match or the first N entries lists through here. Any thread.
#ifndef FACTORY_TEST_COMMON_DIRECTORY_LISTING_H_
#define FACTORY_TEST_COMMON_DIRECTORY_LISTING_H_

#include <string>
#include <vector>

namespace factory_common {

// Number order of names that share a prefix: a shorter name first ("event2" before
// "event10"), names of one length in byte order.
bool InNumberOrder(const std::string& a, const std::string& b);

// The names in the directory at host path `host_dir`, without "." and "..", in number
// order; false (and no names) when it cannot be opened.
bool ListInNumberOrder(const std::string& host_dir, std::vector<std::string>* names);

}  // namespace factory_common

#endif  // FACTORY_TEST_COMMON_DIRECTORY_LISTING_H_
