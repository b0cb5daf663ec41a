"""Planted tests for the check of the Python test run (testing/python/native_unittest.py,
native_unittest_test.cmake): each class is run alone."""
import unittest


class Passes(unittest.TestCase):
    def test_passes(self):
        self.assertTrue(True)


class Fails(unittest.TestCase):
    def test_fails(self):
        self.fail("planted failure")


class Skips(unittest.TestCase):
    def test_skips(self):
        self.skipTest("planted skip")

    def test_skips_too(self):
        self.skipTest("planted skip")


class PassesAndSkips(unittest.TestCase):
    def test_passes(self):
        self.assertTrue(True)

    def test_skips(self):
        self.skipTest("planted skip")


class Empty(unittest.TestCase):
    pass
