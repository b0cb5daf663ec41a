// The one source of a subsystem's library precompiled header (see
// add_library_precompiled_header in LibraryPrecompiled.cmake): compiling it as part of a
// static library gives the header the libraries' code model (-fPIC) and flags.
namespace {}
