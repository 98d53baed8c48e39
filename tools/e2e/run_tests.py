#!/usr/bin/env python3
"""Runs the unittest files of a folder and ends with "N passed, N failed, N skipped".

    run_tests.py DIR [PATTERN]
"""

import sys
import unittest

sys.dont_write_bytecode = True


class Counting(unittest.TextTestResult):
    passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, err):
        # A failed subtest fails its test; count the test once, not each case.
        super().addSubTest(test, subtest, err)


def main():
    folder = sys.argv[1]
    pattern = sys.argv[2] if len(sys.argv) > 2 else "test_*.py"
    suite = unittest.defaultTestLoader.discover(folder, pattern=pattern, top_level_dir=folder)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout, resultclass=Counting).run(suite)
    bad = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    print(f"{result.passed} passed, {bad} failed, {len(result.skipped)} skipped", flush=True)
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
