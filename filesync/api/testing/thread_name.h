// CurrentThreadName: the name of the calling thread, as the tests of the client adapter
// check where a call or an answer ran. Any thread.
#ifndef FILESYNC_API_TESTING_THREAD_NAME_H_
#define FILESYNC_API_TESTING_THREAD_NAME_H_

#include <pthread.h>

#include <string>

namespace vasko {
namespace api_testing {

inline std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_THREAD_NAME_H_
