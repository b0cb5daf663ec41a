// cutils local sockets as the factory test programs use them. Abstract-namespace names get
// the per-test prefix of the environment variable FT_SOCKET_PREFIX (empty on the phone), so
// parallel tests never meet on one name.
#ifndef PLATFORM_ANDROID_CUTILS_SOCKETS_H_
#define PLATFORM_ANDROID_CUTILS_SOCKETS_H_

#include <string>

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

// Connects to the local socket `name` of `socket_namespace` with `type` (SOCK_STREAM, ...);
// a descriptor, or -1 with errno set.
int socket_local_client(const char* name, int socket_namespace, int type);

// A listening abstract socket `name` (prefixed as above), for the tests' peers; or -1.
int socket_local_server(const char* name, int socket_namespace, int type);

namespace android_platform {
// The abstract name `name` gets on this host: the prefix, then the name.
std::string AbstractSocketName(const std::string& name);
}  // namespace android_platform

#endif  // PLATFORM_ANDROID_CUTILS_SOCKETS_H_
