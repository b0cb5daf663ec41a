// The shell seam of the factory test programs: the few shell commands they run, carried out
// here without ever starting /bin/sh.
//
// Interpreted inside the phone's file system (paths.h): "echo TEXT > PATH", "rm [-f|-r] PATH"
// (PATH may hold the patterns '*', '?' and '[', expanded inside the root),
// "mkdir [-p] PATH", "chmod MODE PATH" and "sync". Recorded but not performed, with a scripted
// exit status (default 0): insmod, rmmod, mount, logcat, reboot and any other command, which
// is also recorded. A trailing " &" is dropped. Thread-safe.
#ifndef PLATFORM_ANDROID_SHELL_H_
#define PLATFORM_ANDROID_SHELL_H_

#include <string>
#include <vector>

namespace android_platform {

// Runs `command`; its exit status (0 for success), or -1 when it could not be understood.
int RunShell(const std::string& command);

// The mount call: recorded as the command "mount -t FSTYPE SOURCE TARGET" and never
// performed; 0, or -1 with errno EIO when "mount" is scripted to fail. The flags and data
// are not recorded.
int Mount(const std::string& source, const std::string& target, const std::string& fstype,
          unsigned long flags, const void* data);

// The platform's restart call with `reason` ("normal", "recovery"): recorded as the command
// "reboot <reason>", never performed. 0.
int Reboot(const std::string& reason);

}  // namespace android_platform

namespace android_platform_testing {

// Every command run, in order.
std::vector<std::string> ShellCommands();
// The commands whose first word is `program` (for example "insmod") exit with `status`.
void SetShellStatus(const std::string& program, int status);
// Forgets the commands and the scripted statuses.
void ResetShell();

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_SHELL_H_
