// The start-up of mmibench in its order, then the root menu loop. Main thread.
#ifndef FACTORY_TEST_MMIBENCH_MAIN_LOOP_H_
#define FACTORY_TEST_MMIBENCH_MAIN_LOOP_H_

// Everything before the root loop: log capture, command line, modem thread, screen,
// feedback ports, configuration, result files and menus. 0, or -1 when no display starts.
int mmibench_start();
// mmibench_start, then the root loop; never returns.
int mmibench_main();

#endif  // FACTORY_TEST_MMIBENCH_MAIN_LOOP_H_
