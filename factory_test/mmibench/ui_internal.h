// Shared inside the screen and input layer; not for items.
#ifndef FACTORY_TEST_MMIBENCH_UI_INTERNAL_H_
#define FACTORY_TEST_MMIBENCH_UI_INTERNAL_H_

#include "factory_test/mmibench/key_queue.h"

namespace ui_internal {

// The program's one key queue.
KeyQueue& key_queue();
// Forgets every tracked touch device and its virtual keys.
void reset_touch();

}  // namespace ui_internal

#endif  // FACTORY_TEST_MMIBENCH_UI_INTERNAL_H_
