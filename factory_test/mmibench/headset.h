// The headset item of mmibench: a watch thread follows the jack (through the jack's switch
// node, or the jack and headset-button input devices where the node is missing), routes
// the modem's audio loop to the headset, and shows the headset button's state; three
// button changes post PASS. test_headset_start (items.h) runs on the main thread.
#ifndef FACTORY_TEST_MMIBENCH_HEADSET_H_
#define FACTORY_TEST_MMIBENCH_HEADSET_H_

constexpr const char* kJackSwitchNode = "/sys/class/switch/h2w/state";

void check_headset_by_node();
void check_headset_by_event();

#endif  // FACTORY_TEST_MMIBENCH_HEADSET_H_
