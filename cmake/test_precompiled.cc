// The program whose compilation produces a precompiled header for test programs (see
// add_test_precompiled_header in Testing.cmake). It is built as a program so that its header
// is compiled with the same code model (-fPIE) as the tests that include it.
int main() { return 0; }
