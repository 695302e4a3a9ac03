"""The scripts' own front door: --help prints the whole comment block at the top of a
script, and an argument a script does not know is refused with one line on stderr before
anything is installed or built.

Run by CTest (see CMakeLists.txt here).
"""

import os
import re
import subprocess
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# Every script that takes options; scripts/bench takes any regex as its FILTER.
WITH_OPTIONS = ["test", "demo", "fuzz", "sanitize", "test-windows", "package-windows", "compare-screens"]


def run(name, *arguments):
    return subprocess.run([os.path.join(SCRIPTS, name), *arguments],
                          capture_output=True, text=True, timeout=60)


def scripts_with_help():
    for name in sorted(os.listdir(SCRIPTS)):
        path = os.path.join(SCRIPTS, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            with open(path) as script:
                text = script.read()
            if 'kvx_help "$0"' in text:
                yield name, text


class Scripts(unittest.TestCase):
    def test_help_is_the_whole_comment_block_at_the_top(self):
        names = []
        for name, text in scripts_with_help():
            names.append(name)
            with self.subTest(name):
                header = []
                for line in text.split("\n")[1:]:
                    if not line.startswith("#"):
                        break
                    header.append(line)
                # A comment line left without the mark stays in `expected` as it is, and
                # so fails the comparison: the help would leave it out.
                expected = "".join(re.sub(r"^#/ ?", "", line) + "\n" for line in header)
                result = run(name, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
        self.assertIn("test", names)

    def test_an_unknown_argument_is_one_line_on_stderr_and_a_failure(self):
        for name in WITH_OPTIONS:
            with self.subTest(name):
                result = run(name, "--no-such-option")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("--no-such-option", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
