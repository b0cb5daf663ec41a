// The platform services remotebench stops and starts while it runs, through their init
// status properties ("init.svc.<name>") and the ctl.start / ctl.stop requests, and the
// process search by name in /proc. Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_SERVICES_H_
#define FACTORY_TEST_REMOTEBENCH_SERVICES_H_

#include <sys/types.h>

namespace remotebench {

// Ensures that the service runs: 0 when its status reads "running", else -1 (an absent status
// too). At most three start requests, 200 ms (scaled) apart.
int utilEnableService(const char* name);
// Ensures that the service is stopped: 0 when its status reads "stopped", else -1.
int utilDisableService(const char* name);
// The lowest id of a process in /proc whose status "Name:" field is exactly `name`, or -1.
pid_t utilGetPidByName(const char* name);
// Sends `signal` to `pid` through the shell seam ("kill -<signal> <pid>"): recorded, never
// sent on this host. The seam's status.
int utilSignalProcess(pid_t pid, int signal);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_SERVICES_H_
