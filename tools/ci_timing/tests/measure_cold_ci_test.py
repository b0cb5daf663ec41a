"""The report's arithmetic: phases cut at the scripts' headings, and the ninja log's steps."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import measure_cold_ci  # noqa: E402


class SplitPhasesTest(unittest.TestCase):
    def test_each_heading_runs_until_the_next(self):
        lines = [(10.0, "install-deps: all 80 packages present"),
                 (12.0, "== configure and build: default"),
                 (500.0, "[3480/3480] Linking CXX executable x"),
                 (600.0, "== configure and build: asan"),
                 (1500.0, "== tests: default")]
        phases = measure_cold_ci.split_phases(lines, 0.0, 1700.0)
        self.assertEqual(phases, [("install dependencies", 12.0),
                                  ("configure and build: default", 588.0),
                                  ("configure and build: asan", 900.0),
                                  ("tests: default", 200.0)])

    def test_a_run_without_headings_is_one_phase(self):
        self.assertEqual(measure_cold_ci.split_phases([(1.0, "x")], 0.0, 5.0),
                         [("install dependencies", 5.0)])

    def test_a_heading_at_the_start_leaves_no_empty_install(self):
        phases = measure_cold_ci.split_phases([(0.0, "== tests: asan")], 0.0, 3.0)
        self.assertEqual(phases, [("tests: asan", 3.0)])

    def test_side_by_side_runs_end_at_their_own_done_line(self):
        lines = [(0.0, "== configure and build: default"),
                 (100.0, "== tests: armhf"),
                 (101.0, "== tests: asan"),
                 (300.0, "== done: tests: asan"),
                 (300.0, "== tests: default"),
                 (400.0, "== done: tests: default"),
                 (600.0, "== done: tests: armhf"),
                 (600.0, "== tests: armhf-no-neon"),
                 (650.0, "== done: tests: armhf-no-neon"),
                 (651.0, "-- results: armhf")]
        phases = measure_cold_ci.split_phases(lines, 0.0, 660.0)
        self.assertEqual(phases, [("configure and build: default", 100.0),
                                  ("tests: armhf", 500.0),
                                  ("tests: asan", 199.0),
                                  ("tests: default", 100.0),
                                  ("tests: armhf-no-neon", 50.0)])

    def test_a_run_that_never_ends_lasts_until_the_next_heading(self):
        lines = [(0.0, "== tests: asan"), (50.0, "== tests: default"),
                 (80.0, "== done: tests: default")]
        self.assertEqual(measure_cold_ci.split_phases(lines, 0.0, 90.0),
                         [("tests: asan", 50.0), ("tests: default", 80.0 - 50.0)])


class SpanTest(unittest.TestCase):
    def test_overlapping_runs_span_from_the_first_start_to_the_last_end(self):
        lines = [(5.0, "== configure and build: tsan"),
                 (100.0, "== tests: armhf"), (101.0, "== tests: asan"),
                 (300.0, "== done: tests: asan"), (600.0, "== done: tests: armhf"),
                 (601.0, "-- results: armhf")]
        self.assertEqual(measure_cold_ci.span(lines, "tests: ", 700.0), 500.0)

    def test_a_run_that_never_ends_lasts_until_the_end(self):
        lines = [(100.0, "== tests: armhf"), (101.0, "== tests: asan"),
                 (300.0, "== done: tests: asan")]
        self.assertEqual(measure_cold_ci.span(lines, "tests: ", 700.0), 600.0)

    def test_no_runs_no_span(self):
        self.assertEqual(measure_cold_ci.span([(1.0, "== configure and build: default")],
                                              "tests: ", 9.0), 0.0)


class NinjaLogTest(unittest.TestCase):
    LOG = ("# ninja log v5\n"
           "0\t4000\t0\tbase/CMakeFiles/base.dir/logging.cc.o\tabc\n"
           "10\t900\t0\tbase/libbase.a\tdef\n"
           "900\t3900\t0\tbase/tests/base_test\t123\n"
           "5\t6\t0\tCMakeFiles/native_stamp\t456\n"
           "0\t7000\t0\tbase/CMakeFiles/base.dir/logging.cc.o\tabd\n")

    def test_the_newest_run_of_an_output_counts(self):
        steps = dict((out, ms) for ms, out in measure_cold_ci.ninja_steps(self.LOG))
        self.assertEqual(steps["base/CMakeFiles/base.dir/logging.cc.o"], 7000)
        self.assertEqual(len(steps), 4)

    def test_an_absolute_path_below_the_tree_is_the_same_output(self):
        log = ("# ninja log v5\n"
               "0\t100\t0\tfuzz_objects/fft_cc.o\tabc\n"
               "0\t300\t0\t/work/build/default/fuzz_objects/fft_cc.o\tabc\n")
        self.assertEqual(measure_cold_ci.ninja_steps(log, "/work/build/default"),
                         [(300, "fuzz_objects/fft_cc.o")])

    def test_links_and_compiles_are_told_apart(self):
        outputs = [out for _, out in measure_cold_ci.ninja_steps(self.LOG)]
        self.assertEqual(sorted(o for o in outputs if measure_cold_ci.is_link(o)),
                         ["base/libbase.a", "base/tests/base_test"])
        self.assertEqual([o for o in outputs if measure_cold_ci.is_compile(o)],
                         ["base/CMakeFiles/base.dir/logging.cc.o"])


if __name__ == "__main__":
    unittest.main()
