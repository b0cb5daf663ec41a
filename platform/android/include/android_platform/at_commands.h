// The platform's AT-command library as remotebench calls it: one command to the modem of a
// SIM slot and its answer. Here the modem of slot N is the serial port "/dev/stty_lte<N>"
// (a "pty" device description whose other end a test or a fake modem holds). Thread-safe:
// each call opens and closes its port.
#ifndef PLATFORM_ANDROID_AT_COMMANDS_H_
#define PLATFORM_ANDROID_AT_COMMANDS_H_

extern "C" {

// Sends `command` (a carriage return is added) to the modem of `slot` and copies the answer
// lines up to the final "OK" into `answer` (`size` bytes, terminated). 0 when the modem said
// "OK"; -1 on "ERROR", no port, a bad slot or no final line within 3 s.
int sendATCmd(int slot, const char* command, char* answer, int size);

}  // extern "C"

#endif  // PLATFORM_ANDROID_AT_COMMANDS_H_
