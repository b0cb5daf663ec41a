// Raw input of the factory test programs: every "/dev/input/event*" device, read one whole
// struct input_event at a time.
//
// Threads: ev_init and ev_exit on one thread; ev_get from one reader thread; ev_wake from
// any thread.
#ifndef FACTORY_TEST_COMMON_INPUT_EVENTS_H_
#define FACTORY_TEST_COMMON_INPUT_EVENTS_H_

#include <linux/input.h>

// Opens the first 16 event devices in number order (event2 before event10); 0. A missing
// directory gives no devices.
int ev_init();
// Closes them.
void ev_exit();
// The descriptor of the device the next event came from, or -1: with `dont_wait` when
// nothing is pending, and always once ev_wake was called. A device that hangs up, reports an
// error without input, or whose reads end or fail can deliver nothing more: it is logged
// once and no longer waited on (its descriptor stays open until ev_exit).
int ev_get(struct input_event* event, int dont_wait);
// Makes a waiting (and every later) ev_get return -1, so a reader thread can end.
void ev_wake();
// The open descriptors, for the touch layer's ioctls.
int ev_count();

#endif  // FACTORY_TEST_COMMON_INPUT_EVENTS_H_
