// Where the factory programs may run. A build for the phone names the phone's own /sys,
// /proc, /data and devices. A build for this host maps those paths under $FT_ROOT (see
// android_platform/paths.h); without a root it would read and write the host's own trees,
// as root, so such a build refuses to start instead.
//
// Called by the programs' main before anything else, from the main thread.
#ifndef FACTORY_TEST_COMMON_PHONE_ROOT_H_
#define FACTORY_TEST_COMMON_PHONE_ROOT_H_

#include <string>

namespace factory_common {

// Why a program must not start: empty when it may. `host_build` is true for a build for this
// host, whose `root` ($FT_ROOT, null when unset) must name an existing directory; a build for
// the phone may always start.
std::string PhoneRootProblem(bool host_build, const char* root);

// PhoneRootProblem for this build and this process's $FT_ROOT. When there is a problem,
// prints "<program>: <problem>" on stderr and returns false.
bool CheckPhoneRoot(const char* program);

}  // namespace factory_common

#endif  // FACTORY_TEST_COMMON_PHONE_ROOT_H_
