"""The scripts' own front door: --help prints the whole comment block at the top of a
script, and an argument a script does not know is refused with one line on stderr before
anything is installed or built.

Run by CTest (see CMakeLists.txt here).
"""

import os
import re
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# Every script that takes options; scripts/bench takes any regex as its FILTER.
WITH_OPTIONS = ["test", "demo", "fuzz", "sanitize", "test-windows", "package-windows", "compare-screens",
                "user-readme", "package-linux", "test-bare-debian", "install-udev-rule", "check-reproducible"]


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


class UserReadme(unittest.TestCase):
    """README.txt of each archive, made from the one guide."""

    LANGUAGES = ["English.", "Français.", "Deutsch.", "Español.", "Italiano.", "Nederlands.", "Русский.",
                 "Português.", "简体中文。", "繁體中文。", "한국어.", "日本語。"]

    def readme(self, system):
        result = run("user-readme", system, "--version", "9.9")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_each_system_gets_the_twelve_languages_first_and_only_its_own_parts(self):
        for system, own, other in (("windows", "DebugView", "install-udev-rule"),
                                   ("linux", "install-udev-rule", "DebugView")):
            with self.subTest(system):
                text = self.readme(system)
                self.assertTrue(text.startswith(f"KVX-70 Updater 9.9 for {system.capitalize()}\n"), text[:80])
                places = [text.find("\n" + language + " ") for language in self.LANGUAGES]
                self.assertNotIn(-1, places, "a language's section is missing")
                self.assertEqual(places, sorted(places), "the languages are out of the chooser's order")
                self.assertLess(places[-1], text.find("What you need"), "the languages come first")
                self.assertIn(own, text)
                self.assertNotIn(other, text)
                # Plain text: no marks, comments or Markdown emphasis left over.
                for leftover in ("<!--", "-->", "**", "`", "## "):
                    self.assertNotIn(leftover, text)

    def test_the_packages_are_the_guides_list(self):
        result = run("user-readme", "--packages")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = result.stdout.split()
        for name in ("libc6", "libudev1", "fonts-noto-cjk", "fonts-ipafont-gothic", "locales"):
            self.assertIn(name, names)
        self.assertEqual(len(names), len(set(names)), "a package is named twice")
        self.assertIn(" ".join(names[:3]), self.readme("linux"), "README.txt names them as --packages does")

    def test_a_guide_without_its_marks_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".md") as guide:
            guide.write("# A guide\n\nNo marks.\n")
            guide.flush()
            result = run("user-readme", "linux", "--guide", guide.name)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
