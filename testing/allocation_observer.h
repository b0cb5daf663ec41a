// Linked into a test program (the allocation_observer object library), it reports each heap
// allocation the program makes through the global operator new to an observer, for tests
// that count allocations. Where the program can define the global allocation functions it
// does so here; in clang's sanitizer builds the sanitizer's runtime, linked into the
// program, defines them, and its allocation hook reports instead (it sees malloc's
// allocations as well).
#ifndef TESTING_ALLOCATION_OBSERVER_H_
#define TESTING_ALLOCATION_OBSERVER_H_

#include <cstddef>

namespace base_testing {

// Called on the allocating thread with the size asked for; it must not allocate.
using AllocationObserver = void (*)(size_t size);

// Makes `observer` the program's one observer from now on; nullptr reports to none.
void ObserveAllocations(AllocationObserver observer);

}  // namespace base_testing

#endif  // TESTING_ALLOCATION_OBSERVER_H_
