"""The run of a Python unittest program of this tree, for CTest.

Like `python3 -m unittest` and unittest.main(), except for what the run's exit status says:
  0   every test that ran passed and at least one did not skip;
  1   a test failed or raised, or no test ran at all (a loader that finds nothing, a name
      that matches nothing: such a run checked nothing);
  77  every test that ran skipped (the tests' SKIP_RETURN_CODE), said in a line of its own.
Used as `python3 -m native_unittest [-v] NAME...` (the testing/python directory on
PYTHONPATH), from a script as native_unittest.main(argv=...), or on a suite a script put
together as sys.exit(native_unittest.run_suite(suite)).
"""
import sys
import unittest

EVERY_TEST_SKIPPED = 77
EVERY_TEST_SKIPPED_LINE = "SKIPPED: every test of this run skipped"


def verdict(result):
    """The exit status of a finished run (above), with a line saying why when it is not 0."""
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("FAILED: no test ran: the run checked nothing", file=sys.stderr)
        return 1
    if len(result.skipped) == result.testsRun:
        print(EVERY_TEST_SKIPPED_LINE, file=sys.stderr)
        return EVERY_TEST_SKIPPED
    return 0


def run_suite(suite, verbosity=2):
    """Runs a suite and returns the run's exit status."""
    return verdict(unittest.TextTestRunner(verbosity=verbosity).run(suite))


def main(module="__main__", argv=None):
    """unittest.main() with this run's exit status; never returns."""
    program = unittest.main(module=module, argv=argv, exit=False)
    sys.exit(verdict(program.result))


if __name__ == "__main__":
    main(module=None)
