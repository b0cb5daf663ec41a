// The ThreadSanitizer build's view of protobuf's map_field.h where GCC builds it
// (cmake/Toolchain.cmake puts this directory before the system's headers in that build
// only; clang defines no __SANITIZE_THREAD__ and reads the real header as it is).
//
// Under -fsanitize=thread GCC defines __SANITIZE_THREAD__, and map_field.h then gives
// MapFieldBase two access counters that the installed libprotobuf.so, built without the
// sanitizer, does not have: code compiled against the header would lay the class out 8
// bytes longer than the library does, and the first map parse inside the library would read
// a pointer at the wrong place. The real header is read here with the macro hidden, so both
// sides agree on the layout; every other header (abseil's, whose inline lock paths must
// match its ThreadSanitizer build) still sees the macro.
#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include_next <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")
