// mmibench: start-up, then the root menu until the phone restarts or shuts down.
#include "factory_test/mmibench/main_loop.h"

int main() { return mmibench_main(); }
